// SPDX-License-Identifier: MIT
// The paced acquisition of one buffer on SR_AI: starting it, listing the
// buffer when the control reports it filled, and telling the operator when
// the task ends early instead.

#include <string>
#include <utility>

#include "acquisition/StatusLine.h"
#include "acquisition/text/SampleText.h"
#include "app/MainForm.h"
#include "control/QuorvaneSRIds.h"
#include "platform/com/SafeArray.h"
#include "platform/vcl/SysUtils.h"

namespace {

namespace code = quorvane::code;

constexpr SHORT kRateChannel = 253;
constexpr FLOAT kSamplePeriod = 0.01f;  // seconds
constexpr FLOAT kGain = -1.0f;
constexpr LONG kSamples = 100;
constexpr LONG kFirstElement = 0;
constexpr LONG kLastElement = 100;  // the array holds one more than the buffer
constexpr LONG kListed = 10;

// One element of the array the control left in buffer, as a single. The
// control may have replaced the array, or the variant: whatever is there is
// read, and what cannot be read raises.
FLOAT ReadSample(const VARIANT& buffer, LONG index) {
  if (!(buffer.vt & VT_ARRAY)) OleCheck(DISP_E_TYPEMISMATCH);
  SAFEARRAY* array = (buffer.vt & VT_BYREF) ? (buffer.pparray ? *buffer.pparray : nullptr) : buffer.parray;
  VARIANT element;
  VariantInit(&element);
  OleCheck(SafeArrayGetVartype(array, &element.vt));
  // Every element type the arrays hold sits at the start of the union.
  OleCheck(SafeArrayGetElement(array, &index, &element.lVal));
  OleCheck(VariantChangeType(&element, &element, 0, VT_R4));
  return element.fltVal;
}

}  // namespace

void TfrmTessmir::cmdReadAIClick(TObject* /*Sender*/) {
  ListBox1->Items()->Clear();
  // A paced acquisition of one buffer of 100 samples from channel 0, timed
  // on channel 253 every 10 ms, started at once and stopped when the buffer
  // is full, which the control reports. The period and the gain code are the
  // control's own conversions, written as soon as they are known.
  SR_AI->Set_Req_op(code::OpStart);
  SR_AI->Set_Req_subsystem(code::SubsystemAnalogInput);
  SR_AI->Set_Req_mode(code::ModePaced);
  SR_AI->Set_Evt_Tim_type(code::TimingRateClock);
  SR_AI->Set_Evt_Tim_rateChannel(kRateChannel);
  SR_AI->Set_Evt_Tim_rateMode(code::RateModePeriodic);
  SR_AI->Set_Evt_Tim_rateClock(code::RateClockInternal);
  SR_AI->Set_Evt_Tim_ratePeriod(SR_AI->ConvertPeriodToTicks(kRateChannel, kSamplePeriod));
  SR_AI->Set_Evt_Tim_rateGate(code::RateGateNone);
  SR_AI->Set_Evt_Str_type(code::StartSoftware);
  SR_AI->Set_Evt_Stp_type(code::StopBuffersFull);
  SR_AI->Set_Sel_chan_N(1);
  SR_AI->Set_Sel_chan_start(0);
  SR_AI->Set_Sel_chan_startGainCode(SR_AI->ConvertGainToCode(kGain));
  SR_AI->Set_Sel_buf_N(1);
  SR_AI->Set_Sel_buf_samples(kSamples);
  SR_AI->Set_Sel_buf_notify(code::NotifyEachBuffer);
  SR_AI->Set_Sel_chan_format(code::FormatRaw);
  SR_AI->Refresh();
  // The task runs on; its samples arrive with OnBufferFilled.
  if (RequestSucceededElseShowMessage(*SR_AI, *lblStatus)) lblStatus->SetCaption("AI task started...");
}

void TfrmTessmir::SRBufferFilled(TObject* /*Sender*/, SHORT& /*task*/, SHORT& /*device*/, SHORT& /*subsystem*/,
                                 SHORT& /*mode*/, SHORT& bufIndex) {
  SAFEARRAYBOUND bound{kLastElement - kFirstElement + 1, kFirstElement};
  com::unique_safearray array(SafeArrayCreate(VT_R4, 1, &bound));
  if (!array) OleCheck(E_OUTOFMEMORY);
  // put() releases the previous buffer's array; the new one is the variant's.
  *SampleBuffer.put() = com::MakeVariantArray(std::move(array));

  const LONG copied =
      SR_AI->CopyBufferToArray(bufIndex, kFirstElement, kLastElement, *SampleBuffer.get(), VT_R4, 0.0f, 0.0f);
  // A refused copy leaves zeros, which must not be shown as samples.
  if (copied != 0) {
    ShowControlMessage(*SR_AI, *lblStatus);
    return;
  }
  for (LONG i = 0; i < kListed; ++i) ListBox1->Items()->Add(FormatSampleText(ReadSample(*SampleBuffer.get(), i)));
  lblStatus->SetCaption("AI task complete...");
}

// The task ended without its buffer, so there is nothing to list; the
// control's message says why.
void TfrmTessmir::SRCriticalError(TObject* /*Sender*/, SHORT& /*task*/, SHORT& /*device*/, SHORT& /*subsystem*/,
                                  SHORT& /*mode*/) {
  ShowControlMessage(*SR_AI, *lblStatus);
}

void TfrmTessmir::SRDataLost(TObject* /*Sender*/, SHORT& /*task*/, SHORT& /*device*/, SHORT& /*subsystem*/,
                             SHORT& /*mode*/, LONG& /*bufIndex*/, LONG& bufElement) {
  // std::to_string never groups digits, whatever the locale.
  lblStatus->SetCaption("AI data lost from sample " + std::to_string(bufElement) + " on: " + ControlMessage(*SR_AI));
}
