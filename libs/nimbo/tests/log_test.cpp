/*
 * Checks the logger from a single formatted line up to the plugin that accepts records from the
 * page. Clock, outputs and filter belong to the process, not to a test, so a test that changes
 * them puts them back with reset and a null clock. A record passes the target filter, becomes one
 * line stamped by the clock, and goes to the console descriptor and the log file. With the clock
 * fixed and both outputs pointed at files in a temporary folder, the tests can compare whole lines
 * byte for byte.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <vector>

#include "fake_app.hpp"
#include "log_internal.hpp"
#include "nimbo/log.hpp"
#include "test_util.hpp"

namespace nimbo {
namespace {

using log::Level;
using test::read_file;
using test::TempDir;

// 2024-03-05 07:08:09.999 UTC: the fraction must not round up a second.
log::detail::TimePoint fixed_time() {
  using namespace std::chrono;
  return sys_days{year{2024} / March / 5} + hours{7} + minutes{8} + seconds{9} + milliseconds{999};
}

// Installs the outputs the way the plugin does, into files of the test.
class LogOutputs : public ::testing::Test {
 protected:
  // The console is an ordinary file that exists from here on, so an empty read means that nothing
  // was written. The log folder is left uncreated, because making it is part of what setup has to
  // do.
  void SetUp() override {
    log::detail::set_clock(fixed_time);
    console_fd_ = ::open(console_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  void TearDown() override {
    // Must come before the close below: otherwise the logger would still hold a descriptor number
    // that the next open may reuse.
    log::detail::reset(STDERR_FILENO);
    log::detail::set_clock(nullptr);
    ::close(console_fd_);
  }
  std::filesystem::path console_path() const { return dir_.path() / "console.out"; }
  std::filesystem::path log_dir() const { return dir_.path() / "logs"; }
  std::filesystem::path log_file() const { return log_dir() / "MARVEK.log"; }
  void install(plugins::LogConfig config = {}) {
    ASSERT_TRUE(log::detail::setup(config, log_dir(), "MARVEK", console_fd_));
  }

  TempDir dir_;
  int console_fd_ = -1;
};

struct LineCase {
  Level level;
  const char* expected;
};

TEST_F(LogOutputs, WritesTheSameLineBytesToConsoleAndFile) {
  install();
  const LineCase cases[] = {
      {Level::Error, "[2024-03-05][07:08:09][app::protocol][\x1b[31mERROR\x1b[0m] Deep link received\n"},
      {Level::Warn, "[2024-03-05][07:08:09][app::protocol][\x1b[33mWARN\x1b[0m] Deep link received\n"},
      {Level::Info, "[2024-03-05][07:08:09][app::protocol][\x1b[37mINFO\x1b[0m] Deep link received\n"},
      {Level::Debug, "[2024-03-05][07:08:09][app::protocol][\x1b[37mDEBUG\x1b[0m] Deep link received\n"},
      {Level::Trace, "[2024-03-05][07:08:09][app::protocol][\x1b[37mTRACE\x1b[0m] Deep link received\n"},
  };
  std::string expected;
  for (const auto& c : cases) {
    log::write(c.level, "app::protocol", "Deep link received");
    expected += c.expected;
  }
  // Both files must hold the five lines in the order of writing, color codes included: the file
  // gets the same escape sequences as the console.
  log::flush();
  EXPECT_EQ(read_file(console_path()), expected);
  EXPECT_EQ(read_file(log_file()), expected);
}

TEST_F(LogOutputs, FormatsArgumentsThroughTheLevelHelpers) {
  install();
  log::error("app", "Failed to delete recordings directory: {}", "Permission denied");
  // There is no flush before this read, so the line has to be in the file by the time the call
  // returns.
  EXPECT_EQ(read_file(log_file()),
            "[2024-03-05][07:08:09][app][\x1b[31mERROR\x1b[0m] Failed to delete recordings directory: "
            "Permission denied\n");
}

TEST(LogFormat, UsesUtcWithLeadingZeros) {
  using namespace std::chrono;
  // One second before a new year: a conversion to local time would show up at once, for example as
  // 2000-01-01 00:59:59 one hour east of UTC. The empty message still leaves the space after the
  // level.
  auto when = sys_days{year{1999} / December / 31} + hours{23} + minutes{59} + seconds{59};
  EXPECT_EQ(log::detail::format_line(Level::Info, "t", "", when), "[1999-12-31][23:59:59][t][\x1b[37mINFO\x1b[0m] \n");
}

struct FilterCase {
  const char* target;
  Level level;
  bool passes;
};

// A rule covers its own target and whatever follows it after "::". So "nimbo::http::client" falls
// under "nimbo::http", while "nimbox" and "nimbo:" merely begin with the same letters and match
// nothing. A target without a matching rule passes at every level, down to Trace.
TEST(LogFilter, KeepsTheFrameworkTreesFromInfoUp) {
  const log::detail::TargetLevels levels = {{"nimbo", Level::Info}, {"nimbo::http", Level::Info}};
  const FilterCase cases[] = {
      {"nimbo", Level::Info, true},
      {"nimbo", Level::Debug, false},
      {"nimbo", Level::Error, true},
      {"nimbo::http", Level::Warn, true},
      {"nimbo::http", Level::Debug, false},
      {"nimbo::http::client", Level::Trace, false},
      {"nimbo_plugin_auth", Level::Debug, true},  // a sibling name, not under "nimbo"
      {"nimbo_plugin_auth", Level::Trace, true},
      {"nimbox", Level::Trace, true},
      {"nimbo:", Level::Trace, true},
      {"app", Level::Trace, true},
      {"app::audio", Level::Debug, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log::detail::passes(levels, c.level, c.target), c.passes)
        << c.target << " at " << log::level_name(c.level);
  }
}

// "app::audio::mp3" matches both rules, and the longer one lets Debug through although "app" alone
// would stop it. The level named in a rule is itself let through, as Warn is for "app".
TEST(LogFilter, TheLongestMatchingPrefixDecides) {
  const log::detail::TargetLevels levels = {{"app::audio", Level::Trace}, {"app", Level::Warn}};
  EXPECT_TRUE(log::detail::passes(levels, Level::Debug, "app::audio"));
  EXPECT_TRUE(log::detail::passes(levels, Level::Debug, "app::audio::mp3"));
  EXPECT_FALSE(log::detail::passes(levels, Level::Info, "app::protocol"));
  EXPECT_FALSE(log::detail::passes(levels, Level::Info, "app"));
  EXPECT_TRUE(log::detail::passes(levels, Level::Warn, "app"));
}

TEST_F(LogOutputs, InstalledFilterDropsRecordsOnBothOutputs) {
  plugins::LogConfig config;
  config.target_levels = {{"nimbo", Level::Info}};
  install(config);
  log::debug("nimbo", "hidden");
  log::debug("nimbo_plugin_auth", "shown");
  log::info("nimbo", "shown too");
  // Both outputs are held to the same expectations, so a filter applied to only one of them would
  // fail here.
  for (const auto& text : {read_file(console_path()), read_file(log_file())}) {
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("[nimbo_plugin_auth][\x1b[37mDEBUG\x1b[0m] shown\n"), std::string::npos);
    EXPECT_NE(text.find("[nimbo][\x1b[37mINFO\x1b[0m] shown too\n"), std::string::npos);
  }
}

TEST_F(LogOutputs, DisabledOutputsStaySilent) {
  plugins::LogConfig config;
  config.stdout_sink = false;
  install(config);
  log::info("app", "file only");
  EXPECT_EQ(read_file(console_path()), "");
  EXPECT_NE(read_file(log_file()).find("file only"), std::string::npos);
}

struct SizeCase {
  std::size_t existing;
  bool kept;
};

// The limit is 40000 bytes and inclusive: a file of exactly that size is continued, one byte more
// and the log starts empty. The kept filler has no newline, so the new line follows directly after
// the last x.
TEST_F(LogOutputs, StartsANewFileOnlyWhenTheOldOneIsLargerThanTheLimit) {
  for (SizeCase c : {SizeCase{40001, false}, SizeCase{40000, true}, SizeCase{0, true}}) {
    std::filesystem::create_directories(log_dir());
    {
      // The inner block closes the stream, so the full size is on disk before install looks at the
      // folder. Truncating removes what the previous round left.
      std::ofstream out(log_file(), std::ios::binary | std::ios::trunc);
      out << std::string(c.existing, 'x');
    }
    install();
    log::info("app", "started");
    const std::string text = read_file(log_file());
    const std::string line = "[2024-03-05][07:08:09][app][\x1b[37mINFO\x1b[0m] started\n";
    EXPECT_EQ(text, (c.kept ? std::string(c.existing, 'x') : std::string()) + line) << c.existing << " bytes";
    // Releases this round's outputs before the next round rewrites the same file.
    log::detail::reset(STDERR_FILENO);
  }
}

TEST_F(LogOutputs, CreatesTheLogFolderAndAFileReadableOnlyByTheUser) {
  ASSERT_FALSE(std::filesystem::exists(log_dir()));
  install();
  log::info("app", "x");
  ASSERT_TRUE(std::filesystem::exists(log_file()));
  auto perms = std::filesystem::status(log_file()).permissions();
  // No bit may be set for group or others: 0600 & 0077 is 0, whereas 0644 & 0077 leaves 0044 and
  // fails.
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST_F(LogOutputs, AnUnresolvableLogFolderLeavesTheConsoleWorking) {
  plugins::LogConfig config;
  // The folder argument is a Result that carries an error. Setup still succeeds and reports the
  // reason as a record of its own on the console.
  ASSERT_TRUE(log::detail::setup(config, Result<std::filesystem::path>(fail("no HOME")), "MARVEK", console_fd_));
  log::info("app", "still here");
  const std::string text = read_file(console_path());
  EXPECT_NE(text.find("[nimbo][\x1b[31mERROR\x1b[0m] Log file unavailable: no HOME\n"), std::string::npos);
  EXPECT_NE(text.find("still here"), std::string::npos);
}

// Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. Reaching the
// last line shows that the signal did no harm, and the text found there shows that the failed
// console write did not keep the record from the file.
TEST_F(LogOutputs, AConsoleNobodyReadsAnyMoreDoesNotEndTheProcess) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);
  ASSERT_TRUE(log::detail::setup({}, log_dir(), "MARVEK", pipe_fds[1]));
  log::info("app", "after the reader left");
  log::detail::reset(STDERR_FILENO);
  ::close(pipe_fds[1]);
  EXPECT_NE(read_file(log_file()).find("after the reader left"), std::string::npos);
}

TEST(LogStartup, RecordsBeforeSetUpGoToTheFallbackUnfiltered) {
  TempDir dir;
  auto path = dir.path() / "stderr";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  log::detail::set_clock(fixed_time);
  // The descriptor given to reset receives the records until setup runs. No filter exists at that
  // point, so even a Trace record of "nimbo" gets through.
  log::detail::reset(fd);
  log::trace("nimbo", "early");
  log::detail::reset(STDERR_FILENO);
  log::detail::set_clock(nullptr);
  ::close(fd);
  EXPECT_EQ(read_file(path), "[2024-03-05][07:08:09][nimbo][\x1b[37mTRACE\x1b[0m] early\n");
}

TEST_F(LogOutputs, LinesFromManyThreadsNeverInterleave) {
  install();
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // The long tail of y makes a line torn by another thread easy to notice. Thread numbers must
      // stay below 10, since the pattern below accepts a single digit.
      for (int i = 0; i < kLines; ++i) log::info("app", "thread {} line {} {}", t, i, std::string(100, 'y'));
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(read_file(log_file()));
  const std::regex shape(R"(\[2024-03-05\]\[07:08:09\]\[app\]\[\x1b\[37mINFO\x1b\[0m\] thread \d line \d+ y{100})");
  int count = 0;
  // regex_match needs the whole line to fit, so two merged lines or a fragment fail; the count
  // then shows that none of the 8 * 200 = 1600 lines was lost.
  for (std::string line; std::getline(in, line); ++count) ASSERT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogPlugin, SetUpOpensThePackagesFileInTheLogFolderAndTakesPageRecords) {
  TempDir data;
  // Set before the application and the plugin exist, so that the data folder resolves into the
  // temporary one and not into the user's own.
  test::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  log::detail::set_clock(fixed_time);
  AppHandle app = test::headless_app();
  plugins::LogConfig config;
  config.stdout_sink = false;  // keep the test's own output clean
  config.target_levels = {{"nimbo", Level::Info}};
  const Plugin plugin = plugins::log(config);
  ASSERT_EQ(plugin.name, "log");
  ASSERT_TRUE(plugin.setup(app));
  log::debug("nimbo", "filtered");
  // The page sends levels as numbers from 1 to 5; 2 arrives as WARN. Page records get the target
  // "webview".
  auto ok = test::call(plugin, app, "log", {{"level", 2}, {"message", "from the page"}});
  auto bad_level = test::call(plugin, app, "log", {{"level", 9}, {"message", "x"}});
  auto no_message = test::call(plugin, app, "log", {{"level", 1}});
  auto unknown = test::call(plugin, app, "trace");
  log::detail::reset(STDERR_FILENO);
  log::detail::set_clock(nullptr);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(bad_level.payload, "invalid log level 9, expected 1 to 5");
  EXPECT_EQ(no_message.payload, "invalid args `message` for command `log`: command log missing required key message");
  EXPECT_EQ(unknown.payload, "command plugin:log|trace not found");
  // The comparison is exact: neither the filtered record nor the three rejected calls may leave a
  // line behind.
  EXPECT_EQ(read_file(data.path() / "ai.marvek.brelo" / "logs" / "MARVEK.log"),
            "[2024-03-05][07:08:09][webview][\x1b[33mWARN\x1b[0m] from the page\n");
}

}  // namespace
}  // namespace nimbo
