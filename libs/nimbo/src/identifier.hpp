#pragma once
// An application identifier names one file or folder: no separators, no "."
// or "..", so it can never lead a path elsewhere.
#include <string>

namespace nimbo::detail {

inline bool valid_identifier(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

}  // namespace nimbo::detail
