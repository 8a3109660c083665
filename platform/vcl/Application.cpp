#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/vcl/Dib.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"

TApplication* Application = nullptr;

#if defined(__SANITIZE_ADDRESS__)
// Leak checking in sanitizer builds: on a real display Qt talks to the
// session bus, and libdbus keeps a buffer of its own to the end of the
// process that no code of ours holds or can free. Every program with a
// window links this, so each is spared that one report and no other.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

// The program's main icon, the resource "MAINICON": icon-file bytes that a
// program links in (vcl_embed_file). Weak, so that one without it links too.
extern const char MAINICON[] __attribute__((weak));
extern const std::size_t MAINICON_size __attribute__((weak));

namespace {

// Why the application has no windowing system, for the error of the first
// window it is asked to make.
std::string displayProblem;

// Whether Qt will start on X: its platform as chosen by -platform or
// QT_QPA_PLATFORM, the first of a list, xcb when neither is given.
bool IsXcb(int argc, char** argv) {
  std::string platform;
  if (const char* env = std::getenv("QT_QPA_PLATFORM")) platform = env;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "-platform") platform = argv[i + 1];
  platform = platform.substr(0, platform.find_first_of(";:"));
  return platform.empty() || platform == "xcb";
}

// Qt ends the process with an abort when its platform cannot start. While
// Qt's application is made, its messages are held back: a failure ends the
// program as the last-resort handler would, with its text on standard error
// and exit code 1; otherwise the held messages go on as they came.
class PlatformStart {
 public:
  // failure: the error to report, or empty for Qt's own text.
  PlatformStart(std::string title, std::string failure) {
    title_ = std::move(title);
    failure_ = std::move(failure);
    qInstallMessageHandler(&PlatformStart::Hold);
  }
  ~PlatformStart() {
    qInstallMessageHandler(nullptr);
    for (const Held& held : std::exchange(held_, {}))
      qt_message_output(held.type,
                        QMessageLogContext(held.file.constData(), held.line, held.function.constData(),
                                           held.category.constData()),
                        held.text);
  }
  PlatformStart(const PlatformStart&) = delete;
  PlatformStart& operator=(const PlatformStart&) = delete;

 private:
  struct Held {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
  };

  static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
      held_.push_back({type, context.file, context.function, context.category, context.line, text});
      return;
    }
    const Exception error(failure_.empty() ? vcl::FromQString(text.trimmed()) : failure_);
    std::fprintf(stderr, "%s\n", LastResortText(error, title_).c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }

  static inline std::string title_, failure_;
  static inline std::vector<Held> held_;
};

// Wakes the loop for the apartment from any thread, and carries the quit.
class LoopDispatcher final : public QObject {
 public:
  static inline const QEvent::Type kWake = static_cast<QEvent::Type>(QEvent::registerEventType());
  static inline const QEvent::Type kQuit = static_cast<QEvent::Type>(QEvent::registerEventType());

  LoopDispatcher() {
    // The apartment's timers wake the loop through a timer file, to the
    // microsecond: Qt's timers count whole milliseconds, and rounding the
    // wait up made a 10 ms timer fire up to 2 ms late.
    timerFile_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFile_ >= 0) {
      due_ = std::make_unique<QSocketNotifier>(timerFile_, QSocketNotifier::Read);
      connect(due_.get(), &QSocketNotifier::activated, this, [this] {
        std::uint64_t expirations = 0;
        (void)!::read(timerFile_, &expirations, sizeof expirations);
        Serve();
      });
    }
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { Serve(); });
  }

  ~LoopDispatcher() override {
    due_.reset();
    if (timerFile_ >= 0) ::close(timerFile_);
  }

  // Any thread; one wake event waits at a time however often it is called.
  void Wake() {
    if (!wakePending_.exchange(true)) QCoreApplication::postEvent(this, new QEvent(kWake));
  }
  void PostQuit() { QCoreApplication::postEvent(this, new QEvent(kQuit)); }

  // Runs what the apartment has waiting, then arms the one timer for its
  // next due time (none when no timer is set: the loop then sleeps).
  void Serve() {
    com::Apartment* apartment = com::Apartment::Current();
    if (!apartment) {
      Stop();
      return;
    }
    // Errors of the calls go to the unhandled-error handler; nothing may
    // reach Qt's frames even so.
    vcl::Guarded([apartment] { apartment->RunPending(); });
    const auto due = apartment->NextDue();
    if (!due) {
      Stop();
      return;
    }
    Arm(std::chrono::duration_cast<std::chrono::nanoseconds>(*due - apartment->Now()));
  }

  void Stop() {
    if (timerFile_ >= 0) {
      const itimerspec disarmed{};
      timerfd_settime(timerFile_, 0, &disarmed, nullptr);
    }
    timer_.stop();
  }

  QEventLoop* loop = nullptr;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == kWake) {
      // Cleared first: a post during Serve wakes the loop again.
      wakePending_ = false;
      Serve();
      return true;
    }
    if (event->type() == kQuit) {
      if (loop) loop->exit(0);
      return true;
    }
    return QObject::event(event);
  }

 private:
  void Arm(std::chrono::nanoseconds wait) {
    using namespace std::chrono;
    if (timerFile_ >= 0) {
      // A zero time would disarm it: what is due now fires at once.
      const auto ns = std::max<long long>(wait.count(), 1);
      itimerspec at{};
      at.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      at.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      if (timerfd_settime(timerFile_, 0, &at, nullptr) == 0) return;
    }
    const auto ms = ceil<milliseconds>(wait).count();
    timer_.start(static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max())));
  }

  std::atomic<bool> wakePending_{false};
  int timerFile_ = -1;
  std::unique_ptr<QSocketNotifier> due_;
  // Where no timer file can be had.
  QTimer timer_;
};

}  // namespace

struct TApplication::Impl {
  std::unique_ptr<QApplication> qt;  // when this application made Qt's
  std::unique_ptr<LoopDispatcher> dispatcher;
  std::string title;
  std::vector<TForm*> forms;
  TForm* mainForm = nullptr;
  bool terminated = false;
  bool comInitialized = false;
  ExceptionPresenter presenter;

  void Present(const std::string& caption, const std::string& message) {
    if (presenter) {
      presenter(caption, message);
    } else if (dispatcher) {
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
    if (dispatcher) dispatcher->Stop();
    CoUninitialize();
  }
};

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr), impl_(std::make_unique<Impl>()) {
  impl_->title = argc > 0 && argv[0] ? std::filesystem::path(argv[0]).stem().string() : std::string();
  // On X, what can be told without asking the server: asking would cost a
  // connection of its own at every start, so a server that cannot be reached
  // is caught as Qt starts instead.
  const bool xcb = IsXcb(argc, argv);
  const char* display = std::getenv("DISPLAY");
  const bool named = display && *display;
  displayProblem = xcb && !named ? "Cannot open the display: DISPLAY is not set" : "";
  // A test harness may have made Qt's application already; there is one per process.
  if (!QCoreApplication::instance() && displayProblem.empty()) {
    const PlatformStart start(impl_->title, xcb ? std::string("Cannot open the display ") + display : std::string());
    impl_->qt = std::make_unique<QApplication>(argc, argv);
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    displayProblem.clear();
    // The application ends by Terminate only, not when its last window hides.
    QApplication::setQuitOnLastWindowClosed(false);
    if (&MAINICON_size != nullptr) {
      const QImage icon = vcl::ReadIconFile({reinterpret_cast<const std::byte*>(MAINICON), MAINICON_size});
      if (!icon.isNull()) QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    }
    impl_->dispatcher = std::make_unique<LoopDispatcher>();
  }
  Application = this;
}

TApplication::~TApplication() {
  DestroyForms();
  impl_->Uninitialize();
  DestroyComponents();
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
  if (LoopDispatcher* dispatcher = impl_->dispatcher.get()) {
    com::Apartment::Current()->SetWakeup([dispatcher] { dispatcher->Wake(); });
    dispatcher->Wake();
  }
}

void TApplication::AddForm(TForm* form) {
  impl_->forms.push_back(form);
  if (!impl_->mainForm) impl_->mainForm = form;
}

void TApplication::Run() {
  if (!impl_->mainForm) return;
  impl_->mainForm->Show();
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
  try {
    entry();
  } catch (const std::exception& error) {
    impl_->Present("Application Error", LastResortText(error, impl_->title));
    exitCode = 1;
  } catch (...) {
    impl_->Present("Application Error", LastResortText(Exception("Unknown error"), impl_->title));
    exitCode = 1;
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

namespace vcl {

void ShowHandlerError(std::exception_ptr error) noexcept {
  try {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      if (!Application) throw;
      Application->ShowException(e);
    } catch (...) {
      if (!Application) throw;
      Application->ShowException(Exception("Unknown error"));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unknown error\n");
  }
}

TForm* ParentForm(TControl* control) {
  for (TWinControl* parent = control ? control->Parent() : nullptr; parent; parent = parent->Parent())
    if (auto* form = dynamic_cast<TForm*>(parent)) return form;
  return nullptr;
}

void RequireDisplay() {
  if (QApplication::instance()) return;
  throw Exception(Application && !displayProblem.empty() ? displayProblem : "No application to make windows in");
}

}  // namespace vcl
