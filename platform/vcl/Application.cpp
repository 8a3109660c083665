#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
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
        // A one-shot time disarms itself when it expires.
        timerArmed_ = false;
        Serve();
      });
    }
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { Serve(); });
  }

  ~LoopDispatcher() override {
    ready_.reset();
    due_.reset();
    if (timerFile_ >= 0) ::close(timerFile_);
  }

  // The apartment's watched files wake the loop through its ready handle,
  // once for each readiness: a pump serves the watch and re-arms it.
  // handle -1 stops watching; so must the loop before the handle closes.
  void WatchReady(int handle) {
    ready_.reset();
    if (handle < 0) return;
    ready_ = std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Read);
    connect(ready_.get(), &QSocketNotifier::activated, this, [this] { Serve(); });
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
    // Only what is armed: a loop woken for a watched file comes here at
    // every wakeup, and a system call is not free on every kernel.
    if (timerFile_ >= 0 && std::exchange(timerArmed_, false)) {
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
      if (timerfd_settime(timerFile_, 0, &at, nullptr) == 0) {
        timerArmed_ = true;
        return;
      }
    }
    const auto ms = ceil<milliseconds>(wait).count();
    timer_.start(static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max())));
  }

  std::atomic<bool> wakePending_{false};
  int timerFile_ = -1;
  bool timerArmed_ = false;  // a one-shot time is set on timerFile_
  std::unique_ptr<QSocketNotifier> due_;
  std::unique_ptr<QSocketNotifier> ready_;
  // Where no timer file can be had.
  QTimer timer_;
};

// The write end of the pipe that the ending signals' handler writes to; -1
// while no application listens.
std::atomic<int> endSignalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads it");

extern "C" void NoteEndSignal(int) {
  // Async-signal-safe: one byte, errno as it was. A full pipe already holds
  // a byte that the loop has yet to read.
  const int saved = errno;
  const char byte = 1;
  (void)!::write(endSignalPipe.load(std::memory_order_relaxed), &byte, 1);
  errno = saved;
}

// SIGTERM, SIGINT and SIGHUP, turned into a call of end on the UI thread,
// from whichever event loop runs then, a modal one's included. The
// dispositions found are put back when this goes. Only one listens at a
// time; where no pipe can be had, the signals keep their dispositions.
class EndSignals {
 public:
  static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

  explicit EndSignals(std::function<void()> end) : end_(std::move(end)) {
    if (endSignalPipe.load() >= 0) return;
    if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
      pipe_[0] = pipe_[1] = -1;
      return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Heard(); });
    endSignalPipe = pipe_[1];
    struct sigaction action {};
    action.sa_handler = &NoteEndSignal;
    sigemptyset(&action.sa_mask);
    // Calls the signal lands in go on, rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
      installed_[i] = sigaction(kSignals[i], &action, &previous_[i]) == 0;
  }

  ~EndSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i)
      if (installed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
    if (pipe_[1] < 0) return;
    endSignalPipe = -1;
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }

  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  void Heard() {
    char bytes[16];
    while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
    }
    // The first ends the program; the rest find it ending.
    if (std::exchange(heard_, true)) return;
    vcl::Guarded([this] { end_(); });
  }

  std::function<void()> end_;
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  std::array<struct sigaction, kSignals.size()> previous_{};
  std::array<bool, kSignals.size()> installed_{};
  bool heard_ = false;
};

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
  std::unique_ptr<LoopDispatcher> dispatcher;
  std::string title;
  std::vector<TForm*> forms;
  TForm* mainForm = nullptr;
  std::unique_ptr<EndSignals> endSignals;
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
    impl_->endSignals = std::make_unique<EndSignals>([this] { EndBySignal(); });
  }
  Application = this;
}

TApplication::~TApplication() {
  DestroyForms();
  impl_->Uninitialize();
  DestroyComponents();
  // Held until here: a signal while the forms go finds the program ending.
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
  if (LoopDispatcher* dispatcher = impl_->dispatcher.get()) {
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
  } catch (const std::exception& error) {
    failure = LastResortText(error, impl_->title);
    exitCode = 1;
  } catch (...) {
    failure = LastResortText(Exception("Unknown error"), impl_->title);
    exitCode = 1;
  }
  if (exitCode != 0) {
    // Also for whoever started the program from a terminal, who looks there
    // and not for a box; where no box can be shown the line goes there anyway.
    if (impl_->ShowsErrors()) {
      std::fprintf(stderr, "%s\n", failure.c_str());
      std::fflush(stderr);
    }
    impl_->Present("Application Error", failure);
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
