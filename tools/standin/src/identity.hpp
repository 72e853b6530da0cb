// The identity provider: authorization-code sign-in with PKCE (S256) of a
// fixed test user, the token endpoint (code exchange and rotating refresh
// tokens) and logout. It also answers the cloud service's bearer checks.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "control.hpp"
#include "server.hpp"

namespace standin {

struct IdentityOptions {
  std::string client_id;
  std::string audience;                    // the only API the provider issues tokens for
  std::vector<std::string> redirect_uris;  // allowed callback addresses, matched exactly
  std::vector<std::string> logout_urls;    // allowed returnTo addresses, matched exactly
  int access_token_lifetime = 3600;        // seconds
  int refresh_reuse_interval = 0;          // seconds a rotated refresh token stays usable
  std::string issuer;                      // "https://localhost:<port>/"
};

enum class TokenCheck { ok, missing, unknown, expired, wrong_audience };

struct AccessGrant {
  std::string user_id;
  std::string scope;
  std::string audience;
  std::chrono::system_clock::time_point expires_at;
};

class IdentityProvider {
 public:
  explicit IdentityProvider(IdentityOptions options);

  void set_issuer(std::string issuer);
  void add_routes(Router& router);

  // Checks "Authorization: Bearer <token>" against the access tokens issued
  // here for the configured audience.
  TokenCheck check_bearer(const std::string& authorization, AccessGrant* grant = nullptr) const;

  // A full token answer without a browser (tests): as after a sign-in with
  // the standard scopes; lifetime < 0 takes the configured one.
  json issue_tokens(int lifetime_seconds);
  // Forgets every code and token issued so far.
  void revoke_all();

 private:
  struct Code {
    std::string redirect_uri, challenge, scope, audience, nonce;
    std::chrono::steady_clock::time_point expires;
  };
  struct Refresh {
    std::string family, scope, audience;
    std::optional<std::chrono::steady_clock::time_point> rotated_at;
  };

  void authorize(const httplib::Request& req, httplib::Response& res);
  void token(const httplib::Request& req, httplib::Response& res);
  void logout(const httplib::Request& req, httplib::Response& res);
  void userinfo(const httplib::Request& req, httplib::Response& res);
  void discovery(const httplib::Request& req, httplib::Response& res) const;

  json issue_locked(const std::string& scope, const std::string& audience, const std::string& nonce,
                    const std::string& family, int lifetime_seconds);
  std::string id_token(const std::string& nonce, int lifetime_seconds) const;

  IdentityOptions options_;
  std::string signing_key_;  // HS256 key of the ID tokens, new at every start
  mutable std::mutex mutex_;
  std::map<std::string, Code> codes_;
  std::map<std::string, AccessGrant> access_;
  std::map<std::string, Refresh> refresh_;
  std::set<std::string> revoked_families_;
};

// The error page shown in the browser when the provider cannot redirect.
std::string idp_error_page(const std::string& error, const std::string& description);

}  // namespace standin
