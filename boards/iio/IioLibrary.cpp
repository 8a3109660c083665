// SPDX-License-Identifier: MIT
#include "boards/iio/IioLibrary.h"

#include "boards/interface/NoSigpipe.h"
#include "boards/support/SharedLibrary.h"

namespace quorvane::sr {
namespace {

// libiio, loaded and bound once for the process.
class LoadedLibrary {
 public:
  // Exactly one side of load_ is filled: the table's address when every function was found,
  // otherwise the reason, with library left null.
  LoadedLibrary() : library_("libiio", "libiio.so.0") {
    if (Bind())
      load_.library = &table_;
    else {
      // The message is copied into load_ while library_ still holds the failed attempt; only then
      // is the library let go.
      load_.error = library_.Error();
      library_.Drop();
    }
  }

  const IioLoad& load() const noexcept { return load_; }

 private:
  // The chain stops at the first name that cannot be bound, so a failure may leave table_ half
  // filled, which is why load_ hands it out only on success. Its access entry is not bound here
  // and keeps the C library's function.
  bool Bind() {
    IioLibrary& t = table_;
    SharedLibrary& l = library_;
    return l.Bind(t.create_local_context, "iio_create_local_context") &&
           l.Bind(t.create_context_from_uri, "iio_create_context_from_uri") &&
           l.Bind(t.context_destroy, "iio_context_destroy") &&
           l.Bind(t.context_set_timeout, "iio_context_set_timeout") &&
           l.Bind(t.context_get_attr_value, "iio_context_get_attr_value") &&
           l.Bind(t.context_get_devices_count, "iio_context_get_devices_count") &&
           l.Bind(t.context_get_device, "iio_context_get_device") && l.Bind(t.device_get_id, "iio_device_get_id") &&
           l.Bind(t.device_get_name, "iio_device_get_name") && l.Bind(t.device_get_label, "iio_device_get_label") &&
           l.Bind(t.device_is_trigger, "iio_device_is_trigger") &&
           l.Bind(t.device_get_channels_count, "iio_device_get_channels_count") &&
           l.Bind(t.device_get_channel, "iio_device_get_channel") &&
           l.Bind(t.device_get_trigger, "iio_device_get_trigger") &&
           l.Bind(t.device_find_attr, "iio_device_find_attr") && l.Bind(t.device_attr_read, "iio_device_attr_read") &&
           l.Bind(t.device_attr_write, "iio_device_attr_write") &&
           l.Bind(t.device_buffer_attr_read, "iio_device_buffer_attr_read") &&
           l.Bind(t.device_create_buffer, "iio_device_create_buffer") &&
           l.Bind(t.channel_get_id, "iio_channel_get_id") && l.Bind(t.channel_get_type, "iio_channel_get_type") &&
           l.Bind(t.channel_is_output, "iio_channel_is_output") &&
           l.Bind(t.channel_is_scan_element, "iio_channel_is_scan_element") &&
           l.Bind(t.channel_find_attr, "iio_channel_find_attr") &&
           l.Bind(t.channel_attr_read, "iio_channel_attr_read") &&
           l.Bind(t.channel_attr_write, "iio_channel_attr_write") && l.Bind(t.channel_enable, "iio_channel_enable") &&
           l.Bind(t.channel_disable, "iio_channel_disable") &&
           l.Bind(t.channel_get_data_format, "iio_channel_get_data_format") &&
           l.Bind(t.channel_convert, "iio_channel_convert") && l.Bind(t.buffer_refill, "iio_buffer_refill") &&
           l.Bind(t.buffer_cancel, "iio_buffer_cancel") && l.Bind(t.buffer_destroy, "iio_buffer_destroy") &&
           l.Bind(t.buffer_first, "iio_buffer_first") && l.Bind(t.buffer_step, "iio_buffer_step") &&
           l.Bind(t.buffer_end, "iio_buffer_end") && l.Bind(t.strerror, "iio_strerror");
  }

  // The pointers in table_ lead into what library_ loaded, and load_ points at table_ in this same
  // object, so the three must live together and stay in place.
  SharedLibrary library_;
  IioLibrary table_;
  IioLoad load_;
};

}  // namespace

// The static is constructed once even when threads race to the first call: the others wait for it.
// A failed load is kept like a good one, so nothing is retried.
const IioLoad& LoadIioLibrary() {
  static const LoadedLibrary library;
  return library.load();
}

// unique_ptr calls this for a non-null context only, but library must be set by then: an owner has
// to be given the deleter together with its pointer.
void IioContextDestroy::operator()(iio_context* ctx) const noexcept {
  const NoSigpipe quiet;
  library->context_destroy(ctx);
}

// A buffer has to go before the context its device belongs to, since destroying the context frees
// the device.
void IioBufferDestroy::operator()(iio_buffer* buffer) const noexcept {
  const NoSigpipe quiet;
  library->buffer_destroy(buffer);
}

}  // namespace quorvane::sr
