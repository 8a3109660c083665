// SPDX-License-Identifier: MIT
#include "boards/Boards.h"

#include "boards/comedi/ComediBoard.h"
#include "boards/iio/IioBoard.h"
#include "boards/simulated/SimulatedBoard.h"

namespace quorvane::sr {

// Simulated leaves the switch to reach the last return, so a kind that matches no case also gives
// a simulated board. Of the three boards, only that one is given anything from settings.
std::unique_ptr<Board> MakeBoard(SHORT device, const DeviceEntry& entry, const Settings& settings) {
  switch (entry.kind) {
    case DeviceEntry::Kind::Simulated: break;
    case DeviceEntry::Kind::Comedi: return std::make_unique<ComediBoard>(device, entry.file);
    case DeviceEntry::Kind::Iio: return std::make_unique<IioBoard>(device, entry.iioDevice, entry.iioContext);
  }
  return std::make_unique<SimulatedBoard>(settings.digitalInput);
}

}  // namespace quorvane::sr
