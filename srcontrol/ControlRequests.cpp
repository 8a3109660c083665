// SPDX-License-Identifier: MIT
// Requests: what Refresh carries out on the device's board, and the boards
// and the task the control holds for them.
#include "srcontrol/ServiceRequestControl.h"

#include <limits>

#include "boards/Boards.h"
#include "control/QuorvaneSRIds.h"
#include "srcontrol/Request.h"

namespace quorvane::sr {

using std::to_string;

// Sorts a request by kind, checks it, and hands it to the method that carries it out. OpenBoard
// opens a device's board at its first use and keeps it in boards_ for later requests. There is one
// task_ at a time: Initialise and StartTask answer Busy while it runs, but a digital read goes
// ahead. Stopping the task also closes the boards, and task_ is always let go before them.
Outcome ServiceRequestControl::Carry(const Request& request) {
  using Kind = Request::Kind;
  const Kind kind = request.GetKind();
  // A stop skips the driver and device checks, so it works even if those properties have changed
  // since the start. It carries no device number, because the control has just one task to stop.
  if (kind == Kind::Stop) return StopTask(request.subsystem);
  if (kind == Kind::Unsupported) return request.Unsupported();
  if (auto failure = request.CheckDriver()) return *failure;
  // OpenBoard dereferences the result of Find without a test, so a device that is not listed has
  // to be turned away here.
  if (auto failure = request.CheckDevice(settings_)) return *failure;
  switch (kind) {
    case Kind::Initialise: return Initialise(request);
    case Kind::DigitalRead: return ReadDigital(request);
    case Kind::PacedStart: return StartTask(request);
    default: return request.Unsupported();
  }
}

// Answers null and fills *failure when the board does not open; such a board is not kept, so the
// next request tries again. On success the pointer is borrowed: boards_ owns the board until
// CloseBoards.
Board* ServiceRequestControl::OpenBoard(SHORT device, Outcome* failure) {
  if (const auto it = boards_.find(device); it != boards_.end()) return it->second.board.get();
  std::unique_ptr<Board> board = MakeBoard(device, *settings_.devices.Find(device), settings_);
  Outcome opened = board->Open();
  if (!opened.Ok()) {
    *failure = std::move(opened);
    return nullptr;
  }
  if (Tracing() && board->Traced()) {
    TraceLine line = trace_->Line("board");
    line.Field("what", "open").Field("device", 1LL * device);
    board->Describe(line);
    trace_->Write(line);
  }
  // Taken before the move below, which leaves board null.
  Board* raw = board.get();
  boards_.emplace(device, OpenedBoard{std::move(board), std::move(opened.message)});
  return raw;
}

Outcome ServiceRequestControl::Initialise(const Request& request) {
  if (TaskRunning()) return Busy();
  Outcome failure;
  if (!OpenBoard(request.device, &failure)) return failure;
  const std::string& description = boards_.at(request.device).description;
  return Outcome::Success("Board " + to_string(request.device) + " initialized" +
                          (description.empty() ? "" : ": " + description));
}

Outcome ServiceRequestControl::ReadDigital(const Request& request) {
  if (auto failure = request.CheckDigitalRead()) return *failure;
  Outcome failure;
  Board* board = OpenBoard(request.device, &failure);
  if (!board) return failure;
  BYTE value = 0;
  if (Outcome read = board->ReadDigital(&value); !read.Ok()) return read;
  // Reached only after a good read, so a failed one leaves the previous value in the property.
  properties_.SetInteger(dispid::Res_Sta_ioValue, value);
  return Outcome::Success("DI port 0 read: " + to_string(value));
}

Outcome ServiceRequestControl::StartTask(const Request& request) {
  if (TaskRunning()) return Busy();
  Outcome failure;
  Board* board = OpenBoard(request.device, &failure);
  if (!board) return failure;
  if (auto failed = request.CheckPacedTask(board->Limits())) return *failed;
  com::Apartment* apartment = com::Apartment::Current();
  if (!apartment) return {Result::NoApartment, "A paced task needs COM initialised on this thread"};

  // A finished task can still be held here. It goes before the new start, so if Start fails no
  // task is left.
  task_.reset();
  taskEnding_.clear();
  // Numbers run up to 32767 and then start again at 1, as 32768 does not fit a SHORT. The number
  // is stored only after a successful start, so a failed start does not use one up.
  const SHORT number = taskNumber_ == std::numeric_limits<SHORT>::max() ? 1 : taskNumber_ + 1;
  const TaskSetup setup = request.PacedSetup();
  std::unique_ptr<Task> task;
  if (Outcome started = board->Start(*apartment, number, setup, *this, &task); !started.Ok()) return started;
  taskNumber_ = number;
  taskSetup_ = setup;
  task_ = std::move(task);
  // TraceTask reads taskNumber_, taskSetup_ and task_, so all three must be set by now.
  if (Tracing()) TraceTask("start");
  return Outcome::Success("AI task " + to_string(number) + " started: " + to_string(setup.samples) +
                          " samples of channel " + to_string(setup.channel) + " every " + to_string(setup.periodTicks) +
                          " ticks");
}

// A stop for digital input leaves a running analog task alone; one for the board or for analog
// input ends it.
Outcome ServiceRequestControl::StopTask(LONG subsystem) {
  // Stopping what is not running succeeds: it is how a program tidies up.
  if (subsystem == code::SubsystemDigitalInput || !TaskRunning()) return Outcome::Success("No task running");
  task_->Stop();
  taskEnding_ = "AI task " + to_string(taskNumber_) + " was stopped";
  if (Tracing()) TraceTask("stop", "request");
  // A stopped device is closed as well; the next request opens it again.
  CloseBoards("stop");
  return Outcome::Success("AI task " + to_string(taskNumber_) + " stopped");
}

// A task that has ended may still sit in task_, so a non-null pointer alone does not mean busy.
bool ServiceRequestControl::TaskRunning() const noexcept { return task_ && task_->GetState() == Task::State::Running; }

void ServiceRequestControl::DropTask(const char* why) {
  // Has to come before the reset, after which TaskRunning would answer false and the line would be
  // lost.
  if (Tracing() && TaskRunning()) TraceTask("stop", why);
  task_.reset();
}

void ServiceRequestControl::CloseBoards(const char* why) {
  task_.reset();
  for (auto& [device, opened] : boards_) {
    // Read while the board still exists; the line itself is written once the board is gone.
    const bool traced = opened.board->Traced();
    opened.board.reset();
    if (Tracing() && traced)
      trace_->Write(trace_->Line("board").Field("what", "close").Field("device", 1LL * device).Field("why", why));
  }
  boards_.clear();
}

}  // namespace quorvane::sr
