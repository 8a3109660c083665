// SPDX-License-Identifier: MIT
#pragma once
// A few IIO devices made of plain data, and an IioLibrary whose functions
// act on them: what a board asks of libiio, answered without a kernel or a
// network. A buffer's refill waits as libiio's does, until the test has
// delivered a whole buffer of scans, the buffer is cancelled, or the test
// makes the refill fail.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "boards/iio/IioLibrary.h"

namespace quorvane::sr::testing {

struct FakeChannel {
  std::string id = "voltage0";
  iio_chan_type type = IIO_VOLTAGE;
  bool output = false;
  bool scanElement = true;
  // The dummy driver's voltage0: le:u13/16>>0.
  iio_data_format format{16, 13, 0, false, false, false, true, 0.001333, 1};
  std::map<std::string, std::string> attributes = {{"raw", "73"}, {"offset", "7"}, {"scale", "0.001333"}};
  bool enabled = false;
};

struct FakeDevice {
  std::string id = "iio:device0";
  std::string name = "board0";
  bool trigger = false;
  std::vector<FakeChannel> channels;
  std::map<std::string, std::string> attributes;
  std::map<std::string, std::string> bufferAttributes;  // buffer/..., as "data_available"
  int currentTrigger = -1;                              // index of the device that triggers it
};

struct FakeContext {
  // Context
  int createError = 0;            // creating a context fails with it
  std::vector<std::string> uris;  // what was asked of create_context_from_uri ("" for local)
  int destroyed = 0;
  std::vector<unsigned> timeouts;  // iio_context_set_timeout's arguments
  std::vector<FakeDevice> devices;

  // Attributes: a write to one of these fails with the error; a rate the
  // driver rounds reads back as rounded(written).
  std::map<std::string, int> writeErrors;
  std::optional<double> rateReadsBack;
  std::vector<std::string> writes;  // "device/attribute=value" or "channel/attribute=value"

  // Access to the local device's files (the access seam): path -> errno
  std::map<std::string, int> accessErrors;

  // Buffers
  int bufferError = 0;                                    // iio_device_create_buffer fails with it
  std::vector<std::size_t> buffers;                       // scans per buffer of each one created
  std::vector<std::vector<std::string>> enabledAtBuffer;  // the enabled channels' ids, per buffer
  int cancels = 0;
  int buffersDestroyed = 0;

  // What writing to a connection iiod closed does: the writing thread gets
  // SIGPIPE, in a refill, or in closing the buffer and the context.
  bool sigpipeOnRefill = false;
  bool sigpipeOnClose = false;
};

// The context the fake functions act on; a test installs it for its length.
class FakeIio {
 public:
  FakeIio();
  ~FakeIio();
  FakeIio(const FakeIio&) = delete;
  FakeIio& operator=(const FakeIio&) = delete;

  FakeContext context;
  const IioLibrary& Library() const { return library_; }

  // Raw samples of the enabled channel, as the kernel would hand them to
  // libiio: a refill returns once a buffer's worth has come.
  void Deliver(const std::vector<std::uint16_t>& samples);
  // The waiting refill, and every later one, fails with -error.
  void FailRefills(int error);
  // Waits until a refill has taken what was delivered (false after a few seconds).
  bool Drained();

  // The dummy device with its trigger, as the kernel tests make it.
  static std::vector<FakeDevice> DummyWithTrigger();

 private:
  IioLibrary library_;
};

}  // namespace quorvane::sr::testing
