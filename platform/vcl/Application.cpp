// SPDX-License-Identifier: MIT
#include "platform/vcl/Application.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/vcl/Exception.h"
#include "platform/vcl/Form.h"
#include "platform/vcl/internal/Demangle.h"
#include "platform/vcl/internal/Dib.h"
#include "platform/vcl/internal/Display.h"
#include "platform/vcl/internal/EndSignals.h"
#include "platform/vcl/internal/HandlerGuard.h"
#include "platform/vcl/internal/LoopDispatcher.h"
#include "platform/vcl/internal/NoDisplay.h"
#include "platform/vcl/internal/PlatformStart.h"
#include "platform/vcl/internal/QtBridge.h"

TApplication* Application = nullptr;

// The program's main icon, the resource "MAINICON": icon-file bytes that a
// program links in (vcl_embed_file). Weak, so that one without it links too.
extern const char MAINICON[] __attribute__((weak));
extern const std::size_t MAINICON_size __attribute__((weak));

namespace {

// Ends the modal loops that run now, innermost first, as their Cancel
// would, so that the application's own loop can end.
void RejectModalDialogs() {
  QWidget* last = nullptr;
  while (QWidget* modal = QApplication::activeModalWidget()) {
    // One that will not go would hold this loop for ever.
    if (modal == last) break;
    last = modal;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  }
}

}  // namespace

struct TApplication::Impl {
  std::unique_ptr<QApplication> qt;  // when this application made Qt's
  std::unique_ptr<vcl::LoopDispatcher> dispatcher;
  std::string title;
  std::vector<TForm*> forms;
  TForm* mainForm = nullptr;
  std::unique_ptr<vcl::EndSignals> endSignals;
  bool terminated = false;
  bool endedBySignal = false;
  bool comInitialized = false;
  ExceptionPresenter presenter;

  // Whether an error is shown to the user (a box, or the tests' presenter)
  // rather than written to standard error.
  bool ShowsErrors() const { return presenter || (dispatcher && !endedBySignal); }

  void Present(const std::string& caption, const std::string& message) {
    if (presenter) {
      presenter(caption, message);
    } else if (ShowsErrors()) {
      QMessageBox box(QMessageBox::Critical, vcl::ToQString(caption), vcl::ToQString(message), QMessageBox::Ok,
                      QApplication::activeWindow());
      box.exec();
    } else {
      std::fprintf(stderr, "%s\n", message.c_str());
    }
  }

  void Uninitialize() noexcept {
    if (!std::exchange(comInitialized, false)) return;
    if (com::Apartment* apartment = com::Apartment::Current()) apartment->SetWakeup(nullptr);
    com::SetUnhandledErrorHandler(nullptr);
    if (dispatcher) {
      dispatcher->Stop();
      // The ready handle closes with the apartment.
      dispatcher->WatchReady(-1);
    }
    CoUninitialize();
  }
};

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr), impl_(std::make_unique<Impl>()) {
  // First of all: Qt's start takes tens of milliseconds, and a session
  // manager's SIGTERM in them must find the program's handler.
  impl_->endSignals = std::make_unique<vcl::EndSignals>([this] { EndBySignal(); });
  impl_->title = argc > 0 && argv[0] ? std::filesystem::path(argv[0]).stem().string() : std::string();
  const std::vector<std::string> platforms = vcl::PlatformsToTry(argc, argv);
  vcl::SetDisplayProblem(vcl::KnownDisplayProblem(platforms));
  // A test harness may have made Qt's application already; there is one per process.
  if (!QCoreApplication::instance() && vcl::DisplayProblem().empty()) {
    const vcl::PlatformStart start(impl_->title, platforms);
    impl_->qt = std::make_unique<QApplication>(argc, argv);
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    vcl::SetDisplayProblem({});
    // The application ends by Terminate only, not when its last window hides.
    QApplication::setQuitOnLastWindowClosed(false);
    if (&MAINICON_size != nullptr) {
      const QImage icon = vcl::ReadIconFile({reinterpret_cast<const std::byte*>(MAINICON), MAINICON_size});
      if (!icon.isNull()) QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    }
    impl_->dispatcher = std::make_unique<vcl::LoopDispatcher>();
    impl_->endSignals->Listen();
  }
  Application = this;
}

TApplication::~TApplication() {
  DestroyForms();
  impl_->Uninitialize();
  DestroyComponents();
  // Held until here: a signal while the forms go finds the program ending;
  // after this one finds the handler doing nothing.
  impl_->endSignals.reset();
  impl_->dispatcher.reset();
  impl_->qt.reset();
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  if (impl_->comInitialized) return;
  impl_->comInitialized = SUCCEEDED(CoInitialize(nullptr));
  if (!impl_->comInitialized) return;
  // Errors of apartment calls reach the default handler, as those of any
  // other event do.
  com::SetUnhandledErrorHandler([](std::exception_ptr error) { vcl::ShowHandlerError(error); });
  if (vcl::LoopDispatcher* dispatcher = impl_->dispatcher.get()) {
    com::Apartment* apartment = com::Apartment::Current();
    apartment->SetWakeup([dispatcher] { dispatcher->Wake(); });
    dispatcher->WatchReady(apartment->ReadyHandle());
    dispatcher->Wake();
  }
}

void TApplication::AddForm(TForm* form) {
  impl_->forms.push_back(form);
  if (!impl_->mainForm) impl_->mainForm = form;
}

void TApplication::Run() {
  if (!impl_->mainForm) return;
  // A signal while the program started ends it before its window shows.
  if (impl_->dispatcher) impl_->endSignals->Poll();
  if (!impl_->endedBySignal) impl_->mainForm->Show();
  if (impl_->terminated || !impl_->dispatcher) return;
  QEventLoop loop;
  impl_->dispatcher->loop = &loop;
  loop.exec();
  impl_->dispatcher->loop = nullptr;
}

void TApplication::Terminate() {
  impl_->terminated = true;
  if (impl_->dispatcher) impl_->dispatcher->PostQuit();
}

bool TApplication::Terminated() const noexcept { return impl_->terminated; }

void TApplication::EndBySignal() {
  // As the main window's close does; a modal box would hold the loop open,
  // and nobody is there to answer the boxes of the end.
  impl_->endedBySignal = true;
  Terminate();
  RejectModalDialogs();
}

void TApplication::ProcessMessages() {
  if (!impl_->dispatcher) return;
  QCoreApplication::processEvents();
  impl_->dispatcher->Serve();
}

TForm* TApplication::MainForm() const noexcept { return impl_->mainForm; }
const std::string& TApplication::Title() const noexcept { return impl_->title; }

void TApplication::ShowException(const std::exception& error) { impl_->Present(impl_->title, error.what()); }

void TApplication::SetExceptionPresenter(ExceptionPresenter presenter) { impl_->presenter = std::move(presenter); }

int TApplication::Execute(const std::function<void()>& entry) {
  int exitCode = 0;
  std::string failure;
  try {
    entry();
  } catch (const vcl::ENoDisplay& error) {
    // Read by a person at a terminal, not in a box: what to do, not a class.
    failure = vcl::DisplayFailureLine(impl_->title, error.what());
    exitCode = 1;
  } catch (const std::exception& error) {
    failure = LastResortText(error, impl_->title);
    exitCode = 1;
  } catch (...) {
    failure = LastResortText(Exception("Unknown error"), impl_->title);
    exitCode = 1;
  }
  if (exitCode != 0) {
    // The line goes to standard error always, for whoever started the
    // program from a terminal and looks there and not for a box; the box
    // follows where one is shown.
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::fflush(stderr);
    if (impl_->ShowsErrors()) impl_->Present("Application Error", failure);
  }
  DestroyForms();
  impl_->Uninitialize();
  return exitCode;
}

void TApplication::DestroyForms() noexcept {
  while (!impl_->forms.empty()) {
    TForm* form = impl_->forms.back();
    impl_->forms.pop_back();
    if (form == impl_->mainForm) impl_->mainForm = nullptr;
    form->BeforeDestruction();
    delete form;
  }
}

std::string LastResortText(const std::exception& error, const std::string& title) {
  const auto* own = dynamic_cast<const Exception*>(&error);
  const std::string className = own ? own->ClassName() : vcl::DemangledName(typeid(error));
  std::string message = error.what();
  if (message.empty() || message.back() != '.') message += '.';
  return "Exception " + className + " in module " + title + ": " + message;
}
