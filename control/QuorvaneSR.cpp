// SPDX-License-Identifier: MIT
#include "control/QuorvaneSR.h"

#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

#include "platform/vcl/ClassRegistry.h"
#include "platform/vcl/PropertyTable.h"

namespace dispid = quorvane::dispid;

// Here, beside the class's first virtual member, so that whatever uses the
// class also links this registration.
static const RegisterComponentClass<TQuorvaneSR> registration("TQuorvaneSR");

TQuorvaneSR::TQuorvaneSR(TOwner AOwner)
    : TOleControl(AOwner, quorvane::CLSID_QuorvaneSR, quorvane::DIID_IQuorvaneSR, quorvane::DIID_IQuorvaneSREvents) {}

const TPropertyTable& TQuorvaneSR::ClassProperties() {
  using P = TPropertiesOf<TQuorvaneSR>;
  static const TPropertyTable table(
      &TOleControl::ClassProperties(),
      {P::Event("OnBufferFilled", &TQuorvaneSR::OnBufferFilled),
       P::Event("OnCriticalError", &TQuorvaneSR::OnCriticalError), P::Event("OnDataLost", &TQuorvaneSR::OnDataLost)});
  return table;
}

void TQuorvaneSR::Refresh() { InvokeMethod(dispid::Refresh, {}, nullptr); }

SHORT TQuorvaneSR::ConvertGainToCode(FLOAT gain) {
  std::array<VARIANT, 1> args{com::MakeVariantR4(gain)};
  return InvokeMethodAs(dispid::ConvertGainToCode, args, VT_I2)->iVal;
}

LONG TQuorvaneSR::ConvertPeriodToTicks(SHORT channel, FLOAT period) {
  std::array<VARIANT, 2> args{com::MakeVariantI2(channel), com::MakeVariantR4(period)};
  return InvokeMethodAs(dispid::ConvertPeriodToTicks, args, VT_I4)->lVal;
}

LONG TQuorvaneSR::CopyBufferToArray(SHORT bufIndex, LONG first, LONG last, VARIANT& array, LONG type, FLOAT param1,
                                    FLOAT param2) {
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_VARIANT | VT_BYREF;
  byRef.pvarVal = &array;
  std::array<VARIANT, 7> args{
      com::MakeVariantI2(bufIndex), com::MakeVariantI4(first),  com::MakeVariantI4(last),  byRef,
      com::MakeVariantI4(type),     com::MakeVariantR4(param1), com::MakeVariantR4(param2)};
  return InvokeMethodAs(dispid::CopyBufferToArray, args, VT_I4)->lVal;
}

namespace {

// One event argument of its declared type: the sender's own variable when
// passed by reference, the variant's value when passed by value; nullptr for
// anything else.
template <class T>
T* EventArg(VARIANT& arg);

template <>
SHORT* EventArg<SHORT>(VARIANT& arg) {
  if (arg.vt == (VT_I2 | VT_BYREF)) return arg.piVal;
  if (arg.vt == VT_I2) return &arg.iVal;
  return nullptr;
}

template <>
LONG* EventArg<LONG>(VARIANT& arg) {
  if (arg.vt == (VT_I4 | VT_BYREF)) return arg.plVal;
  if (arg.vt == VT_I4) return &arg.lVal;
  return nullptr;
}

// Calls handler with the sender and the event's arguments when there are
// exactly as many as Args, each of its type; otherwise does nothing.
template <class... Args, class Handler, std::size_t... I>
void Deliver(const Handler& handler, TObject* sender, DISPPARAMS& params, std::index_sequence<I...>) {
  constexpr UINT kArgs = sizeof...(Args);
  if (!handler || params.cArgs != kArgs || params.cNamedArgs != 0 || !params.rgvarg) return;
  // rgvarg holds them last-first.
  const std::tuple<Args*...> refs{EventArg<Args>(params.rgvarg[kArgs - 1 - I])...};
  if ((... || !std::get<I>(refs))) return;
  handler(sender, *std::get<I>(refs)...);
}

template <class... Args, class Handler>
void Deliver(const Handler& handler, TObject* sender, DISPPARAMS& params) {
  Deliver<Args...>(handler, sender, params, std::index_sequence_for<Args...>{});
}

}  // namespace

void TQuorvaneSR::InvokeEvent(DISPID id, DISPPARAMS& params) {
  switch (id) {
    case dispid::OnBufferFilled: Deliver<SHORT, SHORT, SHORT, SHORT, SHORT>(OnBufferFilled, this, params); break;
    case dispid::OnCriticalError: Deliver<SHORT, SHORT, SHORT, SHORT>(OnCriticalError, this, params); break;
    case dispid::OnDataLost: Deliver<SHORT, SHORT, SHORT, SHORT, LONG, LONG>(OnDataLost, this, params); break;
    default: break;
  }
}
