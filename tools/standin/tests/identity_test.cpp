// The identity provider over real HTTPS: sign-in with PKCE, the code
// exchange, rotating refresh tokens and logout.
#include <gtest/gtest.h>

#include <map>

#include "standin_process.hpp"
#include "util.hpp"

namespace standin::test {
namespace {

// Drives the provider's sign-in flow as a client would and checks what it refuses. The helpers
// form a chain: sign_in_query feeds authorize, redirect_query takes the code out of the Location,
// code_form and exchange_code turn that code into tokens, and refresh trades those for new ones.
// The constants tie the two halves together, since the challenge sent at sign-in has to match the
// verifier sent at the exchange. Tests that talk to the provider start their own StandinProcess,
// so codes, refresh tokens and scripted answers do not carry over between tests.
const std::string kClientId = STANDIN_DEFAULT_CLIENT_ID;
// Sent both at sign-in and at the exchange. The two must be equal, as the "other redirect" case
// shows by changing the port alone.
const std::string kRedirect = "http://127.0.0.1:9133/auth/login";
// RFC 7636, appendix B.
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The SHA-256 of kVerifier in unpadded base64url. Change one of the two constants and the other
// has to follow.
const std::string kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

using Query = std::map<std::string, std::string>;

// Returned by value, so a test can spoil one parameter of an otherwise good request.
Query sign_in_query() {
  return {{"response_type", "code"},         {"client_id", kClientId},
          {"state", "st-1"},                 {"code_challenge", kChallenge},
          {"code_challenge_method", "S256"}, {"redirect_uri", kRedirect},
          {"scope", "openid profile email offline_access"}, {"audience", STANDIN_DEFAULT_AUDIENCE}};
}

std::string to_query(const Query& q) {
  std::string out;
  // The separator goes in only once something has been written, so {a:1, b:2} becomes "a=1&b=2"
  // and an empty map gives an empty string. Encoding the values keeps the "://" and the spaces in
  // the redirect and scope from breaking the query.
  for (const auto& [k, v] : q) out += (out.empty() ? "" : "&") + url_encode(k) + "=" + url_encode(v);
  return out;
}

// The query of a redirect's Location, decoded.
Query redirect_query(const std::string& location) {
  auto q = location.find('?');
  // An absent Location header reads as an empty string and ends up here too. Callers then see
  // empty values, which their expectations report.
  if (q == std::string::npos) return {};
  auto form = parse_form(location.substr(q + 1));
  return form ? Query(form->begin(), form->end()) : Query{};
}

httplib::Result authorize(const StandinProcess& s, const Query& q) {
  // httplib does not follow redirects unless told to, so the caller sees the 302 itself and
  // nothing has to listen on the callback port.
  return s.idp()->Get(("/authorize?" + to_query(q)).c_str());
}

std::string sign_in_code(const StandinProcess& s) {
  auto res = authorize(s, sign_in_query());
  // Throws because gtest's ASSERT macros need a function returning void. The exception fails the
  // calling test.
  if (!res || res->status != 302) throw std::runtime_error("sign-in failed");
  return redirect_query(res->get_header_value("Location"))["code"];
}

httplib::Result exchange_code(const StandinProcess& s, const Query& form) {
  return s.idp()->Post("/oauth/token", to_query(form), "application/x-www-form-urlencoded");
}

Query code_form(const std::string& code) {
  // Fits a code obtained with sign_in_query, whose challenge was derived from this verifier.
  return {{"grant_type", "authorization_code"},
          {"code", code},
          {"code_verifier", kVerifier},
          {"client_id", kClientId},
          {"redirect_uri", kRedirect}};
}

// The refresh as the front end sends it: JSON, with the current bearer token.
httplib::Result refresh(const StandinProcess& s, const std::string& refresh_token, const std::string& access_token) {
  json body = {{"refresh_token", refresh_token}, {"grant_type", "refresh_token"}, {"client_id", kClientId}};
  return s.idp()->Post("/oauth/token", s.bearer(access_token), body.dump(), "application/json");
}

TEST(Pkce, ChallengeOfTheRfc7636Verifier) {
  EXPECT_EQ(pkce_challenge(kVerifier), kChallenge);
  EXPECT_TRUE(valid_pkce_verifier(kVerifier));
  // The verifier has 43 characters, the shortest length allowed, so cutting it to 42 falls just
  // below the limit.
  EXPECT_FALSE(valid_pkce_verifier(kVerifier.substr(0, 42)));           // too short
  // 42 characters plus "+" make 43 again, so the length is right and the character alone is at
  // fault.
  EXPECT_FALSE(valid_pkce_verifier(kVerifier.substr(0, 42) + "+"));     // outside the alphabet
}

TEST(IdentityProvider, SignsInAndExchangesTheCodeWithTheVerifier) {
  StandinProcess s;
  auto res = authorize(s, sign_in_query());
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  ASSERT_EQ(res->status, 302);
  std::string location = res->get_header_value("Location");
  // rfind with position 0 can match only at the start, so 0 means "begins with" and a mismatch
  // gives npos.
  EXPECT_EQ(location.rfind(kRedirect + "?", 0), 0u) << location;
  Query back = redirect_query(location);
  EXPECT_EQ(back["state"], "st-1");
  // Stops here on an empty code, as the exchange below would then fail for a misleading reason.
  ASSERT_FALSE(back["code"].empty());

  auto token = exchange_code(s, code_form(back["code"]));
  ASSERT_TRUE(token);
  ASSERT_EQ(token->status, 200) << token->body;
  EXPECT_EQ(token->get_header_value("Content-Type").rfind("application/json", 0), 0u);
  json answer = json::parse(token->body);
  EXPECT_EQ(answer["token_type"], "Bearer");
  EXPECT_EQ(answer["expires_in"], 3600);
  EXPECT_EQ(answer["scope"], "openid profile email offline_access");
  EXPECT_TRUE(answer["refresh_token"].is_string());
  EXPECT_TRUE(answer["id_token"].is_string());

  // The access token opens the cloud service.
  auto me = s.cloud()->Get("/v1/users/me", s.bearer(answer["access_token"]));
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
}

TEST(IdentityProvider, CodeExchangeRefusals) {
  StandinProcess s;
  struct Case {
    const char* name;
    // Edits a form that would otherwise be accepted, so the refusal can be put down to this one
    // change.
    std::function<void(Query&)> change;
    int status;
    const char* error;
  };
  // The wrong verifier is 43 letters long and therefore well formed; it differs from the right one
  // only in its hash.
  const Case cases[] = {
      {"wrong verifier", [](Query& f) { f["code_verifier"] = std::string(43, 'a'); }, 403, "invalid_grant"},
      {"missing verifier", [](Query& f) { f.erase("code_verifier"); }, 403, "invalid_grant"},
      {"other redirect", [](Query& f) { f["redirect_uri"] = "http://127.0.0.1:9999/auth/login"; }, 403,
       "invalid_grant"},
      {"unknown code", [](Query& f) { f["code"] = "not-a-code"; }, 403, "invalid_grant"},
      {"unknown client", [](Query& f) { f["client_id"] = "someone-else"; }, 401, "invalid_client"},
      {"client secret sent", [](Query& f) { f["client_secret"] = "secret"; }, 401, "invalid_client"},
      {"no grant type", [](Query& f) { f.erase("grant_type"); }, 400, "invalid_request"},
      {"other grant type", [](Query& f) { f["grant_type"] = "password"; }, 400, "unsupported_grant_type"},
  };
  for (const auto& c : cases) {
    // Signs in again for each case, because a code is good for one exchange. With a shared code, a
    // later case could be refused for a spent code instead of for its own change.
    Query form = code_form(sign_in_code(s));
    c.change(form);
    auto res = exchange_code(s, form);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    json body = json::parse(res->body, nullptr, false);
    // The default makes a missing "error" field show up as a mismatch instead of an exception.
    EXPECT_EQ(body.value("error", ""), c.error) << c.name;
    EXPECT_TRUE(body.contains("error_description")) << c.name;
  }
}

TEST(IdentityProvider, CodeIsGoodForOneExchangeOnly) {
  StandinProcess s;
  std::string code = sign_in_code(s);
  auto first = exchange_code(s, code_form(code));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  // The form is identical to the first, so having been used is the only thing that sets this code
  // apart.
  auto second = exchange_code(s, code_form(code));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 403);
  EXPECT_EQ(json::parse(second->body)["error"], "invalid_grant");
}

TEST(IdentityProvider, AuthorizeRefusesWithoutRedirectingWhenClientOrCallbackIsUnknown) {
  StandinProcess s;
  // With an unknown client or callback there is no address the provider may redirect to, so it has
  // to answer 400 itself. The last callback adds a path segment to the allowed one, which rules
  // out matching by prefix.
  for (auto [key, value] : {std::pair{"client_id", "someone-else"}, {"redirect_uri", "http://evil.example/cb"},
                            {"redirect_uri", "http://127.0.0.1:9133/auth/login/extra"}}) {
    Query q = sign_in_query();
    q[key] = value;
    auto res = authorize(s, q);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << key << "=" << value;
    EXPECT_FALSE(res->has_header("Location")) << key << "=" << value;
  }
}

TEST(IdentityProvider, AuthorizeSendsRequestErrorsBackToTheCallback) {
  StandinProcess s;
  struct Case {
    const char* key;
    const char* value;  // nullptr: parameter left out
    const char* error;
  };
  // Client and callback stay valid in these cases, which is why the errors travel in the redirect
  // and not as a 400.
  const Case cases[] = {
      {"response_type", "token", "unsupported_response_type"},
      {"code_challenge", nullptr, "invalid_request"},
      {"code_challenge_method", "plain", "invalid_request"},
      {"code_challenge_method", nullptr, "invalid_request"},
      {"code_challenge", "too-short", "invalid_request"},
      {"audience", "http://other.example", "access_denied"},
  };
  for (const auto& c : cases) {
    Query q = sign_in_query();
    if (c.value) {
      q[c.key] = c.value;
    } else {
      q.erase(c.key);
    }
    auto res = authorize(s, q);
    ASSERT_TRUE(res) << c.key;
    ASSERT_EQ(res->status, 302) << c.key;
    Query back = redirect_query(res->get_header_value("Location"));
    EXPECT_EQ(back["error"], c.error) << c.key;
    EXPECT_FALSE(back["error_description"].empty()) << c.key;
    // The state comes back with errors as well, since the client needs it to match the answer to
    // its request.
    EXPECT_EQ(back["state"], "st-1") << c.key;
    // Uses count because operator[] would insert the key it is asked about.
    EXPECT_EQ(back.count("code"), 0u) << c.key;
  }
}

TEST(IdentityProvider, RefreshRotatesAndRefusesARotatedToken) {
  StandinProcess s;
  json first = json::parse(exchange_code(s, code_form(sign_in_code(s)))->body);

  auto res = refresh(s, first["refresh_token"], first["access_token"]);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  json second = json::parse(res->body);
  // Both tokens must be new, while the scope carries over unchanged.
  EXPECT_NE(second["refresh_token"], first["refresh_token"]);
  EXPECT_NE(second["access_token"], first["access_token"]);
  EXPECT_EQ(second["scope"], first["scope"]);
  EXPECT_EQ(s.cloud()->Get("/v1/users/me", s.bearer(second["access_token"]))->status, 200);

  // The used token is refused, and its reuse revokes the newer one too.
  auto reused = refresh(s, first["refresh_token"], second["access_token"]);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->status, 403);
  json error = json::parse(reused->body);
  EXPECT_EQ(error["error"], "invalid_grant");
  EXPECT_TRUE(error["error_description"].is_string());
  // The second refresh token had not been used before this call, so its refusal comes from the
  // reuse above.
  EXPECT_EQ(refresh(s, second["refresh_token"], second["access_token"])->status, 403);
}

TEST(IdentityProvider, RotatedTokenStaysUsableWithinTheReuseInterval) {
  // An interval long enough for both refreshes to fall inside it. Without this option the previous
  // test sees a used token refused at once.
  StandinProcess s({"--refresh-reuse-interval", "600"});
  json first = s.tokens();
  auto a = refresh(s, first["refresh_token"], first["access_token"]);
  // Presents the same refresh token as the line before; within the interval this must not count as
  // reuse.
  auto b = refresh(s, first["refresh_token"], first["access_token"]);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(b->status, 200);
  // The repeated refresh must hand out a token that works, which also shows that the repeat
  // revoked nothing.
  EXPECT_EQ(refresh(s, json::parse(b->body)["refresh_token"], first["access_token"])->status, 200);
}

TEST(IdentityProvider, LogoutReturnsOnlyToAnAllowedAddress) {
  StandinProcess s;
  auto ok = s.idp()->Get(("/v2/logout?client_id=" + kClientId + "&returnTo=http://127.0.0.1:9133/auth/logout").c_str());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 302);
  EXPECT_EQ(ok->get_header_value("Location"), "http://127.0.0.1:9133/auth/logout");

  // In turn: an address that is not allowed, an unknown client, and no client at all. The literals
  // are wrapped in std::string because the elements of a braced list in a range-for must share one
  // type.
  for (std::string query : {"client_id=" + kClientId + "&returnTo=http://evil.example/",
                            std::string("client_id=other&returnTo=http://127.0.0.1:9133/auth/logout"),
                            std::string("returnTo=http://127.0.0.1:9133/auth/logout")}) {
    auto res = s.idp()->Get(("/v2/logout?" + query).c_str());
    ASSERT_TRUE(res) << query;
    EXPECT_EQ(res->status, 400) << query;
    EXPECT_FALSE(res->has_header("Location")) << query;
  }
}

TEST(IdentityProvider, ScriptedRefusalReachesTheCallback) {
  StandinProcess s;
  // control_post throws unless the answer is 200, so the script is known to be in place before the
  // sign-in below.
  s.control_post("script", {{"path", "/authorize"},
                            {"answer", {{"oauthError", {{"error", "access_denied"}, {"error_description", "No way"}}}}}});
  Query back = redirect_query(authorize(s, sign_in_query())->get_header_value("Location"));
  EXPECT_EQ(back["error"], "access_denied");
  EXPECT_EQ(back["error_description"], "No way");
  EXPECT_EQ(back["state"], "st-1");
  // Only the next answer was scripted.
  EXPECT_FALSE(redirect_query(authorize(s, sign_in_query())->get_header_value("Location"))["code"].empty());
}

}  // namespace
}  // namespace standin::test
