// SPDX-License-Identifier: MIT
#pragma once
// What the parameterised cases of the handler tests share: each row names
// its case and is printed by its name field.
//
// In the unnamed namespace of the test file that includes it, beside that
// file's own rows: gtest looks PrintTo up in the namespace of the row's type.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// A row as gtest reports a failing case's parameter: by its name.
template <class Row>
requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// A case's name, for INSTANTIATE_TEST_SUITE_P: its row's.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};

// A control's refusal: the message it gives, and what the status shows of it.
struct ShownMessage {
  const char* name;
  std::u16string message;
  std::string shown;
};

}  // namespace
