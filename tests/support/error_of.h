// The error of a result for assertions: nothing when it succeeded, so that
// EXPECT_EQ(error_of(f()), std::nullopt) and EXPECT_EQ(error_of(f()), "text")
// print what went wrong.
#pragma once

#include <optional>

#include "core/result.h"

namespace parlevo::test_support {

template <typename T, typename E>
std::optional<E> error_of(const core::Result<T, E>& result) {
  if (result) return std::nullopt;
  return result.error();
}

}  // namespace parlevo::test_support
