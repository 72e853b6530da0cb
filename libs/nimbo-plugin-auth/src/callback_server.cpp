#include "callback_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "nimbo/http.hpp"
#include "nimbo/log.hpp"

namespace nimbo_plugin_auth {
namespace {

constexpr const char* kStateMismatch = "invalid_state";
constexpr const char* kMissingCode = "Missing authorization code";

// The serving loop of the HTTP library runs while its socket is valid. Doing
// the bind here gives the system's error text and keeps SO_REUSEPORT off;
// closing the socket through an atomic exchange works whether or not the
// loop has started yet (the library's own stop() is lost before that).
class CallbackListener : public httplib::Server {
 public:
  void adopt(int fd) { svr_sock_ = fd; }
  void close_listener() {
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) {
      ::shutdown(sock, SHUT_RDWR);
      ::close(sock);
    }
  }
  // After a failed serving loop the library has closed the socket itself.
  void forget_listener() { svr_sock_ = INVALID_SOCKET; }
};

struct BindFailure {
  int code = 0;
  std::string text;
};

std::variant<int, BindFailure> bind_once(std::string_view address) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return BindFailure{EINVAL, fmt::format("invalid listener address {}", address)};
  std::string host(address.substr(0, colon));
  std::string_view port_text = address.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535 ||
      ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
    return BindFailure{EINVAL, fmt::format("invalid listener address {}", address)};
  addr.sin_port = htons(static_cast<uint16_t>(port));

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return BindFailure{errno, std::strerror(errno)};
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int code = errno;
    ::close(fd);
    return BindFailure{code, std::strerror(code)};
  }
  return fd;
}

// The listener it replaces closes its socket when its signal fires, which
// may still be under way; an address in use is retried for a short while.
// Gives up quietly (no fd, empty text) when this listener is itself stopped.
nimbo::Result<int> bind_for(const std::string& address, std::chrono::milliseconds retry, const ListenerControl& control) {
  const auto deadline = std::chrono::steady_clock::now() + retry;
  for (;;) {
    if (control.stopped()) return nimbo::fail("");
    auto bound = bind_once(address);
    if (auto* fd = std::get_if<int>(&bound)) return *fd;
    auto& failure = std::get<BindFailure>(bound);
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
      at += 10;
    }
  }
  return text;
}

void emit_event(AuthHost& host, const char* event, const nimbo::ordered_json& payload) {
  auto sent = host.emit(event, payload);
  if (!sent) nimbo::log::warn("nimbo_plugin_auth", "Failed to emit {}: {}", event, sent.error());
}

Redirect error_page(const AuthConfig& config, std::string_view message) {
  return {config.login_error_url + "&message=" + nimbo::http::form_encode(message)};
}

void answer(httplib::Response& res, const Redirect& redirect) {
  res.status = 303;
  res.set_header("Location", redirect.location);
}

}  // namespace

nimbo::Result<int> bind_listener(std::string_view address) {
  auto bound = bind_once(address);
  if (auto* fd = std::get_if<int>(&bound)) return *fd;
  return nimbo::fail(std::get<BindFailure>(bound).text);
}

void run_callback_server(std::shared_ptr<AuthState> state, std::shared_ptr<AuthHost> host) {
  auto control = std::make_shared<ListenerControl>();
  {
    auto slot = state->shutdown_signal.lock();
    *slot = StopSender(control);  // the replaced sender fires: that listener ends
  }

  auto fd = bind_for(state->env.listener_address, state->env.bind_retry, *control);
  if (!fd) {
    if (control->stopped()) return;  // replaced before it could serve: nothing to report
    nimbo::log::error("nimbo", "Failed to bind server: {}", fd.error());
    emit_event(*host, "auth:error", fd.error());
    return;
  }

  CallbackListener server;
  // The socket is bound above; should the library ever bind one itself, it
  // must not share the port either (its default turns SO_REUSEPORT on).
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if ((req.path == kLoginPath || req.path == kLogoutPath) && req.method != "GET" && req.method != "HEAD") {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get(kLoginPath, [&state, &host](const httplib::Request& req, httplib::Response& res) {
    auto query = decode_callback_query(query_of(req.target));
    if (!query) {
      res.status = 400;
      res.set_content("Failed to deserialize query string: " + query.error(), "text/plain; charset=utf-8");
      return;
    }
    answer(res, handle_login_callback(*state, *host, query.value()));
  });
  server.Get(kLogoutPath, [&state](const httplib::Request&, httplib::Response& res) {
    answer(res, handle_logout_callback(*state));
  });

  server.adopt(fd.value());
  control->attach([&server] { server.close_listener(); });
  // Ends once the socket is closed and every open connection has had its
  // answer; the serving result is of no further use.
  bool served = server.listen_after_bind();
  if (!served) server.forget_listener();
  control->detach();
}

void stop_callback_server(AuthState& state) {
  auto slot = state.shutdown_signal.lock();
  if (!slot->has_value()) return;
  StopSender sender = std::move(**slot);
  slot->reset();
  sender.fire();
}

Redirect handle_login_callback(AuthState& state, AuthHost& host, const CallbackQuery& query) {
  stop_callback_server(state);
  // Held until the answer is built, whichever way it ends.
  auto csrf = state.csrf_state.lock();
  auto pkce = state.pkce.lock();
  const AuthConfig& config = state.config;

  if (!query.state || !csrf->has_value() || !pkce->has_value() || *query.state != **csrf) {
    nimbo::log::error("nimbo_plugin_auth", "Suspected Man in the Middle attack!");
    // The login screen waits for one of the two events; it must not wait for ever.
    emit_event(host, "auth:error", kStateMismatch);
    return error_page(config, kStateMismatch);
  }

  if (query.error) {
    std::string message = *query.error;
    if (query.error_description) message += ": " + *query.error_description;
    emit_event(host, "auth:error", message);
    return error_page(config, message);
  }

  if (!query.code) {
    emit_event(host, "auth:error", kMissingCode);
    return error_page(config, "unknown_error");
  }

  const std::string& code = *query.code;
  const std::string& verifier = (*pkce)->verifier;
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
