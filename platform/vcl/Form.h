// SPDX-License-Identifier: MIT
#pragma once
// A form: a top-level window whose controls are read from a stored layout.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vcl/WinControl.h"
#include "platform/vcl/layout/MethodTable.h"

namespace vcl {
class LayoutReader;
}

// A top-level window. Left, Top, Width and Height are its outer bounds,
// frame included. Its controls sit in a client area that shows scroll bars
// when the window is smaller than the area they cover; nothing moves when the
// window is resized. Shown the first time, it keeps its designed place
// where it fits on the screen, and otherwise moves just enough to lie inside
// the screen's available area.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  const std::string& Caption() const noexcept;
  void SetCaption(const std::string& caption);
  // The icon, as the bytes of an icon file; empty for none.
  void SetIconData(const std::vector<std::byte>& iconFile);
  // The display metrics the layout was designed for; with Scaled, a display
  // of other logical pixels per inch scales fonts and bounds in proportion.
  int PixelsPerInch() const noexcept;
  bool Scaled() const noexcept;

  void Show();
  void Hide();
  // As the frame's close box, the window menu, Alt+F4 and a close button do:
  // no close query, the default close action (hide); closing the main form
  // terminates the application. The form is not destroyed.
  void Close();

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;

  // Runs OnCreate once the whole layout has been read (OldCreateOrder false).
  // TApplication::CreateForm calls it after the constructor returns. An
  // error in OnCreate goes to the application's default handler.
  void AfterConstruction();
  // Destruction begins: hide, OnDestroy (every control still alive), destroy
  // the window, then the controls. Call before deleting the form; an error
  // in OnDestroy goes to the application's default handler and destruction
  // goes on.
  void BeforeDestruction();

  // The stored settings, listed beside the constructor.
  static const TPropertyTable& ClassProperties();
  const TPropertyTable& Properties() const override { return ClassProperties(); }
  // Scales the form when the display's metrics differ from the stored ones.
  void Loaded() override;
  void ChangeScale(int M, int D) override;

 protected:
  // The published section of a form: the layout assigns controls to fields
  // and binds events to methods by these names.
  template <class T>
  void PublishField(const std::string& name, T*& field) {
    fields_[name] = [&field](TComponent* c) {
      field = dynamic_cast<T*>(c);
      return field != nullptr;
    };
  }
  // handler must be of the event's own std::function type (TNotifyEvent,
  // TQuorvaneSRBufferFilled, ...): an event binds only a handler of its type.
  template <class Handler>
  void PublishMethod(const std::string& name, Handler handler) {
    methods_.Publish(name, std::move(handler));
  }
  // The same for a method of this form, whose signature gives the handler
  // type: PublishMethod("InitClick", &TfrmTessmir::InitClick).
  template <class Form, class... Args>
  void PublishMethod(const std::string& name, void (Form::*method)(Args...)) {
    Form* self = static_cast<Form*>(this);
    methods_.Publish(name, std::function<void(Args...)>(
                               [self, method](Args... args) { (self->*method)(std::forward<Args>(args)...); }));
  }
  // Reads the form's stored layout: the form's own settings, then each
  // control in stored order, created by its class name and given its stored
  // settings, its field assigned, its events bound. Throws EReadError on a
  // malformed layout (naming the line), an unknown class, field, property or
  // method, and passes on any error raised while a control is created.
  // sourceName names the layout in the messages: "MainForm.dfm(12): ...".
  void ReadLayout(std::string_view layoutText, std::string_view sourceName = "layout");

  QWidget* ClientWidget() const override;
  void ChildBoundsChanged() override;
  void ApplyGeometry() override;
  void ApplyAppearance() override;

 private:
  friend class vcl::LayoutReader;
  struct Impl;
  void DestroyWindow() noexcept;
  // At the first show: a window placed partly off its screen's available
  // area moves just enough to lie inside it, and one larger than the area
  // shrinks to it (and scrolls).
  void KeepInsideScreen();
  std::unique_ptr<Impl> impl_;
  std::map<std::string, std::function<bool(TComponent*)>> fields_;
  TMethodTable methods_;
};

// The form that holds control, or nullptr.
TForm* GetParentForm(TControl* control);
