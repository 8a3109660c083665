// SPDX-License-Identifier: MIT
#include "srcontrol/Members.h"

#include <array>
#include <cstdint>

namespace quorvane::sr {
namespace {

// Builds the control's member tables at compile time from the shared list in quorvane::kMembers.
// kDispatchMembers leaves out the events and gives each property its slot, and kIndex maps a small
// DISPID to a position in that table. FindMember by id goes through kIndex, while the search by
// name walks the table. Static assertions stop the build when the shared list no longer has the
// order and counts that the lookups and PropertyValues depend on.
constexpr VARTYPE kGainArgs[] = {VT_R4};
constexpr VARTYPE kPeriodArgs[] = {VT_I2, VT_R4};
constexpr VARTYPE kCopyArgs[] = {VT_I2, VT_I4, VT_I4, kArrayArgument, VT_I4, VT_R4, VT_R4};

constexpr std::span<const VARTYPE> ArgumentsOf(DISPID id) {
  switch (id) {
    case dispid::ConvertGainToCode: return kGainArgs;
    case dispid::ConvertPeriodToTicks: return kPeriodArgs;
    case dispid::CopyBufferToArray: return kCopyArgs;
    // An empty list makes Invocation::Check accept such a method only without arguments.
    default: return {};
  }
}

// The dispatch interface's members, properties first as the shared table
// lists them; events belong to the other interface.
constexpr std::size_t kMemberCount = [] {
  std::size_t n = 0;
  for (const MemberInfo& m : quorvane::kMembers) n += m.kind != MemberKind::Event;
  return n;
}();

constexpr auto kDispatchMembers = [] {
  std::array<Member, kMemberCount> out{};
  std::size_t n = 0, integers = 0, texts = 0;
  for (const MemberInfo& m : quorvane::kMembers) {
    if (m.kind == MemberKind::Event) continue;
    Member& member = out[n++];
    member.id = m.id;
    member.name = m.name;
    member.kind = m.kind;
    member.type = m.type;
    member.readOnly = m.readOnly;
    // Texts and integers are counted apart, because PropertyValues keeps them in two arrays: the
    // first text gets slot 0 however many integers come before it.
    if (m.kind == MemberKind::Property) member.slot = m.type == VT_BSTR ? texts++ : integers++;
    member.args = ArgumentsOf(m.id);
  }
  return out;
}();
constexpr std::size_t kPropertyCount = kIntegerProperties + kTextProperties;

// Every DISPID but Refresh's is small: a direct index keeps Invoke's lookup
// to one load.
constexpr int kIndexSize = 256;
constexpr auto kIndex = [] {
  std::array<std::int8_t, kIndexSize> index{};
  // -1 marks an id without a member. Positions are stored as int8_t, so the table may hold at most
  // 128 members.
  index.fill(-1);
  for (std::size_t i = 0; i < kDispatchMembers.size(); ++i)
    if (kDispatchMembers[i].id >= 0 && kDispatchMembers[i].id < kIndexSize)
      index[static_cast<std::size_t>(kDispatchMembers[i].id)] = static_cast<std::int8_t>(i);
  return index;
}();
// Position 21 + 2 = 23, the first entry after the properties, so Refresh must stay the first
// method in the shared list.
constexpr std::size_t kRefreshIndex = kPropertyCount;

static_assert(kDispatchMembers[kRefreshIndex].id == dispid::Refresh);
// The properties must fill exactly the first kPropertyCount entries, and their numbers by kind
// must equal the array sizes in PropertyValues, or a slot could point past an array.
static_assert([] {
  std::size_t integers = 0, texts = 0;
  for (std::size_t i = 0; i < kDispatchMembers.size(); ++i) {
    const bool property = kDispatchMembers[i].kind == MemberKind::Property;
    if (property != (i < kPropertyCount)) return false;
    if (property) (kDispatchMembers[i].type == VT_BSTR ? texts : integers)++;
  }
  return integers == kIntegerProperties && texts == kTextProperties;
}());

// Folds only A to Z; other characters have to match exactly.
constexpr char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

bool SameName(std::string_view ours, std::u16string_view theirs) {
  if (ours.size() != theirs.size()) return false;
  for (std::size_t i = 0; i < ours.size(); ++i)
    if (Lower(static_cast<char16_t>(ours[i])) != Lower(theirs[i])) return false;
  return true;
}

}  // namespace

const Member* FindMember(DISPID id) noexcept {
  // The range test comes before the cast, so a negative id never becomes an index.
  if (id >= 0 && id < kIndexSize) {
    const int i = kIndex[static_cast<std::size_t>(id)];
    return i < 0 ? nullptr : &kDispatchMembers[i];
  }
  return id == dispid::Refresh ? &kDispatchMembers[kRefreshIndex] : nullptr;
}

// The answer points into a constant table, so it stays valid and is not the caller's to free.
const Member* FindMember(std::u16string_view name) noexcept {
  for (const Member& m : kDispatchMembers)
    if (SameName(m.name, name)) return &m;
  return nullptr;
}

}  // namespace quorvane::sr
