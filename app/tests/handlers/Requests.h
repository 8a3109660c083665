// SPDX-License-Identifier: MIT
#pragma once
// The dispatch calls each handler makes, as tables of expected calls. The
// window's first control object is SR_DI, its second SR_AI.

#include <string>
#include <vector>

#include "control/QuorvaneSRIds.h"
#include "testing/ExpectedCalls.h"

namespace requests {

inline constexpr int DI = 1;
inline constexpr int AI = 2;

// What SR_DI reports back after a successful initialisation.
struct Reported {
  std::u16string driverName = u"qmb6080s";
  SHORT device = 0;
};

// InitClick with device written; accepted: the copy to SR_AI follows, else
// the message is read.
std::vector<recording::ExpectedCall> Init(SHORT device, bool accepted, const Reported& reported);
inline std::vector<recording::ExpectedCall> Init(SHORT device, bool accepted) {
  return Init(device, accepted, Reported{u"qmb6080s", device});
}

// cmdReadDIClick; accepted: the value is read, else the message.
std::vector<recording::ExpectedCall> ReadDI(bool accepted);

// cmdReadAIClick with the conversions answering ticks and gainCode.
std::vector<recording::ExpectedCall> StartAI(bool accepted, LONG ticks, SHORT gainCode);

// SRBufferFilled copying into buffer (the window's SampleBuffer); a refused
// copy has the message read.
std::vector<recording::ExpectedCall> CopyBuffer(SHORT bufIndex, const VARIANT* buffer, bool copied);

// SRCriticalError and SRDataLost: the control's message of the task's end.
std::vector<recording::ExpectedCall> TaskEnded();

// UnloadDriver.
std::vector<recording::ExpectedCall> Unload();

}  // namespace requests
