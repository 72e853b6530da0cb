#pragma once
// The OAuth 2.0 client of the sign-in: a public client (no secret) that
// builds the authorization address with PKCE S256, a CSRF state and extra
// parameters, and exchanges an authorization code for tokens.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "nimbo/command.hpp"
#include "nimbo/http.hpp"
#include "nimbo/result.hpp"
#include "nimbo_plugin_auth/auth.hpp"
#include "pkce.hpp"

namespace nimbo_plugin_auth {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct OAuthClient {
  std::string client_id;
  std::string authorize_url;
  std::string token_url;
  std::string redirect_url;  // "http://" + listener address + "/auth/login"
  std::string ca_file;

  // authorize_url with response_type, client_id, state, code_challenge,
  // code_challenge_method, redirect_uri, scope and then the extra
  // parameters, form-encoded in that order.
  std::string authorize_address(std::string_view state, const PkcePair& pkce, std::string_view scopes,
                                const QueryPairs& extra) const;

  // POST token_url, form body grant_type, code, code_verifier, client_id,
  // redirect_uri; no redirects followed; bounded by timeout.
  nimbo::http::Request token_request(std::string_view code, std::string_view verifier,
                                     std::chrono::milliseconds timeout) const;
};

// Both endpoints must be absolute URLs; an error text names the one that is not.
nimbo::Result<OAuthClient> build_oauth_client(const AuthConfig& config,
                                              std::string_view listener_address = kListenerAddress);

// logout_url "?client_id=" client_id "&returnTo=http://" listener "/auth/logout",
// concatenated as it stands (the identity provider expects the return address
// unencoded).
std::string logout_address(const AuthConfig& config, std::string_view listener_address = kListenerAddress);

// The identity provider's token answer as the page receives it.
struct TokenResponse {
  std::string access_token;
  std::string token_type;  // lower-cased
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;

  // The "auth:success" payload: keys in this order, absent ones left out.
  nimbo::json to_json() const;
  // For the debug log: both tokens replaced by a placeholder.
  std::string redacted() const;
};

enum class TokenFailureKind {
  Timeout,     // the HTTP client timed out
  Transport,   // any other failure of the HTTP client
  Unreadable,  // the answer could not be parsed
  Other,       // the provider's refusal, an unexpected answer, a request-layer fault
};

struct TokenFailure {
  TokenFailureKind kind;
  std::string text;    // the failure's own text (transport error, "Server returned error response", ...)
  std::string detail;  // the diagnostic form for the log line
};

using TokenOutcome = std::variant<TokenResponse, TokenFailure>;

// Reads what the token endpoint answered, or how the request failed: a
// time-out is told by the HTTP client's kind of failure, never by its text.
TokenOutcome read_token_answer(const nimbo::Result<nimbo::http::Response>& answer,
                               nimbo::http::FailureKind failure = nimbo::http::FailureKind::Transport);

// What the page and the log learn of a failed exchange.
struct FailureReport {
  std::string log_line;      // error level, target "nimbo"
  std::string payload;       // the "auth:error" payload
  std::string message_word;  // the "&message=" of the error page
};
FailureReport report_token_failure(const TokenFailure& failure);

// Sends the token request and reads the answer.
TokenOutcome exchange_code(const OAuthClient& client, std::string_view code, std::string_view verifier,
                           std::chrono::milliseconds timeout);

}  // namespace nimbo_plugin_auth
