/*
 * Acts as a small OpenID Connect provider for one configured client and one fixed test user, who
 * is signed in without a login form. The authorization handler checks a request and stores a
 * short-lived code, and the token handler trades that code, or a refresh token, for new tokens
 * through one shared issuing function. Bearer checks and the user info answer read the same table
 * of access tokens that issuing fills. Codes, tokens and revoked families live in memory behind
 * one mutex, which the issuing function expects its caller to hold already.
 */
#include "identity.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "test_user.hpp"
#include "util.hpp"

namespace standin {
namespace {

using steady = std::chrono::steady_clock;
using system = std::chrono::system_clock;

// Counted on the steady clock, so a change of the wall clock neither shortens nor extends a
// pending code.
constexpr auto kCodeLifetime = std::chrono::minutes(10);
// Holds both openid and offline_access, so issue_tokens() gets an ID token and a refresh token
// along with the access token.
constexpr const char* kStandardScope = "openid profile email offline_access";

// Returns nothing, which lets the handlers leave with `return oauth_error(...)`. The no-store
// header keeps caches from replaying an answer about one particular grant.
void oauth_error(httplib::Response& res, int status, const std::string& error,
                 const std::string& description) {
  send_json(res, status, {{"error", error}, {"error_description", description}});
  res.set_header("Cache-Control", "no-store");
}

// Exact string comparison: a callback that differs by a trailing slash or by letter case is a
// different one.
bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Compares whole space-separated words, so "openid2" does not count as "openid", which a substring
// search would accept.
bool has_scope(const std::string& scope, const std::string& wanted) {
  std::istringstream words(scope);
  for (std::string w; words >> w;) {
    if (w == wanted) return true;
  }
  return false;
}

// First value of a query parameter; `repeated` is set when it is given twice.
std::string param(const httplib::Request& req, const char* key, bool& repeated) {
  // The flag is only ever set, never cleared, so one variable can collect the result over a whole
  // series of calls.
  if (req.get_param_value_count(key) > 1) repeated = true;
  return req.get_param_value(key);
}

// Continues a query the URI already has: "/cb?x=1" with code=ab gives "/cb?x=1&code=ab", while
// "/cb" gives "/cb?code=ab".
std::string with_query(const std::string& uri, const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out = uri;
  char sep = uri.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [k, v] : params) {
    out += sep;
    out += url_encode(k) + "=" + url_encode(v);
    sep = '&';
  }
  return out;
}

}  // namespace

// Both texts are escaped because callers put request values, such as an unknown client_id or the
// rejected callback, into the description.
std::string idp_error_page(const std::string& error, const std::string& description) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign-in error</title></head>"
         "<body><h1>Something went wrong</h1><p><strong>" +
         html_escape(error) + "</strong>: " + html_escape(description) + "</p></body></html>";
}

// The signing key is drawn anew for each instance, so an ID token signed by one provider does not
// verify against the key of another.
IdentityProvider::IdentityProvider(IdentityOptions options)
    : options_(std::move(options)), signing_key_(random_token(32)) {}

// Takes the lock because id_token() and discovery() read the issuer while requests are served. The
// value should end in '/', since discovery() cuts off the last character to build its endpoints.
void IdentityProvider::set_issuer(std::string issuer) {
  std::lock_guard lock(mutex_);
  options_.issuer = std::move(issuer);
}

// The handlers capture `this`, so the provider must stay alive and at the same address for as long
// as the router can call them.
void IdentityProvider::add_routes(Router& router) {
  router.get("/authorize", [this](const auto& req, auto& res) { authorize(req, res); });
  router.post("/oauth/token", [this](const auto& req, auto& res) { token(req, res); });
  router.get("/v2/logout", [this](const auto& req, auto& res) { logout(req, res); });
  router.get("/userinfo", [this](const auto& req, auto& res) { userinfo(req, res); });
  router.get("/.well-known/openid-configuration",
             [this](const auto& req, auto& res) { discovery(req, res); });
}

// The order of the checks decides where an error goes. Until the client and callback are
// confirmed, errors appear on a local page; after that they travel to the callback as query
// parameters.
void IdentityProvider::authorize(const httplib::Request& req, httplib::Response& res) {
  bool repeated = false;
  std::string client_id = param(req, "client_id", repeated);
  std::string redirect_uri = param(req, "redirect_uri", repeated);
  std::string response_type = param(req, "response_type", repeated);
  std::string state = param(req, "state", repeated);
  std::string challenge = param(req, "code_challenge", repeated);
  std::string method = param(req, "code_challenge_method", repeated);
  std::string scope = param(req, "scope", repeated);
  std::string audience = param(req, "audience", repeated);
  std::string nonce = param(req, "nonce", repeated);

  // Without a known client and a registered callback the provider must not
  // send the browser anywhere: it shows its own error page.
  auto page = [&](const std::string& error, const std::string& description) {
    res.status = 400;
    res.set_content(idp_error_page(error, description), "text/html; charset=utf-8");
  };
  if (client_id.empty()) return page("invalid_request", "Missing required parameter: client_id");
  if (client_id != options_.client_id) return page("invalid_request", "Unknown client: " + client_id);
  if (redirect_uri.empty()) return page("invalid_request", "Missing required parameter: redirect_uri");
  if (!contains(options_.redirect_uris, redirect_uri)) {
    return page("invalid_request",
                "Callback URL mismatch. " + redirect_uri + " is not in the list of allowed callback URLs");
  }

  // Success and refusal both leave through here, so the client gets its state back in either case
  // and can match the answer to its request. The list is taken by value because state is appended
  // to it.
  auto back = [&](std::vector<std::pair<std::string, std::string>> params) {
    if (!state.empty()) params.emplace_back("state", state);
    res.status = 302;
    res.set_header("Location", with_query(redirect_uri, params));
  };
  auto refuse = [&](const std::string& error, const std::string& description) {
    back({{"error", error}, {"error_description", description}});
  };
  // Tested only now because this refusal is a redirect, which needs a confirmed callback. The
  // client and callback checks above have used the first value of each parameter.
  if (repeated) return refuse("invalid_request", "A parameter was given more than once");
  if (response_type != "code") {
    return refuse("unsupported_response_type", "Unsupported response type: " + response_type);
  }
  if (challenge.empty()) return refuse("invalid_request", "Missing required parameter: code_challenge");
  if (method != "S256") {
    return refuse("invalid_request", "code_challenge_method must be S256, not \"" + method + "\"");
  }
  // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits per character that makes 43 characters
  // without padding. A padded form of 44 characters ending in '=' is refused. The unsigned char
  // parameter matters because std::isalnum is undefined for negative values.
  bool digest_form = challenge.size() == 43 &&
                     std::all_of(challenge.begin(), challenge.end(), [](unsigned char c) {
                       return std::isalnum(c) || c == '-' || c == '_';
                     });
  if (!digest_form) {
    return refuse("invalid_request", "code_challenge is not the base64url form of a SHA-256 digest");
  }
  // An empty audience passes and is stored as it is. check_bearer() later compares it with the
  // configured one, so such a token is reported as wrong_audience unless that is empty too.
  if (!audience.empty() && audience != options_.audience) {
    return refuse("access_denied", "Service not found: " + audience);
  }
  // A scripted error takes effect only for a request that would otherwise have succeeded. It must
  // hold a string under "error"; the description may be left out.
  if (const ScriptedAnswer* scripted = current_script(); scripted && scripted->oauth_error) {
    const json& e = *scripted->oauth_error;
    return refuse(e["error"].get<std::string>(), e.value("error_description", std::string()));
  }

  // The test user is signed in at once.
  std::string code = random_token(24);
  {
    std::lock_guard lock(mutex_);
    // Keeps what token() has to compare or pass on later: the callback, the challenge, the scope,
    // the audience and the nonce. An empty scope becomes "openid", so the exchange still yields an
    // ID token.
    codes_[code] = Code{redirect_uri, challenge, scope.empty() ? "openid" : scope, audience, nonce,
                        steady::now() + kCodeLifetime};
  }
  back({{"code", code}});
}

// Form and JSON bodies are first reduced to one map of strings, so every later check is the same
// for both. The client is checked before the grant type is acted on.
void IdentityProvider::token(const httplib::Request& req, httplib::Response& res) {
  std::map<std::string, std::string> fields;
  std::string content_type = req.get_header_value("Content-Type");
  if (starts_with_ci(content_type, "application/x-www-form-urlencoded")) {
    auto form = parse_form(req.body);
    if (!form) return oauth_error(res, 400, "invalid_request", "A parameter was given more than once");
    fields = std::move(*form);
  } else if (starts_with_ci(content_type, "application/json")) {
    // With exceptions turned off, malformed input comes back as a discarded value, which the next
    // test turns into a 400 answer.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return oauth_error(res, 400, "invalid_request", "The body is not a JSON object");
    }
    for (const auto& [k, v] : body.items()) {
      // Values that are not strings are dropped, so {"code": 5} is later reported as a missing
      // code.
      if (v.is_string()) fields[k] = v.get<std::string>();
    }
  } else {
    return oauth_error(res, 400, "invalid_request",
                       "Content-Type must be application/x-www-form-urlencoded or application/json");
  }
  auto field = [&](const char* key) {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  };

  std::string grant_type = field("grant_type");
  if (grant_type.empty()) return oauth_error(res, 400, "invalid_request", "Missing required parameter: grant_type");
  std::string client_id = field("client_id");
  if (client_id.empty()) return oauth_error(res, 401, "invalid_client", "Missing required parameter: client_id");
  if (client_id != options_.client_id) return oauth_error(res, 401, "invalid_client", "Unknown client");
  // Looks for the key itself rather than using field(), so that an empty client_secret is refused
  // as well.
  if (fields.count("client_secret") != 0) {
    return oauth_error(res, 401, "invalid_client", "This client is public and has no secret");
  }

  // Held until the answer is written, which makes looking up and using up a grant one step: two
  // simultaneous requests cannot both redeem the same code.
  std::lock_guard lock(mutex_);
  if (grant_type == "authorization_code") {
    std::string code = field("code");
    if (code.empty()) return oauth_error(res, 400, "invalid_request", "Missing required parameter: code");
    auto it = codes_.find(code);
    if (it == codes_.end()) return oauth_error(res, 403, "invalid_grant", "Invalid authorization code");
    // Copied first because erasing invalidates the iterator, and the checks below still need the
    // stored values.
    Code grant = it->second;
    codes_.erase(it);  // a code is good for one attempt, whatever its outcome
    if (steady::now() > grant.expires) {
      return oauth_error(res, 403, "invalid_grant", "Invalid authorization code");
    }
    // The client must repeat the callback here. A missing field reads as empty and fails, since
    // authorize() never stores an empty callback.
    if (field("redirect_uri") != grant.redirect_uri) {
      return oauth_error(res, 403, "invalid_grant",
                         "redirect_uri does not match the one of the authorization request");
    }
    std::string verifier = field("code_verifier");
    if (verifier.empty()) return oauth_error(res, 403, "invalid_grant", "Missing code_verifier");
    // Recomputes the challenge from the verifier, so only whoever knows the secret behind the
    // original request can redeem the code. The code is already gone by now, so a wrong verifier
    // means starting again at authorize().
    if (!valid_pkce_verifier(verifier) || pkce_challenge(verifier) != grant.challenge) {
      return oauth_error(res, 403, "invalid_grant", "Failed to verify code verifier");
    }
    // A fresh random family starts here; every refresh token later descended from this exchange
    // inherits it and can be revoked with it.
    send_json(res, 200, issue_locked(grant.scope, grant.audience, grant.nonce, random_token(12),
                                     options_.access_token_lifetime));
    res.set_header("Cache-Control", "no-store");
    return;
  }
  if (grant_type == "refresh_token") {
    std::string token = field("refresh_token");
    if (token.empty()) return oauth_error(res, 400, "invalid_request", "Missing required parameter: refresh_token");
    auto it = refresh_.find(token);
    // A revoked family blocks all its refresh tokens, including the newest one that has never been
    // used.
    if (it == refresh_.end() || revoked_families_.count(it->second.family)) {
      return oauth_error(res, 403, "invalid_grant", "Unknown or invalid refresh token.");
    }
    Refresh& entry = it->second;
    // The first use stamps the token, and repeats within the interval still succeed, which covers
    // a client that lost the answer or sent two requests at once. The stamp is not renewed: with
    // an interval of 10 seconds and a first use at 0, a repeat at 8 passes and one at 11 revokes
    // the family.
    if (entry.rotated_at) {
      auto grace = std::chrono::seconds(options_.refresh_reuse_interval);
      if (steady::now() - *entry.rotated_at > grace) {
        // A rotated token came back: someone may hold a copy. The whole
        // family is revoked, as rotation with reuse detection does.
        revoked_families_.insert(entry.family);
        return oauth_error(res, 403, "invalid_grant", "Unknown or invalid refresh token.");
      }
    } else {
      entry.rotated_at = steady::now();
    }
    // issue_locked() adds to refresh_ while it runs, so it is given values that do not refer into
    // that table. Scope and audience carry over unchanged, and the empty nonce leaves that claim
    // out of the new ID token.
    Refresh copy = entry;
    send_json(res, 200, issue_locked(copy.scope, copy.audience, "", copy.family, options_.access_token_lifetime));
    res.set_header("Cache-Control", "no-store");
    return;
  }
  oauth_error(res, 400, "unsupported_grant_type", "Unsupported grant type: " + grant_type);
}

// The caller must hold mutex_; no lock is taken here. The scope decides the extras: openid adds an
// ID token and offline_access a refresh token.
json IdentityProvider::issue_locked(const std::string& scope, const std::string& audience,
                                    const std::string& nonce, const std::string& family,
                                    int lifetime_seconds) {
  auto now = system::now();
  // Expired tokens are no longer of use to anybody; keep the table small.
  for (auto it = access_.begin(); it != access_.end();) {
    // Expired entries stay for another hour so that check_bearer() can answer "expired" rather
    // than "unknown". A token that ran out 30 minutes ago is kept; one that ran out two hours ago
    // is removed at the next issue.
    it = it->second.expires_at < now - std::chrono::hours(1) ? access_.erase(it) : std::next(it);
  }
  std::string access = random_token(32);
  access_[access] = AccessGrant{test_user::kId, scope, audience, now + std::chrono::seconds(lifetime_seconds)};
  json out = {{"access_token", access},
              {"expires_in", lifetime_seconds},
              {"scope", scope},
              {"token_type", "Bearer"}};
  if (has_scope(scope, "openid")) out["id_token"] = id_token(nonce, lifetime_seconds);
  if (has_scope(scope, "offline_access")) {
    std::string refresh = random_token(32);
    // An empty rotation time marks the token as not yet used; token() fills it in at the first
    // refresh.
    refresh_[refresh] = Refresh{family, scope, audience, std::nullopt};
    out["refresh_token"] = refresh;
  }
  return out;
}

// Builds a JWT of three base64url parts joined by dots, where the HMAC covers the first two parts
// including the dot between them. It reads the issuer without locking and relies on issue_locked()
// being called under the mutex.
std::string IdentityProvider::id_token(const std::string& nonce, int lifetime_seconds) const {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(system::now().time_since_epoch()).count();
  json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  json claims = {{"iss", options_.issuer},
                 {"sub", test_user::kId},
                 {"aud", options_.client_id},
                 {"iat", now},
                 {"exp", now + lifetime_seconds},
                 {"email", test_user::kEmail},
                 {"email_verified", true},
                 {"given_name", test_user::kFirstName},
                 {"family_name", test_user::kLastName},
                 {"name", std::string(test_user::kFirstName) + " " + test_user::kLastName}};
  // Returned so that the client can tie the token to its own authorization request; left out when
  // the request had none.
  if (!nonce.empty()) claims["nonce"] = nonce;
  std::string signing_input = base64url(header.dump()) + "." + base64url(claims.dump());
  return signing_input + "." + base64url(hmac_sha256(signing_key_, signing_input));
}

// Hands out tokens without the browser flow, each call starting its own family. A negative
// lifetime selects the configured one, while 0 gives an access token that already counts as
// expired.
json IdentityProvider::issue_tokens(int lifetime_seconds) {
  std::lock_guard lock(mutex_);
  return issue_locked(kStandardScope, options_.audience, "", random_token(12),
                      lifetime_seconds < 0 ? options_.access_token_lifetime : lifetime_seconds);
}

// The revoked families can be forgotten too, because no refresh token that belongs to one is left.
// Tokens issued earlier now count as unknown, not expired.
void IdentityProvider::revoke_all() {
  std::lock_guard lock(mutex_);
  codes_.clear();
  access_.clear();
  refresh_.clear();
  revoked_families_.clear();
}

// The first failing test decides the result, so a token that is both expired and for another
// audience is reported as expired. `grant` may be null and is written only on success.
TokenCheck IdentityProvider::check_bearer(const std::string& authorization, AccessGrant* grant) const {
  if (!starts_with_ci(authorization, "Bearer ")) return TokenCheck::missing;
  // 7 is the length of "Bearer "; further spaces before the token are skipped below.
  std::string token = authorization.substr(7);
  while (!token.empty() && token.front() == ' ') token.erase(token.begin());
  if (token.empty()) return TokenCheck::missing;
  std::lock_guard lock(mutex_);
  auto it = access_.find(token);
  if (it == access_.end()) return TokenCheck::unknown;
  // The end of the lifetime is exclusive: a token issued for 60 seconds is refused from second 60
  // on.
  if (system::now() >= it->second.expires_at) return TokenCheck::expired;
  if (it->second.audience != options_.audience) return TokenCheck::wrong_audience;
  if (grant) *grant = it->second;
  return TokenCheck::ok;
}

// Only answers the browser: no code or token is removed, so tokens issued before remain usable
// until they expire or revoke_all() is called.
void IdentityProvider::logout(const httplib::Request& req, httplib::Response& res) {
  std::string client_id = req.get_param_value("client_id");
  std::string return_to = req.get_param_value("returnTo");
  auto page = [&](const std::string& error, const std::string& description) {
    res.status = 400;
    res.set_content(idp_error_page(error, description), "text/html; charset=utf-8");
  };
  if (client_id.empty()) return page("invalid_request", "Missing required parameter: client_id");
  if (client_id != options_.client_id) return page("invalid_request", "Unknown client: " + client_id);
  if (return_to.empty()) {
    res.set_content("<!doctype html><html><body><p>You have signed out.</p></body></html>",
                    "text/html; charset=utf-8");
    return;
  }
  // Only a listed address may become a redirect target; otherwise a link to this page could send
  // the browser anywhere.
  if (!contains(options_.logout_urls, return_to)) {
    return page("invalid_request", "The \"returnTo\" address " + return_to +
                                       " is not in the list of allowed logout URLs");
  }
  res.status = 302;
  res.set_header("Location", return_to);
}

void IdentityProvider::userinfo(const httplib::Request& req, httplib::Response& res) {
  AccessGrant grant;
  // Every failed check, a wrong audience included, gives the same 401 answer. `grant` is filled
  // only past this point.
  if (check_bearer(req.get_header_value("Authorization"), &grant) != TokenCheck::ok) {
    res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    return oauth_error(res, 401, "invalid_token", "The access token is missing, unknown or expired");
  }
  send_json(res, 200, {{"sub", grant.user_id},
                       {"email", test_user::kEmail},
                       {"email_verified", true},
                       {"given_name", test_user::kFirstName},
                       {"family_name", test_user::kLastName},
                       {"name", std::string(test_user::kFirstName) + " " + test_user::kLastName}});
}

void IdentityProvider::discovery(const httplib::Request&, httplib::Response& res) const {
  std::string issuer;
  {
    // The issuer is copied under the lock, so the answer can be built after the lock is released.
    std::lock_guard lock(mutex_);
    issuer = options_.issuer;
  }
  // Drops the final '/' so that the paths below do not start with two: "idp/" becomes "idp" and
  // then "idp/authorize". With an empty issuer the endpoints are bare paths.
  std::string base = issuer.empty() ? issuer : issuer.substr(0, issuer.size() - 1);
  send_json(res, 200,
            {{"issuer", issuer},
             {"authorization_endpoint", base + "/authorize"},
             {"token_endpoint", base + "/oauth/token"},
             {"userinfo_endpoint", base + "/userinfo"},
             {"end_session_endpoint", base + "/v2/logout"},
             {"response_types_supported", {"code"}},
             {"grant_types_supported", {"authorization_code", "refresh_token"}},
             {"code_challenge_methods_supported", {"S256"}},
             {"token_endpoint_auth_methods_supported", {"none"}},
             {"scopes_supported", {"openid", "profile", "email", "offline_access"}}});
}

}  // namespace standin
