// SPDX-License-Identifier: MIT
#pragma once
// The application object: it owns the forms, runs the message loop that
// also serves the COM apartment, and holds the default and last-resort
// error handlers.

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/Component.h"

class TForm;

class TApplication : public TComponent {
 public:
  // Creates the windowing system's application. Where no display can be
  // opened, the application exists without one: creating a form then fails,
  // and errors go to standard error.
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // Initialises COM for this thread as a single-threaded apartment, whose
  // posted calls, timers and watched files the message loop then serves.
  void Initialize();
  // Creates a form owned by the application; the first becomes the main
  // form. When the constructor throws, the half-built form is gone and no
  // OnCreate runs.
  template <class Form>
  void CreateForm(Form*& reference) {
    auto* form = new Form(this);
    reference = form;
    form->AfterConstruction();
    AddForm(form);
  }
  // Shows the main form and runs the message loop (which also serves the COM
  // apartment's calls, timers and watched files) until Terminate.
  void Run();
  // Ends the message loop once the events already queued are handled.
  // SIGTERM, SIGINT and SIGHUP do the same, from the loop, while the
  // application lives (with a windowing system): the open modal dialogs are
  // rejected so that the loop can end, and the errors shown from then on go
  // to standard error instead of a box. One that comes while the program
  // starts, from the application's construction on, ends Run before the
  // main form shows. One ignored when the program started stays ignored.
  // Once the application goes they change nothing (the exit code stays the
  // program's), unless the program had a handler of its own for them
  // before, which is put back.
  void Terminate();
  bool Terminated() const noexcept;
  // Handles the events and apartment calls waiting now, then returns.
  void ProcessMessages();

  TForm* MainForm() const noexcept;
  // The program file's name without its folder.
  const std::string& Title() const noexcept;

  // The default error handler: a message box with the error's message, the
  // title as caption, a stop icon and OK. Tests replace the box.
  void ShowException(const std::exception& error);
  using ExceptionPresenter = std::function<void(const std::string& title, const std::string& message)>;
  // Replaces the message box of ShowException and of the last-resort
  // handler ("Application Error"); nullptr restores the boxes.
  void SetExceptionPresenter(ExceptionPresenter presenter);

  // Runs the program's entry sequence with the last-resort handler around
  // it: an error leaving it is shown in "Application Error" and gives exit
  // code 1. At the end the forms are destroyed and COM uninitialised.
  int Execute(const std::function<void()>& entry);

 private:
  void AddForm(TForm* form);
  void DestroyForms() noexcept;
  void EndBySignal();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The one application object, created by the program's start-up; nullptr
// while none exists.
extern TApplication* Application;

// The text the last-resort handler shows for error, naming its class.
std::string LastResortText(const std::exception& error, const std::string& title);
