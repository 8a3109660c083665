// SPDX-License-Identifier: MIT
#include "platform/vcl/Button.h"

#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

#include <utility>

#include "platform/vcl/ClassRegistry.h"
#include "platform/vcl/PropertyTable.h"
#include "platform/vcl/internal/HandlerGuard.h"
#include "platform/vcl/internal/QtBridge.h"

namespace {

// Qt's mnemonic is Alt with the letter typed without Shift. A second
// shortcut takes the letter typed with Shift (Alt+Shift+C), so that the
// letter matches in either case.
void MatchMnemonicInEitherCase(QPushButton& button) {
  delete button.findChild<QShortcut*>(QStringLiteral("shiftedMnemonic"), Qt::FindDirectChildrenOnly);
  const QKeySequence mnemonic = QKeySequence::mnemonic(button.text());
  if (mnemonic.isEmpty()) return;
  const QKeyCombination plain = mnemonic[0];
  if (!QChar::isLetter(static_cast<char32_t>(plain.key()))) return;
  auto* shifted =
      new QShortcut(QKeySequence(QKeyCombination(plain.keyboardModifiers() | Qt::ShiftModifier, plain.key())), &button);
  shifted->setObjectName(QStringLiteral("shiftedMnemonic"));
  // As the button's own mnemonic: a disabled or hidden button ignores it,
  // and when two buttons share the letter it moves the focus between them.
  QObject::connect(shifted, &QShortcut::activated, &button, [&button] { button.animateClick(); });
  QObject::connect(shifted, &QShortcut::activatedAmbiguously, &button,
                   [&button] { button.setFocus(Qt::ShortcutFocusReason); });
}

}  // namespace

TButton::TButton(TOwner AOwner) : TButton(AOwner, std::make_unique<QPushButton>()) {}

TButton::TButton(TOwner AOwner, std::unique_ptr<QWidget> pushButton) : TWinControl(AOwner) {
  std::unique_ptr<QPushButton> button(static_cast<QPushButton*>(pushButton.release()));
  // Neither default nor cancel: Enter and Esc do not press it.
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setFocusPolicy(Qt::StrongFocus);
  QObject::connect(button.get(), &QPushButton::clicked, [this] { vcl::GuardQtBorder([this] { Click(); }); });
  SetWidget(std::move(button));
}

const TPropertyTable& TButton::ClassProperties() {
  using P = TPropertiesOf<TButton>;
  static const TPropertyTable table(&TWinControl::ClassProperties(), {
                                                                         P::String("Caption", &TButton::SetCaption),
                                                                         P::Event("OnClick", &TButton::OnClick),
                                                                     });
  return table;
}

static const RegisterComponentClass<TButton> registration("TButton");

void TButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (auto* button = static_cast<QPushButton*>(Widget())) {
    button->setText(vcl::ToQString(caption));
    MatchMnemonicInEitherCase(*button);
  }
}

void TButton::Click() {
  if (!Enabled()) return;
  if (OnClick) OnClick(this);
}
