#pragma once
// The sign-in plugin's four commands over its state: login and logout start
// the loopback listener (callback_server.hpp) and open the browser.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth_state.hpp"
#include "nimbo/command.hpp"
#include "nimbo/result.hpp"

namespace nimbo_plugin_auth {

// The commands. login and logout start the listener and open the browser;
// they fail only when the random source or the browser fails.
nimbo::Result<void> login(const std::shared_ptr<AuthState>& state, const std::shared_ptr<AuthHost>& host);
nimbo::Result<void> logout(const std::shared_ptr<AuthState>& state, const std::shared_ptr<AuthHost>& host);
std::optional<std::string> get_token(AuthState& state);
void clear_token(AuthState& state);

// The authorization address of a login with this state and PKCE pair.
std::string authorization_address(const AuthState& state, std::string_view csrf_state, const PkcePair& pkce);

// Whether a command name (with or without "plugin:auth|") is one of the four.
bool is_auth_command(std::string_view command);

// The dispatcher behind the plugin's: starts the command as a task and
// settles the call from there; an unknown name is rejected at once.
void dispatch_auth_command(std::shared_ptr<AuthState> state, std::shared_ptr<AuthHost> host, nimbo::Invoke invoke);

}  // namespace nimbo_plugin_auth
