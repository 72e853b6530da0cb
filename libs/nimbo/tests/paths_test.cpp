/*
 * Checks how the local data and log folders follow from XDG_DATA_HOME and HOME, and which
 * identifiers are turned down. Each table row sets or clears both variables before resolving, so
 * the outcome does not depend on what the test run inherited.
 */
#include <gtest/gtest.h>

#include <optional>

#include "nimbo/app.hpp"
#include "test_util.hpp"

namespace nimbo {
namespace {

struct PathCase {
  const char* name;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  const char* expected;  // null: an error
};

TEST(Paths, LocalDataAndLogFoldersFollowTheBaseDirectoryRules) {
  const PathCase cases[] = {
      {"data home wins", "/data", "/home/u", "/data/ai.marvek.brelo"},
      {"home when no data home", std::nullopt, "/home/u", "/home/u/.local/share/ai.marvek.brelo"},
      {"empty data home ignored", "", "/home/u", "/home/u/.local/share/ai.marvek.brelo"},
      {"relative data home ignored", "rel/data", "/home/u", "/home/u/.local/share/ai.marvek.brelo"},
      {"neither", std::nullopt, std::nullopt, nullptr},
      {"relative home", std::nullopt, "home", nullptr},
  };
  for (const auto& c : cases) {
    test::ScopedEnv data("XDG_DATA_HOME", c.xdg_data_home);
    test::ScopedEnv home("HOME", c.home);
    auto dir = resolve_local_data_dir("ai.marvek.brelo");
    auto logs = resolve_log_dir("ai.marvek.brelo");
    if (c.expected) {
      ASSERT_TRUE(dir) << c.name << ": " << dir.error();
      EXPECT_EQ(dir.value(), std::filesystem::path(c.expected)) << c.name;
      ASSERT_TRUE(logs) << c.name;
      EXPECT_EQ(logs.value(), std::filesystem::path(c.expected) / "logs") << c.name;
    } else {
      // Both resolvers must fail together: a relative HOME such as "home" counts as no home, since
      // a path built on it would shift with the working directory.
      EXPECT_FALSE(dir) << c.name;
      EXPECT_FALSE(logs) << c.name;
    }
  }
}

TEST(Paths, AnIdentifierNeverLeadsOutOfTheDataFolder) {
  test::ScopedEnv data("XDG_DATA_HOME", "/data");
  // The data home is valid here, so a failure can only come from the identifier: "../etc" joined
  // to /data would name /etc.
  for (const char* id : {"", ".", "..", "../etc", "a/b"}) EXPECT_FALSE(resolve_local_data_dir(id)) << id;
}

}  // namespace
}  // namespace nimbo
