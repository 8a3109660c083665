// The one place that knows every kind of board.

#include "boards/comedi/ComediBoard.h"
#include "boards/simulated/SimulatedBoard.h"
#include "srcontrol/DeviceTable.h"

namespace quorvane::sr {

std::unique_ptr<Board> MakeBoard(SHORT device, const DeviceEntry& entry, const Settings& settings) {
  if (entry.simulated()) return std::make_unique<SimulatedBoard>(settings.digitalInput);
  return std::make_unique<ComediBoard>(device, entry.file);
}

}  // namespace quorvane::sr
