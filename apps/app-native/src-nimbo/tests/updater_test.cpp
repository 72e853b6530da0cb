// The update commands against the real stand-in: the endpoint, the bearer
// header, the results and error texts, the install lock, and a signed
// release downloaded, verified and its installer run (or refused).
#include "updater.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "app.hpp"
#include "fake_app.hpp"
#include "http_test_server.hpp"
#include "standin_process.hpp"

namespace updater = app::updater;
using nimbo::json;
using standin::test::StandinProcess;
namespace fs = std::filesystem;

namespace {

// Polls until cond holds; false only if it never does (the limit only keeps
// a hang finite).
template <class F>
bool eventually(F cond) {
  // The steady clock is not moved by changes to the system time. The condition is tested again
  // after each sleep before the deadline is looked at, so a condition that came true during the
  // last sleep still counts.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(UpdaterEndpoint, TrailingSlashesAreRemovedBeforeThePath) {
  // The placeholders stay literal in the endpoint and are filled in for each request. With linux,
  // x86_64 and 1.3.1 the path becomes the one that manifest_path() spells out further down.
  const std::string expected = "https://eu.api.marvek.example/v1/releases/updater/{{target}}/{{arch}}/{{current_version}}";
  for (const char* base : {"https://eu.api.marvek.example", "https://eu.api.marvek.example/",
                           "https://eu.api.marvek.example///"}) {
    auto endpoint = updater::updater_endpoint(base);
    ASSERT_TRUE(endpoint) << base << ": " << endpoint.error();
    EXPECT_EQ(*endpoint, expected) << base;
  }
  // Each text is unusable in its own way: nothing at all, plain words, a space in the host, and a
  // host without a scheme.
  for (const char* bad : {"", "not a url", "http://exa mple.com", "eu.api.marvek.example"}) {
    auto endpoint = updater::updater_endpoint(bad);
    ASSERT_FALSE(endpoint) << bad;
    EXPECT_EQ(endpoint.error().rfind("Failed to parse updater endpoint URL: ", 0), 0u) << endpoint.error();
    // The prefix alone would not help a reader, so some reason has to follow it.
    EXPECT_GT(endpoint.error().size(), std::string("Failed to parse updater endpoint URL: ").size());
  }
}

TEST(UpdaterSettings, KeyFromTheSettingOrTheProfilesKeyFile) {
  nimbo::test::TempDir dir;
  std::ofstream(dir.path() / "minisign.pub") << "untrusted comment: k\nRWQ\n";
  // The setting wins even though the file exists, and it comes back unchanged. The file's text is
  // also returned whole, with its comment line and final newline. A missing file and an empty path
  // both give an empty key instead of an error; the refusal comes later, when an installation
  // needs the key.
  EXPECT_EQ(updater::configured_pubkey("d3JhcHBlZA==", (dir.path() / "minisign.pub").string()), "d3JhcHBlZA==");
  EXPECT_EQ(updater::configured_pubkey("", (dir.path() / "minisign.pub").string()), "untrusted comment: k\nRWQ\n");
  EXPECT_EQ(updater::configured_pubkey("", (dir.path() / "missing.pub").string()), "");
  EXPECT_EQ(updater::configured_pubkey("", ""), "");

  nimbo::Context context;
  context.package.version = "1.3.1";
  context.updater = {{"http://localhost:1/x"}, "key", "passive"};
  context.http_allow = {"http://localhost:1/**"};
  auto s = updater::updater_settings(context);
  EXPECT_EQ(s.current_version, "1.3.1");
  EXPECT_EQ(s.endpoints, context.updater.endpoints);
  EXPECT_EQ(s.pubkey, "key");
  EXPECT_EQ(s.http_allow, context.http_allow);
}

TEST(UpdaterResult, UpdateHasVersionThenBody) {
  nimbo::updater::Release r;
  r.version = "1.4.0";
  // Comparing the dumped text fixes the order of the keys as well. Missing notes give a null body,
  // so the page finds the key in both cases.
  EXPECT_EQ(updater::update_json(r).dump(), R"({"version":"1.4.0","body":null})");
  r.notes = "Notes";
  EXPECT_EQ(updater::update_json(r).dump(), R"({"version":"1.4.0","body":"Notes"})");
}

// Events the updater sent to the page.
struct Events {
  // Guards seen, because an installation may run in another thread than the test, as in
  // TwoInstallsAtOnceOneIsRefused.
  std::mutex mu;
  std::vector<std::pair<std::string, json>> seen;
  // The returned function holds a pointer to this object, so the object has to outlive every use
  // of the sink.
  nimbo::updater::EventSink sink() {
    return [this](const std::string& event, const json& payload) {
      std::lock_guard lock(mu);
      seen.emplace_back(event, payload);
    };
  }
  // Gives copies in order of arrival, made under the lock, so a caller can walk through them while
  // further events come in.
  std::vector<json> of(const std::string& event) {
    std::lock_guard lock(mu);
    std::vector<json> out;
    for (const auto& [e, p] : seen)
      if (e == event) out.push_back(p);
    return out;
  }
};

// One StandinProcess serves the whole suite, while directories, lock state and events are members
// and therefore new for each test. Whatever the service remembers from the previous test has to be
// cleared by the reset in SetUp.
class UpdaterCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin_ = new StandinProcess(); }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  void SetUp() override {
    // The reset comes first so that the release and the token below belong to the clean state.
    // Tests count logged requests exactly, so requests from an earlier test must not remain in the
    // log.
    s().control_post("reset", nlohmann::json::object());
    // The marker is the file that this release's installer writes when it runs. Its presence is
    // how the tests tell that the installer was really started.
    s().control_post("release", {{"version", "1.4.0"}, {"notes", "Faster uploads."}, {"tamper", false},
                                 {"signer", "setup"}, {"marker", (temp_.path() / "installed").string()}});
    token_ = s().tokens()["access_token"].get<std::string>();
    origin_ = "http://localhost:" + std::to_string(s().cloud_port());
    settings_.endpoints = {updater::updater_endpoint(origin_ + "/").value()};
    // This key belongs to the signer called setup, which the release above uses; a release by
    // another signer must fail against it.
    settings_.pubkey = standin::test::read_file(s().state_dir() / "minisign.pub");
    settings_.install_mode = "passive";
    settings_.current_version = "1.3.1";
    settings_.http_allow = {origin_ + "/**"};
    // Unpacking gets a directory apart from the one with the marker, so unpack_dir_empty() can
    // tell whether an archive was opened at all.
    settings_.temp_dir = unpack_.path();
  }

  static StandinProcess& s() { return *standin_; }
  // Returns the requests the service recorded for a path. A path ending in * covers everything
  // below it, which the tests use for downloads.
  nimbo::json log(const std::string& path) {
    return s().control_get("log?service=cloud&path=" + path)["requests"];
  }
  fs::path marker() const { return temp_.path() / "installed"; }
  bool unpack_dir_empty() const { return fs::is_empty(unpack_.path()); }

  nimbo::Result<json> check(const std::string& token) {
    return updater::run_check_for_update(settings_, events_.sink(), token);
  }
  // The callback passed last is called where the application would exit. Here it only counts, so
  // the test process lives on and can check that an exit was asked for once or not at all. The
  // default for confirmed is the version that SetUp offers.
  nimbo::Result<json> install(const std::string& token, int* exits = nullptr,
                                      const std::string& confirmed = "1.4.0") {
    return updater::run_install_update(state_, settings_, events_.sink(), token, confirmed, [exits] {
      if (exits) ++*exits;
    });
  }
  // This is the endpoint's path with the current_version from SetUp filled in, so the two have to
  // change together. Otherwise scripted answers would miss the request, and checks for an empty
  // log would pass without proving anything.
  std::string manifest_path() const { return "/v1/releases/updater/linux/x86_64/1.3.1"; }

  static StandinProcess* standin_;
  nimbo::test::TempDir temp_, unpack_;
  std::string token_, origin_;
  nimbo::updater::Settings settings_;
  // Holds the install lock. Installations within one test compete for it, but one test cannot
  // block the next.
  updater::State state_;
  Events events_;
};
StandinProcess* UpdaterCommands::standin_ = nullptr;

TEST_F(UpdaterCommands, CheckOffersANewerReleaseWithItsNotes) {
  auto offered = check(token_);
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ(offered->dump(), R"({"version":"1.4.0","body":"Faster uploads."})");
  auto requests = log(manifest_path());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer " + token_);
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
  // Besides the returned result, the page is told of the new version by an event, sent once per
  // offer.
  auto announced = events_.of(nimbo::updater::kEventUpdateAvailable);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0]["version"], "1.4.0");

  // Only the notes are posted, and the other fields of the release keep their values: the version
  // is still 1.4.0 in the next answer.
  s().control_post("release", {{"notes", nullptr}});
  EXPECT_EQ(check(token_)->dump(), R"({"version":"1.4.0","body":null})");
}

// Through the application's dispatcher, as the page calls them.
TEST_F(UpdaterCommands, DispatchedCommandsDecodeTheTokenAndSettle) {
  nimbo::Context context = nimbo::test::headless_context();
  // Dispatched commands take their settings from the application's context and not from settings_,
  // so the values are copied over before the context is moved into the application.
  context.updater.endpoints = settings_.endpoints;
  context.updater.pubkey = settings_.pubkey;
  context.http_allow = settings_.http_allow;
  nimbo::AppHandle app = nimbo::headless_app(std::move(context));
  app.manage(std::make_shared<updater::State>());
  auto call = [&](const std::string& cmd, nimbo::json args) {
    // The command may settle in another thread, so the answer travels through a promise. The
    // callback shares ownership of it, which keeps the promise alive even if the wait below runs
    // out first.
    auto done = std::make_shared<std::promise<nimbo::test::Settled>>();
    auto answer = done->get_future();
    app::dispatch_app_command(app, nimbo::Invoke(cmd, std::move(args), "main", [done](bool ok, nimbo::json payload) {
                                done->set_value({ok, std::move(payload)});
                              }));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << cmd;
    return answer.get();
  };
  auto offered = call("check_for_update", {{"accessToken", token_}});
  EXPECT_TRUE(offered.ok);
  EXPECT_EQ(offered.payload, (nimbo::json{{"version", "1.4.0"}, {"body", "Faster uploads."}}));

  struct Case {
    const char* cmd;
    nimbo::json args;
    std::string error;
  };
  // The token is checked before the version: the install_update cases with a wrong token lack a
  // version too, yet the error names accessToken. A null counts as a wrong type and not as a
  // missing key. Command names are matched with their case, so the last one is unknown.
  const Case cases[] = {
      {"check_for_update", nimbo::json::object(),
       "invalid args `accessToken` for command `check_for_update`: command check_for_update missing required key "
       "accessToken"},
      {"install_update", {{"accessToken", 5}},
       "invalid args `accessToken` for command `install_update`: invalid type: integer `5`, expected a string"},
      {"install_update", {{"accessToken", nullptr}},
       "invalid args `accessToken` for command `install_update`: invalid type: null, expected a string"},
      {"install_update", {{"accessToken", token_}},
       "invalid args `version` for command `install_update`: command install_update missing required key version"},
      {"install_update", {{"accessToken", token_}, {"version", 140}},
       "invalid args `version` for command `install_update`: invalid type: integer `140`, expected a string"},
      {"Check_For_Update", {{"accessToken", token_}}, "command Check_For_Update not found"},
  };
  for (const auto& c : cases) {
    auto settled = call(c.cmd, c.args);
    EXPECT_FALSE(settled.ok) << c.cmd;
    EXPECT_EQ(settled.payload, c.error) << c.cmd;
  }
  // None of these asked the service.
  EXPECT_EQ(log(manifest_path()).size(), 1u);
}

TEST_F(UpdaterCommands, CheckResultsAndErrorTexts) {
  const std::string same = R"({"version":"1.3.1","url":"http://localhost/a.zip","signature":"c2ln"})";
  const std::string no_platform =
      R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":"http://localhost/a.zip","signature":"c2ln"}}})";
  struct Case {
    const char* name;
    nimbo::json answer;  // scripted answer of the manifest route; null: the real one
    std::string token;
    bool ok;
    std::string expected;  // the result's JSON, or the error text (a prefix for the updater's own)
  };
  // An unchanged version is a success with the result null, while a 204 is an error with its own
  // text. A 500, a dropped connection and a refused token all end in the same message, so the page
  // cannot tell them apart by it.
  const Case cases[] = {
      {"same version", {{"status", 200}, {"body", same}, {"contentType", "application/json"}}, token_, true, "null"},
      {"204", {{"status", 204}}, token_, false, "No updates available"},
      {"500", {{"status", 500}, {"body", "down"}}, token_, false, nimbo::updater::kNoReleaseJson},
      {"dropped", {{"drop", true}}, token_, false, nimbo::updater::kNoReleaseJson},
      {"bad token", nullptr, "not-a-token", false, nimbo::updater::kNoReleaseJson},
      {"unreadable", {{"status", 200}, {"body", "{oops"}}, token_, false, "The release JSON could not be read"},
      {"no platform", {{"status", 200}, {"body", no_platform}, {"contentType", "application/json"}}, token_, false,
       "The release JSON has no entry for the platform linux-x86_64"},
  };
  for (const auto& c : cases) {
    // Without a script the service answers by itself, which is what the bad token case needs: the
    // refusal has to come from the real token check.
    if (!c.answer.is_null())
      s().control_post("script", {{"method", "GET"}, {"path", manifest_path()}, {"answer", c.answer}});
    auto r = check(c.token);
    ASSERT_EQ(r.ok(), c.ok) << c.name << ": " << (r ? r->dump() : r.error());
    if (c.ok) {
      EXPECT_EQ(r->dump(), c.expected) << c.name;
    } else {
      EXPECT_EQ(r.error().rfind(c.expected, 0), 0u) << c.name << ": " << r.error();
    }
    // install_update rejects with the same text, before any download.
    if (!c.ok) {
      // A script answers one request only and the check above has used it up, so the installation
      // needs it posted again. The same version case is left out because an installation has its
      // own text for it, tested in InstallsOnlyANewerReleaseThatTheUserConfirmed.
      if (!c.answer.is_null())
        s().control_post("script", {{"method", "GET"}, {"path", manifest_path()}, {"answer", c.answer}});
      auto i = install(c.token);
      ASSERT_FALSE(i) << c.name;
      EXPECT_EQ(i.error(), r.error()) << c.name;
    }
  }
  EXPECT_TRUE(log("/v1/releases/download/*").empty());
}

TEST_F(UpdaterCommands, EndpointOutsideTheAllowListIsNotAsked) {
  // The host is the same and only the port differs, so the port has to take part in the match. The
  // error is the general one for a missing release, which leaves the empty log as the proof that
  // no request went out.
  settings_.http_allow = {"http://localhost:1/**"};
  auto r = check(token_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), nimbo::updater::kNoReleaseJson);
  EXPECT_TRUE(log(manifest_path()).empty());
}

TEST_F(UpdaterCommands, TokenThatCannotBeAHeaderSendsNothing) {
  // A line break would end the header and let the rest of the token pass as another one. The third
  // text needs its explicit length of 3: built from a plain C string, it would stop at the zero
  // byte and be a valid "a".
  for (const std::string& bad : {std::string("abc\r\nX-Injected: 1"), std::string("abc\ndef"), std::string("a\0b", 3)}) {
    auto r = check(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid value for the header Authorization");
    auto i = install(bad);
    ASSERT_FALSE(i);
    EXPECT_EQ(i.error(), r.error());
  }
  EXPECT_TRUE(log(manifest_path()).empty());
}

TEST_F(UpdaterCommands, InstallRunsTheVerifiedInstallerThenExits) {
  int exits = 0;
  auto r = install(token_, &exits);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(exits, 1);
  // The installer may still be at work when install() returns, so the marker is waited for instead
  // of being expected at once.
  ASSERT_TRUE(eventually([&] { return fs::exists(marker()); }));
  EXPECT_EQ(standin::test::read_file(marker()), "MARVEK 1.4.0 installed /P\n");

  auto downloads = log("/v1/releases/download/*");
  ASSERT_EQ(downloads.size(), 1u);
  // The archive needs the same bearer token as the manifest, but asks for a binary type.
  EXPECT_EQ(downloads[0]["headers"]["authorization"], "Bearer " + token_);
  EXPECT_EQ(downloads[0]["headers"]["accept"], "application/octet-stream");
  EXPECT_FALSE(downloads[0]["headers"].value("user-agent", "").empty());

  // Progress adds up to the archive, whose length was announced.
  const auto size = s().control_get("release")["size"].get<std::uint64_t>();
  // Each event carries the length of its own chunk and not a running total, so the lengths have to
  // be added up. The full size is repeated in every event.
  std::uint64_t received = 0;
  for (const auto& p : events_.of(nimbo::updater::kEventDownloadProgress)) {
    received += p["chunkLength"].get<std::uint64_t>();
    EXPECT_EQ(p["contentLength"], size);
  }
  EXPECT_EQ(received, size);
  std::vector<std::string> statuses;
  for (const auto& p : events_.of(nimbo::updater::kEventStatus)) statuses.push_back(p["status"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"PENDING", "DOWNLOADED", "DONE"}));

}

// The service may answer the installation's own check differently from the
// one the user saw: only a newer release, and only the confirmed one, runs.
TEST_F(UpdaterCommands, InstallsOnlyANewerReleaseThatTheUserConfirmed) {
  // Signature and archive address are those of the real release, so a refusal below can only be
  // due to the version numbers.
  const auto signature = s().control_get("release")["signature"];
  const std::string archive = origin_ + "/v1/releases/download/1.4.0/MARVEK_1.4.0_x64-setup.nsis.zip";
  struct Case {
    const char* name;
    const char* announced;  // the manifest's version (its archive is the genuine, signed one)
    const char* confirmed;
    std::string error;
  };
  // Two rules are at work. 1.3.1 and 1.2.0 are confirmed exactly as announced, yet neither is
  // above the running 1.3.1. 1.5.0 is newer, but the user agreed to 1.4.0. The word latest is no
  // wildcard: it differs from 1.4.0 and is refused like any other mismatch.
  const Case cases[] = {
      {"same version", "1.3.1", "1.3.1",
       "Version 1.3.1 is not newer than the running version 1.3.1; nothing was installed"},
      {"older version", "1.2.0", "1.2.0",
       "Version 1.2.0 is not newer than the running version 1.3.1; nothing was installed"},
      {"another newer version", "1.5.0", "1.4.0",
       "Version 1.5.0 is offered, not the confirmed version 1.4.0; nothing was installed"},
      {"confirmed text no version", "1.4.0", "latest",
       "Version 1.4.0 is offered, not the confirmed version latest; nothing was installed"},
  };
  for (const auto& c : cases) {
    s().control_post("script", {{"method", "GET"},
                                {"path", manifest_path()},
                                {"answer",
                                 {{"status", 200},
                                  {"contentType", "application/json"},
                                  {"body", nimbo::json{{"version", c.announced}, {"url", archive}, {"signature", signature}}
                                               .dump()}}}});
    int exits = 0;
    auto r = install(token_, &exits, c.confirmed);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(exits, 0) << c.name;
  }
  // The versions are compared before the download, so no archive was fetched in any of the cases.
  EXPECT_TRUE(log("/v1/releases/download/*").empty());
  EXPECT_FALSE(fs::exists(marker()));
  // The lock was released on each refusal: the confirmed newer release installs.
  int exits = 0;
  // Each case has used up its script, so the service now answers with its own release, 1.4.0.
  ASSERT_TRUE(install(token_, &exits, "1.4.0"));
  EXPECT_EQ(exits, 1);
}

TEST_F(UpdaterCommands, UnverifiedArchivesAreRefusedAndNothingRuns) {
  struct Case {
    const char* name;
    nimbo::json release;
    std::string says;
  };
  // The first release is tampered with but has the right signer, the second is intact but has
  // another signer. The two have to be told apart by their error texts.
  const Case cases[] = {
      {"tampered", {{"tamper", true}, {"signer", "setup"}}, "The signature does not match"},
      {"another key", {{"tamper", false}, {"signer", "other"}}, "The signature was made with the key"},
  };
  for (const auto& c : cases) {
    s().control_post("release", c.release);
    int exits = 0;
    // The refusal must also reach the error log. Capturing ends before the first assertion, so a
    // failed one cannot leave the capture running.
    testing::internal::CaptureStderr();
    auto r = install(token_, &exits);
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().rfind(c.says, 0), 0u) << c.name << ": " << r.error();
    EXPECT_NE(logged.find("Update 1.4.0 refused: the signature check failed: " + r.error()), std::string::npos)
        << c.name << ": " << logged;
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(fs::exists(marker())) << c.name;
    EXPECT_TRUE(unpack_dir_empty()) << c.name;  // nothing was unpacked
    // Events pile up over both cases, so only the last status belongs to the current one.
    EXPECT_EQ(events_.of(nimbo::updater::kEventStatus).back()["status"], "ERROR");
  }
  // Without a key nothing is even downloaded.
  s().control_post("release", {{"signer", "setup"}});
  // The signer was set back just before, which leaves the missing key as the only thing wrong with
  // this installation.
  settings_.pubkey.clear();
  auto r = install(token_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The update-signing public key is not usable: no update-signing public key is configured");
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(UpdaterCommands, DownloadStatusOutside2xxIsANetworkError) {
  // Only the download is scripted. The manifest comes from the service as usual, so the failure
  // happens in the second request of the installation.
  s().control_post("script", {{"method", "GET"}, {"path", "/v1/releases/download/*"}, {"answer", {{"status", 404}}}});
  auto r = install(token_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download request failed with status: 404 Not Found");
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(UpdaterCommands, SecondInstallFailsAtOnceAndTheLockIsFreeAfterAFailure) {
  {
    // An installation is running.
    std::lock_guard running(state_.install_lock);
    auto second = install(token_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Update already installing");
    EXPECT_TRUE(log(manifest_path()).empty());  // no request was made
    // Checks take no lock.
    EXPECT_TRUE(check(token_));
  }
  s().control_post("release", {{"tamper", true}});
  // A tampered archive fails late, after the lock was taken and the download finished, so this
  // covers the release of the lock on a long error path.
  ASSERT_FALSE(install(token_));
  // The failed one released the lock: the next proceeds.
  s().control_post("release", {{"tamper", false}});
  int exits = 0;
  auto third = install(token_, &exits);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(exits, 1);
}

TEST_F(UpdaterCommands, TwoInstallsAtOnceOneIsRefused) {
  // The manifest comes slowly, so the first holds the lock while the second arrives.
  s().control_post("script", {{"method", "GET"}, {"path", manifest_path()}, {"answer", {{"delayMs", 1500}}}});
  s().control_post("release", {{"tamper", true}});  // the first then fails without running anything
  // Starts out as an error because the result needs some value before the thread assigns it. The
  // thread writes to it, so it may be read only after the join.
  nimbo::Result<json> first = nimbo::fail("not run");
  std::thread t([&] { first = install(token_); });
  // The script is taken when the first request arrives, before its delay.
  ASSERT_TRUE(eventually([&] { return s().control_get("scripts")["scripts"].empty(); }));
  // This call has to reach the lock within the 1500 ms for which the first one waits for its
  // manifest.
  auto second = install(token_);
  t.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().rfind("The signature does not match", 0), 0u) << first.error();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Update already installing");
  // The one request is from the first installation; the second was refused before it asked the
  // service.
  EXPECT_EQ(log(manifest_path()).size(), 1u);
}

}  // namespace
