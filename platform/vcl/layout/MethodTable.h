// SPDX-License-Identifier: MIT
#pragma once
// The methods a form publishes for its layout's events, and the binding of
// an event's stored value to one of them.

#include <any>
#include <map>
#include <string>
#include <utility>

#include "platform/vcl/layout/LayoutValue.h"
#include "platform/vcl/layout/ReadError.h"

// A form's published methods by name, each held as its event's own
// std::function type (TNotifyEvent, TQuorvaneSRBufferFilled, ...).
class TMethodTable {
 public:
  template <class Handler>
  void Publish(const std::string& name, Handler handler) {
    methods_[name] = std::any(std::move(handler));
  }

  // The handler for an event whose stored value is value: the identifier
  // names a published method, which must be of the event's type Handler.
  // Throws EReadError when the value is no identifier, names no method or
  // names one of another type.
  template <class Handler>
  Handler Bind(const TLayoutValue& value) const {
    const std::string& name = value.AsIdentifier();
    if (const Handler* handler = std::any_cast<Handler>(&Find(name))) return *handler;
    throw EReadError("Method '" + name + "' does not fit the event");
  }

 private:
  const std::any& Find(const std::string& name) const;

  std::map<std::string, std::any> methods_;
};
