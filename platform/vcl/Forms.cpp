#include "platform/vcl/Forms.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "platform/vcl/Dib.h"
#include "platform/vcl/LayoutParser.h"
#include "platform/vcl/QtBridge.h"

namespace {

QAccessibleInterface* FormAccessible(const QString& className, QObject* object);

// The window of a form: its close box, window menu and Alt+F4 close the form
// (hide, and terminate when it is the main form) instead of destroying it.
class FormWindow final : public QWidget {
 public:
  explicit FormWindow(TForm& form) : form_(form) {
    [[maybe_unused]] static const bool factory = (QAccessible::installFactory(FormAccessible), true);
    // Without a window manager nothing else turns Alt+F4 into a close.
    auto* altF4 = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
    altF4->setContext(Qt::WindowShortcut);
    connect(altF4, &QShortcut::activated, this, [this] { vcl::Guarded([this] { form_.Close(); }); });
  }

  std::function<void()> onShow;
  std::function<void()> onFirstShow;
  std::function<void()> onGeometryChanged;

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    vcl::Guarded([this] { form_.Close(); });
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (onShow) onShow();
    if (std::exchange(firstShow_, false) && onFirstShow) onFirstShow();
  }
  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    if (onGeometryChanged) onGeometryChanged();
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (onGeometryChanged) onGeometryChanged();
  }

 private:
  TForm& form_;
  bool firstShow_ = true;
};

// Screen readers meet a form as a frame named by its caption. Qt gives a
// plain top-level widget no role of a window.
QAccessibleInterface* FormAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String("QWidget")) return nullptr;
  auto* window = dynamic_cast<FormWindow*>(object);
  return window ? new QAccessibleWidget(window, QAccessible::Window) : nullptr;
}

// The area the controls sit on, painted in the form's colour. It paints
// itself rather than carry the colour in its palette, which Qt would hand
// down to every control on it.
class ClientArea final : public QWidget {
 public:
  QColor color;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), color);
  }
};

// Bounds inside area, moved no further than it takes to get there; bounds
// wider or higher than the area take its width or height.
QRect FitInside(const QRect& bounds, const QRect& area) {
  if (area.isEmpty()) return bounds;
  const int width = std::min(bounds.width(), area.width());
  const int height = std::min(bounds.height(), area.height());
  return {std::clamp(bounds.left(), area.left(), area.left() + area.width() - width),
          std::clamp(bounds.top(), area.top(), area.top() + area.height() - height), width, height};
}

// The part of the screen's available area that a window inside it is sure
// to lie inside in device pixels too. With a fractional device pixel ratio
// Qt rounds the area's logical size, and the window's position and size, each
// to whole pixels: a window flush with the far edges could overhang them by
// a device pixel, so it keeps more than 1/2 + 1/ratio logical pixels away.
QRect SureArea(const QScreen& screen) {
  QRect area = screen.availableGeometry();
  const qreal ratio = screen.devicePixelRatio();
  if (ratio > 0 && ratio != static_cast<int>(ratio)) {
    const int margin = static_cast<int>(0.5 + 1 / ratio) + 1;
    area.setSize(area.size() - QSize(margin, margin));
  }
  return area;
}

int DisplayPixelsPerInch() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Rounded by hand: a pixel density is never negative, and this was the
  // program's only use of the maths library.
  return screen ? static_cast<int>(screen->logicalDotsPerInchY() + 0.5) : 96;
}

}  // namespace

struct TForm::Impl {
  FormWindow* window = nullptr;
  QScrollArea* scroller = nullptr;
  ClientArea* client = nullptr;
  std::string caption;
  TPosition position = TPosition::poDesigned;
  int pixelsPerInch = 96;
  int textHeight = 13;
  bool scaled = true;
  bool created = false;
  bool destroying = false;
  // Set once the window manager's frame is known and the outer size applied.
  bool frameApplied = false;
  bool applyingGeometry = false;

  // The client area fills the window; once the window is shown smaller than
  // what the controls cover, it moves into a scroll area, made then: most
  // windows never need one, and it costs more than a control to make.
  void FitClient() {
    if (!window || !client) return;
    const QSize inside = window->size();
    if (!scroller && window->isVisible() &&
        (inside.width() < client->minimumWidth() || inside.height() < client->minimumHeight()))
      MakeScroller();
    if (!scroller) client->setGeometry(0, 0, std::max(inside.width(), client->minimumWidth()),
                                       std::max(inside.height(), client->minimumHeight()));
  }

  void MakeScroller() {
    // Moving the controls hides them for a moment, which would take the
    // focus from the one that has it.
    QWidget* focused = QApplication::focusWidget();
    if (focused && !client->isAncestorOf(focused)) focused = nullptr;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    scroller = new QScrollArea(window);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setFocusPolicy(Qt::NoFocus);
    // The area grows with the window but never below what its controls
    // cover: a smaller window scrolls, and no control moves.
    scroller->setWidgetResizable(true);
    scroller->setWidget(client);
    layout->addWidget(scroller);
    scroller->show();
    if (focused) focused->setFocus(Qt::OtherFocusReason);
  }

  QMargins Frame() const {
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
  }
};

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner), impl_(std::make_unique<Impl>()) {
  vcl::RequireDisplay();
  auto window = std::make_unique<FormWindow>(*this);
  impl_->window = window.get();
  impl_->client = new ClientArea;
  impl_->client->setParent(window.get());
  window->onShow = [this] { impl_->FitClient(); };
  window->onFirstShow = [this] {
    if (impl_->position == TPosition::poScreenCenter) {
      if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        RecordBounds(area.left() + (area.width() - Width()) / 2, area.top() + (area.height() - Height()) / 2,
                     Width(), Height());
        impl_->window->move(Left(), Top());
      }
    }
    if (impl_->position != TPosition::poDefault) KeepInsideScreen();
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
    impl_->FitClient();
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
  ApplyAppearance();
}

void TForm::KeepInsideScreen() {
  // A window scaled up on a small screen, or designed for a larger one,
  // would leave controls out of reach.
  const QRect wanted(Left(), Top(), Width(), Height());
  const QScreen* screen = QGuiApplication::screenAt(wanted.center());
  if (!screen) screen = impl_->window->screen();
  if (!screen) return;
  const QRect placed = FitInside(wanted, SureArea(*screen));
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

TPosition TForm::Position() const noexcept { return impl_->position; }
void TForm::SetPosition(TPosition position) { impl_->position = position; }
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
  vcl::Guarded([this] {
    if (OnCreate) OnCreate(this);
  });
}

void TForm::BeforeDestruction() {
  if (std::exchange(impl_->destroying, true)) return;
  Hide();
  vcl::Guarded([this] {
    if (OnDestroy) OnDestroy(this);
  });
  DestroyWindow();
  DestroyComponents();
}

void TForm::DestroyWindow() noexcept {
  // The controls' widgets go with it; the controls remain, windowless.
  delete impl_->window;
  impl_->window = nullptr;
  impl_->scroller = nullptr;
  impl_->client = nullptr;
}

QWidget* TForm::ClientWidget() const { return impl_->client; }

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
  impl_->client->setMinimumSize(right, bottom);
  impl_->FitClient();
}

void TForm::ApplyGeometry() {
  if (!impl_->window) return;
  impl_->applyingGeometry = true;
  const QMargins frame = impl_->Frame();
  impl_->window->resize(std::max(0, Width() - frame.left() - frame.right()),
                        std::max(0, Height() - frame.top() - frame.bottom()));
  if (impl_->position == TPosition::poDesigned) impl_->window->move(Left(), Top());
  impl_->applyingGeometry = false;
}

void TForm::ApplyAppearance() {
  TWinControl::ApplyAppearance();
  if (impl_->client) {
    impl_->client->color = vcl::ToQColor(Color());
    impl_->client->update();
  }
}

void TForm::Loaded() {
  TWinControl::Loaded();
  ChildBoundsChanged();
  const int display = DisplayPixelsPerInch();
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
  impl_->textHeight = vcl::MulDiv(impl_->textHeight, M, D);
}

bool TForm::ReadProperty(const std::string& name, const TLayoutValue& value) {
  if (name == "Caption") {
    SetCaption(value.AsString());
  } else if (name == "Position") {
    const std::string& position = value.AsIdentifier();
    if (position == "poDesigned") SetPosition(TPosition::poDesigned);
    else if (position == "poDefault") SetPosition(TPosition::poDefault);
    else if (position == "poScreenCenter") SetPosition(TPosition::poScreenCenter);
    else throw EReadError("Invalid property value");
  } else if (name == "Icon.Data") {
    SetIconData(value.AsBinary());
  } else if (name == "OldCreateOrder") {
    // Only the order in which OnCreate follows the whole construction.
    if (value.AsBoolean()) throw EReadError("OldCreateOrder True is not supported");
  } else if (name == "PixelsPerInch") {
    impl_->pixelsPerInch = value.AsInt();
    if (impl_->pixelsPerInch <= 0) throw EReadError("Invalid property value");
  } else if (name == "TextHeight") {
    impl_->textHeight = value.AsInt();
  } else if (name == "Scaled") {
    impl_->scaled = value.AsBoolean();
  } else if (name == "OnCreate") {
    OnCreate = value.AsMethod<TNotifyEvent>();
  } else if (name == "OnDestroy") {
    OnDestroy = value.AsMethod<TNotifyEvent>();
  } else {
    return TWinControl::ReadProperty(name, value);
  }
  return true;
}

// --- Reading the layout ------------------------------------------------------

class TLayoutReader {
 public:
  TLayoutReader(TForm& form, std::string_view source) : form_(form), source_(source) {}

  void Read(const vcl::LayoutObject& root) {
    const std::string formClass = form_.ClassName();
    if (root.className != formClass)
      Fail(root.line, "Expected class " + formClass + ", found " + root.className);
    form_.SetName(root.name);
    form_.BeginLoading();
    ReadProperties(form_, root);
    for (const vcl::LayoutObject& child : root.children) ReadChild(child, &form_);
    for (TComponent* component : created_) component->Loaded();
    form_.Loaded();
  }

 private:
  [[noreturn]] void Fail(int line, const std::string& message) const {
    throw EReadError(vcl::LayoutMessage(source_, line, message));
  }

  void ReadChild(const vcl::LayoutObject& object, TWinControl* parent) {
    TComponentFactory factory = FindComponentFactory(object.className);
    if (!factory) Fail(object.line, "Unknown class " + object.className);
    auto field = form_.fields_.find(object.name);
    if (field == form_.fields_.end()) Fail(object.line, "Unknown field " + object.name);
    // An error raised by the constructor (an object that cannot be created)
    // passes as it is; the form discards what was made so far.
    TComponent* component = [&] {
      TComponent::creatingFromLayout = true;
      struct Clear {
        ~Clear() { TComponent::creatingFromLayout = false; }
      } clear;  // also when the constructor throws
      return factory(&form_);
    }();
    component->SetName(object.name);
    created_.push_back(component);
    if (!field->second(component)) Fail(object.line, "Field " + object.name + " is not a " + object.className);
    auto* control = dynamic_cast<TControl*>(component);
    if (control) control->SetParent(parent);
    ReadProperties(*component, object);
    for (const vcl::LayoutObject& child : object.children) {
      auto* container = dynamic_cast<TWinControl*>(component);
      if (!container) Fail(child.line, object.name + " cannot hold controls");
      ReadChild(child, container);
    }
  }

  void ReadProperties(TComponent& component, const vcl::LayoutObject& object) {
    for (const vcl::LayoutProperty& property : object.properties) {
      TLayoutValue value = property.value;
      value.SetMethods(&form_.methods_);
      try {
        if (!component.ReadProperty(property.name, value)) throw EReadError("Unknown property");
      } catch (const EReadError& error) {
        Fail(property.line, object.name + "." + property.name + ": " + error.what());
      }
    }
  }

  TForm& form_;
  std::string_view source_;
  std::vector<TComponent*> created_;
};

void TForm::ReadLayout(std::string_view layoutText, std::string_view sourceName) {
  TLayoutReader(*this, sourceName).Read(vcl::ParseLayout(layoutText, sourceName));
}
