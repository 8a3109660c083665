// The one place that knows every kind of board.

#include "srcontrol/Board.h"
#include "srcontrol/DeviceTable.h"

#include "boards/simulated/SimulatedBoard.h"
#if __has_include("boards/comedi/ComediBoard.h")
#include "boards/comedi/ComediBoard.h"
#define TESSMIR_HAVE_COMEDI_BOARD 1
#endif

namespace quorvane::sr {

std::unique_ptr<Board> MakeBoard(SHORT device, const DeviceEntry& entry, const Settings& settings) {
  if (entry.simulated()) return std::make_unique<SimulatedBoard>(settings.digitalInput);
#ifdef TESSMIR_HAVE_COMEDI_BOARD
  return std::make_unique<ComediBoard>(device, entry.file);
#else
  (void)device;
  return std::make_unique<SimulatedBoard>(settings.digitalInput);
#endif
}

}  // namespace quorvane::sr
