// SPDX-License-Identifier: MIT
// One read of digital input channel 0 (cmdReadDIClick).

#include <ostream>
#include <string>

#include "app/tests/handlers/HandlerFixture.h"
#include "app/tests/handlers/Requests.h"
#include "app/tests/handlers/Rows.h"

namespace {

using namespace recording;
namespace id = quorvane::dispid;

// The form is up and initialised before each test, so the read button can be pressed at once.
class DigitalReadTest : public HandlerFixture {
 protected:
  void SetUp() override {
    Start();
    Initialise();
  }
  void Read(long long value) {
    // Set before the press, since the handler takes the value while the press is being handled.
    srDI().Set(id::Res_Sta_ioValue, value);
    Press(form().cmdReadDI);
  }
};

struct ShownValue {
  const char* name;
  long long value;
  const char* text;
};

class DigitalValueShown : public DigitalReadTest, public ::testing::WithParamInterface<ShownValue> {};

// The text is cut, not rounded or refused, and a minus sign counts as one of the four characters:
// 12345 shows as "1234" and -1234 as "-123".
TEST_P(DigitalValueShown, CutAfterFourCharacters) {
  form().lblStatus->SetCaption("before");
  Read(GetParam().value);
  EXPECT_EQ(form().lblValue->Caption(), GetParam().text);
  EXPECT_EQ(form().lblStatus->Caption(), "DI Channel Read");
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, DigitalValueShown,
    ::testing::Values(ShownValue{"Zero", 0, "0"}, ShownValue{"Seven", 7, "7"}, ShownValue{"ByteMax", 255, "255"},
                      ShownValue{"FourDigits", 9999, "9999"}, ShownValue{"FiveDigits", 12345, "1234"},
                      ShownValue{"WordMax", 65535, "6553"}, ShownValue{"MinusFive", -5, "-5"},
                      ShownValue{"MinusThreeDigits", -999, "-999"}, ShownValue{"MinusFourDigits", -1234, "-123"},
                      ShownValue{"Int32Min", -2147483648LL, "-214"}, ShownValue{"Int32Max", 2147483647, "2147"}),
    RowName());

// The second read must not rely on what the first one wrote. The same value is read twice, so the
// status is reset each time to show that the handler ran to its end.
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

class RefusedRead : public DigitalReadTest, public ::testing::WithParamInterface<ShownMessage> {};

// The first read leaves 255 on the label. The refused one has 999 waiting in the control, so a
// handler that took the value before checking the result would show it.
TEST_P(RefusedRead, ShowsTheMessageAndKeepsTheEarlierValue) {
  Read(255);
  srDI().Set(id::Res_result, 4LL);
  srDI().Set(id::Message, GetParam().message);
  const auto mark = recorder().Mark();
  Read(999);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::ReadDI(false)));
  EXPECT_EQ(form().lblValue->Caption(), "255");
  EXPECT_EQ(form().lblStatus->Caption(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Messages, RefusedRead,
                         ::testing::Values(ShownMessage{"Plain", u"Input port not ready", "Input port not ready"},
                                           ShownMessage{"Empty", u"", ""}),
                         RowName());

// The read writes neither the driver name nor the device: it goes out on the
// connection as a failed re-initialisation left it.
TEST_F(DigitalReadTest, AReadAfterAFailedReinitialisationUsesWhatItLeft) {
  ChooseDevice(3);
  // Makes the initialisation fail after device 3 was chosen. The read button stays enabled all the
  // same, so a read is still possible.
  srDI().Set(id::Res_result, 7LL);
  Press(form().Init);
  ASSERT_TRUE(form().cmdReadDI->Enabled());
  // Only the initialisation is meant to fail; the read itself succeeds.
  srDI().Set(id::Res_result, 0LL);
  // No device chosen here has this number, so a hook that never ran cannot pass for device 3.
  long long deviceAtRead = -99;
  // Notes the device at the moment of the refresh, which is what the read really goes out with.
  // ReadDI lists no write of it, so the 3 can only come from the failed initialisation.
  srDI().onRefresh = [&](Instance& di) { deviceAtRead = std::get<long long>(di.Get(id::Req_device)); };
  const auto mark = recorder().Mark();
  Read(1);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::ReadDI(true)));
  EXPECT_EQ(deviceAtRead, 3);
}

}  // namespace
