// SPDX-License-Identifier: MIT
#pragma once
// The libiio functions an IIO board calls, as a table of pointers. As with
// comedilib, the library is loaded when an IIO device is first opened, not
// linked: every program loads the control's module at start, and one that
// uses no IIO device must not pay for libiio (and what it pulls in: XML,
// USB, Avahi). The table is also where tests hand a board fake functions.

#include <iio.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace quorvane::sr {

struct IioLibrary {
  decltype(&iio_create_local_context) create_local_context = nullptr;
  decltype(&iio_create_context_from_uri) create_context_from_uri = nullptr;
  decltype(&iio_context_destroy) context_destroy = nullptr;
  decltype(&iio_context_set_timeout) context_set_timeout = nullptr;
  decltype(&iio_context_get_attr_value) context_get_attr_value = nullptr;
  decltype(&iio_context_get_devices_count) context_get_devices_count = nullptr;
  decltype(&iio_context_get_device) context_get_device = nullptr;
  decltype(&iio_device_get_id) device_get_id = nullptr;
  decltype(&iio_device_get_name) device_get_name = nullptr;
  decltype(&iio_device_get_label) device_get_label = nullptr;
  decltype(&iio_device_is_trigger) device_is_trigger = nullptr;
  decltype(&iio_device_get_channels_count) device_get_channels_count = nullptr;
  decltype(&iio_device_get_channel) device_get_channel = nullptr;
  decltype(&iio_device_get_trigger) device_get_trigger = nullptr;
  decltype(&iio_device_find_attr) device_find_attr = nullptr;
  decltype(&iio_device_attr_read) device_attr_read = nullptr;
  decltype(&iio_device_attr_write) device_attr_write = nullptr;
  decltype(&iio_device_buffer_attr_read) device_buffer_attr_read = nullptr;
  decltype(&iio_device_create_buffer) device_create_buffer = nullptr;
  decltype(&iio_channel_get_id) channel_get_id = nullptr;
  decltype(&iio_channel_get_type) channel_get_type = nullptr;
  decltype(&iio_channel_is_output) channel_is_output = nullptr;
  decltype(&iio_channel_is_scan_element) channel_is_scan_element = nullptr;
  decltype(&iio_channel_find_attr) channel_find_attr = nullptr;
  decltype(&iio_channel_attr_read) channel_attr_read = nullptr;
  decltype(&iio_channel_attr_write) channel_attr_write = nullptr;
  decltype(&iio_channel_enable) channel_enable = nullptr;
  decltype(&iio_channel_disable) channel_disable = nullptr;
  decltype(&iio_channel_get_data_format) channel_get_data_format = nullptr;
  decltype(&iio_channel_convert) channel_convert = nullptr;
  decltype(&iio_buffer_refill) buffer_refill = nullptr;
  decltype(&iio_buffer_cancel) buffer_cancel = nullptr;
  decltype(&iio_buffer_destroy) buffer_destroy = nullptr;
  decltype(&iio_buffer_first) buffer_first = nullptr;
  decltype(&iio_buffer_step) buffer_step = nullptr;
  decltype(&iio_buffer_end) buffer_end = nullptr;
  decltype(&iio_strerror) strerror = nullptr;
  // Not libiio's: whether this process may use a local device's files, so
  // that a refusal comes at the initialisation, with what to do about it.
  decltype(&::access) access = ::access;
};

// Destroy a context or a buffer through the table that made it. Either may
// say goodbye to iiod, which may be gone: SIGPIPE is kept off meanwhile.
struct IioContextDestroy {
  const IioLibrary* library = nullptr;
  void operator()(iio_context* ctx) const noexcept;
};
struct IioBufferDestroy {
  const IioLibrary* library = nullptr;
  void operator()(iio_buffer* buffer) const noexcept;
};
// The owners of a context and of a buffer, as the COM values have theirs:
// each destroys what it holds when it goes or takes another, and moves but
// never copies.
using unique_iio_context = std::unique_ptr<iio_context, IioContextDestroy>;
using unique_iio_buffer = std::unique_ptr<iio_buffer, IioBufferDestroy>;

// libiio as the process loaded it, or why it could not be loaded.
struct IioLoad {
  const IioLibrary* library = nullptr;
  std::string error;  // "libiio (libiio.so.0) cannot be loaded: ..."
};

// Loads libiio.so.0 at the first call, from any thread; every later call
// answers the same, a failure included.
const IioLoad& LoadIioLibrary();

}  // namespace quorvane::sr
