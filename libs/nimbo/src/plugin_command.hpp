#pragma once
// Shared by the built-in plugins' dispatchers: the command of a plugin call
// without the "plugin:<name>|" prefix, and the not-found text under the full
// name the page used.
#include <string>
#include <string_view>

#include "nimbo/command.hpp"

namespace nimbo::detail {

// "plugin:store|get" and "get" both give "get".
inline std::string plugin_command(const std::string& command, std::string_view plugin) {
  std::string prefix = "plugin:" + std::string(plugin) + "|";
  if (command.compare(0, prefix.size(), prefix) == 0) return command.substr(prefix.size());
  return command;
}

inline std::string plugin_command_not_found(const std::string& command, std::string_view plugin) {
  std::string prefix = "plugin:" + std::string(plugin) + "|";
  if (command.compare(0, prefix.size(), prefix) == 0) return command_not_found(command);
  return command_not_found(prefix + command);
}

}  // namespace nimbo::detail
