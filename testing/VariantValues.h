// SPDX-License-Identifier: MIT
#pragma once
// What a VARIANT carries, copied out into a recorded Value, and a Value handed
// back as a property read hands it out: the object's calls and its slot's
// events are recorded the same way.

#include <vector>

#include "platform/com/Variant.h"
#include "testing/RecordingControl.h"

namespace recording {

// Looks through one level of VT_BYREF; a broken reference is recorded as
// nothing, not followed.
Value ValueOf(const VARIANT& v);
// The arguments of a call, first argument first.
std::vector<Arg> ArgsFirstFirst(const DISPPARAMS* params);
// A property's declared type; VT_EMPTY for what is no property.
VARTYPE DeclaredType(DISPID id);
// The value as a property read hands it out: integers in the property's
// declared width, texts as BSTRs. out is uninitialised on entry.
void PutValue(const Value& value, VARTYPE declared, VARIANT* out);
// What an unset property of that type reads as.
Value ZeroOf(VARTYPE declared);

}  // namespace recording
