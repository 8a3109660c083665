// SPDX-License-Identifier: MIT
#include "platform/vcl/Form.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include "platform/vcl/Application.h"
#include "platform/vcl/CustomListControl.h"
#include "platform/vcl/Label.h"
#include "platform/vcl/PropertyTable.h"
#include "platform/vcl/internal/Dib.h"
#include "platform/vcl/internal/Display.h"
#include "platform/vcl/internal/FormWindow.h"
#include "platform/vcl/internal/HandlerGuard.h"
#include "platform/vcl/internal/LabelledControls.h"
#include "platform/vcl/internal/QtBridge.h"
#include "platform/vcl/internal/ScreenPlacement.h"
#include "platform/vcl/internal/ScrollingClient.h"
#include "platform/vcl/layout/LayoutParser.h"
#include "platform/vcl/layout/LayoutReader.h"

struct TForm::Impl {
  vcl::FormWindow* window = nullptr;
  std::unique_ptr<vcl::ScrollingClient> client;  // with the window
  std::string caption;
  int pixelsPerInch = 96;
  bool scaled = true;
  bool created = false;
  bool destroying = false;
  // Set once the window manager's frame is known and the outer size applied.
  bool frameApplied = false;
  bool applyingGeometry = false;

  // The window manager's frame (or the frame Qt draws itself, on Wayland);
  // none before the window is framed.
  QMargins Frame() const {
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
  }
};

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner), impl_(std::make_unique<Impl>()) {
  vcl::RequireDisplay();
  auto window = std::make_unique<vcl::FormWindow>(*this);
  impl_->window = window.get();
  impl_->client = std::make_unique<vcl::ScrollingClient>(*window);
  window->onShow = [this] {
    if (impl_->client) impl_->client->Fit();
  };
  window->onFirstShow = [this] {
    KeepInsideScreen();
    // The first control in tab order that can take the focus gets it.
    TWinControl* first = nullptr;
    for (int i = 0; i < ControlCount(); ++i) {
      auto* control = dynamic_cast<TWinControl*>(Controls(i));
      if (control && control->Widget() && control->TabStop() && control->Enabled() && control->Visible() &&
          (!first || control->TabOrder() < first->TabOrder()))
        first = control;
    }
    if (first) first->SetFocus();
  };
  window->onGeometryChanged = [this] {
    if (impl_->client) impl_->client->Fit();
    if (impl_->applyingGeometry) return;
    const QMargins frame = impl_->Frame();
    if (!impl_->frameApplied && !frame.isNull()) {
      // The window manager's frame is known now: the stored size is the
      // outer one, so the inside shrinks by the frame.
      impl_->frameApplied = true;
      ApplyGeometry();
      return;
    }
    const QRect outer = impl_->window->frameGeometry();
    RecordBounds(outer.x(), outer.y(), outer.width(), outer.height());
  };
  SetWidget(std::move(window));
  SetParentFont(false);
  SetVisible(false);
}

const TPropertyTable& TForm::ClassProperties() {
  using P = TPropertiesOf<TForm>;
  static const TPropertyTable table(
      &TWinControl::ClassProperties(),
      {
          P::String("Caption", &TForm::SetCaption),
          P::Binary("Icon.Data", &TForm::SetIconData),
          // Only the order in which OnCreate follows the whole construction.
          P::Custom("OldCreateOrder",
                    [](TForm&, const TLayoutValue& v) {
                      if (v.AsBoolean()) throw EReadError("OldCreateOrder True is not supported");
                    }),
          P::Custom("PixelsPerInch",
                    [](TForm& form, const TLayoutValue& v) {
                      form.impl_->pixelsPerInch = v.AsInt();
                      if (form.impl_->pixelsPerInch <= 0) throw EReadError("Invalid property value");
                    }),
          // Accepted for the layouts that carry it; the fonts give the text its height.
          P::Custom("TextHeight", [](TForm&, const TLayoutValue& v) { (void)v.AsInt(); }),
          P::Custom("Scaled", [](TForm& form, const TLayoutValue& v) { form.impl_->scaled = v.AsBoolean(); }),
          P::Event("OnCreate", &TForm::OnCreate),
          P::Event("OnDestroy", &TForm::OnDestroy),
      });
  return table;
}

void TForm::KeepInsideScreen() {
  // A window scaled up on a small screen, or designed for a larger one,
  // would leave controls out of reach.
  const QRect wanted(Left(), Top(), Width(), Height());
  const QScreen* screen = QGuiApplication::screenAt(wanted.center());
  if (!screen) screen = impl_->window->screen();
  if (!screen) return;
  const QRect placed = vcl::FitInside(wanted, vcl::SureArea(*screen));
  if (placed == wanted) return;
  RecordBounds(placed.left(), placed.top(), placed.width(), placed.height());
  ApplyGeometry();
  impl_->window->move(Left(), Top());
}

TForm::~TForm() {
  if (!impl_->destroying) DestroyWindow();
  DestroyComponents();
}

const std::string& TForm::Caption() const noexcept { return impl_->caption; }

void TForm::SetCaption(const std::string& caption) {
  impl_->caption = caption;
  if (impl_->window) impl_->window->setWindowTitle(vcl::ToQString(caption));
}

int TForm::PixelsPerInch() const noexcept { return impl_->pixelsPerInch; }
bool TForm::Scaled() const noexcept { return impl_->scaled; }

void TForm::SetIconData(const std::vector<std::byte>& iconFile) {
  if (!impl_->window) return;
  // An icon that cannot be decoded leaves the window without one: it is
  // decoration, not a reason to refuse the window.
  const QImage icon = vcl::ReadIconFile(iconFile);
  impl_->window->setWindowIcon(icon.isNull() ? QIcon() : QIcon(QPixmap::fromImage(icon)));
}

void TForm::Show() { SetVisible(true); }
void TForm::Hide() { SetVisible(false); }

void TForm::Close() {
  Hide();
  if (Application && Application->MainForm() == this) Application->Terminate();
}

void TForm::AfterConstruction() {
  if (std::exchange(impl_->created, true)) return;
  vcl::GuardQtBorder([this] {
    if (OnCreate) OnCreate(this);
  });
}

void TForm::BeforeDestruction() {
  if (std::exchange(impl_->destroying, true)) return;
  Hide();
  vcl::GuardQtBorder([this] {
    if (OnDestroy) OnDestroy(this);
  });
  DestroyWindow();
  DestroyComponents();
}

void TForm::DestroyWindow() noexcept {
  // The controls' widgets go with it; the controls remain, windowless.
  delete impl_->window;
  impl_->window = nullptr;
  impl_->client.reset();
}

QWidget* TForm::ClientWidget() const { return impl_->client ? impl_->client->Area() : nullptr; }

void TForm::ChildBoundsChanged() {
  // While the layout is read the controls' bounds come one setting at a
  // time: their extent is taken once, at Loaded.
  if (!impl_->client || Loading()) return;
  int right = 0, bottom = 0;
  for (int i = 0; i < ControlCount(); ++i) {
    const TControl* control = Controls(i);
    if (!control->Visible()) continue;
    right = std::max(right, control->Left() + control->Width());
    bottom = std::max(bottom, control->Top() + control->Height());
  }
  impl_->client->SetExtent(right, bottom);
}

void TForm::ApplyGeometry() {
  if (!impl_->window) return;
  impl_->applyingGeometry = true;
  const QMargins frame = impl_->Frame();
  impl_->window->resize(std::max(0, Width() - frame.left() - frame.right()),
                        std::max(0, Height() - frame.top() - frame.bottom()));
  impl_->window->move(Left(), Top());
  impl_->applyingGeometry = false;
}

void TForm::ApplyAppearance() {
  TWinControl::ApplyAppearance();
  if (impl_->client) impl_->client->SetColor(vcl::ToQColor(Color()));
}

void TForm::Loaded() {
  TWinControl::Loaded();
  // Lists show no caption of their own: screen readers announce each by the
  // label the operator reads beside it.
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* list = dynamic_cast<TCustomListControl*>(Controls(i)))
      if (TLabel* label = vcl::LabelBeside(*list)) list->LabelledBy(*label);
  ChildBoundsChanged();
  const int display = vcl::DisplayPixelsPerInch();
  if (impl_->scaled && display != impl_->pixelsPerInch) {
    ChangeScale(display, impl_->pixelsPerInch);
    impl_->pixelsPerInch = display;
  }
}

void TForm::ChangeScale(int M, int D) {
  // A form keeps its place on the screen; only its size and content scale.
  const int left = Left(), top = Top();
  TWinControl::ChangeScale(M, D);
  SetBounds(left, top, Width(), Height());
}

void TForm::ReadLayout(std::string_view layoutText, std::string_view sourceName) {
  vcl::LayoutReader(*this, sourceName).Read(vcl::ParseLayout(layoutText, sourceName));
}

TForm* GetParentForm(TControl* control) {
  for (TWinControl* parent = control ? control->Parent() : nullptr; parent; parent = parent->Parent())
    if (auto* form = dynamic_cast<TForm*>(parent)) return form;
  return nullptr;
}
