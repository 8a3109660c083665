// SPDX-License-Identifier: MIT
// The stored state block through IPersistStreamInit, as a host hands it over.

#include <vector>

#include "platform/com/MemoryStream.h"
#include "srcontrol/tests/ControlFixture.h"

namespace quorvane::sr::testing {
namespace {

using Bytes = std::vector<std::byte>;

// Checks how the control loads and saves its 17-byte state block through IPersistStreamInit. Load
// and Save move bytes through in-memory streams, so tests compare whole blocks. kStored is the
// reference: a new control saves it, InitNew restores it, and the malformed blocks, apart from the
// empty one, differ from it by one byte. A refused block must leave the previously loaded one in
// place.
Bytes Hex(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) bytes.push_back(static_cast<std::byte>(v));
  return bytes;
}

// The block a form's layout holds for the control.
const Bytes kStored =
    Hex({0x00, 0x00, 0x04, 0x00, 0xE5, 0x02, 0x00, 0x00, 0xE5, 0x02, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x01});

class PersistenceTest : public ControlTest {
 protected:
  com::ComPtr<IPersistStreamInit> persist() { return com::ComPtr<IDispatch>(control()).query<IPersistStreamInit>(); }

  HRESULT Load(const Bytes& bytes) { return persist()->Load(com::CreateMemoryStream(bytes).get()); }

  Bytes Save() {
    auto stream = com::CreateMemoryStream();
    // An EXPECT, because ASSERT macros return void and cannot be used in a function that returns
    // bytes.
    EXPECT_EQ(persist()->Save(stream.get(), TRUE), S_OK);
    return com::MemoryStreamBytes(stream.get());
  }
};

TEST_F(PersistenceTest, StoredBlockLoadsAndSavesByteForByte) {
  ASSERT_EQ(Load(kStored), S_OK);
  EXPECT_EQ(Save(), kStored);
  ULARGE_INTEGER size{};
  EXPECT_EQ(persist()->GetSizeMax(&size), S_OK);
  // The size is exact, not just an upper bound: four groups of four bytes and a final single byte
  // make 17.
  EXPECT_EQ(size.QuadPart, kStored.size());
  EXPECT_EQ(persist()->IsDirty(), S_FALSE);
  CLSID clsid{};
  EXPECT_EQ(persist()->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_QuorvaneSR);
}

TEST_F(PersistenceTest, OtherWellFormedBlocksComeBackUnchanged) {
  // Another extent, other flags, disabled: kept as they are.
  const Bytes other =
      Hex({0x00, 0x00, 0x04, 0x00, 0x10, 0x27, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x84, 0x00});
  ASSERT_EQ(Load(other), S_OK);
  EXPECT_EQ(Save(), other);
}

TEST_F(PersistenceTest, NewControlSavesTheDesignersBlock) {
  EXPECT_EQ(Save(), kStored);
  // Moves the control off its defaults first; otherwise an InitNew that did nothing would pass.
  ASSERT_EQ(Load(Hex({0, 0, 4, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})), S_OK);
  EXPECT_EQ(persist()->InitNew(), S_OK);
  EXPECT_EQ(Save(), kStored);
}

struct BadBlock {
  const char* name;
  Bytes bytes;
  HRESULT hr;
};

void PrintTo(const BadBlock& c, std::ostream* os) { *os << c.name; }

class BadBlockTest : public PersistenceTest, public ::testing::WithParamInterface<BadBlock> {};

TEST_P(BadBlockTest, FailsAndKeepsTheBlockBefore) {
  // Differs from kStored, so falling back to the defaults after a failed load is caught as well as
  // a half-applied block.
  const Bytes before = Hex({0, 0, 4, 0, 9, 0, 0, 0, 9, 0, 0, 0, 0x40, 0, 0, 0, 1});
  ASSERT_EQ(Load(before), S_OK);
  EXPECT_EQ(Load(GetParam().bytes), GetParam().hr);
  EXPECT_EQ(Save(), before);
}

Bytes Longer() {
  Bytes b = kStored;
  b.push_back(std::byte{0});
  return b;
}
Bytes Shorter() { return Bytes(kStored.begin(), kStored.end() - 1); }
// The index is not checked and must be below 17.
Bytes WithByte(std::size_t at, int value) {
  Bytes b = kStored;
  b[at] = static_cast<std::byte>(value);
  return b;
}

// A block that ends early is a read fault, while one of sufficient length with wrong content or a
// byte left over is E_FAIL. Changing byte 0 and byte 1 separately shows that both bytes of the
// version count.
INSTANTIATE_TEST_SUITE_P(Load, BadBlockTest,
                         ::testing::Values(BadBlock{"Empty", {}, STG_E_READFAULT},
                                           BadBlock{"OneByteShort", Shorter(), STG_E_READFAULT},
                                           BadBlock{"OneByteLong", Longer(), E_FAIL},
                                           BadBlock{"Version1", WithByte(0, 1), E_FAIL},
                                           BadBlock{"VersionHighByte", WithByte(1, 1), E_FAIL},
                                           BadBlock{"FiveFields", WithByte(2, 5), E_FAIL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PersistenceTest, LoadChangesNoProperty) {
  PutI4(dispid::Req_op, 4);
  PutText(dispid::Req_DLL_name, u"qmb6080s");
  // Puts come before the load, so a load that reset the properties would show.
  ASSERT_EQ(Load(kStored), S_OK);
  EXPECT_EQ(GetInteger(dispid::Req_op), 4);
  EXPECT_EQ(GetText(dispid::Req_DLL_name), "qmb6080s");
}

TEST_F(PersistenceTest, NullArgumentsAreRefused) {
  EXPECT_EQ(persist()->Load(nullptr), E_POINTER);
  EXPECT_EQ(persist()->Save(nullptr, TRUE), E_POINTER);
  EXPECT_EQ(persist()->GetSizeMax(nullptr), E_POINTER);
  EXPECT_EQ(persist()->GetClassID(nullptr), E_POINTER);
}

}  // namespace
}  // namespace quorvane::sr::testing
