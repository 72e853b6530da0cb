/*
 * Exercises the key-value store on real files, then the plugin that answers a page's commands from
 * it. The fixture tests get a fresh temporary folder per test and judge the store by what get
 * returns, by the errors it reports and by the JSON file it leaves on disk. The plugin test steers
 * the data folder through XDG_DATA_HOME instead and sends a run of commands whose order matters,
 * since later answers depend on what earlier ones stored.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <vector>

#include "fake_app.hpp"
#include "nimbo/plugins.hpp"
#include "store_internal.hpp"
#include "test_util.hpp"

namespace nimbo {
namespace {

using detail::KeyValueStore;
using json = nlohmann::json;

class Store : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir_.path() / "ai.marvek.brelo"; }
  std::filesystem::path file() const { return folder() / "store.json"; }
  // Each call builds a new store on the same path, so a second open() stands for a restart. The
  // folder above the file does not exist at first; the store has to create it.
  KeyValueStore open() { return KeyValueStore(file()); }

  test::TempDir dir_;
};

TEST_F(Store, SetGetDeleteSurviveARestart) {
  {
    KeyValueStore kv = open();
    // A key that was never set reads as a successful null, not as an error.
    EXPECT_EQ(kv.get("theme").value(), json(nullptr));
    ASSERT_TRUE(kv.set("theme", "dark"));
    ASSERT_TRUE(kv.set("window", json{{"width", 390}, {"pinned", true}}));
    ASSERT_TRUE(kv.set("gone", 1));
    ASSERT_TRUE(kv.remove("gone"));
    ASSERT_TRUE(kv.remove("never there"));
    EXPECT_EQ(kv.get("theme").value(), json("dark"));
  }
  KeyValueStore again = open();
  EXPECT_EQ(again.get("theme").value(), json("dark"));
  EXPECT_EQ(again.get("window").value(), (json{{"width", 390}, {"pinned", true}}));
  EXPECT_EQ(again.get("gone").value(), json(nullptr));
  EXPECT_EQ(json::parse(test::read_file(file())), (json{{"theme", "dark"}, {"window", {{"width", 390}, {"pinned", true}}}}));
}

TEST_F(Store, TheFileIsPrivateAndNoTemporaryFileRemains) {
  KeyValueStore kv = open();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(kv.set("k" + std::to_string(i), i));
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file-type bits; what is left must be exactly read and write for the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"store.json"});
}

TEST_F(Store, AnUnreadableFileIsMovedAsideAndTheStoreStartsEmpty) {
  std::filesystem::create_directories(folder());
  { std::ofstream(file()) << "{not json"; }
  // Capturing starts before the store is built, so the record is caught whether the file is read
  // in the constructor or at the first get.
  test::LogCapture records;
  KeyValueStore kv = open();
  EXPECT_EQ(kv.get("a").value(), json(nullptr));
  ASSERT_TRUE(kv.set("a", 1));
  EXPECT_EQ(test::read_file(folder() / "store.json.corrupt"), "{not json");
  EXPECT_EQ(json::parse(test::read_file(file())), (json{{"a", 1}}));
  EXPECT_NE(records.text().find("is not a JSON object"), std::string::npos);
}

TEST_F(Store, AFailedWriteChangesNothing) {
  KeyValueStore kv = open();
  ASSERT_TRUE(kv.set("a", 1));
  // Replace the folder by a file: the next write cannot create its temporary file.
  std::filesystem::remove_all(folder());
  { std::ofstream(folder()) << "x"; }
  auto done = kv.set("a", 2);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("store.json"), std::string::npos) << done.error();
  // The old value still reads back: a set that cannot reach the disk must not show in memory
  // either.
  EXPECT_EQ(kv.get("a").value(), json(1));
}

TEST_F(Store, WithoutAFolderEveryCallFailsWithTheReason) {
  // The constructor accepts a failed Result; get then reports its text, and set and remove fail
  // too.
  KeyValueStore kv(Result<std::filesystem::path>(fail("cannot resolve the local data folder")));
  auto got = kv.get("a");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "cannot resolve the local data folder");
  EXPECT_FALSE(kv.set("a", 1));
  EXPECT_FALSE(kv.remove("a"));
}

TEST_F(Store, ConcurrentSetsAllLand) {
  KeyValueStore kv = open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&kv, t] {
      // The keys run from t0-0 to t7-9, all distinct, so 8 threads times 10 sets must leave 80
      // entries; a write based on a stale copy would lose some.
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(kv.set(fmt::format("t{}-{}", t, i), i));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(json::parse(test::read_file(file())).size(), 80u);
}

TEST(StorePlugin, AnswersThePagesCommandsFromTheLocalDataFolder) {
  test::TempDir data;
  // Set before the first command runs, so the folder resolves inside the temporary one and not in
  // the user's real data.
  test::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  AppHandle app = test::headless_app();
  const Plugin plugin = plugins::store();
  ASSERT_EQ(plugin.name, "store");
  struct Step {
    const char* cmd;
    json args;
    bool ok;
    json payload;
  };
  const Step steps[] = {
      {"get", {{"key", "theme"}}, true, nullptr},
      {"set", {{"key", "theme"}, {"value", {{"mode", "dark"}}}}, true, nullptr},
      {"get", {{"key", "theme"}}, true, {{"mode", "dark"}}},
      {"set", {{"key", "n"}, {"value", nullptr}}, true, nullptr},
      {"delete", {{"key", "theme"}}, true, nullptr},
      {"get", {{"key", "theme"}}, true, nullptr},
      {"set", {{"key", "theme"}}, false, "invalid args `value` for command `set`: command set missing required key value"},
      {"get", json::object(), false, "invalid args `key` for command `get`: command get missing required key key"},
      {"delete", {{"key", 3}}, false, "invalid args `key` for command `delete`: invalid type: integer `3`, expected a string"},
      {"clear", json::object(), false, "command plugin:store|clear not found"},
  };
  for (const auto& step : steps) {
    auto got = test::call(plugin, app, step.cmd, step.args);
    EXPECT_EQ(got.ok, step.ok) << step.cmd << " " << step.args.dump();
    EXPECT_EQ(got.payload, step.payload) << step.cmd << " " << step.args.dump();
  }
  // Only n is left: its null was stored as a value, theme was deleted, and the refused set wrote
  // nothing.
  EXPECT_EQ(json::parse(test::read_file(data.path() / "ai.marvek.brelo" / "store.json")), (json{{"n", nullptr}}));

  // One name per command, the one the router delivers: the bare name is no
  // second way in.
  std::promise<test::Settled> bare;
  // The Invoke is built by hand because the name must arrive without the plugin:store| prefix seen
  // in the refusal of clear above.
  plugin.dispatch(app, Invoke("get", {{"key", "n"}}, "main",
                              [&bare](bool ok, nimbo::json payload) { bare.set_value({ok, std::move(payload)}); }));
  auto refused = bare.get_future().get();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload, "command get not found");
}

}  // namespace
}  // namespace nimbo
