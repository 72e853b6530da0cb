// Sign-in against the stand-in identity provider (tools/standin), the one
// every cross-process test and local run uses. Skipped when it is not built.
#include <filesystem>
#include <optional>

#include "sign_in_fixture.hpp"

namespace nimbo_plugin_auth {
namespace {

using ::testing::ElementsAre;

// The environment variable wins over the compiled-in path. If it names a missing file the result
// is nullopt, without a second try at MARVEK_STANDIN_BIN.
std::optional<std::string> standin_binary() {
  const char* given = std::getenv("MARVEK_STANDIN");
  std::string path = given ? given : MARVEK_STANDIN_BIN;
  if (std::filesystem::exists(path)) return path;
  return std::nullopt;
}

// Runs the tests against a provider in its own process. SetUp creates the keys, starts the process
// on them and then builds the sign-in state; idp_origin() and ca_file() read members which that
// sequence fills.
class WithStandin : public SignInFixture {
 protected:
  void SetUp() override {
    auto binary = standin_binary();
    // GTEST_SKIP returns from SetUp, so standin_ stays null and the test body does not run.
    if (!binary) GTEST_SKIP() << "the stand-in is not built (" << MARVEK_STANDIN_BIN << ")";
    keys_ = dir_.path() / "standin";
    ASSERT_EQ(auth_test::run_program({"bash", std::string(MARVEK_STANDIN_DIR) + "/make-keys.sh", keys_.string()}), 0);
    standin_ = std::make_unique<auth_test::StandinProcess>(
        *binary, keys_,
        std::vector<std::string>{"--quiet", "--client-id", kClientId, "--audience", "http://localhost:6060",
                                 "--redirect-uri", listener("/auth/login"), "--logout-url", listener("/auth/logout")});
    // Comes after the process start because idp_origin() dereferences standin_ to learn the port.
    state_ = fresh_state();
  }
  std::string idp_origin() const override { return fmt::format("https://localhost:{}", standin_->idp_port()); }
  std::string ca_file() const override { return (keys_ / "ca.pem").string(); }

  std::filesystem::path keys_;
  std::unique_ptr<auth_test::StandinProcess> standin_;
};

TEST_F(WithStandin, SignInThenSignOut) {
  auth_test::Answer done = sign_in_at_idp(start_login());
  EXPECT_EQ(done.status, 303);
  EXPECT_EQ(done.location, config().login_success_url);

  auto events = host_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "auth:success");
  const auto& token = events[0].second;
  std::vector<std::string> keys;
  for (const auto& [key, value] : token.items()) keys.push_back(key);
  // The match is exact and ordered, so an additional field in the payload, an id_token for
  // instance, fails the test.
  EXPECT_THAT(keys, ElementsAre("access_token", "token_type", "expires_in", "refresh_token", "scope"));
  EXPECT_EQ(token["token_type"], "bearer");
  EXPECT_TRUE(token["expires_in"].is_number_unsigned());
  EXPECT_EQ(get_token(*state_), token["access_token"].get<std::string>());
  EXPECT_EQ(host_->focus_count(), 1);
  EXPECT_FALSE(auth_test::port_accepts(port_));

  ASSERT_TRUE(logout(state_, host_));
  // Moving opened_ on makes this wait for the page that logout opened instead of reading the
  // sign-in URL again.
  auth_test::Answer at_idp = auth_test::browser_get(browser_.wait_opened(opened_++), ca_file());
  EXPECT_EQ(at_idp.status, 302);
  EXPECT_EQ(at_idp.location, listener("/auth/logout"));
  auth_test::Answer back = auth_test::browser_get(at_idp.location);
  EXPECT_EQ(back.location, config().logout_success_url);
  // Logout adds no event, and the token can still be read afterwards.
  EXPECT_EQ(host_->events().size(), 1u);
  EXPECT_EQ(get_token(*state_), token["access_token"].get<std::string>());
}

TEST_F(WithStandin, RefusalAndSlowTokenAnswer) {
  standin_->script(R"({"method":"GET","path":"/authorize",)"
                   R"("answer":{"oauthError":{"error":"access_denied","error_description":"User did not authorize"}}})");
  auth_test::Answer refused = sign_in_at_idp(start_login());
  // The redirect carries the message form-encoded, the colon as %3A and spaces as +, while the
  // event below holds the plain text.
  EXPECT_EQ(refused.location, error_page("access_denied%3A+User+did+not+authorize"));
  EXPECT_EQ(host_->events().back(), (auth_test::RecordingHost::Event{"auth:error", "access_denied: User did not authorize"}));

  // A limit of 300 ms against an answer delayed by 3000 ms lets the timeout win by a wide margin.
  auto impatient = fresh_state([](AuthConfig&, AuthEnvironment& env) { env.token_timeout = std::chrono::milliseconds(300); });
  standin_->script(R"({"method":"POST","path":"/oauth/token","answer":{"delayMs":3000}})");
  auth_test::Answer slow = sign_in_at_idp(start_login(impatient));
  EXPECT_EQ(slow.location, error_page("timeout"));
  EXPECT_EQ(host_->events().back(), (auth_test::RecordingHost::Event{"auth:error", "timeout"}));
  EXPECT_FALSE(get_token(*impatient));
}

}  // namespace
}  // namespace nimbo_plugin_auth
