// SPDX-License-Identifier: MIT
// The control's state-block loader: IPersistStreamInit::Load with the bytes
// in a memory stream, several loads per control. Each is accepted exactly
// when the documented block is there (17 bytes, version 0, four fields); a
// refused one keeps the block held before, and Save gives back what is held.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "fuzz/ControlHarness.h"
#include "platform/com/MemoryStream.h"

namespace {

using Block = std::vector<std::byte>;

com::ManualClock manualClock;

// What the designer stores, and a new control holds.
const Block kDesigned = [] {
  const unsigned char bytes[] = {0x00, 0x00, 0x04, 0x00, 0xE5, 0x02, 0x00, 0x00, 0xE5,
                                 0x02, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x01};
  Block block;
  for (unsigned char b : bytes) block.push_back(static_cast<std::byte>(b));
  return block;
}();

HRESULT ExpectedLoad(const Block& bytes) {
  if (bytes.size() < 17) return STG_E_READFAULT;
  if (bytes.size() > 17) return E_FAIL;
  const bool known =
      bytes[0] == std::byte{0} && bytes[1] == std::byte{0} && bytes[2] == std::byte{4} && bytes[3] == std::byte{0};
  return known ? S_OK : E_FAIL;
}

Block Saved(IPersistStreamInit* persist) {
  com::ComPtr<IStream> stream = com::CreateMemoryStream();
  fuzz::Require(persist->Save(stream.get(), TRUE) == S_OK, "Save failed");
  return com::MemoryStreamBytes(stream.get());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartApartment(manualClock);
  // Loads the module before the first input, so its coverage counts from the start.
  fuzz::CreateControl<IPersistStreamInit>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const long liveBefore = com::LiveObjectCount();
  {
    com::ComPtr<IPersistStreamInit> persist = fuzz::CreateControl<IPersistStreamInit>();
    fuzz::Require(Saved(persist.get()) == kDesigned, "a new control does not hold the designer's block");
    fuzz::Require(persist->IsDirty() == S_FALSE, "a control reports changes to save");
    ULARGE_INTEGER max{};
    fuzz::Require(persist->GetSizeMax(&max) == S_OK && max.QuadPart == 17, "GetSizeMax is not 17");

    // Pieces: a length byte, then that many bytes for one Load. A single
    // piece, the commonest input, is the whole input.
    fuzz::ByteReader in(data, size);
    Block held = kDesigned;
    const bool pieces = size > 0 && data[0] == 0xFF;
    if (pieces) in.Byte();
    do {
      const std::size_t length = pieces ? in.Byte() : in.Left();
      Block bytes;
      for (std::size_t i = 0; i < length && !in.Empty(); ++i) bytes.push_back(static_cast<std::byte>(in.Byte()));
      com::ComPtr<IStream> stream = com::CreateMemoryStream(bytes);
      const HRESULT hr = persist->Load(stream.get());
      const HRESULT expected = ExpectedLoad(bytes);
      fuzz::Require(hr == expected, "Load of " + std::to_string(bytes.size()) + " bytes answered " +
                                        std::to_string(hr) + ", expected " + std::to_string(expected));
      if (SUCCEEDED(hr)) held = bytes;
      fuzz::Require(Saved(persist.get()) == held, "Save does not give back the block held");
      if (pieces && in.Byte() == 0x11) {
        fuzz::Require(persist->InitNew() == S_OK, "InitNew failed");
        held = kDesigned;
      }
    } while (pieces && !in.Empty());
  }
  fuzz::Require(com::LiveObjectCount() == liveBefore, "objects outlive the control");
  return 0;
}
