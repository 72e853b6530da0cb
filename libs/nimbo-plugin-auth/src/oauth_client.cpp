/*
 * Builds the provider addresses and the token request of an authorization code sign-in with PKCE,
 * and sorts the provider's answer into a TokenResponse or a TokenFailure. A client from
 * build_oauth_client first gives the address for the browser; later exchange_code sends the code
 * with the verifier and hands the result to read_token_answer. Status 200 goes on to read_success,
 * other statuses to read_refusal, and both stop at the first field that doesn't fit. A failure
 * carries a short text and a longer detail, which report_token_failure turns into its report
 * strings.
 */
#include "oauth_client.hpp"

#include "nimbo/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <exception>

namespace nimbo_plugin_auth {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char holds for bytes above 127 where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == lower(prefix);
}

TokenFailure other(std::string text, long status) {
  // The detail is formatted before text is moved into the result; the other way round it could be
  // built from an emptied string.
  std::string detail = fmt::format("{} (status {})", text, status);
  return {TokenFailureKind::Other, std::move(text), std::move(detail)};
}

TokenFailure unreadable(const std::string& reason, long status) {
  return {TokenFailureKind::Unreadable, reason, fmt::format("{} (status {})", reason, status)};
}

// The parsed body, or why it is not JSON. The parser's own message quotes
// the bytes it stopped at, which may be part of a token; only the summary,
// which never quotes them, is kept.
std::variant<nimbo::json, std::string> parse_body(const std::string& body) {
  // A token answer is one flat record of a few KiB.
  static const nimbo::JsonLimits kTokenLimits{.max_depth = 16, .max_bytes = 1024 * 1024};
  auto read = nimbo::read_json(body, kTokenLimits);
  if (!read) return read.error().summary;
  return std::move(read.value());
}

// A field that is absent or null is none; a text is kept; anything else is
// an error naming the field.
std::optional<std::string> optional_text(const nimbo::json& object, const char* key,
                                         std::optional<std::string>& error) {
  // An empty result alone doesn't tell an absent field from one of the wrong type: only the latter
  // sets error. It is never cleared here, so callers check it after each call and return before
  // the next read.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    error = fmt::format("invalid type for `{}`: expected a string", key);
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Unlike optional_text, a null counts as a wrong type here, not as a missing field. An empty
// string is accepted.
std::optional<std::string> required_text(const nimbo::json& object, const char* key, std::optional<std::string>& error) {
  auto it = object.find(key);
  if (it == object.end()) {
    error = fmt::format("missing field `{}`", key);
    return std::nullopt;
  }
  if (!it->is_string()) {
    error = fmt::format("invalid type for `{}`: expected a string", key);
    return std::nullopt;
  }
  return it->get<std::string>();
}

TokenOutcome read_success(const nimbo::http::Response& res) {
  std::string content_type = res.header("content-type").value_or("");
  // Matching only the start lets parameters through, as in "application/json; charset=utf-8". A
  // missing header has become an empty string and is refused here, before the body is parsed.
  if (!starts_with_ci(content_type, "application/json"))
    return other("Other error: Unexpected response Content-Type: " + content_type, res.status);
  if (res.body.empty()) return other("Other error: Server returned empty response body", res.status);
  auto parsed = parse_body(res.body);
  if (auto* why = std::get_if<std::string>(&parsed)) return unreadable(*why, res.status);
  const auto& body = std::get<nimbo::json>(parsed);
  if (!body.is_object()) return unreadable("expected a JSON object", res.status);

  std::optional<std::string> error;
  TokenResponse token;
  auto access = required_text(body, "access_token", error);
  if (error) return unreadable(*error, res.status);
  auto type = required_text(body, "token_type", error);
  if (error) return unreadable(*error, res.status);
  token.access_token = *access;
  // Stored in lower case, so "Bearer" and "bearer" compare equal later on.
  token.token_type = lower(*type);
  if (auto it = body.find("expires_in"); it != body.end() && !it->is_null()) {
    // 3600 passes; "3600" in quotes, -1 and 3600.5 make the whole answer unreadable, although the
    // field itself may be left out.
    if (!it->is_number_unsigned()) return unreadable("invalid type for `expires_in`: expected an unsigned integer", res.status);
    token.expires_in = it->get<std::uint64_t>();
  }
  token.refresh_token = optional_text(body, "refresh_token", error);
  if (error) return unreadable(*error, res.status);
  token.scope = optional_text(body, "scope", error);
  if (error) return unreadable(*error, res.status);
  return token;
}

// No content type is checked here, so a refusal labelled otherwise is still read if its body is a
// JSON object with a text "error". An HTML error page ends as Unreadable, not as Other.
TokenOutcome read_refusal(const nimbo::http::Response& res) {
  if (res.body.empty()) return other("Other error: Server returned empty error response", res.status);
  auto parsed = parse_body(res.body);
  if (auto* why = std::get_if<std::string>(&parsed)) return unreadable(*why, res.status);
  const auto& body = std::get<nimbo::json>(parsed);
  if (!body.is_object()) return unreadable("expected a JSON object", res.status);
  std::optional<std::string> error;
  auto code = required_text(body, "error", error);
  if (error) return unreadable(*error, res.status);
  auto description = optional_text(body, "error_description", error);
  if (error) return unreadable(*error, res.status);
  auto uri = optional_text(body, "error_uri", error);
  if (error) return unreadable(*error, res.status);

  nimbo::json shown = {{"error", *code}};
  if (description) shown["error_description"] = *description;
  if (uri) shown["error_uri"] = *uri;
  TokenFailure failure = other("Server returned error response", res.status);
  // The provider's words go into detail only; text stays the fixed phrase. With status 400 and the
  // code "invalid_grant", detail reads: Server returned error response (status 400):
  // {"error":"invalid_grant"}. The replace handler substitutes invalid UTF-8, where the default
  // one would throw.
  failure.detail += ": " + shown.dump(-1, ' ', false, nimbo::json::error_handler_t::replace);
  return failure;
}

}  // namespace

std::string OAuthClient::authorize_address(std::string_view state, const PkcePair& pkce, std::string_view scopes,
                                           const QueryPairs& extra) const {
  QueryPairs query = {
      {"response_type", "code"},
      {"client_id", client_id},
      {"state", std::string(state)},
      {"code_challenge", pkce.challenge},
      {"code_challenge_method", pkce.method},
      {"redirect_uri", redirect_url},
      // The scope words are given separated by single blanks and sent so.
      {"scope", std::string(scopes)},
  };
  query.insert(query.end(), extra.begin(), extra.end());
  // An authorize_url that already has a query, such as one ending in "?a=1", is continued with "&"
  // so that its own parameters survive.
  const char* separator = authorize_url.find('?') == std::string::npos ? "?" : "&";
  return authorize_url + separator + nimbo::http::form_encode(query);
}

// The redirect_uri must be the same one that authorize_address sent, as the provider compares the
// two; both take it from redirect_url. No client secret is sent: the verifier ties the request to
// the earlier challenge.
nimbo::http::Request OAuthClient::token_request(std::string_view code, std::string_view verifier,
                                                std::chrono::milliseconds timeout) const {
  nimbo::http::Request request;
  request.method = "POST";
  request.url = token_url;
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = nimbo::http::form_encode(QueryPairs{
      {"grant_type", "authorization_code"},
      {"code", std::string(code)},
      {"code_verifier", std::string(verifier)},
      {"client_id", client_id},
      {"redirect_uri", redirect_url},
  });
  const long ms = static_cast<long>(timeout.count());
  // The caller's timeout caps the whole exchange and can only shorten the two partial limits: 3000
  // ms lowers a connect limit of 10000 to 3000 but leaves one of 2000 alone.
  request.connect_timeout_ms = std::min(ms, request.connect_timeout_ms);
  request.stall_timeout_ms = std::min(ms, request.stall_timeout_ms);
  request.total_timeout_ms = ms;
  // The body holds the code and the verifier, which must not be carried on to another address by a
  // redirect.
  request.max_redirects = 0;
  request.ca_file = ca_file;
  return request;
}

nimbo::Result<OAuthClient> build_oauth_client(const AuthConfig& config, std::string_view listener_address) {
  // Parsing serves only as a check, so that a malformed endpoint fails here and not during a
  // sign-in; the client keeps the configured strings unchanged.
  auto auth = nimbo::http::parse_url(config.authorize_url);
  if (!auth) return nimbo::fail(fmt::format("invalid authorization endpoint URL {}: {}", config.authorize_url, auth.error()));
  auto token = nimbo::http::parse_url(config.token_url);
  if (!token) return nimbo::fail(fmt::format("invalid token endpoint URL {}: {}", config.token_url, token.error()));
  OAuthClient client;
  client.client_id = config.client_id;
  client.authorize_url = config.authorize_url;
  client.token_url = config.token_url;
  // The path repeats kLoginPath of callback_server.hpp and has to change together with it.
  client.redirect_url = fmt::format("http://{}/auth/login", listener_address);
  client.ca_file = config.ca_file;
  return client;
}

// The return path has to stay equal to kLogoutPath, which the listener answers after a sign-out.
std::string logout_address(const AuthConfig& config, std::string_view listener_address) {
  return fmt::format("{}?client_id={}&returnTo=http://{}/auth/logout", config.logout_url, config.client_id,
                     listener_address);
}

// Writes the tokens in clear, so the result is not for logs; redacted() is the form for those.
// Unset optional fields are left out, not written as null.
nimbo::json TokenResponse::to_json() const {
  nimbo::json out;
  out["access_token"] = access_token;
  out["token_type"] = token_type;
  if (expires_in) out["expires_in"] = *expires_in;
  if (refresh_token) out["refresh_token"] = *refresh_token;
  if (scope) out["scope"] = *scope;
  return out;
}

std::string TokenResponse::redacted() const {
  // The refresh token shows only as present or absent. Doubled braces are fmt's escape for literal
  // ones.
  return fmt::format("TokenResponse {{ access_token: [redacted], token_type: {}, expires_in: {}, refresh_token: {}, scope: {} }}",
                     token_type, expires_in ? std::to_string(*expires_in) : "none",
                     refresh_token ? "[redacted]" : "none", scope ? *scope : "none");
}

// The failure argument counts only when answer holds an error; with a response in hand the status
// alone decides.
TokenOutcome read_token_answer(const nimbo::Result<nimbo::http::Response>& answer, nimbo::http::FailureKind failure) {
  if (!answer) {
    auto kind = failure == nimbo::http::FailureKind::Timeout ? TokenFailureKind::Timeout : TokenFailureKind::Transport;
    return TokenFailure{kind, answer.error(), answer.error()};
  }
  const auto& res = answer.value();
  return res.status == 200 ? read_success(res) : read_refusal(res);
}

// Timeout and Unreadable report fixed words, while Transport and Other pass on the failure's text.
// Other leaves the switch for the final return, which also covers a value outside the enum.
FailureReport report_token_failure(const TokenFailure& failure) {
  switch (failure.kind) {
    case TokenFailureKind::Timeout:
      return {"Token error: " + failure.detail, "timeout", "timeout"};
    case TokenFailureKind::Transport:
      return {"Token error: " + failure.detail, failure.text, "unknown_error"};
    case TokenFailureKind::Unreadable:
      return {"Token parse error: " + failure.detail, "invalid_token", "invalid_token"};
    case TokenFailureKind::Other:
      break;
  }
  return {"Token error: " + failure.detail, failure.text, "unknown_error"};
}

TokenOutcome exchange_code(const OAuthClient& client, std::string_view code, std::string_view verifier,
                           std::chrono::milliseconds timeout) {
  try {
    nimbo::http::FailureKind failure = nimbo::http::FailureKind::Transport;
    auto answer = nimbo::http::send(client.token_request(code, verifier, timeout), &failure);
    return read_token_answer(answer, failure);
  } catch (const std::exception& e) {
    // Anything derived from std::exception, thrown while building, sending or reading, becomes an
    // ordinary failure, so the caller handles one kind of result.
    return TokenFailure{TokenFailureKind::Other, "Request failed", std::string("Request failed: ") + e.what()};
  }
}

}  // namespace nimbo_plugin_auth
