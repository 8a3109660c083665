/*
 * Resolves a DISPID or an automation name to its entry in one constant table. Ids go through an
 * index computed at compile time, while names are compared entry by entry. Properties come first
 * in the table, so Properties() can return them as a prefix, and Refresh, which the index does not
 * cover, is found right behind them. Static assertions hold the table to that order. The returned
 * pointers and spans refer to static data and stay valid for the whole run.
 */
#include "simulator/Members.h"

#include <array>
#include <cstdint>

#include "control/QuorvaneSRIds.h"

namespace quorvane::sim {
namespace {

using Kind = Member::Kind;

// Member::args is a span and owns nothing, so these lists need static storage.
constexpr VARTYPE kGainArgs[] = {VT_R4};
constexpr VARTYPE kPeriodArgs[] = {VT_I2, VT_R4};
constexpr VARTYPE kCopyArgs[] = {VT_I2, VT_I4, VT_I4, kArrayArgument, VT_I4, VT_R4, VT_R4};

// Properties first, numbered by slot within their value kind (integers or texts).
constexpr Member kMembers[] = {
    {dispid::Req_DLL_name, "Req_DLL_name", Kind::Property, VT_BSTR, false, 0},
    {dispid::Message, "Message", Kind::Property, VT_BSTR, true, 1},

    {dispid::Evt_Tim_rateChannel, "Evt_Tim_rateChannel", Kind::Property, VT_I2, false, 0},
    {dispid::Sel_buf_N, "Sel_buf_N", Kind::Property, VT_I2, false, 1},
    {dispid::Sel_chan_N, "Sel_chan_N", Kind::Property, VT_I2, false, 2},
    {dispid::Req_device, "Req_device", Kind::Property, VT_I2, false, 3},
    {dispid::Sel_chan_start, "Sel_chan_start", Kind::Property, VT_I2, false, 4},
    {dispid::Sel_chan_startGainCode, "Sel_chan_startGainCode", Kind::Property, VT_I2, false, 5},

    {dispid::Res_Sta_ioValue, "Res_Sta_ioValue", Kind::Property, VT_I4, true, 6},
    {dispid::Evt_Tim_ratePeriod, "Evt_Tim_ratePeriod", Kind::Property, VT_I4, false, 7},
    {dispid::Sel_buf_samples, "Sel_buf_samples", Kind::Property, VT_I4, false, 8},

    {dispid::Res_result, "Res_result", Kind::Property, VT_I4, true, 9},
    {dispid::Evt_Tim_rateMode, "Evt_Tim_rateMode", Kind::Property, VT_I4, false, 10},
    {dispid::Evt_Tim_rateClock, "Evt_Tim_rateClock", Kind::Property, VT_I4, false, 11},
    {dispid::Evt_Tim_rateGate, "Evt_Tim_rateGate", Kind::Property, VT_I4, false, 12},
    {dispid::Evt_Str_type, "Evt_Str_type", Kind::Property, VT_I4, false, 13},
    {dispid::Evt_Stp_type, "Evt_Stp_type", Kind::Property, VT_I4, false, 14},
    {dispid::Req_op, "Req_op", Kind::Property, VT_I4, false, 15},
    {dispid::Req_mode, "Req_mode", Kind::Property, VT_I4, false, 16},
    {dispid::Req_subsystem, "Req_subsystem", Kind::Property, VT_I4, false, 17},
    {dispid::Sel_buf_notify, "Sel_buf_notify", Kind::Property, VT_I4, false, 18},
    {dispid::Sel_chan_format, "Sel_chan_format", Kind::Property, VT_I4, false, 19},
    {dispid::Evt_Tim_type, "Evt_Tim_type", Kind::Property, VT_I4, false, 20},

    {dispid::Refresh, "Refresh", Kind::Method, VT_EMPTY},
    {dispid::ConvertGainToCode, "ConvertGainToCode", Kind::Method, VT_I2, false, 0, kGainArgs},
    {dispid::ConvertPeriodToTicks, "ConvertPeriodToTicks", Kind::Method, VT_I4, false, 0, kPeriodArgs},
    {dispid::CopyBufferToArray, "CopyBufferToArray", Kind::Method, VT_I4, false, 0, kCopyArgs},
};
constexpr std::size_t kPropertyCount = kIntegerProperties + kTextProperties;

// Every DISPID but Refresh's is small: a direct index keeps Invoke's lookup
// to one load.
constexpr int kIndexSize = 256;
// Maps an id to its position in kMembers. The 27 entries fit easily in an int8_t, which would end
// at position 127. If two entries had the same id, the later one would win.
constexpr auto kIndex = [] {
  std::array<std::int8_t, kIndexSize> index{};
  // Zero is the position of a real entry, so unused ids need -1 as their mark.
  index.fill(-1);
  for (std::size_t i = 0; i < std::size(kMembers); ++i)
    if (kMembers[i].id >= 0 && kMembers[i].id < kIndexSize)
      index[static_cast<std::size_t>(kMembers[i].id)] = static_cast<std::int8_t>(i);
  return index;
}();
constexpr std::size_t kRefreshIndex = kPropertyCount;

static_assert(kMembers[kRefreshIndex].id == dispid::Refresh);
// Ties the slots to the table's order. VT_I2 and VT_I4 share one count: Sel_chan_startGainCode has
// slot 5 and the next entry, Res_Sta_ioValue, slot 6, while texts count separately from 0. A new
// property therefore needs the next slot of its kind and a higher constant in the header, or the
// build stops.
static_assert([] {
  std::size_t integers = 0, texts = 0;
  for (std::size_t i = 0; i < kPropertyCount; ++i) {
    const Member& m = kMembers[i];
    if (m.kind != Kind::Property) return false;
    if (m.slot != (m.type == VT_BSTR ? texts++ : integers++)) return false;
  }
  return integers == kIntegerProperties && texts == kTextProperties;
}());

// Folds ASCII letters only; other characters must match exactly, which suffices for the ASCII
// names in the table.
constexpr char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

bool SameName(std::string_view ours, std::u16string_view theirs) {
  if (ours.size() != theirs.size()) return false;
  for (std::size_t i = 0; i < ours.size(); ++i)
    if (Lower(static_cast<char16_t>(ours[i])) != Lower(theirs[i])) return false;
  return true;
}

}  // namespace

const Member* FindMember(DISPID id) noexcept {
  // The range test comes before the cast, as a negative id would otherwise become a huge index.
  if (id >= 0 && id < kIndexSize) {
    const int i = kIndex[static_cast<std::size_t>(id)];
    return i < 0 ? nullptr : &kMembers[i];
  }
  return id == dispid::Refresh ? &kMembers[kRefreshIndex] : nullptr;
}

// Returns null when nothing matches, as for an empty name. The search is linear, unlike the lookup
// by id.
const Member* FindMember(std::u16string_view name) noexcept {
  for (const Member& m : kMembers)
    if (SameName(m.name, name)) return &m;
  return nullptr;
}

std::span<const Member> Properties() noexcept { return {kMembers, kPropertyCount}; }

}  // namespace quorvane::sim
