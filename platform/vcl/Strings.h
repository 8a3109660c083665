// SPDX-License-Identifier: MIT
#pragma once
// An ordered list of texts.

#include <string>

// An ordered list of texts, as list boxes and combo boxes hold their items.
class TStrings {
 public:
  virtual ~TStrings() = default;
  virtual int Add(const std::string& text) = 0;  // appends; returns its index
  virtual void Clear() = 0;
  virtual int Count() const = 0;
  virtual std::string Strings(int index) const = 0;
};
