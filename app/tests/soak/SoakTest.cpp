// SPDX-License-Identifier: MIT
// Long and rough use of the whole window over the simulated control, created
// from the build's registry as the program creates it. The apartment runs on
// a clock the test moves, so a one-second acquisition costs no real time.
// Presses go to the form's buttons as the program's clicks do.
//
// What lasts must stay flat: live COM objects, open file descriptors and heap
// in use are taken after the first thousand rounds and again after the last.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "acquisition/text/SampleText.h"
#include "app/MainForm.h"
#include "platform/com/Apartment.h"
#include "platform/com/Bstr.h"
#include "platform/com/Object.h"
#include "platform/com/tests/Support.h"

#if defined(__SANITIZE_ADDRESS__)
#define TESSMIR_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSMIR_SOAK_SANITIZED 1
#endif
#endif
#ifdef TESSMIR_SOAK_SANITIZED
// The sanitizer's allocator keeps its own count; glibc's mallinfo sees none of it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr int kAcquisitions = 10'000;
constexpr int kDigitalReads = 100'000;
constexpr int kWarmUp = 1'000;
constexpr int kCloses = 100;

// Heap in use may move a little as caches settle; a leak of one small
// allocation per round over thousands of rounds is far beyond this.
constexpr long long kHeapTolerance = 64 * 1024;

// What a long run must not pile up.
struct Resources {
  long objects;
  long descriptors;
  long long heap;

  static Resources Now() {
#ifdef TESSMIR_SOAK_SANITIZED
    const long long heap = static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    const long long heap = static_cast<long long>(info.uordblks + info.hblkhd);
#endif
    return {com::LiveObjectCount(), comtest::OpenDescriptors(), heap};
  }
};

void ExpectFlat(const Resources& first, const Resources& last, const char* what) {
  EXPECT_EQ(last.objects, first.objects) << what << ": live COM objects";
  EXPECT_EQ(last.descriptors, first.descriptors) << what << ": open file descriptors";
  EXPECT_LE(last.heap - first.heap, kHeapTolerance)
      << what << ": heap in use grew from " << first.heap << " to " << last.heap << " bytes";
  std::printf("%s: objects %ld -> %ld, descriptors %ld -> %ld, heap %lld -> %lld bytes\n", what, first.objects,
              last.objects, first.descriptors, last.descriptors, first.heap, last.heap);
}

// The program from its entry to its loop: the application, COM on the test's
// clock, the main window from its layout with both controls made by the
// simulated module. Errors that would be shown in a box are kept instead.
class Program {
 public:
  explicit Program(com::ManualClock& clock) {
    application_ = std::make_unique<TApplication>(argc_, argv_);
    Application->SetExceptionPresenter(
        [this](const std::string& title, const std::string& message) { shown.push_back(title + ": " + message); });
    Application->Initialize();
    com::SetApartmentClock(&clock);
    Application->CreateForm(frmTessmir);
    frmTessmir->Show();
  }
  // The program's end: the window hidden and destroyed, UnloadDriver run
  // while its controls live, then COM uninitialised.
  ~Program() {
    application_.reset();
    frmTessmir = nullptr;
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  TfrmTessmir& form() const { return *frmTessmir; }
  static void Pump() { Application->ProcessMessages(); }

  std::vector<std::string> ListLines() const {
    std::vector<std::string> lines;
    TStrings* items = form().ListBox1->Items();
    for (int i = 0; i < items->Count(); ++i) lines.push_back(items->Strings(i));
    return lines;
  }

  void Initialise() {
    form().Init->Click();
    ASSERT_EQ(form().lblStatus->Caption(), "Board initialized OK");
  }

  std::vector<std::string> shown;

 private:
  int argc_ = 1;
  char name_[32] = "tessmir-example";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<TApplication> application_;
};

// The first ten samples of channel 0 as the simulated board documents them:
// 5 V * sin(2 pi k / 100) through the 12-bit converter on the -10..10 V
// range, back to volts as a single.
std::vector<std::string> DocumentedSamples() {
  std::vector<std::string> lines;
  for (int k = 0; k < 10; ++k) {
    const double volts = 5.0 * std::sin(2.0 * std::numbers::pi * k / 100.0);
    const double code = std::clamp(std::round((volts + 10.0) * 4096.0 / 20.0), 0.0, 4095.0);
    lines.push_back(FormatSampleText(static_cast<float>(code * 20.0 / 4096.0 - 10.0)));
  }
  return lines;
}

// Replaces the field's text key by key. Characters beyond ASCII come as an
// input method brings them: a key event carrying the text, one code point
// (an emoji's surrogate pair among them) at a time.
void Type(QLineEdit* edit, const QString& text) {
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  for (const char32_t c : text.toUcs4()) {
    if (c < 0x80) {
      QTest::keyClick(edit, static_cast<char>(c));
      continue;
    }
    const QString character = QString::fromUcs4(&c, 1);
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent key(type, Qt::Key_unknown, Qt::NoModifier, character);
      QApplication::sendEvent(edit, &key);
    }
  }
}

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("QUORVANE_SR_TRACE"); }
  com::ManualClock clock;
};

TEST_F(SoakTest, TenThousandAcquisitionsEachStartedAgainWhileItRuns) {
  comtest::Watchdog dog(90s);
  const std::vector<std::string> samples = DocumentedSamples();
  ASSERT_THAT(std::vector<std::string>(samples.begin(), samples.begin() + 4),
              ElementsAreArray({"   0.000", "   0.313", "   0.625", "   0.938"}));
  Program program(clock);
  program.Initialise();
  TfrmTessmir& form = program.form();

  Resources first{};
  for (int round = 1; round <= kAcquisitions; ++round) {
    SCOPED_TRACE("acquisition " + std::to_string(round));
    form.cmdReadAI->Click();
    ASSERT_EQ(form.lblStatus->Caption(), "AI task started...");
    ASSERT_THAT(program.ListLines(), IsEmpty());

    // Halfway through the task a second start: the board is busy, the list
    // is emptied again, and the task already running fills its buffer.
    clock.Advance(500ms);
    Program::Pump();
    ASSERT_THAT(program.ListLines(), IsEmpty()) << "the buffer came early";
    form.cmdReadAI->Click();
    ASSERT_EQ(form.lblStatus->Caption(), "Board busy: a task is running");

    clock.Advance(500ms);
    Program::Pump();
    ASSERT_EQ(form.lblStatus->Caption(), "AI task complete...");
    ASSERT_EQ(program.ListLines(), samples);
    if (round == kWarmUp) first = Resources::Now();
  }
  ExpectFlat(first, Resources::Now(), "acquisitions");
  EXPECT_THAT(program.shown, IsEmpty());
}

TEST_F(SoakTest, HundredThousandDigitalReads) {
  comtest::Watchdog dog(90s);
  Program program(clock);
  program.Initialise();
  TfrmTessmir& form = program.form();

  Resources first{};
  for (int round = 1; round <= kDigitalReads; ++round) {
    form.cmdReadDI->Click();
    // The board's switch bank as the simulator sets it by default, 0xA5.
    if (form.lblValue->Caption() != "165" || form.lblStatus->Caption() != "DI Channel Read") {
      FAIL() << "read " << round << ": value '" << form.lblValue->Caption() << "', status '"
             << form.lblStatus->Caption() << "'";
    }
    // The loop serves its events between the operator's clicks.
    if (round % 64 == 0) Program::Pump();
    if (round == kWarmUp) first = Resources::Now();
  }
  Program::Pump();
  ExpectFlat(first, Resources::Now(), "digital reads");
  EXPECT_THAT(program.shown, IsEmpty());
}

// The request trace of one run of the program, a line per record.
class Trace {
 public:
  explicit Trace(const std::filesystem::path& path) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines_.push_back(line);
  }
  const std::vector<std::string>& lines() const { return lines_; }

  // The object number the n-th creation got (from 1).
  std::string CreatedObject(int n) const {
    for (const std::string& line : lines_)
      if (Has(line, "\"kind\":\"create\"") && --n == 0) return Field(line, "obj");
    return {};
  }
  static bool Has(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }
  static std::string Field(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const auto at = line.find(key);
    if (at == std::string::npos) return {};
    const auto begin = at + key.size();
    return line.substr(begin, line.find_first_of(",}", begin) - begin);
  }

 private:
  std::vector<std::string> lines_;
};

TEST_F(SoakTest, HundredWindowsClosedInTheMiddleOfAnAcquisition) {
  comtest::Watchdog dog(90s);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tessmir-soak-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const long objectsBefore = com::LiveObjectCount();

  for (int round = 0; round < kCloses; ++round) {
    SCOPED_TRACE("close " + std::to_string(round));
    // Anywhere from the start to just past the buffer's due time, the loop
    // sometimes served before the close; a due buffer is left waiting, so the
    // close always comes before the event.
    const auto into = std::chrono::milliseconds(round % 12 * 100 + (round % 5 == 0 ? 1 : 0));
    const bool serveFirst = round % 2 == 1 && into < 1s;
    const bool byButton = round % 3 != 0;
    const std::filesystem::path tracePath = folder / ("close-" + std::to_string(round) + ".jsonl");
    setenv("QUORVANE_SR_TRACE", tracePath.c_str(), 1);
    std::vector<std::string> shown;
    std::string statusAtClose;
    {
      Program program(clock);
      unsetenv("QUORVANE_SR_TRACE");
      bool watchdogFired = false;
      QTimer loopDog;
      loopDog.setSingleShot(true);
      QObject::connect(&loopDog, &QTimer::timeout, [&] {
        watchdogFired = true;
        Application->Terminate();
      });
      loopDog.start(10s);
      QTimer::singleShot(0, [&] {
        program.Initialise();
        program.form().cmdReadAI->Click();
        clock.Advance(into);
        if (serveFirst) Program::Pump();
        statusAtClose = program.form().lblStatus->Caption();
        if (byButton)
          program.form().BitBtn1->Click();
        else
          program.form().Close();
      });
      Application->Run();
      ASSERT_FALSE(watchdogFired) << "the loop did not end after the close";
      shown = program.shown;
    }
    EXPECT_THAT(shown, IsEmpty());
    EXPECT_EQ(com::LiveObjectCount(), objectsBefore) << "objects outlive the window";

    // No event after UnloadDriver's first request on SR_AI, and the task
    // ended once: stopped by that request, or by its event when the loop
    // served a due buffer between the close and its end.
    const Trace trace(tracePath);
    const std::string ai = trace.CreatedObject(2);
    ASSERT_FALSE(ai.empty()) << "no trace written";
    const std::string aiLine = "\"obj\":" + ai + ",";
    std::size_t unload = trace.lines().size();
    int eventsBefore = 0, eventsAfter = 0, stopsAfter = 0;
    for (std::size_t i = 0; i < trace.lines().size(); ++i) {
      const std::string& line = trace.lines()[i];
      if (!Trace::Has(line, aiLine)) continue;
      if (unload == trace.lines().size() && Trace::Has(line, "\"kind\":\"put\",\"dispid\":127") &&
          Trace::Has(line, "\"args\":[{\"vt\":3,\"value\":1}]"))
        unload = i;
      if (Trace::Has(line, "\"kind\":\"event\"")) ++(i < unload ? eventsBefore : eventsAfter);
      if (i > unload && Trace::Has(line, "\"what\":\"stop\"")) ++stopsAfter;
    }
    ASSERT_LT(unload, trace.lines().size()) << "UnloadDriver made no request on SR_AI";
    EXPECT_EQ(eventsAfter, 0) << "an event came after UnloadDriver";
    EXPECT_EQ(eventsBefore + stopsAfter, 1)
        << "the task ended " << eventsBefore << " times by its event and " << stopsAfter << " times by a stop";
    EXPECT_EQ(statusAtClose, "AI task started...") << "the close did not come in the middle of the task";
  }
  std::filesystem::remove_all(folder);
}

TEST_F(SoakTest, GarbageTypedIntoTheDeviceList) {
  comtest::Watchdog dog(90s);
  Program program(clock);
  TfrmTessmir& form = program.form();
  auto* combo = qobject_cast<QComboBox*>(form.cmbDeviceNumber->Widget());
  ASSERT_NE(combo, nullptr);
  ASSERT_NE(combo->lineEdit(), nullptr);

  const QString garbage[] = {
      QString("0"),  // the text of an item, typed: still no item chosen
      QString("3"),
      QString("-1"),
      QString("12345678901234567890123456789"),
      QString("abc"),
      QString("0x1"),
      QString(" 0 "),
      QString("1.5"),
      QString::fromUtf8("\xEF\xBC\x93"),                          // a full-width three
      QString::fromUtf8("\xD9\xA1"),                              // an Arabic-Indic one
      QString::fromUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),  // accents, a euro sign, an emoji
      QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"),      // right-to-left text
      QString(2000, QChar('7')),
      QString(5000, QChar(u'\u00FF')),
  };
  for (const QString& text : garbage) {
    SCOPED_TRACE("typed " + text.left(20).toStdString() + (text.size() > 20 ? "..." : ""));
    Type(combo->lineEdit(), text);
    ASSERT_EQ(QString::fromStdString(form.cmbDeviceNumber->Text()), text);
    ASSERT_EQ(form.cmbDeviceNumber->ItemIndex(), -1);

    form.Init->Click();
    EXPECT_EQ(form.SR_DI->Get_Req_device(), -1);
    EXPECT_EQ(form.lblStatus->Caption(), com::ToUtf8(form.SR_DI->Get_Message()));
    EXPECT_EQ(form.lblStatus->Caption(), "Device -1 is not a valid device number");
    EXPECT_FALSE(form.cmdReadDI->Enabled());
    EXPECT_FALSE(form.cmdReadAI->Enabled());
    Program::Pump();
  }

  // Chosen from the list again, the device initialises.
  combo->showPopup();
  combo->view()->setCurrentIndex(combo->model()->index(0, 0));
  QTest::keyClick(combo->view(), Qt::Key_Return);
  ASSERT_EQ(form.cmbDeviceNumber->ItemIndex(), 0);
  program.Initialise();
  EXPECT_TRUE(form.cmdReadDI->Enabled());
  EXPECT_THAT(program.shown, IsEmpty());
}

}  // namespace
