// Sign-in end to end over real sockets: the plugin's commands, its loopback
// listener, an HTTPS identity provider of the test's own, and an HTTP client
// playing the browser.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <atomic>
#include <future>
#include <thread>

#include "app_core.hpp"
#include "sign_in_fixture.hpp"

namespace nimbo_plugin_auth {
namespace {

using auth_test::Answer;
using auth_test::browser_get;
using auth_test::query_param;
using ::testing::HasSubstr;
using ::testing::Not;

// Connections held open the way a hostile local program would hold them:
// some send a request line and then a header line every 2 s, the rest send
// nothing; each one the listener closes is opened again at once.
class Crowd {
 public:
  // The first slow indices are the slow senders, the rest are idle. Every slot is tried before the
  // thread starts, so the crowd is already connecting when the constructor returns, and fds_ needs
  // no lock.
  Crowd(int port, int slow, int idle) : port_(port), slow_(slow), fds_(static_cast<std::size_t>(slow + idle), -1) {
    for (std::size_t i = 0; i < fds_.size(); ++i) open(i);
    thread_ = std::thread([this] { run(); });
  }
  // The thread has to end before the descriptors are closed: run() would take them for connections
  // the listener had dropped and open them again.
  ~Crowd() {
    done_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }

 private:
  // 26 is the length of the request line with its CRLF. No blank line ever follows, so the request
  // stays unfinished. A failed connect leaves -1 in the slot, which run() tries again on its next
  // pass.
  void open(std::size_t i) {
    int fd = auth_test::connect_loopback(port_);
    if (fd >= 0 && i < static_cast<std::size_t>(slow_)) {
      ::send(fd, "GET /auth/login HTTP/1.1\r\n", 26, MSG_NOSIGNAL);
    }
    fds_[i] = fd;
  }
  void run() {
    // Starting at the present moment sends the first header line on the first pass. Later times
    // are counted from the schedule, not from the moment of sending, so the sleeps add no drift.
    auto next_line = std::chrono::steady_clock::now();
    while (!done_) {
      const bool send_line = std::chrono::steady_clock::now() >= next_line;
      if (send_line) next_line += std::chrono::seconds(2);
      for (std::size_t i = 0; i < fds_.size() && !done_; ++i) {
        char byte;
        // Peeking without waiting tells a close apart from silence: recv gives 0 once the listener
        // has closed, and -1 while there is nothing to read, which counts as open.
        bool closed = fds_[i] < 0 || ::recv(fds_[i], &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
        // A slow sender also learns from a failed send that its connection is gone. MSG_NOSIGNAL
        // turns what would be a SIGPIPE, ending the whole test program, into that error.
        if (!closed && send_line && i < static_cast<std::size_t>(slow_))
          closed = ::send(fds_[i], "X-Slow: 1\r\n", 11, MSG_NOSIGNAL) < 0;
        if (closed) {
          if (fds_[i] >= 0) ::close(fds_[i]);
          open(i);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  int port_;
  int slow_;
  std::vector<int> fds_;
  // Atomic because the destructor sets it while the thread is reading it.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Sends bytes as they stand and reads the answer until the listener closes.
std::string raw_exchange(int port, const std::string& bytes) {
  return auth_test::exchange_on(auth_test::connect_loopback(port), bytes);
}

// Against an HTTPS identity provider of the test's own, which can be made
// to refuse, stall or answer badly.
class SignIn : public SignInFixture {
 protected:
  // The order matters: the provider is built with the certificates, and fresh_state() reads the
  // provider's origin and the CA file through config().
  void SetUp() override {
    pki_ = auth_test::make_pki(dir_.path());
    idp_ = std::make_unique<auth_test::TestIdp>(pki_, kClientId);
    state_ = fresh_state();
  }
  std::string idp_origin() const override { return idp_->origin(); }
  std::string ca_file() const override { return pki_.ca.string(); }
  // Handed to the scan in TearDown. The codes and verifiers are taken from the forms the provider
  // received, because a finished sign-in no longer keeps its verifier in the state.
  std::vector<std::string> issued_secrets() const override {
    std::vector<std::string> out = idp_->issued_codes();
    for (const auto& t : idp_->issued_tokens()) out.push_back(t);
    for (const auto& r : idp_->token_requests())
      for (const auto& [k, v] : r.form)
        if (k == "code_verifier" || k == "code") out.push_back(v);
    return out;
  }

  auth_test::Pki pki_;
  std::unique_ptr<auth_test::TestIdp> idp_;
};

// The path without faults, checked at each end: what the browser gets, what the page is told, what
// the state holds and what the provider was sent.
TEST_F(SignIn, SuccessEmitsTheTokenAnswerAndClosesTheListener) {
  std::string address = start_login();
  EXPECT_EQ(query_param(address, "redirect_uri"), listener("/auth/login"));

  Answer done = sign_in_at_idp(address);
  EXPECT_EQ(done.status, 303);
  EXPECT_EQ(done.location, config().login_success_url);
  EXPECT_EQ(done.body, "");

  auto tokens = idp_->issued_tokens();
  // The access token comes first and the refresh token second, as the indices below rely on.
  ASSERT_EQ(tokens.size(), 2u);
  auto events = host_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "auth:success");
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(events[0].second.dump(),
            fmt::format(R"({{"access_token":"{}","token_type":"bearer","expires_in":86400,"refresh_token":"{}",)"
                        R"("scope":"openid profile email offline_access"}})",
                        tokens[0], tokens[1]));
  EXPECT_EQ(host_->focus_count(), 1);
  EXPECT_EQ(get_token(*state_), tokens[0]);
  // The listener closed before it answered: nothing takes the callback address now.
  EXPECT_FALSE(auth_test::port_accepts(port_));

  // The code went to the token endpoint as a public client's form.
  auto requests = idp_->token_requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : requests[0].form) keys.push_back(k);
  // ElementsAre fixes the order and allows nothing further, so a client_secret field would fail
  // here.
  EXPECT_THAT(keys, ::testing::ElementsAre("grant_type", "code", "code_verifier", "client_id", "redirect_uri"));

  // The debug line is written, without the tokens (the scan in TearDown).
  EXPECT_THAT(log_.text(), HasSubstr("[nimbo][\x1b[37mDEBUG\x1b[0m] Token: TokenResponse { access_token: [redacted], "
                                     "token_type: bearer, expires_in: 86400, refresh_token: [redacted]"));
}

TEST_F(SignIn, ProviderErrorGoesToTheErrorPageWithoutATokenRequest) {
  std::string address = start_login();
  std::string state = query_param(address, "state").value();
  struct Case {
    std::string query, event, message;
  };
  // In the last case a code comes along with the error: the error wins and the code is not
  // exchanged. The event carries plain text, while the address carries it form-encoded, ": "
  // becoming "%3A+".
  const std::vector<Case> cases = {
      {"&error=access_denied&error_description=User%20did%20not%20authorize",
       "access_denied: User did not authorize", "access_denied%3A+User+did+not+authorize"},
      {"&error=login_required", "login_required", "login_required"},
      {"&code=abc&error=server_error&error_description=x", "server_error: x", "server_error%3A+x"},
  };
  for (const auto& c : cases) {
    // The first case answers the login made above; each later one needs a new login and its new
    // state.
    if (&c != &cases.front()) {
      // Each answer ends its listener and uses up the pending sign-in.
      auto done = login(state_, host_);
      ASSERT_TRUE(done);
      state = query_param(browser_.wait_opened(opened_++), "state").value();
    }
    Answer answer = browser_get(listener("/auth/login?state=" + state + c.query));
    EXPECT_EQ(answer.status, 303);
    EXPECT_EQ(answer.location, error_page(c.message));
    auto events = host_->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (auth_test::RecordingHost::Event{"auth:error", c.event}));
  }
  // Checked after the loop, so it holds for all the cases together. The held token and the
  // window's focus are untouched as well.
  EXPECT_TRUE(idp_->token_requests().empty());
  EXPECT_FALSE(get_token(*state_));
  EXPECT_EQ(host_->focus_count(), 0);
}

TEST_F(SignIn, AnAnswerWithoutThePendingStateIsRefusedAndTheSignInGoesOn) {
  // Any program on the machine can send these; none may end the sign-in.
  std::string address = start_login();
  std::string state = query_param(address, "state").value();
  struct Case {
    std::string name, query;
  };
  // The state is compared exactly after decoding, so one trailing blank is enough to refuse it. It
  // is also checked before the error is looked at: "access_denied" without the state reports
  // nothing to the page.
  const std::vector<Case> cases = {
      {"wrong state", "?code=abc&state=not-the-state"},
      {"no state", "?code=abc"},
      {"state with a trailing blank", "?code=abc&state=" + state + "%20"},
      {"an error without the state", "?error=access_denied"},
      {"no query at all", ""},
  };
  for (const auto& c : cases) {
    Answer answer = browser_get(listener("/auth/login" + c.query));
    EXPECT_EQ(answer.status, 303) << c.name;
    EXPECT_EQ(answer.location, error_page("invalid_state")) << c.name;
    // A port that still accepts shows that the refusal did not end the listener.
    EXPECT_TRUE(auth_test::port_accepts(port_)) << c.name;
  }
  EXPECT_TRUE(host_->events().empty());
  EXPECT_TRUE(idp_->token_requests().empty());
  int warnings = 0;
  for (const auto& line : log_.lines())
    if (line.find("[nimbo_plugin_auth][\x1b[31mERROR\x1b[0m] Suspected Man in the Middle attack!") != std::string::npos)
      ++warnings;
  // Five refused answers, one line in the log.
  EXPECT_EQ(warnings, 1);  // once per listener, however many come

  // The address from before the refusals still works, so none of them used up the pending state or
  // verifier.
  Answer done = sign_in_at_idp(address);
  EXPECT_EQ(done.location, config().login_success_url);
  ASSERT_EQ(host_->events().size(), 1u);
  EXPECT_EQ(host_->events()[0].first, "auth:success");
}

TEST_F(SignIn, TheStateAndVerifierAnswerOneCallbackOnly) {
  std::string address = start_login();
  // The two steps of sign_in_at_idp are done by hand because the callback address is needed twice.
  // The code is therefore recorded here for the scan in TearDown.
  Answer at_idp = browser_get(address, ca_file());
  ASSERT_EQ(at_idp.status, 302);
  if (auto code = query_param(at_idp.location, "code")) seen_codes_.push_back(*code);
  ASSERT_EQ(browser_get(at_idp.location).location, config().login_success_url);

  // The same answer once more, to a listener that serves again (a sign-out's).
  ASSERT_TRUE(logout(state_, host_));
  browser_.wait_opened(opened_++);
  // The path and the state are those that succeeded before. Only the state having been used up
  // makes this answer fail, and the count of one token request shows that the code was not sent
  // again.
  Answer again = browser_get(at_idp.location);
  EXPECT_EQ(again.location, error_page("invalid_state"));
  EXPECT_EQ(idp_->token_requests().size(), 1u);
  // State and verifier go together; one left behind could be paired with a later callback.
  EXPECT_FALSE(state_->csrf_state.lock()->has_value());
  EXPECT_FALSE(state_->pkce.lock()->has_value());
}

TEST_F(SignIn, ACrowdOfLocalConnectionsDoesNotKeepTheBrowserWaiting) {
  struct Case {
    std::string name;
    int slow, idle;
  };
  // Both crowds run against the same fixture: the first round's success closes its listener, and
  // the second login opens another on the same port.
  for (const Case& c : {Case{"40 connections sending a header line every 2 s", 40, 0},
                        Case{"1500 idle connections", 0, 1500}}) {
    std::string address = start_login();
    Answer at_idp = browser_get(address, ca_file());
    ASSERT_EQ(at_idp.status, 302);
    if (auto code = query_param(at_idp.location, "code")) seen_codes_.push_back(*code);

    // Lives until the end of the round, so the crowd keeps reconnecting while the browser is
    // served and is gone before the next login.
    Crowd crowd(port_, c.slow, c.idle);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the crowd is in before the browser comes
    // Run on its own thread so that the wait can be bounded. If the bound is missed, the future's
    // destructor still waits for the request to end before the crowd is taken down.
    auto answered = std::async(std::launch::async, [&] { return browser_get(at_idp.location); });
    // Far longer than the browser's answer takes, far shorter than the crowd's hold.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(3)), std::future_status::ready) << c.name;
    EXPECT_EQ(answered.get().location, config().login_success_url) << c.name;
    EXPECT_EQ(host_->events().back().first, "auth:success") << c.name;
  }
}

TEST_F(SignIn, RefusedRequestsLeaveTheListenerServing) {
  std::string address = start_login();
  std::string state = query_param(address, "state").value();

  // The state is the right one, yet a repeated key fails in the decoding, before the state is
  // compared, so the sign-in stays pending.
  Answer twice = browser_get(listener("/auth/login?state=" + state + "&code=a&state=" + state));
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body, "Failed to deserialize query string: duplicate field `state`");
  EXPECT_EQ(browser_get(listener("/favicon.ico")).status, 404);
  // Paths are matched whole: a further segment below /auth/login is a different address.
  EXPECT_EQ(browser_get(listener("/auth/login/extra")).status, 404);
  // The method is refused even with the right state, and the state is not used up by it.
  EXPECT_EQ(browser_get(listener("/auth/login?state=" + state), {}, "POST").status, 405);
  EXPECT_EQ(browser_get(listener("/auth/logout"), {}, "POST").status, 405);
  // What no browser sends: answered and closed, and the listener goes on.
  EXPECT_THAT(raw_exchange(port_, "NONSENSE\r\n\r\n"), ::testing::StartsWith("HTTP/1.1 400 "));
  // The header line never ends, so the answer has to come from the size alone; waiting for the
  // line's end would leave both sides hanging until a time-out.
  EXPECT_THAT(raw_exchange(port_, "GET /auth/login HTTP/1.1\r\nX-Long: " + std::string(9000, 'a')),
              ::testing::StartsWith("HTTP/1.1 431 "));
  EXPECT_TRUE(host_->events().empty());

  // After all the refusals the same login still completes, and its success is the first event the
  // page sees.
  Answer done = sign_in_at_idp(address);
  EXPECT_EQ(done.location, config().login_success_url);
  ASSERT_EQ(host_->events().size(), 1u);
  EXPECT_EQ(host_->events()[0].first, "auth:success");
}

TEST_F(SignIn, AnAnswerWithNeitherErrorNorCodeMakesNoTokenRequest) {
  // Only the state is sent back, and it is right, so the request passes that check and fails on
  // what is absent.
  std::string state = query_param(start_login(), "state").value();
  Answer answer = browser_get(listener("/auth/login?state=" + state));
  EXPECT_EQ(answer.location, error_page("unknown_error"));
  // The page gets the specific text while the browser's address carries only the general
  // "unknown_error".
  EXPECT_EQ(host_->events().back(), (auth_test::RecordingHost::Event{"auth:error", "Missing authorization code"}));
  EXPECT_TRUE(idp_->token_requests().empty());
}

TEST_F(SignIn, APortAlreadyTakenIsReportedAndTheNextLoginWorks) {
  // Another program holds the port and even offers to share it; the listener
  // must not share.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port the fixture picked for the listener, so that the two are bound to collide.
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 4), 0);

  // Reported before the call settles, and no browser is sent to a port
  // that is not ours.
  ASSERT_TRUE(login(state_, host_));
  // login itself returns success; the failed bind reaches the page through the event alone. It is
  // read without waiting, so it has to be there already when login returns.
  auto events = host_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (auth_test::RecordingHost::Event{"auth:error", "Address already in use"}));
  // opened_ has not moved, so equality means the opener was not called.
  EXPECT_EQ(browser_.opened_count(), opened_);
  EXPECT_THAT(log_.text(), HasSubstr("[nimbo][\x1b[31mERROR\x1b[0m] Failed to bind server: Address already in use"));
  ::close(holder);

  // With the port free again, the state that just failed serves a whole sign-in; the failure left
  // nothing behind that blocks it.
  Answer done = sign_in_at_idp(start_login());
  EXPECT_EQ(done.location, config().login_success_url);
  // Two events are awaited because the first is the bind error from above.
  EXPECT_EQ(host_->wait_events(2).back().first, "auth:success");
}

TEST_F(SignIn, ASecondLoginReplacesTheFirst) {
  std::string first = start_login();
  std::string second = start_login();
  // Each login draws its own state and its own verifier, which the different challenges show.
  EXPECT_NE(query_param(first, "state"), query_param(second, "state"));
  EXPECT_NE(query_param(first, "code_challenge"), query_param(second, "code_challenge"));

  // Only one listener can hold the address: had the first not ended, the
  // second would have reported its bind failure.
  Answer done = sign_in_at_idp(second);
  EXPECT_EQ(done.location, config().login_success_url);
  auto events = host_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "auth:success");
}

TEST_F(SignIn, TheAnswerToAReplacedLoginFailsTheStateCheck) {
  std::string first = start_login();
  std::string second = start_login();
  // The provider accepts the first address and issues a code, but its answer carries the first
  // state, while the listener now compares with the second.
  Answer answer = sign_in_at_idp(first);
  EXPECT_EQ(answer.location, error_page("invalid_state"));
  EXPECT_TRUE(idp_->token_requests().empty());
  // The refused answer did not disturb the second login, which still completes.
  EXPECT_EQ(sign_in_at_idp(second).location, config().login_success_url);
}

TEST_F(SignIn, LogoutTakesOverTheAddressAndShowsTheSignOutPage) {
  std::string address = start_login();
  // Copied before the sign-out so that it can be compared afterwards.
  std::string pending = state_->csrf_state.lock()->value();
  ASSERT_TRUE(logout(state_, host_));
  std::string logout_address = browser_.wait_opened(opened_++);
  EXPECT_EQ(logout_address, fmt::format("{}/v2/logout?client_id={}&returnTo=http://127.0.0.1:{}/auth/logout",
                                        idp_->origin(), kClientId, port_));

  // The provider sends the browser to the returnTo address, where the sign-out's listener is
  // waiting.
  Answer at_idp = browser_get(logout_address, pki_.ca.string());
  EXPECT_EQ(at_idp.location, listener("/auth/logout"));
  Answer back = browser_get(at_idp.location);
  EXPECT_EQ(back.status, 303);
  EXPECT_EQ(back.location, config().logout_success_url);
  EXPECT_TRUE(host_->events().empty());
  // This listener was started by logout, so the returning browser ends it.
  EXPECT_FALSE(auth_test::port_accepts(port_));
  // Only the listener was replaced. The state is still held, but the callback for it needs a
  // listener that serves again.
  EXPECT_EQ(state_->csrf_state.lock()->value(), pending);  // the pending sign-in is untouched
  EXPECT_EQ(query_param(address, "state"), pending);
}

// A login's listener also answers /auth/logout, but that visit does not end it, unlike a listener
// that logout started.
TEST_F(SignIn, ALateReturnFromSignOutLeavesTheNextSignInWaiting) {
  ASSERT_TRUE(logout(state_, host_));
  std::string logout_address = browser_.wait_opened(opened_++);
  Answer at_idp = browser_get(logout_address, pki_.ca.string());
  // The user signs in again before the sign-out's browser has come back.
  std::string address = start_login();
  Answer back = browser_get(at_idp.location);
  EXPECT_EQ(back.status, 303);
  EXPECT_EQ(back.location, config().logout_success_url);
  // Were the port closed here, the sign-in below would have nowhere to return to.
  EXPECT_TRUE(auth_test::port_accepts(port_));

  Answer done = sign_in_at_idp(address);
  EXPECT_EQ(done.location, config().login_success_url);
  ASSERT_EQ(host_->events().size(), 1u);
  EXPECT_EQ(host_->events()[0].first, "auth:success");
}

TEST_F(SignIn, HeadIsServedByTheSameHandlerWithoutABody) {
  ASSERT_TRUE(logout(state_, host_));
  // HEAD counts as the browser's return just as GET does, so it also ends the sign-out's listener.
  Answer head = browser_get(listener("/auth/logout"), {}, "HEAD");
  EXPECT_EQ(head.status, 303);
  EXPECT_EQ(head.location, config().logout_success_url);
  EXPECT_EQ(head.body, "");
  EXPECT_FALSE(auth_test::port_accepts(port_));
}

TEST_F(SignIn, FailedExchangesKeepTheHeldTokenAndReport) {
  // A token from an earlier sign-in, which a failure must leave alone.
  Answer first = sign_in_at_idp(start_login());
  ASSERT_EQ(first.location, config().login_success_url);
  const std::string held = get_token(*state_).value();

  // Nothing listens on this port, so a connection to it fails at once instead of timing out.
  int closed_port = auth_test::free_port();
  struct Case {
    std::string name;
    // Empty means the case uses the fixture's own state_; otherwise a state with its own
    // configuration is made.
    std::function<void(AuthConfig&, AuthEnvironment&)> adjust;
    std::optional<auth_test::TokenScript> script;
    std::string word;
    std::optional<std::string> payload;  // none: the HTTP client's own text
    std::string log_start;
  };
  // word goes into the browser's address and payload to the page, and they need not agree: a
  // refusal gives "unknown_error" and "Server returned error response", a time-out gives "timeout"
  // for both. In the time-out case the client waits 300 ms for an answer held back for 10 s.
  const std::vector<Case> cases = {
      {"provider refusal quoting the code", {}, auth_test::TokenScript{400, "application/json", "", {}, true},
       "unknown_error", "Server returned error response", "Token error: Server returned error response (status 400)"},
      {"HTML instead of JSON", {}, auth_test::TokenScript{502, "text/html", "<html>bad gateway</html>"},
       "invalid_token", "invalid_token", "Token parse error: "},
      {"no answer within the time-out",
       [](AuthConfig&, AuthEnvironment& env) { env.token_timeout = std::chrono::milliseconds(300); },
       auth_test::TokenScript{200, "application/json", "{}", std::chrono::seconds(10)}, "timeout", "timeout",
       "Token error: "},
      {"token endpoint unreachable",
       [closed_port](AuthConfig& c, AuthEnvironment&) {
         c.token_url = fmt::format("https://localhost:{}/oauth/token", closed_port);
       },
       std::nullopt, "unknown_error", std::nullopt, "Token error: "},
  };
  for (const auto& c : cases) {
    auto state = c.adjust ? fresh_state(c.adjust) : state_;
    // A fresh state holds no token, so the earlier one is put in by hand; otherwise there would be
    // nothing for the failure to leave alone.
    if (c.adjust) *state->access_token.lock() = held;
    // The unreachable endpoint has no script, since its request never gets to the provider.
    if (c.script) idp_->script(*c.script);
    std::size_t before = host_->events().size();
    Answer answer = sign_in_at_idp(start_login(state));
    EXPECT_EQ(answer.location, error_page(c.word)) << c.name;
    auto events = host_->events();
    // Exactly one event more for each failure, whatever the earlier cases added.
    ASSERT_EQ(events.size(), before + 1) << c.name;
    EXPECT_EQ(events.back().first, "auth:error") << c.name;
    std::string payload = events.back().second.get<std::string>();
    if (c.payload) {
      EXPECT_EQ(payload, *c.payload) << c.name;
    } else {
      // The transport's wording is not fixed here. It has to be non-empty, must not be taken for a
      // time-out, and must be the same in the event and in the log.
      EXPECT_FALSE(payload.empty());
      EXPECT_NE(payload, "timeout") << c.name;
      EXPECT_THAT(log_.text(), HasSubstr("Token error: " + payload)) << c.name;
    }
    EXPECT_THAT(log_.text(), HasSubstr("[nimbo][\x1b[31mERROR\x1b[0m] " + c.log_start)) << c.name;
    EXPECT_EQ(get_token(*state), held) << c.name;
    // A failed exchange ends the listener just as a success does, which also frees the port for
    // the next case.
    EXPECT_FALSE(auth_test::port_accepts(port_)) << c.name;
  }
  // The provider quoted the code back; the log shows it redacted.
  EXPECT_THAT(log_.text(), HasSubstr(R"("error_description":"code [redacted] is not valid")"));
}

TEST_F(SignIn, LoginSettlesWithTheOpenersErrorAndReleasesItsLocks) {
  std::vector<std::string> opened;
  // This opener replaces the fixture's, so start_login(), which waits for the fixture's browser,
  // cannot be used; the addresses are collected in opened instead.
  auto state = fresh_state([&opened](AuthConfig&, AuthEnvironment& env) {
    env.open_browser = [&opened](const std::string& url) -> nimbo::Result<void> {
      opened.push_back(url);
      return nimbo::fail("no browser here");
    };
  });
  auto first = login(state, host_);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "no browser here");
  // Its locks are free: a second login runs to the end and its listener serves.
  auto second = login(state, host_);
  ASSERT_FALSE(second);
  ASSERT_EQ(opened.size(), 2u);
  // The listener was started before the opener failed and goes on serving, so opening the second
  // address by hand still completes the sign-in.
  Answer done = sign_in_at_idp(opened[1]);
  EXPECT_EQ(done.location, config().login_success_url);
}

// ---------------------------------------------------------------- commands

struct Settled {
  // True when the command resolved, false when it was rejected; value is what came with either.
  bool ok = false;
  nimbo::json value;
};

class Commands : public SignIn {
 protected:
  // A call as the page makes it; waits (bounded) for it to settle.
  Settled call(const std::string& command) {
    // A promise can only be moved, so it is shared to let the callback be copied. Sharing also
    // keeps it alive for a callback that comes after the wait below has given up.
    auto promise = std::make_shared<std::promise<Settled>>();
    auto future = promise->get_future();
    nimbo::Invoke invoke(command, nimbo::json::object(), "main",
                         [promise](bool ok, nimbo::json value) { promise->set_value({ok, std::move(value)}); });
    // Goes straight to the dispatcher with the fixture's state and host, past the framework's
    // routing, which AsPlugin covers.
    dispatch_auth_command(state_, host_, invoke);
    if (future.wait_for(std::chrono::seconds(15)) != std::future_status::ready)
      throw std::runtime_error(command + " did not settle");
    return future.get();
  }
};

TEST_F(Commands, TokenCommandsAndUnknownNames) {
  // Having no token is a rejection with null, not with an error text.
  Settled none = call("plugin:auth|get_token");
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(none.value.is_null());

  Settled started = call("plugin:auth|login");
  EXPECT_TRUE(started.ok);
  // The command settles once the login has started, without the token; the page learns the outcome
  // from the event.
  EXPECT_TRUE(started.value.is_null());
  Answer done = sign_in_at_idp(browser_.wait_opened(opened_++));
  ASSERT_EQ(done.location, config().login_success_url);

  Settled token = call("plugin:auth|get_token");
  EXPECT_TRUE(token.ok);
  EXPECT_EQ(token.value, idp_->issued_tokens().at(0));

  Settled cleared = call("plugin:auth|clear_token");
  EXPECT_TRUE(cleared.ok);
  EXPECT_TRUE(cleared.value.is_null());
  EXPECT_FALSE(call("plugin:auth|get_token").ok);

  // Names are matched whole and by case: a capital letter, one letter more or nothing after the
  // bar is refused, and the text quotes the full name.
  for (std::string name : {"plugin:auth|Login", "plugin:auth|get_tokens", "plugin:auth|"}) {
    Settled refused = call(name);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "command " + name + " not found");
  }
}

TEST_F(Commands, LogoutResolvesOnceTheBrowserWasAsked) {
  Settled done = call("plugin:auth|logout");
  EXPECT_TRUE(done.ok);
  // It resolves before the browser has returned from the provider, which this test never lets it
  // do.
  EXPECT_TRUE(done.value.is_null());
  EXPECT_THAT(browser_.wait_opened(opened_++), HasSubstr("/v2/logout?client_id="));
}

// ---------------------------------------------------------------- as the application registers it

// The framework's own routing of "plugin:auth|…" calls, on an application
// without windows: events go nowhere and "main" cannot take the focus, which
// must change nothing for the sign-in.
class AsPlugin : public SignIn {
 protected:
  // The base goes first because config() needs the provider. The plugin is only registered here;
  // each test runs the setup hook itself, so it can manage another state beforehand.
  void SetUp() override {
    SignIn::SetUp();
    core_ = std::make_shared<nimbo::detail::AppCore>();
    core_->plugins.emplace("auth", init_auth_plugin(config()));
  }
  // Only the name is passed on: the plugin has to find its state through the application handle,
  // unlike in Commands::call.
  Settled route(const std::string& command) {
    auto promise = std::make_shared<std::promise<Settled>>();
    auto future = promise->get_future();
    nimbo::detail::route(core_, nimbo::Invoke(command, nimbo::json::object(), "main", [promise](bool ok, nimbo::json v) {
                           promise->set_value({ok, std::move(v)});
                         }));
    if (future.wait_for(std::chrono::seconds(15)) != std::future_status::ready)
      throw std::runtime_error(command + " did not settle");
    return future.get();
  }
  std::shared_ptr<nimbo::detail::AppCore> core_;
};

TEST_F(AsPlugin, SetUpOnceAndRoutedByName) {
  nimbo::AppHandle app(core_);
  const nimbo::Plugin& plugin = core_->plugins.at("auth");
  EXPECT_EQ(plugin.name, "auth");
  ASSERT_TRUE(plugin.setup(app));
  auto managed = app.state<AuthState>();
  ASSERT_NE(managed, nullptr);
  // The plugin takes only the AuthConfig, so its state gets the default listener address and not
  // the fixture's port. No login is made on it in this test.
  EXPECT_EQ(managed->env.listener_address, "127.0.0.1:9133");
  EXPECT_EQ(managed->client.redirect_url, "http://127.0.0.1:9133/auth/login");
  // The second run succeeds too, but the state it builds is dropped in favour of the managed one.
  ASSERT_TRUE(plugin.setup(app));
  EXPECT_EQ(app.state<AuthState>(), managed);  // the state set up first stays

  Settled none = route("plugin:auth|get_token");
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(none.value.is_null());
  Settled refused = route("plugin:auth|Get_token");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "command plugin:auth|Get_token not found");
}

TEST_F(AsPlugin, AMalformedEndpointFailsTheSetup) {
  AuthConfig bad = config();
  // Without a scheme the address is not absolute.
  bad.authorize_url = "localhost/authorize";
  nimbo::AppHandle app(core_);
  auto set_up = init_auth_plugin(bad).setup(app);
  ASSERT_FALSE(set_up);
  EXPECT_THAT(set_up.error(), HasSubstr("invalid authorization endpoint URL localhost/authorize"));
  // The setup stops before anything is managed, so commands find no half-built state.
  EXPECT_EQ(app.state<AuthState>(), nullptr);
}

TEST_F(AsPlugin, SignsInThroughTheApplicationHandle) {
  nimbo::AppHandle app(core_);
  // Has to come before the setup hook. The state managed first stays, whereas the other order
  // would leave the plugin on the default address, out of the fixture's reach.
  app.manage<AuthState>(state_);  // on the test's listener port and browser
  ASSERT_TRUE(core_->plugins.at("auth").setup(app));

  Settled started = route("plugin:auth|login");
  ASSERT_TRUE(started.ok);
  Answer done = sign_in_at_idp(browser_.wait_opened(opened_++));
  // The redirect and the stored token do not depend on the page: the sign-in completes although
  // the event has no receiver and there is no window to focus.
  EXPECT_EQ(done.location, config().login_success_url);
  Settled token = route("plugin:auth|get_token");
  EXPECT_TRUE(token.ok);
  EXPECT_EQ(token.value, idp_->issued_tokens().at(0));
  EXPECT_TRUE(route("plugin:auth|clear_token").ok);
  EXPECT_FALSE(route("plugin:auth|get_token").ok);
}

// ---------------------------------------------------------------- the system browser

class SystemBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
  }
  // PATH belongs to the whole process, so without this the tests that run later would look for
  // programs in this test's directory.
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  std::string saved_path_;
  auth_test::TempDir bin_;
};

TEST_F(SystemBrowser, GetsTheAddressAsOneArgumentWithoutAShell) {
  auto out = bin_.path() / "argv.txt";
  auto script = bin_.path() / "xdg-open";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << out.string() << ".tmp'\n/bin/mv '" << out.string() << ".tmp' '"
      << out.string() << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ::setenv("PATH", bin_.path().c_str(), 1);

  // A shell would split this at the blank, "&" and ";" and run what stands in "$(...)" and the
  // backquotes, so it arrives intact only if no shell handles it.
  const std::string url = "https://localhost:6443/authorize?a=1&b=$(touch x)&c=`id`;d e";
  ASSERT_TRUE(nimbo::open_in_system_browser(url));
  // The script may still be running when the call returns, so its file is awaited for up to 500 *
  // 10 ms = 5 s.
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::string count, arg;
  std::getline(in, count);
  std::getline(in, arg);
  // One argument, and the next line shows it to be the address character for character.
  EXPECT_EQ(count, "1");
  EXPECT_EQ(arg, url);
}

TEST_F(SystemBrowser, AMissingOpenerIsAnErrorText) {
  ::setenv("PATH", bin_.path().c_str(), 1);
  // The directory is new for each test and empty here, so xdg-open is not found, and the system's
  // reason becomes part of the text.
  auto opened = nimbo::open_in_system_browser("https://localhost:6443/authorize");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Failed to open the browser: No such file or directory");
}

}  // namespace
}  // namespace nimbo_plugin_auth
