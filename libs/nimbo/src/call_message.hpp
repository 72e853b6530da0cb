#pragma once
// The message a page posts for a call: {token, cmd, args}, where args is the
// call's arguments as JSON text (see the transport script). Toolkit-free, so
// that what the page controls can be tested and fuzzed without a view.
#include <optional>
#include <string>
#include <string_view>

#include "nimbo/command.hpp"

namespace nimbo::detail {

struct CallMessage {
  std::string cmd;
  json args;
};

struct CallRead {
  std::optional<CallMessage> call;
  std::string refusal;   // the reply's text when there is no call
  bool foreign = false;  // refused for a missing or wrong token
};

CallRead read_call_message(std::string_view text, std::string_view transport_token);

}  // namespace nimbo::detail
