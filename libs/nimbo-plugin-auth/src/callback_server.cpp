/*
 * Answers the browser's return from sign-in or logout on a loopback socket. start_callback_server
 * ends the previous listener, binds the address and runs the server in a spawned task, whose
 * requests go through route to the login or logout handler. A login callback must carry the
 * pending state; it then uses up that state and the verifier, stops the listener, exchanges the
 * code for a token and reports the outcome both as an event and as a redirect. Slots are locked in
 * the order shutdown_signal, csrf_state, pkce, access_token.
 */
#include "callback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "loopback_server.hpp"
#include "nimbo/http.hpp"
#include "nimbo/log.hpp"
#include "nimbo/runtime.hpp"

namespace nimbo_plugin_auth {
namespace {

constexpr const char* kStateMismatch = "invalid_state";
constexpr const char* kMissingCode = "Missing authorization code";

struct BindFailure {
  int code = 0;
  std::string text;
};

// Gives a listening descriptor that the caller owns, or the errno value with its text. An address
// that does not parse is reported as EINVAL, which bind_for does not retry.
std::variant<int, BindFailure> bind_once(std::string_view address) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return BindFailure{EINVAL, fmt::format("invalid listener address {}", address)};
  std::string host(address.substr(0, colon));
  std::string_view port_text = address.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The end check refuses trailing text such as "9133x", and the range check must come before the
  // cast to 16 bits, where 65536 would wrap to 0.
  if (ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535 ||
      ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
    return BindFailure{EINVAL, fmt::format("invalid listener address {}", address)};
  addr.sin_port = htons(static_cast<uint16_t>(port));

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return BindFailure{errno, std::strerror(errno)};
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Saved first, since close() may overwrite errno and bind_for decides on this code.
    int code = errno;
    ::close(fd);
    return BindFailure{code, std::strerror(code)};
  }
  return fd;
}

// The listener it replaces gives up the address when its signal fires; an
// address still in use (another program, or an older listener's socket
// not yet shut down) is retried for a short while.
nimbo::Result<int> bind_for(const std::string& address, std::chrono::milliseconds retry) {
  const auto deadline = std::chrono::steady_clock::now() + retry;
  for (;;) {
    auto bound = bind_once(address);
    if (auto* fd = std::get_if<int>(&bound)) return *fd;
    auto& failure = std::get<BindFailure>(bound);
    // The deadline is read after the attempt, so even a zero retry time binds once. Errors other
    // than EADDRINUSE end the loop at once, as waiting would not cure them.
    if (failure.code != EADDRINUSE || std::chrono::steady_clock::now() >= deadline) return nimbo::fail(failure.text);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// No log line or event may carry the code or the verifier, whatever the
// provider or the HTTP client put into their texts.
std::string scrub(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "[redacted]");
      // Steps over the ten characters of the marker. Without this, a secret that occurs inside it,
      // such as "red", would be found and replaced forever.
      at += 10;
    }
  }
  return text;
}

void emit_event(AuthHost& host, const char* event, const nimbo::json& payload) {
  auto sent = host.emit(event, payload);
  if (!sent) nimbo::log::warn("nimbo_plugin_auth", "Failed to emit {}: {}", event, sent.error());
}

Redirect error_page(const AuthConfig& config, std::string_view message) {
  // The message is appended with "&", so login_error_url must already hold a query, as in
  // "?result=error".
  return {config.login_error_url + "&message=" + nimbo::http::form_encode(message)};
}

HttpAnswer see_other(const Redirect& redirect) { return {303, {{"Location", redirect.location}}, ""}; }

HttpAnswer route(AuthState& state, AuthHost& host, ListenerFor purpose, std::string_view method,
                 std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path != kLoginPath && path != kLogoutPath) return {404, {}, ""};
  if (method != "GET" && method != "HEAD") return {405, {{"Allow", "GET, HEAD"}}, ""};
  if (path == kLogoutPath) {
    // While a sign-in is pending, a request for the logout path gets its redirect but does not
    // stop the listener.
    if (purpose == ListenerFor::SignIn) return see_other({state.config.logout_success_url});
    return see_other(handle_logout_callback(state));
  }
  // A repeated field is refused here, before any slot is touched, so the pending sign-in survives
  // it.
  auto query = decode_callback_query(query_of(target));
  if (!query)
    return {400, {{"Content-Type", "text/plain; charset=utf-8"}}, "Failed to deserialize query string: " + query.error()};
  return see_other(handle_login_callback(state, host, query.value()));
}

}  // namespace

// The caller must hold the shutdown_signal guard throughout, so that no other start or stop comes
// between ending the old listener and storing the new sender. On a failed bind the slot is left
// empty, "auth:error" is emitted and the result is false; with the address in use, that can take
// about bind_retry.
bool start_callback_server(const std::shared_ptr<AuthState>& state, const std::shared_ptr<AuthHost>& host,
                           Slot<StopSender>::Guard& signal, ListenerFor purpose) {
  fire_stop_signal(signal);  // the listener it ends no longer holds the address
  auto fd = bind_for(state->env.listener_address, state->env.bind_retry);
  if (!fd) {
    nimbo::log::error("nimbo", "Failed to bind server: {}", fd.error());
    emit_event(*host, "auth:error", fd.error());
    return false;
  }
  auto server = std::make_shared<LoopbackServer>(
      fd.value(), state->env.listener_limits,
      [state = state.get(), host = host.get(), purpose](std::string_view method, std::string_view target) {
        return route(*state, *host, purpose, method, target);
      });
  state->mismatch_logged = false;
  auto control = std::make_shared<ListenerControl>();
  // Attached before the task starts, so a stop that fires before run() still reaches the server.
  // Once run() returns, detach() drops this closer and its reference to the server.
  control->attach([server] { server->stop(); });
  *signal = StopSender(control);
  // The task keeps the state and the host alive for the handlers.
  nimbo::runtime::spawn([server, control, state, host] {
    server->run();
    control->detach();
  });
  return true;
}

void fire_stop_signal(Slot<StopSender>::Guard& signal) {
  if (!signal->has_value()) return;
  // The slot is emptied before firing, so it never holds a sender that has already fired.
  StopSender sender = std::move(**signal);
  signal->reset();
  sender.fire();
}

// Locks the slot itself, so a caller already holding its guard would deadlock and must use
// fire_stop_signal instead.
void stop_callback_server(AuthState& state) {
  auto slot = state.shutdown_signal.lock();
  fire_stop_signal(slot);
}

Redirect handle_login_callback(AuthState& state, AuthHost& host, const CallbackQuery& query) {
  auto signal = state.shutdown_signal.lock();
  // Held until the answer is built, whichever way it ends.
  auto csrf = state.csrf_state.lock();
  auto pkce = state.pkce.lock();
  const AuthConfig& config = state.config;

  // This comes before the error and code fields are looked at, so even a provider's error needs
  // the right state. The has_value tests must precede the comparison, which reads the stored
  // state.
  if (!query.state || !csrf->has_value() || !pkce->has_value() || *query.state != **csrf) {
    if (!state.mismatch_logged.exchange(true))
      nimbo::log::error("nimbo_plugin_auth", "Suspected Man in the Middle attack!");
    // Anyone on this machine can send this; the browser's own answer may
    // still come, so the sign-in and its listener stay as they are.
    return error_page(config, kStateMismatch);
  }

  // The state and the verifier answer one callback only.
  csrf->reset();
  // Taken out before the reset destroys the pair, as the exchange below still needs it.
  const std::string verifier = std::move((*pkce)->verifier);
  pkce->reset();
  // Fired under the lock, so it can only hit the listener in the slot now, not a later one. The
  // slot is then released before the token request, while csrf_state and pkce stay locked until
  // the return.
  fire_stop_signal(signal);
  signal.unlock();

  if (query.error) {
    std::string message = *query.error;
    // With both fields present the text reads like "access_denied: user cancelled".
    if (query.error_description) message += ": " + *query.error_description;
    emit_event(host, "auth:error", message);
    return error_page(config, message);
  }

  if (!query.code) {
    emit_event(host, "auth:error", kMissingCode);
    return error_page(config, "unknown_error");
  }

  const std::string& code = *query.code;
  TokenOutcome outcome = exchange_code(state.client, code, verifier, state.env.token_timeout);

  if (auto* failure = std::get_if<TokenFailure>(&outcome)) {
    FailureReport report = report_token_failure(*failure);
    nimbo::log::error("nimbo", "{}", scrub(report.log_line, {code, verifier}));
    emit_event(host, "auth:error", scrub(report.payload, {code, verifier}));
    return error_page(config, report.message_word);
  }

  const TokenResponse& token = std::get<TokenResponse>(outcome);
  nimbo::log::debug("nimbo", "Token: {}", token.redacted());
  {
    // The inner scope stores the token and releases the slot before "auth:success" goes out, so
    // the token is in place when a window hears of it.
    auto held = state.access_token.lock();
    *held = token.access_token;
  }
  emit_event(host, "auth:success", token.to_json());
  (void)host.focus_main();  // a window that cannot take the focus changes nothing for the sign-in
  return {config.login_success_url};
}

Redirect handle_logout_callback(AuthState& state) {
  stop_callback_server(state);
  return {state.config.logout_success_url};
}

}  // namespace nimbo_plugin_auth
