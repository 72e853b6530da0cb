// The log facade: one line per record, the same bytes on the console and in
// the log file. Lines are written with write(2) straight to the descriptors,
// so nothing sits in a user-space buffer when the process ends abruptly.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

#include "log_internal.hpp"
#include "nimbo/unique_fd.hpp"

namespace nimbo::log {
namespace {

using nimbo::UniqueFd;
using nimbo::write_all;

struct State {
  std::mutex mu;
  detail::Clock clock;
  // Before the log plugin's set-up: everything to standard error, unfiltered.
  bool installed = false;
  int fallback_fd = STDERR_FILENO;
  int console_fd = -1;  // not owned
  UniqueFd file_fd;
  detail::TargetLevels levels;
};

// Never destroyed: records may still be written while static objects of
// other files are torn down, or by workers that outlive main.
State& state() {
  static State* s = new State;
  return *s;
}

// A console whose reader went away (a closed pipe) would raise SIGPIPE and
// end the process; the signal is held back for this write and discarded.
void write_console(int fd, std::string_view bytes) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  // Only a reader gone (EPIPE) raised it; a full disk must not take the
  // process down either.
  if (write_all(fd, bytes) == EPIPE && !sigismember(&old, SIGPIPE)) {
    timespec none{};
    while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

const char* level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    default: return "\x1b[37m";
  }
}

}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

void write(Level level, std::string_view target, std::string_view message) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!s.installed) {
    write_console(s.fallback_fd, detail::format_line(level, target, message,
                                                 s.clock ? s.clock() : std::chrono::system_clock::now()));
    return;
  }
  if (!detail::passes(s.levels, level, target)) return;
  std::string line =
      detail::format_line(level, target, message, s.clock ? s.clock() : std::chrono::system_clock::now());
  if (s.console_fd >= 0) write_console(s.console_fd, line);
  if (s.file_fd) write_all(s.file_fd.get(), line);
}

void flush() {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Lines go out unbuffered; this settles what other code left in stdio.
  std::fflush(stdout);
  std::fflush(stderr);
  if (s.file_fd) ::fdatasync(s.file_fd.get());
}

namespace detail {

void set_clock(Clock clock) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.clock = std::move(clock);
}

std::string format_line(Level level, std::string_view target, std::string_view message, TimePoint when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  // to_time_t may round; the floor keeps a record in the second it happened.
  if (std::chrono::system_clock::from_time_t(t) > when) --t;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}{}\x1b[0m] {}\n", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_colour(level),
                     level_name(level), message);
}

bool under(std::string_view target, std::string_view prefix) {
  if (target.size() < prefix.size() || target.compare(0, prefix.size(), prefix) != 0) return false;
  std::string_view rest = target.substr(prefix.size());
  return rest.empty() || rest.substr(0, 2) == "::";
}

bool passes(const TargetLevels& levels, Level level, std::string_view target) {
  const std::pair<std::string, Level>* best = nullptr;
  for (const auto& entry : levels) {
    if (under(target, entry.first) && (!best || entry.first.size() > best->first.size())) best = &entry;
  }
  return !best || static_cast<int>(level) <= static_cast<int>(best->second);
}

Result<int> open_log_file(const std::filesystem::path& dir, const std::string& package_name,
                          std::size_t max_size) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(fmt::format("cannot create log folder {}: {}", dir.string(), ec.message()));
  std::filesystem::path file = dir / (package_name + ".log");
  struct stat st{};
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max_size) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      return fail(fmt::format("cannot delete log file {}: {}", file.string(), std::strerror(errno)));
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("cannot open log file {}: {}", file.string(), std::strerror(errno)));
  return fd;
}

Result<void> setup(const plugins::LogConfig& config, const Result<std::filesystem::path>& log_dir,
                   const std::string& package_name, int console_fd) {
  std::string file_error;
  int file_fd = -1;
  if (config.file_sink) {
    if (!log_dir) {
      file_error = log_dir.error();
    } else {
      auto opened = open_log_file(log_dir.value(), package_name, config.max_file_size);
      if (opened)
        file_fd = opened.value();
      else
        file_error = opened.error();
    }
  }
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.installed = true;
    s.console_fd = config.stdout_sink ? console_fd : -1;
    s.file_fd.reset(file_fd);
    s.levels = config.target_levels;
  }
  // The console alone is still worth having; the failure is told there.
  if (!file_error.empty()) error("nimbo", "Log file unavailable: {}", file_error);
  return {};
}

void reset(int fallback_fd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.file_fd.reset();
  s.console_fd = -1;
  s.installed = false;
  s.fallback_fd = fallback_fd;
  s.levels.clear();
}

}  // namespace detail
}  // namespace nimbo::log
