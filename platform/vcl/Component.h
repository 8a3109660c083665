// SPDX-License-Identifier: MIT
#pragma once
// Components: objects owned by another and destroyed with it, with a name
// and the stored settings the layout reader gives them.

#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/Object.h"
#include "platform/vcl/Owner.h"

class TPropertyTable;

// A component is owned by another and destroyed with it: the owner destroys
// its components last-created first, when its own destruction begins.
class TComponent : public TObject {
 public:
  explicit TComponent(TOwner AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const noexcept { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  int ComponentCount() const noexcept { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }

  // The stored settings the layout reader gives this class, then its bases'
  // (PropertyTable.h). Each class with settings of its own overrides
  // Properties to return its ClassProperties; TComponent's table is empty.
  static const TPropertyTable& ClassProperties();
  virtual const TPropertyTable& Properties() const;
  // Whether the layout reader is giving this component its settings: until
  // Loaded, a control defers what depends on several of them (a label's
  // size on its caption, font and AutoSize).
  bool Loading() const noexcept { return loading_; }
  void BeginLoading() noexcept { loading_ = true; }
  // Called once the whole layout has been read, first for each component in
  // stored order, then for the form itself. Overrides call the base first.
  virtual void Loaded() { loading_ = false; }

 protected:
  // Destroys the owned components, last first. Forms call it early so that
  // their controls go after OnDestroy and the window handle, not later.
  void DestroyComponents() noexcept;

 private:
  std::string name_;
  TComponent* owner_;
  std::vector<TComponent*> components_;
  bool loading_ = false;
};
