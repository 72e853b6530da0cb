#pragma once
// The loopback listener that receives the identity provider's browser
// redirects: GET (and HEAD) "/auth/login" and "/auth/logout" on the listener
// address, until the first answer that matches the pending sign-in (or the
// return from the sign-out).
#include <memory>
#include <string>
#include <string_view>

#include "auth_state.hpp"
#include "callback_query.hpp"
#include "nimbo/result.hpp"

namespace nimbo_plugin_auth {

inline constexpr const char* kLoginPath = "/auth/login";
inline constexpr const char* kLogoutPath = "/auth/logout";

// What a listener was started for. A sign-in's listener also answers a late
// return from an earlier sign-out (its browser can be slower than the user who
// signs in again at once), but only with the sign-out page: that return must
// not end the sign-in that now waits on the address.
enum class ListenerFor { SignIn, SignOut };

// Ends the listener whose stop signal is held (if any), binds the listener
// address and stores the new listener's signal in the held slot; it serves on
// a task of its own. Done before the browser is opened: a browser does not
// retry a refused connection. A bind that fails is logged as "Failed to bind
// server: …" and sent to the page as "auth:error"; the result is false then.
bool start_callback_server(const std::shared_ptr<AuthState>& state, const std::shared_ptr<AuthHost>& host,
                           Slot<StopSender>::Guard& signal, ListenerFor purpose);

// Takes the held stop signal out of its slot and fires it.
void fire_stop_signal(Slot<StopSender>::Guard& signal);

// Takes the stop signal out of its slot and fires it, holding the lock.
void stop_callback_server(AuthState& state);

struct Redirect {
  std::string location;  // answered as 303 See Other
};

Redirect handle_login_callback(AuthState& state, AuthHost& host, const CallbackQuery& query);
Redirect handle_logout_callback(AuthState& state);

}  // namespace nimbo_plugin_auth
