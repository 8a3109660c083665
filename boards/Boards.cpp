#include "boards/Boards.h"

#include "boards/comedi/ComediBoard.h"
#include "boards/simulated/SimulatedBoard.h"

namespace quorvane::sr {

std::unique_ptr<Board> MakeBoard(SHORT device, const DeviceEntry& entry, const Settings& settings) {
  if (entry.simulated()) return std::make_unique<SimulatedBoard>(settings.digitalInput);
  return std::make_unique<ComediBoard>(device, entry.file);
}

}  // namespace quorvane::sr
