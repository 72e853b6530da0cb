#pragma once
// Inner parts of the log facade: the line format, the per-target filter, the
// outputs the log plugin installs, and a clock hook so tests get fixed times.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimbo/log.hpp"
#include "nimbo/plugins.hpp"
#include "nimbo/result.hpp"

namespace nimbo::log::detail {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;
using TargetLevels = std::vector<std::pair<std::string, Level>>;

// Replaces the clock records are stamped with; an empty function restores
// the system clock.
void set_clock(Clock clock);

// "[YYYY-MM-DD][hh:mm:ss][target][<SGR>LEVEL<reset>] message\n", UTC.
std::string format_line(Level level, std::string_view target, std::string_view message, TimePoint when);

// True when target is prefix itself or lies under it ("prefix::…").
bool under(std::string_view target, std::string_view prefix);
// Whether a record passes the per-target levels: the longest matching prefix
// decides; a target no prefix covers always passes.
bool passes(const TargetLevels& levels, Level level, std::string_view target);

// Opens (creating when missing) <dir>/<package_name>.log for appending; a file
// larger than max_size bytes is deleted first and begun anew. Returns the fd.
Result<int> open_log_file(const std::filesystem::path& dir, const std::string& package_name,
                          std::size_t max_size);

// The log plugin's set-up: the console output goes to console_fd (standard
// output in the product), the file into log_dir. A log folder that cannot be
// resolved or opened is logged and the console output goes on alone.
Result<void> setup(const plugins::LogConfig& config, const Result<std::filesystem::path>& log_dir,
                   const std::string& package_name, int console_fd);

// Back to the start-up state: every record to fallback_fd (standard error),
// no filter. Closes a log file the plugin opened.
void reset(int fallback_fd = 2);

}  // namespace nimbo::log::detail
