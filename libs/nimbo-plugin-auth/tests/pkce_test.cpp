// PKCE, the CSRF state and the two browser addresses.
#include "pkce.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "auth_state.hpp"
#include "commands.hpp"
#include "oauth_client.hpp"

namespace nimbo_plugin_auth {
namespace {

TEST(Base64Url, EncodesUnpaddedUrlSafe) {
  struct Case {
    std::string bytes, text;
  };
  // RFC 4648 section 10, without padding; then the two characters that
  // differ from standard base64.
  const std::vector<Case> cases = {
      {"", ""},          {"f", "Zg"},          {"fo", "Zm8"},      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"}, {"\xfb\xef\xbe", "----"}, {"\xff\xff\xff", "____"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64url(c.bytes), c.text) << "bytes of length " << c.bytes.size();
}

// RFC 7636 appendix B: these 32 octets give this verifier and challenge.
const std::vector<unsigned char> kRfcOctets = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                               125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                               191, 240, 91,  88,  5,   88,  83,  132, 141, 121};

// A seeded source: hands out the given bytes in order, then fails.
RandomSource seeded(std::vector<unsigned char> bytes) {
  // Pool and position are shared because a RandomSource is a std::function and may be copied: each
  // copy goes on where the last call stopped instead of handing out the same bytes again.
  auto pool = std::make_shared<std::vector<unsigned char>>(std::move(bytes));
  auto next = std::make_shared<std::size_t>(0);
  return [pool, next](unsigned char* buf, std::size_t n) -> nimbo::Result<void> {
    // A request that does not fit whole is refused before anything is written, and the position
    // stays: with 3 bytes in the pool, a call for 16 fails although 3 are left.
    if (*next + n > pool->size()) return nimbo::fail("seed used up");
    std::copy_n(pool->begin() + static_cast<long>(*next), n, buf);
    *next += n;
    return {};
  };
}

TEST(Pkce, Rfc7636Vector) {
  // The verifier is hashed as the text it is; hashing its 32 decoded octets would give another
  // challenge.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  // The pool holds exactly 32 bytes, so a pair that drew even one more would fail here with "seed
  // used up".
  auto pair = make_pkce_pair(seeded(kRfcOctets));
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(pair->challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(pair->method, "S256");
}

TEST(Pkce, SystemRandomGivesFreshValuesOfTheRightLength) {
  // Verifiers and states can share one set: their lengths, 43 and 22, keep the two kinds apart, so
  // a failed insert means a value was repeated.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto pair = make_pkce_pair(system_random());
    auto state = make_csrf_state(system_random());
    ASSERT_TRUE(pair && state);
    EXPECT_EQ(pair->verifier.size(), 43u);
    EXPECT_EQ(pair->challenge, pkce_challenge(pair->verifier));
    EXPECT_EQ(state->size(), 22u);
    // The URL-safe alphabet only: a "+", "/" or "=" left over from standard base64 would be found.
    EXPECT_EQ(state->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    EXPECT_TRUE(seen.insert(pair->verifier).second);
    EXPECT_TRUE(seen.insert(*state).second);
  }
}

TEST(Pkce, AFailingSourceIsReported) {
  // The verifier needs 32 bytes and the state 16, so both pools are too short; the source's own
  // text must come through unaltered.
  EXPECT_EQ(make_pkce_pair(seeded({})).error(), "seed used up");
  EXPECT_EQ(make_csrf_state(seeded({1, 2, 3})).error(), "seed used up");
}

AuthConfig local_config() {
  AuthConfig c;
  c.client_id = "mVk7Qe2LrT9sXa4NpB8dHc6WuZ1yFj3G";
  c.authorize_url = "https://localhost:6443/authorize";
  c.token_url = "https://localhost:6443/oauth/token";
  c.logout_url = "https://localhost:6443/v2/logout";
  c.audience = "http://localhost:6060";
  c.scopes = "openid profile email offline_access";
  c.login_success_url = "http://localhost:6060/auth/app/login?result=ok";
  c.login_error_url = "http://localhost:6060/auth/app/login?result=error";
  c.logout_success_url = "http://localhost:6060/auth/app/logout?result=ok";
  return c;
}

TEST(Addresses, AuthorizationAddressFromASeededSource) {
  // 48 bytes in the order they are drawn: 32 for the verifier, then 16 for the state.
  std::vector<unsigned char> seed = kRfcOctets;  // the verifier
  for (unsigned char i = 0; i < 16; ++i) seed.push_back(i);  // the state
  AuthEnvironment env;
  env.random = seeded(seed);
  auto state = make_auth_state(local_config(), env);
  ASSERT_TRUE(state) << state.error();

  // The pair must be drawn before the state. The other way round, the state would take the first
  // 16 RFC octets and neither expected value would match. make_auth_state must draw nothing
  // either, as the source copied into env shares its position.
  auto pkce = make_pkce_pair((*state)->env.random);
  auto csrf = make_csrf_state((*state)->env.random);
  ASSERT_TRUE(pkce && csrf);
  // Bytes 0 to 15 in base64url: 00 01 02 gives "AAEC", and the single last byte 0F gives "Dw".
  EXPECT_EQ(*csrf, "AAECAwQFBgcICQoLDA0ODw");
  // Compared as one string, so the order of the parameters counts too. Blanks in the scopes become
  // "+", ":" and "/" are percent-encoded, and the audience follows last as the extra parameter.
  EXPECT_EQ(authorization_address(**state, *csrf, *pkce),
            "https://localhost:6443/authorize"
            "?response_type=code"
            "&client_id=mVk7Qe2LrT9sXa4NpB8dHc6WuZ1yFj3G"
            "&state=AAECAwQFBgcICQoLDA0ODw"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&code_challenge_method=S256"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9133%2Fauth%2Flogin"
            "&scope=openid+profile+email+offline_access"
            "&audience=http%3A%2F%2Flocalhost%3A6060");
}

// Unlike redirect_uri in the authorization address, returnTo keeps its ":" and "/" as they are.
TEST(Addresses, LogoutAddressKeepsTheReturnAddressUnencoded) {
  EXPECT_EQ(logout_address(local_config()),
            "https://localhost:6443/v2/logout?client_id=mVk7Qe2LrT9sXa4NpB8dHc6WuZ1yFj3G"
            "&returnTo=http://127.0.0.1:9133/auth/logout");
}

TEST(Addresses, TokenRequestIsAPublicClientFormWithoutRedirects) {
  auto client = build_oauth_client(local_config());
  ASSERT_TRUE(client) << client.error();
  // The blank in the code shows the form encoding at work: it arrives as "the+code".
  auto request = client->token_request("the code", "the-verifier", std::chrono::milliseconds(5000));
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://localhost:6443/oauth/token");
  EXPECT_EQ(request.body.value_or(""),
            "grant_type=authorization_code&code=the+code&code_verifier=the-verifier"
            "&client_id=mVk7Qe2LrT9sXa4NpB8dHc6WuZ1yFj3G"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9133%2Fauth%2Flogin");
  // With 0, a redirect answered by the token endpoint is not followed, so the code and the
  // verifier go to no other address.
  EXPECT_EQ(request.max_redirects, 0);
  EXPECT_EQ(request.total_timeout_ms, 5000);
  // The whole set is compared, so an additional header, such as an Authorization with client
  // credentials, would fail the test.
  nimbo::http::Headers expected = {{"Accept", "application/json"},
                                   {"Content-Type", "application/x-www-form-urlencoded"}};
  EXPECT_EQ(request.headers, expected);
}

TEST(Addresses, AMalformedEndpointStopsStartUp) {
  AuthConfig bad = local_config();
  bad.token_url = "not a url";
  EXPECT_FALSE(build_oauth_client(bad));
  // Starting over from a good configuration leaves authorize_url as the only wrong value. It is
  // checked through make_auth_state, which shows that the client's error also keeps the state from
  // being built.
  bad = local_config();
  bad.authorize_url = "/authorize";
  EXPECT_FALSE(make_auth_state(bad));
}

}  // namespace
}  // namespace nimbo_plugin_auth
