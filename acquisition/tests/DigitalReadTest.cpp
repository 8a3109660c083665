// One read of digital input channel 0 (cmdReadDIClick).

#include <string>

#include "acquisition/tests/HandlerFixture.h"
#include "acquisition/tests/Requests.h"

namespace {

using namespace recording;
namespace id = quorvane::dispid;

class DigitalReadTest : public HandlerFixture {
 protected:
  void SetUp() override {
    Start();
    Initialise();
  }
  // The value has to be in place before the press, since the handler fetches it while the press is
  // being handled.
  void Read(long long value) {
    srDI().Set(id::Res_Sta_ioValue, value);
    Press(form().cmdReadDI);
  }
};

// The minus counts as one of the four characters: -999 fits whole, while -1234 loses its last
// digit and reads "-123".
TEST_F(DigitalReadTest, TheValueIsShownCutAfterFourCharacters) {
  const struct {
    long long value;
    const char* text;
  } cases[] = {
      {0, "0"},        {7, "7"},         {255, "255"},   {9999, "9999"},  {12345, "1234"},        {65535, "6553"},
      {-5, "-5"},      {-999, "-999"},   {-1234, "-123"}, {-2147483648LL, "-214"}, {2147483647, "2147"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Reset for each case, so that the status must be written by every read.
    form().lblStatus->SetCaption("before");
    Read(c.value);
    EXPECT_EQ(form().lblValue->Caption(), c.text);
    EXPECT_EQ(form().lblStatus->Caption(), "DI Channel Read");
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(DigitalReadTest, EachReadWritesTheWholeRequestAgain) {
  for (int read = 1; read <= 2; ++read) {
    SCOPED_TRACE("read " + std::to_string(read));
    form().lblStatus->SetCaption("before");
    const auto mark = recorder().Mark();
    Read(165);
    EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::ReadDI(true)));
    EXPECT_EQ(form().lblValue->Caption(), "165");
    EXPECT_EQ(form().lblStatus->Caption(), "DI Channel Read");
  }
}

TEST_F(DigitalReadTest, AFailedReadKeepsTheEarlierValue) {
  // This read succeeds and leaves the 255 that both failures below must keep.
  Read(255);
  const struct {
    std::u16string message;
    const char* shown;
  } cases[] = {{u"Input port not ready", "Input port not ready"}, {u"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    srDI().Set(id::Res_result, 4LL);
    srDI().Set(id::Message, c.message);
    const auto mark = recorder().Mark();
    // 999 is on offer from the control, so its absence from the label shows that a refused read
    // does not take the value.
    Read(999);
    EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::ReadDI(false)));
    EXPECT_EQ(form().lblValue->Caption(), "255");
    EXPECT_EQ(form().lblStatus->Caption(), c.shown);
  }
}

// The read writes neither the driver name nor the device: it goes out on the
// connection as a failed re-initialisation left it.
TEST_F(DigitalReadTest, AReadAfterAFailedReinitialisationUsesWhatItLeft) {
  ChooseDevice(3);
  srDI().Set(id::Res_result, 7LL);
  Press(form().Init);
  // The initialisation in SetUp enabled the button, and the failed one must leave it so.
  ASSERT_TRUE(form().cmdReadDI->Enabled());
  // Back to success, so that the read itself is not refused.
  srDI().Set(id::Res_result, 0LL);
  // A value no device choice here produces; it would remain if the refresh never ran.
  long long deviceAtRead = -99;
  // Captures the device at the moment of the refresh, which must be the 3 chosen before the failed
  // initialisation.
  srDI().onRefresh = [&](Instance& di) { deviceAtRead = std::get<long long>(di.Get(id::Req_device)); };
  const auto mark = recorder().Mark();
  Read(1);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::ReadDI(true)));
  EXPECT_EQ(deviceAtRead, 3);
}

}  // namespace
