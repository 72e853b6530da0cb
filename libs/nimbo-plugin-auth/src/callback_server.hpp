#pragma once
// The loopback listener that receives the identity provider's browser
// redirects: GET (and HEAD) "/auth/login" and "/auth/logout" on the listener
// address, until the first answer.
#include <memory>
#include <string>
#include <string_view>

#include "auth_state.hpp"
#include "callback_query.hpp"
#include "nimbo/result.hpp"

namespace nimbo_plugin_auth {

inline constexpr const char* kLoginPath = "/auth/login";
inline constexpr const char* kLogoutPath = "/auth/logout";

// Binds a TCP listener on an IPv4 "a.b.c.d:port" address with SO_REUSEADDR
// only, so the port is never shared with another listener. The error text is
// the system's ("Address already in use").
nimbo::Result<int> bind_listener(std::string_view address);

// The listener task: stores its stop signal (ending the listener it
// replaces), binds, and serves until the signal fires. A bind that fails is
// logged as "Failed to bind server: …" and sent to the page as "auth:error".
void run_callback_server(std::shared_ptr<AuthState> state, std::shared_ptr<AuthHost> host);

// Takes the stop signal out of its slot and fires it, holding the lock.
void stop_callback_server(AuthState& state);

struct Redirect {
  std::string location;  // answered as 303 See Other
};

Redirect handle_login_callback(AuthState& state, AuthHost& host, const CallbackQuery& query);
Redirect handle_logout_callback(AuthState& state);

}  // namespace nimbo_plugin_auth
