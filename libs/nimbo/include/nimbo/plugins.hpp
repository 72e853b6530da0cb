#pragma once
// Plugins the application registers itself.
#include <string>
#include <utility>
#include <vector>

#include "nimbo/app.hpp"
#include "nimbo/log.hpp"

namespace nimbo::plugins {

struct LogConfig {
  bool stdout_sink = true;
  bool file_sink = true;          // <log dir>/<package name>.log
  std::size_t max_file_size = 40000;  // larger at start: deleted and begun anew
  // Per-target minimum levels: a record whose target is the prefix or lies
  // under it ("prefix::…") passes only from that level up.
  std::vector<std::pair<std::string, log::Level>> target_levels;
};

Plugin log(LogConfig config);
// "nosleep": block {noSleepType}, unblock; D-Bus inhibitors.
Plugin nosleep();
// "store": a small key-value store in the local-data folder.
Plugin store();
// "secrets": get {key}, set {key, value}, delete {key} of allow-listed keys
// ("auth:token") in the Secret Service, or else in a file of the local-data
// folder that only the user can read.
Plugin secrets();

}  // namespace nimbo::plugins
