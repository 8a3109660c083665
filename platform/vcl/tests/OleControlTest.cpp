// SPDX-License-Identifier: MIT
// The ActiveX host against a recording fake object: creation, activation at
// first use, typed calls and their errors, events, and release.
#include <QTimer>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/Apartment.h"
#include "platform/com/HResult.h"
#include "platform/com/Registry.h"
#include "platform/vcl/ClassRegistry.h"
#include "platform/vcl/OleCtrls.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/tests/FakeOleObject.h"
#include "platform/vcl/tests/TestSupport.h"

namespace vcltest {
namespace {

// A hosted control over the fake, its typed calls opened up for the tests.
class TFakeHost : public TOleControl {
 public:
  // Takes just an owner, the form in which registered classes are constructed, and fills in the
  // fake's class ID. The second constructor lets a derived host name another class while keeping
  // the same dispatch and event interfaces.
  explicit TFakeHost(TOwner AOwner) : TFakeHost(AOwner, kFakeClsid) {}
  TFakeHost(TOwner AOwner, const CLSID& clsid) : TOleControl(AOwner, clsid, kFakeDispatchIid, kFakeEventIid) {}
  using TOleControl::GetIntegerProp;
  using TOleControl::GetSmallintProp;
  using TOleControl::GetWideStringProp;
  using TOleControl::InvokeMethod;
  using TOleControl::SetIntegerProp;
  using TOleControl::SetSmallintProp;
  using TOleControl::SetWideStringProp;

  // Set by a test that wants to see events; while it is empty, events are dropped.
  std::function<void(DISPID, DISPPARAMS&)> onEvent;

 protected:
  // Passes on the parameters it was given without copying them, so a handler that writes through a
  // by-reference argument changes the caller's variable.
  void InvokeEvent(DISPID id, DISPPARAMS& params) override {
    if (onEvent) onEvent(id, params);
  }
};
// Makes the class known by name before any test runs, so that a layout line "object Host:
// TFakeHost" can be built.
static const RegisterComponentClass<TFakeHost> hostRegistration("TFakeHost");

// A host whose class is not registered anywhere.
class TMissingHost : public TFakeHost {
 public:
  explicit TMissingHost(TOwner AOwner) : TFakeHost(AOwner, kMissingClsid) {}
};
static const RegisterComponentClass<TMissingHost> missingHostRegistration("TMissingHost");

class THostForm : public TForm {
 public:
  // Fields and methods are published before the layout is read, because the reader looks up
  // Probe1, Host, FormCreate and FormDestroy by name while it works. A name published after
  // ReadLayout would be unknown to it.
  explicit THostForm(TComponent* AOwner) : TForm(AOwner) {
    PublishField("Probe1", Probe1);
    PublishField("Host", Host);
    PublishMethod("FormCreate", &THostForm::FormCreate);
    PublishMethod("FormDestroy", &THostForm::FormDestroy);
    ReadLayout(layout, "Host.dfm");
  }
  void FormCreate(TObject*) { Journal().push_back("FormCreate"); }
  void FormDestroy(TObject*) { Journal().push_back("FormDestroy"); }
  // These initialisers run before the constructor's body, so they do not wipe out the pointers
  // that ReadLayout stores.
  TProbe* Probe1 = nullptr;
  TFakeHost* Host = nullptr;
  // Static because the constructor reads it: a test sets it before making the form, and a later
  // change has no effect on a form already built.
  static std::string layout;
};
std::string THostForm::layout;

// Probe1 stands before Host on purpose: when creating Host fails, a finished probe already exists,
// and TProbe::alive shows whether it was discarded. The data argument lands inside the Host
// object, so it must be empty or consist of whole property lines.
std::string HostLayout(const std::string& hostClass, const std::string& data) {
  return "object HostForm: THostForm\n"
         "  OnCreate = FormCreate\n"
         "  OnDestroy = FormDestroy\n"
         "  object Probe1: TProbe\n"
         "  end\n"
         "  object Host: " +
         hostClass + "\n    Left = 8\n" + data + "  end\nend\n";
}

// Three bytes over two lines, which the fake logs as "Load 010203".
const std::string kStoredBlock = "    ControlData = {\n      0102\n      03}\n";

// Gives each test COM on its thread, the fake as a registered class and a layout with a stored
// block. The log is declared before the registration that is given it, so it is destroyed after
// it.
class OleControlTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // COM is set up on this thread before the fake is registered and before a form creates an
    // object.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // Only the fake and nothing from any registry folder.
    com::SetRegistryFolder(std::filesystem::temp_directory_path() / "vcl-test-no-registry");
    registration = std::make_unique<FakeRegistration>(log);
    THostForm::layout = HostLayout("TFakeHost", kStoredBlock);
    // Counted after the registration, so whatever that keeps alive belongs to the baseline and
    // only objects left behind by the test show as a difference.
    objectsBefore = com::LiveObjectCount();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the class registration goes while COM is still initialised.
    registration.reset();
    CoUninitialize();
    AppTest::TearDown();
  }

  // Returns an owning pointer so that a test can pick the moment the form, and with it the hosted
  // object, is destroyed.
  std::unique_ptr<THostForm> MakeForm() { return std::make_unique<THostForm>(nullptr); }

  FakeLog log;
  std::unique_ptr<FakeRegistration> registration;
  long objectsBefore = 0;
};

// Creating the form only creates the object. The first property access loads the block and
// connects the event sink, and only then makes the call.
TEST_F(OleControlTest, StoredBlockIsLoadedOnceAtTheFirstUseBeforeIt) {
  auto form = MakeForm();
  EXPECT_TRUE(log.events.empty()) << "created, not yet activated";
  log.answers[5].value = [] { return com::MakeVariantI4(41); };
  EXPECT_EQ(form->Host->GetIntegerProp(5), 41);
  EXPECT_EQ(form->Host->GetIntegerProp(5), 41);
  // The second read adds just another Invoke, which shows that activation is not repeated.
  EXPECT_EQ(log.events, std::vector<std::string>({"Load 010203", "FindConnectionPoint", "Invoke 5", "Invoke 5"}));
  EXPECT_TRUE(registration->factory().last->HasSinks()) << "the event sink is advised at activation";
}

TEST_F(OleControlTest, ControlNeverUsedIsNeverActivatedAndIsReleased) {
  // Destroys the form at once. Neither a Load nor a connection appears in the log, so release does
  // not activate the object first.
  MakeForm().reset();
  EXPECT_EQ(log.events, std::vector<std::string>({"Released"}));
  EXPECT_EQ(com::LiveObjectCount(), objectsBefore);
}

// Without ControlData, activation calls InitNew in place of Load; the order of the remaining steps
// is the same.
TEST_F(OleControlTest, ControlWithoutStoredBlockStartsNew) {
  THostForm::layout = HostLayout("TFakeHost", "");
  auto form = MakeForm();
  form->Host->SetSmallintProp(9, 3);
  EXPECT_EQ(log.events, std::vector<std::string>({"InitNew", "FindConnectionPoint", "Invoke 9"}));
}

TEST_F(OleControlTest, ObjectWithoutEventsIsStillUsable) {
  // Activation goes on when the object offers no events: the log has no FindConnectionPoint entry
  // and the call still arrives.
  log.withEvents = false;
  auto form = MakeForm();
  form->Host->SetIntegerProp(4, 1);
  EXPECT_EQ(log.events, std::vector<std::string>({"Load 010203", "Invoke 4"}));
}

// The outcome of the failed load is remembered. Both uses raise the same code, yet the log holds a
// single Load and no Invoke.
TEST_F(OleControlTest, ActivationFailureIsRaisedAtFirstUseAndAgainAfter) {
  log.loadResult = STG_E_READFAULT;
  auto form = MakeForm();
  for (int use = 0; use < 2; ++use) {
    try {
      form->Host->SetIntegerProp(4, 1);
      // Does not leave the function, so the second use is still tried after a failure of the
      // first.
      ADD_FAILURE() << "used a control that could not be activated";
    } catch (const EOleSysError& error) {
      EXPECT_EQ(error.ErrorCode(), STG_E_READFAULT) << use;
    }
  }
  EXPECT_EQ(log.events, std::vector<std::string>({"Load 010203"})) << "loaded once, never called";
}

// Checks what reaches the object's Invoke: member, flags, argument types, and whether a string
// argument was a null BSTR.
TEST_F(OleControlTest, CallsCarryTheirFlagsAndTypes) {
  auto form = MakeForm();
  TFakeHost& host = *form->Host;
  log.answers[2].value = [] { return com::MakeVariantBstr(u"Board \u00e9"); };
  host.SetSmallintProp(126, 3);
  host.SetIntegerProp(33, 70000);
  // An empty string travels as a null BSTR, while "drv" below it is sent as a real one. The
  // expected table tells them apart by its last column.
  host.SetWideStringProp(2, u"");
  host.SetWideStringProp(2, u"drv");
  EXPECT_EQ(com::ToUtf8(host.GetWideStringProp(2)), "Board \xC3\xA9");
  // Arguments are given in reading order, R4 and then I2. The recorded types are I2, R4, because
  // DISPPARAMS holds them last-first.
  VARIANT args[] = {com::MakeVariantR4(1.5f), com::MakeVariantI2(7)};
  host.InvokeMethod(149, args, nullptr);
  // Fatal, since the loop below reads log.calls at each index of the expected table.
  ASSERT_EQ(log.calls.size(), 6u);
  const std::vector<std::tuple<DISPID, WORD, std::vector<VARTYPE>, bool>> expected{
      {126, DISPATCH_PROPERTYPUT, {VT_I2}, false}, {33, DISPATCH_PROPERTYPUT, {VT_I4}, false},
      {2, DISPATCH_PROPERTYPUT, {VT_BSTR}, true},  {2, DISPATCH_PROPERTYPUT, {VT_BSTR}, false},
      {2, DISPATCH_PROPERTYGET, {}, false},        {149, DISPATCH_METHOD, {VT_I2, VT_R4}, false},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const RecordedCall& call = log.calls[i];
    EXPECT_EQ(std::tuple(call.id, call.flags, call.types, call.nullBstr), expected[i]) << i;
  }
}

// The getter converts whatever type the object returned. The integer 100 fits 16 bits, the string
// "42" is read as a number, and 70000 lies above 32767, so it raises an overflow instead of
// returning its low 16 bits.
TEST_F(OleControlTest, ResultsConvertToTheDeclaredType) {
  auto form = MakeForm();
  TFakeHost& host = *form->Host;
  log.answers[1].value = [] { return com::MakeVariantI4(100); };
  log.answers[2].value = [] { return com::MakeVariantBstr(u"42"); };
  log.answers[3].value = [] { return com::MakeVariantI4(70000); };
  EXPECT_EQ(host.GetSmallintProp(1), 100);
  EXPECT_EQ(host.GetIntegerProp(2), 42);
  try {
    host.GetSmallintProp(3);
    FAIL() << "70000 fitted a 16-bit value";
  } catch (const EOleSysError& error) {
    EXPECT_EQ(error.ErrorCode(), DISP_E_OVERFLOW);
  }
}

// The answer is what the fake returns from Invoke; the fields after it describe the exception the
// host has to raise. The source is compared only when that exception is an EOleException.
struct FailureCase {
  const char* name;
  Answer answer;
  std::string className;
  std::string message;
  HRESULT code;
  std::string source;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class DispatchFailure : public OleControlTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DispatchFailure, RaisesTheErrorClassAndTextOfItsCode) {
  const FailureCase& c = GetParam();
  auto form = MakeForm();
  log.answers[7] = c.answer;
  // One use for each way into the object: reading, writing a number, writing a string and calling
  // a method. All of them must raise the same error for the same answer.
  const std::vector<std::function<void()>> uses{
      [&] { form->Host->GetIntegerProp(7); },
      [&] { form->Host->SetSmallintProp(7, 1); },
      [&] { form->Host->SetWideStringProp(7, u"x"); },
      [&] { form->Host->InvokeMethod(7, {}, nullptr); },
  };
  for (std::size_t i = 0; i < uses.size(); ++i) {
    try {
      uses[i]();
      ADD_FAILURE() << "no error from use " << i;
    } catch (const EOleSysError& error) {
      EXPECT_EQ(error.ClassName(), c.className) << i;
      EXPECT_EQ(error.Message(), c.message) << i;
      EXPECT_EQ(error.ErrorCode(), c.code) << i;
      // EOleException is the derived class that also carries a source. If it were wrongly raised
      // as the base class, this check would be skipped, but the class name compared above would
      // already differ.
      if (auto* raised = dynamic_cast<const EOleException*>(&error)) {
        EXPECT_EQ(raised->Source(), c.source) << i;
      }
    }
  }
}

const HRESULT kUnknownCode = static_cast<HRESULT>(0x80047777u);

// When the answer is DISP_E_EXCEPTION, the error takes its code from the exception details, here
// E_ACCESSDENIED, together with their text and source. Without a text it falls back to the
// system's text for that code. Other failures keep the code that Invoke returned, and one without
// a system text is shown as eight hexadecimal digits.
INSTANTIATE_TEST_SUITE_P(
    Codes, DispatchFailure,
    ::testing::Values(FailureCase{"ExceptionWithText",
                                  Answer{DISP_E_EXCEPTION, "Board busy", "Fake.SR", E_ACCESSDENIED, {}},
                                  "EOleException", "Board busy", E_ACCESSDENIED, "Fake.SR"},
                      FailureCase{"ExceptionWithoutText", Answer{DISP_E_EXCEPTION, "", "", E_ACCESSDENIED, {}},
                                  "EOleException", com::SystemErrorText(E_ACCESSDENIED), E_ACCESSDENIED, ""},
                      FailureCase{"KnownCode", Answer{DISP_E_MEMBERNOTFOUND, "", "", 0, {}}, "EOleSysError",
                                  com::SystemErrorText(DISP_E_MEMBERNOTFOUND), DISP_E_MEMBERNOTFOUND, ""},
                      FailureCase{"UnknownCode", Answer{kUnknownCode, "", "", 0, {}}, "EOleSysError",
                                  "OLE error 80047777", kUnknownCode, ""}),
    [](const auto& info) { return info.param.name; });

// An unknown class fails while the form is being built, not at first use, so there is no form with
// a dead host in it.
TEST_F(OleControlTest, UnregisteredClassFailsTheFormAndDiscardsWhatWasBuilt) {
  THostForm::layout = HostLayout("TMissingHost", kStoredBlock);
  try {
    MakeForm();
    FAIL() << "created an unregistered class";
  } catch (const EOleSysError& error) {
    EXPECT_STREQ(error.what(), "Class not registered");
    EXPECT_EQ(error.ErrorCode(), REGDB_E_CLASSNOTREG);
  }
  EXPECT_EQ(TProbe::alive, 0);
}

// A broken install must be mendable from the message: which file, and why.
TEST_F(OleControlTest, AModuleThatCannotBeLoadedFailsTheFormWithTheFileAndTheLoadersReason) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char pattern[] = "/tmp/vcl-test-registry-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  // Removes the folder however the test ends, including the early returns of FAIL and ASSERT. It
  // refers to folder, which is declared earlier and so outlives it.
  struct Cleanup {
    const std::filesystem::path& folder;
    ~Cleanup() { std::filesystem::remove_all(folder); }
  } cleanup{folder};
  const std::filesystem::path module = folder / "control.so";
  // Stands in for a damaged module: long enough to hold an ELF header, but with contents that are
  // none. The temporary stream closes at the end of the statement, so the file is complete before
  // anything loads it.
  std::ofstream(module) << std::string(200, 'x');
  com::RegisterServer(folder, kMissingClsid, module);
  // Replaces the empty folder chosen in SetUp, which sets it anew for each test of this fixture.
  com::SetRegistryFolder(folder);
  THostForm::layout = HostLayout("TMissingHost", kStoredBlock);
  try {
    MakeForm();
    FAIL() << "created a class whose module cannot be loaded";
  } catch (const EOleSysError& error) {
    EXPECT_EQ(error.ErrorCode(), CO_E_DLLNOTFOUND);
    // The end of the message is the dynamic loader's own wording, so this check depends on the C
    // library in use.
    EXPECT_EQ(std::string(error.what()), "DLL for class not found: " + module.string() + ": invalid ELF header");
  }
  EXPECT_EQ(TProbe::alive, 0);
}

TEST_F(OleControlTest, ObjectWithoutPersistenceFailsAtCreationAndIsReleased) {
  // Set before the form is made, because the missing interface is noticed at creation. The log
  // then holds only "Released": the object was let go without a load or a call.
  log.withPersistence = false;
  try {
    MakeForm();
    FAIL() << "hosted an object without IPersistStreamInit";
  } catch (const EOleSysError& error) {
    EXPECT_EQ(error.ErrorCode(), E_NOINTERFACE);
    EXPECT_EQ(error.Message(), com::SystemErrorText(E_NOINTERFACE));
  }
  EXPECT_EQ(log.events, std::vector<std::string>({"Released"}));
  EXPECT_EQ(com::LiveObjectCount(), objectsBefore);
}

TEST_F(OleControlTest, DestroyingTheControlUnadvisesAndReleasesTheObject) {
  auto form = MakeForm();
  // Activates the control; without a first use no sink would be connected and there would be
  // nothing to disconnect.
  form->Host->SetIntegerProp(1, 1);
  // Keeps the object alive beyond the form, so that its sinks can be inspected after the control
  // has gone.
  com::ComPtr<FakeOleObject> object(registration->factory().last);
  ASSERT_TRUE(object->HasSinks());
  form.reset();
  EXPECT_FALSE(object->HasSinks());
  object->RaiseEvent(1, {});
  EXPECT_TRUE(log.eventResults.empty()) << "no sink left to call";
  // Drops the last reference. That "Released" is logged now shows that the control had given up
  // its own.
  object = nullptr;
  EXPECT_EQ(log.events.back(), "Released");
  EXPECT_EQ(com::LiveObjectCount(), objectsBefore);
}

TEST_F(OleControlTest, EventsFromTheApartmentReachTheHandlerAndItsErrorsTheDefaultHandler) {
  std::vector<std::pair<DISPID, SHORT>> received;
  SHORT value = 5;
  const int exitCode = ExecuteGuarded([&] {
    Application->Initialize();
    THostForm* form = nullptr;
    // Makes the form and stores it in the pointer, which the lines below use to reach the host.
    Application->CreateForm(form);
    form->Host->onEvent = [&](DISPID id, DISPPARAMS& params) {
      // By reference, as the object passes them; rgvarg holds them last-first.
      received.emplace_back(id, *params.rgvarg[0].piVal);
      *params.rgvarg[0].piVal = 99;
      if (id == 2) throw EOleException("handler failed", DISP_E_EXCEPTION, "");
    };
    // The first use connects the sink, so the events raised later have somewhere to go.
    form->Host->SetIntegerProp(1, 1);
    FakeOleObject* object = registration->factory().last;
    // Points at the test's own variable, and both posted events copy this pointer, not the number.
    // The first handler call sees 5 and writes 99, so the second one sees 99.
    VARIANT byRef{};
    byRef.vt = VT_I2 | VT_BYREF;
    byRef.piVal = &value;
    com::Apartment* apartment = com::Apartment::Current();
    apartment->Post([=] { object->RaiseEvent(1, {byRef}); });
    apartment->Post([=] { object->RaiseEvent(2, {byRef}); });
    // Posted last, so both events are delivered before the loop is told to end.
    apartment->Post([] { Application->Terminate(); });
    Application->Run();
  });
  // The handler's exception on event 2 neither ends the loop nor changes the exit code; it appears
  // once as a shown message.
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(received, (std::vector<std::pair<DISPID, SHORT>>{{1, 5}, {2, 99}}));
  EXPECT_EQ(value, 99) << "the handler's by-reference write reached the object";
  EXPECT_EQ(log.eventResults, std::vector<HRESULT>({S_OK, S_OK})) << "the sink reports delivery, not the error";
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "vcl-probe");
  EXPECT_EQ(shown[0].message, "handler failed");
}

}  // namespace
}  // namespace vcltest
