// SPDX-License-Identifier: MIT
#pragma once
// The result codes that a request (and CopyBufferToArray) leaves in
// Res_result, and the outcome that pairs a code with its text for Message.

#include <string>

#include "platform/com/Types.h"

namespace quorvane::sr {

enum class Result : LONG {
  Ok = 0,
  DriverNotLoaded = 1,
  UnknownDriver = 2,
  InvalidDevice = 3,
  DeviceNotInstalled = 4,
  Busy = 5,
  NotSupported = 6,
  BadChannels = 7,
  BadBuffer = 8,
  BadTiming = 9,
  BadGainCode = 10,
  NoApartment = 11,
  // The device itself failed or refused: it cannot be opened, or its driver
  // refused a request; the message carries the driver's own reason.
  DeviceFailed = 12,
  // A task's board lost samples (its buffer overran); left when the task
  // ends with OnDataLost, as DeviceFailed is when it ends with OnCriticalError.
  SamplesLost = 13,
  NoSuchBuffer = 20,
  NoSamples = 21,
  BadArray = 22,
  BadElements = 23,
  BadScaling = 24,
};

struct Outcome {
  Result code = Result::Ok;
  std::string message;

  static Outcome Success(std::string message) { return {Result::Ok, std::move(message)}; }
  bool Ok() const noexcept { return code == Result::Ok; }
};

// Outcomes that several requests share.
inline Outcome DriverNotLoaded() { return {Result::DriverNotLoaded, "Driver not loaded"}; }
inline Outcome Busy() { return {Result::Busy, "Board busy: a task is running"}; }

}  // namespace quorvane::sr
