// SPDX-License-Identifier: MIT
#pragma once
// The root of the layer's classes, and the event type that hands a handler
// the object that raised it.

#include <functional>
#include <string>

class TObject {
 public:
  virtual ~TObject() = default;
  // The dynamic class's name without namespaces, as layouts and error
  // messages spell it ("TfrmTessmir").
  std::string ClassName() const;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
