#pragma once
// Shared by the built-in plugins' dispatchers: the command of a plugin call.
#include <string>
#include <string_view>

#include "nimbo/command.hpp"

namespace nimbo::detail {

// A plugin's commands have one name each, the one the router delivers:
// "plugin:store|get" gives "get". Any other name gives "", which no plugin
// knows, so it is refused with command_not_found under the name as sent.
inline std::string plugin_command(const std::string& command, std::string_view plugin) {
  std::string prefix = "plugin:" + std::string(plugin) + "|";
  if (command.compare(0, prefix.size(), prefix) == 0) return command.substr(prefix.size());
  return {};
}

}  // namespace nimbo::detail
