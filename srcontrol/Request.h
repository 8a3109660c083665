// SPDX-License-Identifier: MIT
#pragma once
// A request as the properties describe it when Refresh is called, what kind
// of request that is, and the checks each kind must pass on this board.

#include <optional>
#include <string>

#include "boards/interface/Board.h"
#include "boards/interface/DeviceTable.h"
#include "boards/interface/Results.h"
#include "srcontrol/PropertyValues.h"

namespace quorvane::sr {

// The one driver the control knows, whatever board a device is.
inline constexpr std::u16string_view kDriverName = u"qmb6080s";
// Digital input has port 0 only, of 8 bits.
inline constexpr BYTE kDigitalPorts = 1;

// The codes of the request properties that this board knows.
namespace code {
inline constexpr LONG OpStart = 0;
inline constexpr LONG OpStop = 1;
inline constexpr LONG OpInitialise = 4;

inline constexpr LONG SubsystemBoard = 0;
inline constexpr LONG SubsystemAnalogInput = 1;
inline constexpr LONG SubsystemDigitalInput = 3;

inline constexpr LONG ModeNone = 0;
inline constexpr LONG ModeSingleValue = 1;
inline constexpr LONG ModePaced = 3;

inline constexpr LONG TimingNone = 0;
inline constexpr LONG TimingRateClock = 8;
inline constexpr LONG RateModePeriodic = 0;
inline constexpr LONG RateClockInternal = 0;
inline constexpr LONG RateGateNone = 2;
inline constexpr LONG StartNone = 0;
inline constexpr LONG StartSoftware = 1;
inline constexpr LONG StopNone = 0;
inline constexpr LONG StopBuffersFull = 5;

inline constexpr LONG NotifyEachBuffer = 1;
inline constexpr LONG FormatRaw = 0;
}  // namespace code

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
  Kind kind() const noexcept;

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
