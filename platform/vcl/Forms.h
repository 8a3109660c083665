#pragma once
// Forms, their stored layout, and the application object that owns them and
// runs the message loop.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Layout.h"
#include "platform/vcl/SysUtils.h"

enum class TPosition { poDesigned, poDefault, poScreenCenter };

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  const std::string& Caption() const noexcept;
  void SetCaption(const std::string& caption);

  void Show();
  void Hide();
  // As the frame's close box, the window menu, Alt+F4 and a close button do:
  // no close query, the default close action (hide); closing the main form
  // terminates the application. The form is not destroyed.
  void Close();

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;

  // Runs OnCreate once the whole layout has been read (OldCreateOrder false).
  // TApplication::CreateForm calls it after the constructor returns.
  void AfterConstruction();
  // Destruction begins: hide, OnDestroy (every control still alive), destroy
  // the window, then the controls. Call before deleting the form; an error
  // in OnDestroy goes to the application's default handler and destruction
  // goes on.
  void BeforeDestruction();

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
    methods_[name] = std::any(std::move(handler));
  }
  // The same for a method of this form, whose signature gives the handler
  // type: PublishMethod("InitClick", &TfrmTessmir::InitClick).
  template <class Form, class... Args>
  void PublishMethod(const std::string& name, void (Form::*method)(Args...)) {
    Form* self = static_cast<Form*>(this);
    methods_[name] = std::any(std::function<void(Args...)>(
        [self, method](Args... args) { (self->*method)(std::forward<Args>(args)...); }));
  }
  // Reads the form's stored layout: the form's own settings, then each
  // control in stored order, created by its class name and given its stored
  // settings, its field assigned, its events bound. Throws on a malformed
  // layout (naming the line), an unknown class, field or method, and passes
  // on any error raised while a control is created. sourceName names the
  // layout in error messages: "MainForm.dfm(12): Expected '='".
  void ReadLayout(std::string_view layoutText, std::string_view sourceName = "layout");

 public:
  bool ReadProperty(const std::string& name, const TLayoutValue& value) override;

 private:
  friend class TLayoutReader;
  std::map<std::string, std::function<bool(TComponent*)>> fields_;
  std::map<std::string, std::any> methods_;
};

class TApplication : public TComponent {
 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // Initialises COM for this thread as a single-threaded apartment.
  void Initialize();
  // Creates a form owned by the application; the first becomes the main form.
  template <class Form>
  void CreateForm(Form*& reference) {
    auto* form = new Form(this);
    reference = form;
    AddForm(form);
  }
  // Shows the main form and runs the message loop (which also serves the COM
  // apartment's calls and timers) until Terminate.
  void Run();
  void Terminate();
  bool Terminated() const noexcept;

  TForm* MainForm() const noexcept;
  // The program file's name without its folder.
  const std::string& Title() const noexcept;

  // The default error handler: a message box with the error's message, the
  // title as caption, a stop icon and OK. Tests replace the box.
  void ShowException(const std::exception& error);
  using ExceptionPresenter = std::function<void(const std::string& title, const std::string& message)>;
  void SetExceptionPresenter(ExceptionPresenter presenter);

  // Runs the program's entry sequence with the last-resort handler around
  // it: an error leaving it is shown in "Application Error" and gives exit
  // code 1. At the end the forms are destroyed and COM uninitialised.
  int Execute(const std::function<void()>& entry);

 private:
  void AddForm(TForm* form);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The one application object, created by the program's start-up.
extern TApplication* Application;
