#pragma once
// The sign-in as the page and the browser drive it: a plugin state on a free
// listener port, a host that records events, a browser that follows the
// redirects, the log captured into a file and scanned for secrets at the end.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "auth_state.hpp"
#include "callback_server.hpp"
#include "commands.hpp"
#include "support.hpp"

namespace nimbo_plugin_auth {

inline constexpr const char* kClientId = "mVk7Qe2LrT9sXa4NpB8dHc6WuZ1yFj3G";

class SignInFixture : public ::testing::Test {
 protected:
  SignInFixture() : port_(auth_test::free_port()) {}

  // Where the identity provider answers, and the CA that vouches for it.
  virtual std::string idp_origin() const = 0;
  virtual std::string ca_file() const = 0;
  // Codes and tokens the provider knows it handed out.
  virtual std::vector<std::string> issued_secrets() const { return {}; }

  void TearDown() override {
    for (auto& s : states_) stop_callback_server(*s);  // a listener still waiting ends
    std::vector<std::string> secrets = issued_secrets();
    secrets.insert(secrets.end(), seen_codes_.begin(), seen_codes_.end());
    for (auto& s : states_)
      if (auto pkce = *s->pkce.lock()) secrets.push_back(pkce->verifier);
    std::vector<std::string> error_payloads;
    for (const auto& [event, payload] : host_->events()) {
      if (event == "auth:success") {
        for (const char* key : {"access_token", "refresh_token"})
          if (payload.contains(key)) secrets.push_back(payload[key].get<std::string>());
      } else {
        error_payloads.push_back(payload.dump());
      }
    }
    const auto lines = log_.lines();
    for (const auto& secret : secrets) {
      ASSERT_GE(secret.size(), 8u);
      for (const auto& line : lines) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(secret)));
      // Error events never carry the code or the verifier either.
      for (const auto& payload : error_payloads) EXPECT_THAT(payload, ::testing::Not(::testing::HasSubstr(secret)));
    }
  }

  AuthConfig config() const {
    AuthConfig c;
    c.client_id = kClientId;
    c.authorize_url = idp_origin() + "/authorize";
    c.token_url = idp_origin() + "/oauth/token";
    c.logout_url = idp_origin() + "/v2/logout";
    c.audience = "http://localhost:6060";
    c.scopes = "openid profile email offline_access";
    c.login_success_url = "http://localhost:6060/auth/app/login?result=ok";
    c.login_error_url = "http://localhost:6060/auth/app/login?result=error";
    c.logout_success_url = "http://localhost:6060/auth/app/logout?result=ok";
    c.ca_file = ca_file();
    return c;
  }

  std::shared_ptr<AuthState> fresh_state(std::function<void(AuthConfig&, AuthEnvironment&)> adjust = {}) {
    AuthConfig c = config();
    AuthEnvironment env;
    env.listener_address = fmt::format("127.0.0.1:{}", port_);
    env.token_timeout = std::chrono::seconds(20);
    env.open_browser = browser_.opener(port_);
    if (adjust) adjust(c, env);
    auto made = make_auth_state(c, env);
    if (!made) throw std::runtime_error(made.error());
    states_.push_back(made.value());
    return made.value();
  }

  std::string listener(const std::string& path_and_query) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path_and_query);
  }

  // login, and the address the browser was asked to open.
  std::string start_login(const std::shared_ptr<AuthState>& state) {
    auto done = login(state, host_);
    EXPECT_TRUE(done) << done.error();
    EXPECT_TRUE(browser_.listening_when_opened(opened_)) << "the browser was sent to a closed port";
    return browser_.wait_opened(opened_++);
  }
  std::string start_login() { return start_login(state_); }

  // The browser at the identity provider, then back at the listener.
  auth_test::Answer sign_in_at_idp(const std::string& authorize_address) {
    auth_test::Answer at_idp = auth_test::browser_get(authorize_address, ca_file());
    EXPECT_EQ(at_idp.status, 302);
    EXPECT_THAT(at_idp.location, ::testing::StartsWith(listener("/auth/login?")));
    if (auto code = auth_test::query_param(at_idp.location, "code")) seen_codes_.push_back(*code);
    return auth_test::browser_get(at_idp.location);
  }

  std::string error_page(const std::string& message) const { return config().login_error_url + "&message=" + message; }

  auth_test::LogCapture log_;  // first: every record of the test goes here
  auth_test::TempDir dir_;
  int port_ = 0;
  auth_test::BrowserLog browser_;
  std::size_t opened_ = 0;
  std::shared_ptr<auth_test::RecordingHost> host_ = std::make_shared<auth_test::RecordingHost>();
  std::vector<std::shared_ptr<AuthState>> states_;
  std::shared_ptr<AuthState> state_;
  std::vector<std::string> seen_codes_;
};

}  // namespace nimbo_plugin_auth
