// SPDX-License-Identifier: MIT
// Readable forms of values and calls, for failure messages.
#include "testing/RecordingControl.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "control/QuorvaneSRIds.h"
#include "platform/com/Bstr.h"

namespace recording {

using quorvane::FindMember;
using quorvane::MemberKind;

// The modifiers are collected first and appended to the base name, array before by-reference, so
// VT_BYREF | VT_ARRAY | VT_R4 reads "VT_R4|VT_ARRAY|VT_BYREF".
std::string DescribeVartype(VARTYPE vt) {
  std::string out;
  if (vt & VT_BYREF) out = "|VT_BYREF";
  if (vt & VT_ARRAY) out = "|VT_ARRAY" + out;
  const char* base = nullptr;
  switch (vt & VT_TYPEMASK) {
    case VT_EMPTY: base = "VT_EMPTY"; break;
    case VT_I2: base = "VT_I2"; break;
    case VT_I4: base = "VT_I4"; break;
    case VT_R4: base = "VT_R4"; break;
    case VT_BSTR: base = "VT_BSTR"; break;
    case VT_DISPATCH: base = "VT_DISPATCH"; break;
    case VT_ERROR: base = "VT_ERROR"; break;
    case VT_BOOL: base = "VT_BOOL"; break;
    case VT_VARIANT: base = "VT_VARIANT"; break;
    case VT_UNKNOWN: base = "VT_UNKNOWN"; break;
  }
  if (base) return base + out;
  // A base type with no case above still gets a distinct text from its number: VT_UI1, which is
  // 17, reads "VT_17".
  return "VT_" + std::to_string(vt & VT_TYPEMASK) + out;
}

std::string Describe(const Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "-"; }
    std::string operator()(long long v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      std::ostringstream out;
      // The classic locale keeps the decimal point a "." whatever global locale the test program
      // has set.
      out.imbue(std::locale::classic());
      // Nine significant digits tell any two single-precision values apart, so 0.01f held as a
      // double prints 0.00999999978. Doubles that differ only beyond the ninth digit print alike.
      out << std::setprecision(9) << v;
      return out.str();
    }
    std::string operator()(const std::u16string& t) const { return "\"" + com::ToUtf8(t) + "\""; }
    std::string operator()(NullText) const { return "null"; }
    std::string operator()(const VariantRef& r) const {
      std::ostringstream out;
      out << "&" << static_cast<const void*>(r.address) << "=" << DescribeVartype(r.vt);
      if (r.vt & VT_ARRAY) {
        out << "[" << r.lower << ".." << r.upper << "]";
        // all_of is true for an empty range, so an array without elements also reads "zeros".
        bool zero = std::all_of(r.elements.begin(), r.elements.end(), [](double e) { return e == 0; });
        if (zero) out << " zeros";
      }
      return out.str();
    }
  };
  return std::visit(Visitor{}, value);
}

// Builds one line from sequence number, instance, action, arguments, named DISPIDs and a result
// other than S_OK. A property put of 5 ends in "VT_I4 5 named -3", as DISPID_PROPERTYPUT is -3.
std::string Describe(const Call& call) {
  std::ostringstream out;
  out << "#" << call.seq << " [" << call.instance << "] ";
  switch (call.kind) {
    case Kind::Create: out << "create"; break;
    case Kind::Load: out << "Load " << call.bytes.size() << " bytes"; break;
    case Kind::InitNew: out << "InitNew"; break;
    // Advise and Unadvise records carry the connection cookie in dispid, so it must not be looked
    // up as a member.
    case Kind::Advise: out << "Advise cookie " << call.dispid; break;
    case Kind::Unadvise: out << "Unadvise cookie " << call.dispid; break;
    case Kind::Release: out << "release"; break;
    case Kind::Raise:
    case Kind::Invoke: {
      // The kind is tested before the flags because RaiseEvent records its events with
      // DISPATCH_METHOD, which would otherwise read "CALL".
      if (call.kind == Kind::Raise) {
        out << "raise ";
      } else if (call.flags == DISPATCH_PROPERTYGET) {
        out << "GET ";
      } else if (call.flags == DISPATCH_PROPERTYPUT) {
        out << "PUT ";
      } else if (call.flags == DISPATCH_METHOD) {
        out << "CALL ";
      } else {
        // Flags are compared whole, not bit by bit, so DISPATCH_METHOD | DISPATCH_PROPERTYGET
        // lands here as "flags 3".
        out << "flags " << call.flags << " ";
      }
      // The lookup needs the member kind as well as the DISPID. Flags other than exactly
      // DISPATCH_METHOD are looked up as a property, and an id that isn't found prints "?".
      const auto kind = call.kind == Kind::Raise        ? MemberKind::Event
                        : call.flags == DISPATCH_METHOD ? MemberKind::Method
                                                        : MemberKind::Property;
      const auto* member = FindMember(call.dispid, kind);
      out << (member ? member->name : "?") << " (" << call.dispid << ")";
      for (std::size_t i = 0; i < call.args.size(); ++i)
        out << (i ? ", " : " ") << DescribeVartype(call.args[i].vt) << " " << Describe(call.args[i].value);
      if (!call.named.empty()) {
        out << " named";
        for (DISPID n : call.named) out << " " << n;
      }
      break;
    }
  }
  // Comes last because std::hex and the fill character stay set on the stream and would change
  // numbers written later. Success codes other than S_OK are shown too: S_FALSE gives
  // "0x00000001".
  if (call.hr != S_OK) out << " -> 0x" << std::hex << std::setw(8) << std::setfill('0') << static_cast<ULONG>(call.hr);
  return out.str();
}

std::string DescribeAll(const std::vector<Call>& calls) {
  std::string out;
  for (const auto& call : calls) out += "  " + Describe(call) + "\n";
  if (calls.empty()) out = "  (none)\n";
  return out;
}

}  // namespace recording
