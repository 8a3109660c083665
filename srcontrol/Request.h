// SPDX-License-Identifier: MIT
#pragma once
// A request as the properties describe it when Refresh is called, what kind
// of request that is, and the checks each kind must pass on this board.

#include <optional>
#include <string>

#include "boards/interface/Board.h"
#include "boards/interface/DeviceTable.h"
#include "boards/interface/Results.h"
#include "control/QuorvaneSRIds.h"
#include "srcontrol/PropertyValues.h"

namespace quorvane::sr {

// Digital input has port 0 only, of 8 bits.
inline constexpr BYTE kDigitalPorts = 1;

struct Request {
  std::u16string driver;
  SHORT device = 0;
  LONG op = 0;
  LONG subsystem = 0;
  LONG mode = 0;
  LONG timingType = 0;
  SHORT rateChannel = 0;
  LONG rateMode = 0;
  LONG rateClock = 0;
  LONG ratePeriod = 0;
  LONG rateGate = 0;
  LONG startType = 0;
  LONG stopType = 0;
  SHORT channels = 0;
  SHORT firstChannel = 0;
  SHORT gainCode = 0;
  SHORT buffers = 0;
  LONG samples = 0;
  LONG notify = 0;
  LONG format = 0;

  static Request From(const PropertyValues& properties);

  enum class Kind { Initialise, DigitalRead, PacedStart, Stop, Unsupported };
  Kind GetKind() const noexcept;

  // Each gives the failure, or nothing when the request may go ahead.
  std::optional<Outcome> CheckDriver() const;
  // A valid device number that the settings' device table installs.
  std::optional<Outcome> CheckDevice(const Settings& settings) const;
  std::optional<Outcome> CheckDigitalRead() const;
  std::optional<Outcome> CheckPacedTask(const BoardLimits& board) const;

  // Why a request of kind Unsupported cannot be done.
  Outcome Unsupported() const;

  // The task that a checked paced start describes.
  TaskSetup PacedSetup() const noexcept;
};

}  // namespace quorvane::sr
