// The result of an operation that can fail: its value, or its error as one text.
#pragma once

#include <expected>
#include <string>

namespace qv {

template <class T = void>
using Result = std::expected<T, std::string>;

}  // namespace qv
