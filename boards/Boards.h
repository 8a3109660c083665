// SPDX-License-Identifier: MIT
#pragma once
// The one place that knows every kind of board.

#include <memory>

#include "platform/com/Types.h"
#include "srcontrol/Board.h"
#include "srcontrol/DeviceTable.h"

namespace quorvane::sr {

// The board of an installed device, not yet opened.
std::unique_ptr<Board> MakeBoard(SHORT device, const DeviceEntry& entry, const Settings& settings);

}  // namespace quorvane::sr
