// SPDX-License-Identifier: MIT
#pragma once
// An IStream over a growable block of memory.

#include <cstddef>
#include <span>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Interfaces.h"

namespace com {

// A new stream holding a copy of bytes, positioned at its start.
ComPtr<IStream> CreateMemoryStream(std::span<const std::byte> bytes = {});
// Everything the stream holds, whatever its position. stream must come from
// CreateMemoryStream; any other stream gives an empty vector.
std::vector<std::byte> MemoryStreamBytes(IStream* stream);

}  // namespace com
