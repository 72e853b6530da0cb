#pragma once
// The sign-in plugin "auth": an OAuth 2.0 authorization-code sign-in with
// PKCE in the system browser, answered on a loopback listener. The page calls
// "plugin:auth|login", "plugin:auth|logout", "plugin:auth|get_token" and
// "plugin:auth|clear_token"; results reach it as "auth:success" and
// "auth:error".
#include <string>

#include "nimbo/app.hpp"
#include "nimbo/command.hpp"
#include "nimbo/result.hpp"

namespace nimbo_plugin_auth {

// The loopback listener's address: the redirect address, the logout return
// address and the listener's bind all read this one text.
inline constexpr const char* kListenerAddress = "127.0.0.1:9133";

// Build settings of sign-in; they do not change while the process runs.
struct AuthConfig {
  std::string client_id;           // public client: there is no secret
  std::string authorize_url;       // https://<idp>/authorize
  std::string token_url;           // https://<idp>/oauth/token
  std::string logout_url;          // https://<idp>/v2/logout
  std::string audience;            // the web application's origin
  std::string scopes;              // "openid profile email offline_access"
  std::string login_success_url;   // .../auth/app/login?result=ok
  std::string login_error_url;     // .../auth/app/login?result=error
  std::string logout_success_url;  // .../auth/app/logout?result=ok
  // An extra CA bundle to trust for the token request besides the system's
  // (the local profile's own identity provider); empty in production.
  std::string ca_file;
};

// The plugin named "auth" with its dispatcher and setup hook; main registers
// it before the other plugins.
nimbo::Plugin init_auth_plugin(AuthConfig config);

// The setup hook: builds the OAuth client and manages a fresh AuthState
// (an already managed one stays). Fails only for a malformed endpoint
// address, which stops start-up.
nimbo::Result<void> setup_auth_plugin(nimbo::AppHandle& app, const AuthConfig& config);

// The command dispatcher: "login", "logout", "get_token", "clear_token"
// (with or without the "plugin:auth|" prefix), each run as a task of its own;
// any other name is rejected at once with "command <name> not found".
void dispatch_auth_command(nimbo::AppHandle& app, nimbo::Invoke invoke);

}  // namespace nimbo_plugin_auth
