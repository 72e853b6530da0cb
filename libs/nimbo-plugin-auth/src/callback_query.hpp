#pragma once
// The query of the sign-in callback, decoded as
// application/x-www-form-urlencoded.
#include <optional>
#include <string>
#include <string_view>

#include "nimbo/result.hpp"

namespace nimbo_plugin_auth {

struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  std::optional<std::string> state;
};

// Percent escapes and "+" decoded; bytes that are not UTF-8 afterwards become
// U+FFFD, so every value is valid text for an event payload. A malformed
// escape stays as it is.
std::string form_decode(std::string_view text);

// Keys are matched exactly; unknown keys are ignored. One of the four keys
// given twice is an error: "duplicate field `<key>`".
nimbo::Result<CallbackQuery> decode_callback_query(std::string_view query);

// The query part of a request target ("/auth/login?a=b" gives "a=b").
std::string_view query_of(std::string_view target);

}  // namespace nimbo_plugin_auth
