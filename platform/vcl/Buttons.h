#pragma once
// Push buttons with a glyph beside their caption.

#include <vector>

#include "platform/vcl/StdCtrls.h"

enum class TBitBtnKind { bkCustom, bkClose };

class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TComponent* AOwner);
  TBitBtnKind Kind() const noexcept;
  // bkClose: caption "&Close", the close glyph, no modal result; a click closes the form that holds it.
  void SetKind(TBitBtnKind kind);
  void Click() override;
};
