// The four commands of the page and their dispatch.
#include "commands.hpp"

#include "callback_server.hpp"
#include "nimbo/runtime.hpp"

namespace nimbo_plugin_auth {

std::string authorization_address(const AuthState& state, std::string_view csrf_state, const PkcePair& pkce) {
  return state.client.authorize_address(csrf_state, pkce, state.config.scopes, {{"audience", state.config.audience}});
}

nimbo::Result<void> login(const std::shared_ptr<AuthState>& state, const std::shared_ptr<AuthHost>& host) {
  auto shutdown = state->shutdown_signal.lock();
  // A listener of an earlier login or logout still waits: it ends now.
  fire_stop_signal(shutdown);

  auto pkce = make_pkce_pair(state->env.random);
  if (!pkce) return nimbo::fail(pkce.error());
  auto csrf = make_csrf_state(state->env.random);
  if (!csrf) return nimbo::fail(csrf.error());

  // The page learns of a failed bind through "auth:error"; a browser sent
  // to an address nobody listens on would only show its own error page.
  if (!start_callback_server(state, host, shutdown, ListenerFor::SignIn)) return {};

  auto held_csrf = state->csrf_state.lock();
  *held_csrf = csrf.value();
  auto held_pkce = state->pkce.lock();
  *held_pkce = pkce.value();

  std::string address = authorization_address(*state, csrf.value(), pkce.value());
  // A callback waits for shutdown_signal until the browser was asked to open
  // the page, so it always finds this login's state. pkce, csrf_state and
  // shutdown_signal are released on return, whether the browser opened or not.
  return state->env.open_browser(address);
}

nimbo::Result<void> logout(const std::shared_ptr<AuthState>& state, const std::shared_ptr<AuthHost>& host) {
  std::string address = logout_address(state->config, state->env.listener_address);
  {
    auto shutdown = state->shutdown_signal.lock();
    // Takes the address over from a waiting login listener; the pending sign-in stays.
    if (!start_callback_server(state, host, shutdown, ListenerFor::SignOut)) return {};
  }
  return state->env.open_browser(address);
}

std::optional<std::string> get_token(AuthState& state) {
  auto held = state.access_token.lock();
  return *held;
}

void clear_token(AuthState& state) {
  auto held = state.access_token.lock();
  held->reset();
}

namespace {

constexpr std::string_view kPrefix = "plugin:auth|";

// "plugin:auth|login" and "login" both name login.
std::string_view bare_command(std::string_view command) {
  if (command.substr(0, kPrefix.size()) == kPrefix) command.remove_prefix(kPrefix.size());
  return command;
}

// The not-found text names the command as the page sent it, prefix included.
std::string not_found(const std::string& command) {
  if (command.compare(0, kPrefix.size(), kPrefix) == 0) return nimbo::command_not_found(command);
  return nimbo::command_not_found(std::string(kPrefix) + command);
}

}  // namespace

bool is_auth_command(std::string_view command) {
  std::string_view name = bare_command(command);
  return name == "login" || name == "logout" || name == "get_token" || name == "clear_token";
}

void dispatch_auth_command(std::shared_ptr<AuthState> state, std::shared_ptr<AuthHost> host, nimbo::Invoke invoke) {
  std::string_view name = bare_command(invoke.command());
  if (name == "login" || name == "logout") {
    const bool is_login = name == "login";
    nimbo::runtime::spawn([state, host, invoke, is_login] {
      auto done = is_login ? login(state, host) : logout(state, host);
      if (done)
        invoke.resolve(nullptr);
      else
        invoke.reject(done.error());
    });
  } else if (name == "get_token") {
    nimbo::runtime::spawn([state, invoke] {
      auto token = get_token(*state);
      if (token)
        invoke.resolve(*token);
      else
        invoke.reject(nullptr);
    });
  } else if (name == "clear_token") {
    nimbo::runtime::spawn([state, invoke] {
      clear_token(*state);
      invoke.resolve(nullptr);
    });
  } else {
    invoke.reject(not_found(invoke.command()));
  }
}

}  // namespace nimbo_plugin_auth
