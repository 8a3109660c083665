// SPDX-License-Identifier: MIT
#include "boards/iio/tests/FakeIio.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quorvane::sr::testing {
namespace {

// What an iio_buffer handle really points to. Each refill replaces data, so pointers got from
// buffer_first and buffer_end hold only until the next one.
struct FakeBuffer {
  FakeDevice* device;
  std::size_t scans;
  std::vector<std::uint8_t> data;  // the last refill's
};

// What the buffer's refills and the test share.
struct Samples {
  std::mutex mutex;
  std::condition_variable changed;
  // Bytes not yet taken by a refill, oldest first, two a sample with the low byte leading.
  std::vector<std::uint8_t> delivered;
  // Cleared when the next buffer is created, unlike error, which stays until FailRefills sets
  // another value.
  bool cancelled = false;
  int error = 0;
};

// The table holds plain function pointers, whose lambdas can capture nothing, so the fake's state
// has to be reachable through globals.
FakeContext* g_context = nullptr;
Samples* g_samples = nullptr;

FakeContext& Context() { return *g_context; }
iio_context* Handle() { return reinterpret_cast<iio_context*>(g_context); }
// The handles are the addresses of the fake's own structs, so a test must not grow or reorder the
// device and channel vectors while a board holds any.
FakeDevice* Dev(const iio_device* d) { return reinterpret_cast<FakeDevice*>(const_cast<iio_device*>(d)); }
FakeChannel* Chn(const iio_channel* c) { return reinterpret_cast<FakeChannel*>(const_cast<iio_channel*>(c)); }

// A null uri, which the local context passes, is recorded as an empty string. A refused creation
// sets errno as libiio does and records nothing.
iio_context* Create(const char* uri) {
  if (Context().createError) {
    errno = Context().createError;
    return nullptr;
  }
  Context().uris.push_back(uri ? uri : "");
  return Handle();
}

// Answers the map's own key, not the caller's name, so the pointer stays good as long as the
// attribute does.
const char* Find(const std::map<std::string, std::string>& attributes, const char* name) {
  const auto it = attributes.find(name);
  return it == attributes.end() ? nullptr : it->first.c_str();
}

// Counts the terminating null as libiio does: "33" answers 3. A longer value is cut to fit, and
// len must be at least 1, or len - 1 would wrap.
ssize_t Read(const std::map<std::string, std::string>& attributes, const char* name, char* dst, std::size_t len) {
  const auto it = attributes.find(name);
  if (it == attributes.end()) return -ENOENT;
  const std::size_t n = std::min(len - 1, it->second.size());
  std::memcpy(dst, it->second.data(), n);
  dst[n] = '\0';
  return static_cast<ssize_t>(n + 1);
}

// A refusal comes first and leaves no trace in writes. Otherwise writes logs the text asked for,
// while the attribute may keep another rate, as a driver that rounds would: with rateReadsBack at
// 99.5, writing "100" logs "100" but reads back "99.500000".
ssize_t Write(std::map<std::string, std::string>& attributes, const std::string& owner, const char* name,
              const char* src) {
  const std::string key = owner + "/" + name;
  if (const auto it = Context().writeErrors.find(key); it != Context().writeErrors.end()) return -it->second;
  Context().writes.push_back(key + "=" + src);
  std::string value = src;
  if (std::string(name) == "sampling_frequency" && Context().rateReadsBack) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", *Context().rateReadsBack);
    value = text;
  }
  attributes[name] = value;
  return static_cast<ssize_t>(std::strlen(src) + 1);
}

// Notes which channels are enabled at this moment, since later changes would not affect a real
// buffer. Clearing cancelled lets a new task read after an earlier one was stopped; samples
// delivered beforehand are kept for it.
iio_buffer* CreateBuffer(const iio_device* d, std::size_t scans, bool) {
  if (Context().bufferError) {
    errno = Context().bufferError;
    return nullptr;
  }
  Context().buffers.push_back(scans);
  std::vector<std::string> enabled;
  for (const FakeChannel& c : Dev(d)->channels)
    if (c.enabled) enabled.push_back(c.id);
  Context().enabledAtBuffer.push_back(enabled);
  {
    std::lock_guard lock(g_samples->mutex);
    g_samples->cancelled = false;
  }
  return reinterpret_cast<iio_buffer*>(new FakeBuffer{Dev(d), scans, {}});
}

FakeBuffer* Buf(const iio_buffer* b) { return reinterpret_cast<FakeBuffer*>(const_cast<iio_buffer*>(b)); }

// libiio's: blocks until a whole buffer of scans has come.
ssize_t Refill(iio_buffer* b) {
  // Ends the process unless the caller keeps SIGPIPE off, so a missing guard shows up in the test.
  if (Context().sigpipeOnRefill) ::raise(SIGPIPE);
  FakeBuffer& buffer = *Buf(b);
  // One enabled channel of 16-bit storage is assumed: 4 scans are 8 bytes.
  const std::size_t bytes = buffer.scans * sizeof(std::uint16_t);
  std::unique_lock lock(g_samples->mutex);
  // The condition is tested under the lock before waiting, so samples delivered before the refill
  // count too. Fewer than a whole buffer leave it blocked.
  g_samples->changed.wait(
      lock, [&] { return g_samples->cancelled || g_samples->error || g_samples->delivered.size() >= bytes; });
  // libiio's cancelled refill answers EBADF.
  if (g_samples->cancelled) return -EBADF;
  // A cancel outranks an error, and an error outranks samples that are already there.
  if (g_samples->error) return -g_samples->error;
  buffer.data.assign(g_samples->delivered.begin(), g_samples->delivered.begin() + static_cast<std::ptrdiff_t>(bytes));
  g_samples->delivered.erase(g_samples->delivered.begin(),
                             g_samples->delivered.begin() + static_cast<std::ptrdiff_t>(bytes));
  // Wakes Drained, which waits for the queue to empty.
  g_samples->changed.notify_all();
  return static_cast<ssize_t>(bytes);
}

// libiio's for a little-endian channel of 16-bit storage.
void Convert(const iio_channel* c, void* dst, const void* src) {
  // Shift, then mask, then sign extension. With 12 signed bits and no shift, 0x0FFF has bit 11 set
  // and becomes 0xFFFF, or -1; 0x07FF stays 2047. The result is written in the host's byte order
  // and fills only two bytes of dst.
  const iio_data_format& f = Chn(c)->format;
  const auto* bytes = static_cast<const std::uint8_t*>(src);
  std::uint16_t v = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  v = static_cast<std::uint16_t>(v >> f.shift);
  const std::uint16_t mask = static_cast<std::uint16_t>(f.bits >= 16 ? 0xFFFF : (1u << f.bits) - 1);
  v &= mask;
  if (f.is_signed && f.bits < 16 && (v & (1u << (f.bits - 1)))) v = static_cast<std::uint16_t>(v | ~mask);
  std::memcpy(dst, &v, sizeof v);
}

}  // namespace

FakeIio::FakeIio() {
  // Thrown before any global is touched, so the first fake goes on working.
  if (g_context) throw std::logic_error("one fake IIO context at a time");
  g_context = &context;
  g_samples = new Samples;
  IioLibrary& t = library_;
  t.create_local_context = [] { return Create(nullptr); };
  t.create_context_from_uri = Create;
  // Only counted, not freed: the context is a member of the fake, and a board may open it again.
  t.context_destroy = [](iio_context*) {
    if (Context().sigpipeOnClose) ::raise(SIGPIPE);
    ++Context().destroyed;
  };
  t.context_set_timeout = [](iio_context*, unsigned ms) {
    Context().timeouts.push_back(ms);
    return 0;
  };
  t.context_get_attr_value = [](const iio_context*, const char*) -> const char* { return nullptr; };
  t.context_get_devices_count = [](const iio_context*) { return static_cast<unsigned>(Context().devices.size()); };
  t.context_get_device = [](const iio_context*, unsigned i) {
    return i < Context().devices.size() ? reinterpret_cast<iio_device*>(&Context().devices[i]) : nullptr;
  };
  t.device_get_id = [](const iio_device* d) { return Dev(d)->id.c_str(); };
  t.device_get_name = [](const iio_device* d) { return Dev(d)->name.empty() ? nullptr : Dev(d)->name.c_str(); };
  t.device_get_label = [](const iio_device*) -> const char* { return nullptr; };
  t.device_is_trigger = [](const iio_device* d) { return Dev(d)->trigger; };
  t.device_get_channels_count = [](const iio_device* d) { return static_cast<unsigned>(Dev(d)->channels.size()); };
  t.device_get_channel = [](const iio_device* d, unsigned i) {
    return i < Dev(d)->channels.size() ? reinterpret_cast<iio_channel*>(&Dev(d)->channels[i]) : nullptr;
  };
  t.device_get_trigger = [](const iio_device* d, const iio_device** trigger) {
    // An index into the context's devices, negative for no trigger; one past the end throws from
    // at().
    const int index = Dev(d)->currentTrigger;
    if (index < 0) {
      *trigger = nullptr;
      return -ENOENT;
    }
    *trigger = reinterpret_cast<const iio_device*>(&Context().devices.at(static_cast<std::size_t>(index)));
    return 0;
  };
  t.device_find_attr = [](const iio_device* d, const char* name) { return Find(Dev(d)->attributes, name); };
  t.device_attr_read = [](const iio_device* d, const char* name, char* dst, std::size_t len) {
    return Read(Dev(d)->attributes, name, dst, len);
  };
  t.device_attr_write = [](const iio_device* d, const char* name, const char* src) {
    // The log and writeErrors name a device by its name, or by its id when it has none; channels
    // go by their id.
    return Write(Dev(d)->attributes, Dev(d)->name.empty() ? Dev(d)->id : Dev(d)->name, name, src);
  };
  t.device_buffer_attr_read = [](const iio_device* d, const char* name, char* dst, std::size_t len) {
    return Read(Dev(d)->bufferAttributes, name, dst, len);
  };
  t.device_create_buffer = CreateBuffer;
  t.channel_get_id = [](const iio_channel* c) { return Chn(c)->id.c_str(); };
  t.channel_get_type = [](const iio_channel* c) { return Chn(c)->type; };
  t.channel_is_output = [](const iio_channel* c) { return Chn(c)->output; };
  t.channel_is_scan_element = [](const iio_channel* c) { return Chn(c)->scanElement; };
  t.channel_find_attr = [](const iio_channel* c, const char* name) { return Find(Chn(c)->attributes, name); };
  t.channel_attr_read = [](const iio_channel* c, const char* name, char* dst, std::size_t len) {
    return Read(Chn(c)->attributes, name, dst, len);
  };
  t.channel_attr_write = [](const iio_channel* c, const char* name, const char* src) {
    return Write(Chn(c)->attributes, Chn(c)->id, name, src);
  };
  t.channel_enable = [](iio_channel* c) { Chn(c)->enabled = true; };
  t.channel_disable = [](iio_channel* c) { Chn(c)->enabled = false; };
  t.channel_get_data_format = [](const iio_channel* c) -> const iio_data_format* { return &Chn(c)->format; };
  t.channel_convert = Convert;
  t.buffer_refill = Refill;
  // The flag is set under the lock that Refill waits with, so a refill about to block cannot miss
  // it.
  t.buffer_cancel = [](iio_buffer*) {
    ++Context().cancels;
    std::lock_guard lock(g_samples->mutex);
    g_samples->cancelled = true;
    g_samples->changed.notify_all();
  };
  t.buffer_destroy = [](iio_buffer* b) {
    if (Context().sigpipeOnClose) ::raise(SIGPIPE);
    ++Context().buffersDestroyed;
    delete Buf(b);
  };
  // The channel can be ignored because data holds one channel's samples side by side. Before the
  // first refill, first and end are equal, which reads as no scans.
  t.buffer_first = [](const iio_buffer* b, const iio_channel*) -> void* { return Buf(b)->data.data(); };
  t.buffer_step = [](const iio_buffer*) -> ptrdiff_t { return sizeof(std::uint16_t); };
  t.buffer_end = [](const iio_buffer* b) -> void* { return Buf(b)->data.data() + Buf(b)->data.size(); };
  // libiio's: the C library's text and the number.
  t.strerror = [](int error, char* dst, std::size_t len) {
    std::snprintf(dst, len, "%s (%d)", std::strerror(error), error);
  };
  // A path without an entry in accessErrors is accessible, whatever mode is asked for.
  t.access = [](const char* path, int) noexcept {
    const auto it = Context().accessErrors.find(path);
    if (it == Context().accessErrors.end()) return 0;
    errno = it->second;
    return -1;
  };
}

// The table's functions reach through these globals, so boards and tasks using it must be gone
// first, and no refill may still be waiting.
FakeIio::~FakeIio() {
  delete g_samples;
  g_samples = nullptr;
  g_context = nullptr;
}

// Appends to what is still queued; 0x1234 goes in as 0x34, 0x12, the order Convert reads.
void FakeIio::Deliver(const std::vector<std::uint16_t>& samples) {
  std::lock_guard lock(g_samples->mutex);
  for (const std::uint16_t s : samples) {
    g_samples->delivered.push_back(static_cast<std::uint8_t>(s & 0xFF));
    g_samples->delivered.push_back(static_cast<std::uint8_t>(s >> 8));
  }
  g_samples->changed.notify_all();
}

// Takes a positive errno value. It wakes a waiting refill and fails later ones too, even with
// samples queued; 0 ends that.
void FakeIio::FailRefills(int error) {
  std::lock_guard lock(g_samples->mutex);
  g_samples->error = error;
  g_samples->changed.notify_all();
}

// False if samples are left after five seconds, as when they do not make up a whole buffer. True
// means a refill took them, not that the task has finished with them.
bool FakeIio::Drained() {
  std::unique_lock lock(g_samples->mutex);
  return g_samples->changed.wait_for(lock, std::chrono::seconds(5), [] { return g_samples->delivered.empty(); });
}

// The acceleration and output channels are there to be passed over when a board gathers its
// voltage inputs.
std::vector<FakeDevice> FakeIio::DummyWithTrigger() {
  FakeDevice board;
  FakeChannel v0;
  FakeChannel v1;
  v1.id = "voltage1-voltage2";
  v1.format = {16, 12, 0, true, false, false, true, 1.344e-06, 1};
  v1.attributes = {{"raw", "33"}, {"scale", "0.000001344"}};
  FakeChannel accel;
  accel.id = "accel_x";
  accel.type = IIO_ACCEL;
  FakeChannel out;
  out.output = true;
  out.scanElement = false;
  board.channels = {v0, v1, accel, out};
  // The trigger's place in the returned vector, so the order of the two devices matters.
  board.currentTrigger = 1;
  FakeDevice trigger;
  trigger.id = "trigger0";
  trigger.name = "board0-trigger";
  trigger.trigger = true;
  trigger.attributes = {{"sampling_frequency", "100.000000"}};
  return {board, trigger};
}

}  // namespace quorvane::sr::testing
