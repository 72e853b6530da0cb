#include "call_message.hpp"

#include "nimbo/json_reader.hpp"

namespace nimbo::detail {
namespace {

// A call's arguments are a few flat records; the largest is a request body
// that the page sends through the HTTP service as base64 (a recording's
// bytes travel beside the arguments instead, see gtk/body_call.hpp).
const JsonLimits kCallLimits{.max_depth = 64, .max_bytes = 256 * 1024 * 1024};

CallRead refused(std::string why, bool foreign = false) { return CallRead{std::nullopt, std::move(why), foreign}; }

}  // namespace

CallRead read_call_message(std::string_view text, std::string_view transport_token) {
  auto read = read_json(text, kCallLimits);
  if (!read) return refused("invalid call: " + read.error().summary);
  const json& message = read.value();
  if (!message.is_object()) return refused("calls are accepted only from the application's page", true);
  auto token = message.find("token");
  if (token == message.end() || !token->is_string() || token->get_ref<const std::string&>() != transport_token)
    return refused("calls are accepted only from the application's page", true);
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return refused("invalid call: no command name");
  CallMessage call{cmd->get<std::string>(), json::object()};
  if (auto args = message.find("args"); args != message.end() && args->is_string()) {
    auto parsed = read_json(args->get_ref<const std::string&>(), kCallLimits);
    if (!parsed)
      return refused("invalid call: the arguments of " + call.cmd + " are not JSON: " + parsed.error().summary);
    call.args = std::move(parsed.value());
  }
  return CallRead{std::move(call), {}, false};
}

}  // namespace nimbo::detail
