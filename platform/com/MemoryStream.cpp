// SPDX-License-Identifier: MIT
#include "platform/com/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/com/Object.h"

namespace com {

namespace {

// Keeps a stream's content in a byte vector with one position shared by Read, Write and Seek.
// CreateMemoryStream copies the initial bytes in and hands the object out as an IStream;
// MemoryStreamBytes later recovers the class by a cast and copies the content out. The position
// may lie beyond the end: Read then finds nothing, while a Write of at least one byte first grows
// the vector. No lock guards this state, so concurrent calls need outside synchronisation.
class MemoryStream final : public Object<MemoryStream, IStream> {
 public:
  explicit MemoryStream(std::span<const std::byte> bytes) : data_(bytes.begin(), bytes.end()) {}

  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && size) return STG_E_INVALIDPOINTER;
    // Testing first keeps the unsigned subtraction from wrapping when the position is past the
    // end. With 10 bytes held, position 8 and size 4, left is 2, so two bytes are copied and the
    // answer is S_FALSE.
    std::size_t left = position_ < data_.size() ? data_.size() - position_ : 0;
    ULONG count = static_cast<ULONG>(std::min<std::size_t>(size, left));
    if (count) std::memcpy(buffer, data_.data() + position_, count);
    position_ += count;
    if (read) *read = count;
    return count < size ? S_FALSE : S_OK;
  }

  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && size) return STG_E_INVALIDPOINTER;
    // An empty write changes nothing, even with the position past the end: the gap is not filled.
    if (size == 0) return S_OK;
    if (position_ > kMaxSize - size) return STG_E_MEDIUMFULL;
    // The resize may throw, and bad_alloc becomes E_OUTOFMEMORY. Position and written are updated
    // only after it succeeds, so a failed write leaves the position alone and reports zero bytes.
    return GuardComBorder([&] {
      // Writing past the end fills the gap with zeros.
      if (data_.size() < position_ + size) data_.resize(position_ + size);
      std::memcpy(data_.data() + position_, buffer, size);
      position_ += size;
      if (written) *written = size;
      return S_OK;
    });
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::int64_t base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<std::int64_t>(position_); break;
      case STREAM_SEEK_END: base = static_cast<std::int64_t>(data_.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    // Both terms are within ±2^63 and base is small, but guard the sum anyway.
    if ((move.QuadPart > 0 && base > std::numeric_limits<std::int64_t>::max() - move.QuadPart) ||
        base + move.QuadPart < 0)
      return STG_E_INVALIDFUNCTION;
    // The sum is known to be non-negative here. With 10 bytes held, a move of -4 from
    // STREAM_SEEK_END gives 6. Failed seeks return before position_ is assigned.
    std::uint64_t target = static_cast<std::uint64_t>(base + move.QuadPart);
    if (target > kMaxSize) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<std::size_t>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER newSize) override {
    if (newSize.QuadPart > kMaxSize) return STG_E_MEDIUMFULL;
    return GuardComBorder([&] {
      // Growth adds zero bytes. The position is left as it is, so shrinking can strand it past the
      // new end.
      data_.resize(static_cast<std::size_t>(newSize.QuadPart));
      return S_OK;
    });
  }

  const std::vector<std::byte>& bytes() const { return data_; }

 private:
  // Streams here carry state blocks of a few bytes; the cap keeps a wild
  // Seek or SetSize from asking for the whole address space.
  static constexpr std::size_t kMaxSize = std::size_t{1} << 30;

  std::vector<std::byte> data_;
  std::size_t position_ = 0;
};

}  // namespace

ComPtr<IStream> CreateMemoryStream(std::span<const std::byte> bytes) {
  ComPtr<MemoryStream> stream = MemoryStream::Make(bytes);
  ComPtr<IStream> out;
  // Moves the one reference from Make into the returned pointer, leaving the count at one.
  out.attach(stream.detach());
  return out;
}

std::vector<std::byte> MemoryStreamBytes(IStream* stream) {
  // The cast yields null for a null pointer or another stream class, which leads to the empty
  // result.
  if (auto* memory = dynamic_cast<MemoryStream*>(stream)) return memory->bytes();
  return {};
}

}  // namespace com
