// SPDX-License-Identifier: MIT
#pragma once
// The one place that knows every kind of board.

#include <memory>

#include "boards/interface/Board.h"
#include "boards/interface/DeviceTable.h"
#include "platform/com/Types.h"

namespace quorvane::sr {

// The board of an installed device, not yet opened.
std::unique_ptr<Board> MakeBoard(SHORT device, const DeviceEntry& entry, const Settings& settings);

}  // namespace quorvane::sr
