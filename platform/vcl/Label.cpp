// SPDX-License-Identifier: MIT
#include "platform/vcl/Label.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>

#include "platform/vcl/ClassRegistry.h"
#include "platform/vcl/PropertyTable.h"
#include "platform/vcl/internal/QtBridge.h"

// A label takes its parent's colour until it is given its own. The QLabel is set up before
// SetWidget hands it over, and later code relies on Widget() being that QLabel.
TLabel::TLabel(TOwner AOwner) : TControl(AOwner) {
  SetParentColor(true);
  auto label = std::make_unique<QLabel>();
  // Plain text keeps a caption that looks like markup as it was written; QLabel would otherwise
  // guess and might render it.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(false);
  label->setFocusPolicy(Qt::NoFocus);
  SetWidget(std::move(label));
}

const TPropertyTable& TLabel::ClassProperties() {
  using P = TPropertiesOf<TLabel>;
  static const TPropertyTable table(&TControl::ClassProperties(), {
                                                                      P::String("Caption", &TLabel::SetCaption),
                                                                      P::Boolean("AutoSize", &TLabel::SetAutoSize),
                                                                  });
  return table;
}

static const RegisterComponentClass<TLabel> registration("TLabel");

void TLabel::SetCaption(const std::string& caption) {
  caption_ = caption;
  // The caption is stored first, so it is kept even when there is no widget to show it.
  if (auto* label = static_cast<QLabel*>(Widget())) label->setText(vcl::ToQString(caption));
  AdjustSize();
}

void TLabel::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  AdjustSize();
}

void TLabel::ApplyAppearance() {
  TControl::ApplyAppearance();
  if (QWidget* label = Widget()) {
    vcl::ApplyBackground(*label, Color());
  }
  AdjustSize();
}

// With AutoSize on, a size set from outside gives way to the measured one; with it off, only the
// tooltip is looked at again.
void TLabel::BoundsChanged() { AdjustSize(); }

std::pair<int, int> TLabel::Measure() {
  // Measuring shapes the text, which costs more than the rest of a label,
  // and a label is asked again with each setting and each bounds change.
  if (!measured_ || measured_->caption != caption_ || measured_->font != Font()) {
    const QFontMetrics metrics(vcl::ToQFont(Font()));
    measured_ = Measured{caption_, Font(), metrics.horizontalAdvance(vcl::ToQString(caption_)), metrics.height()};
  }
  return {measured_->width, measured_->height};
}

void TLabel::AdjustSize() {
  // While a layout is read, caption, font and bounds arrive one by one, so fitting waits. Font
  // metrics also need a running QGuiApplication.
  if (Loading() || !QGuiApplication::instance()) return;
  if (!autoSize_) return OfferWholeCaption();
  const auto [width, height] = Measure();
  SetBounds(Left(), Top(), width, height);
}

void TLabel::OfferWholeCaption() {
  QWidget* label = Widget();
  if (!label) return;
  // A 120 pixel caption in an 80 pixel label is offered whole; at 120 or wider the text is empty,
  // which clears an earlier tooltip.
  const QString whole = Measure().first > label->contentsRect().width() ? vcl::ToQString(caption_) : QString();
  if (label->toolTip() == whole) return;
  label->setToolTip(whole);
  label->setAccessibleDescription(whole);
}
