// The HTTP allow-list, matched on curl's parse of the address: what is
// checked is what would be sent.
#include <gtest/gtest.h>

#include "nimbo/http.hpp"

namespace http = nimbo::http;

TEST(ParseUrl, NormalisesWhatTheAllowListCompares) {
  auto url = http::parse_url("HTTP://LocalHost:6060/v1/a/../b?x=1#top");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->port, 6060);
  EXPECT_EQ(url->path, "/v1/b");
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_FALSE(url->has_userinfo);
  EXPECT_EQ(url->origin(), "http://localhost:6060");

  auto https = http::parse_url("https://api.example");
  ASSERT_TRUE(https.ok());
  EXPECT_EQ(https->port, 443);
  EXPECT_EQ(https->path, "/");
  EXPECT_EQ(https->origin(), "https://api.example");

  auto empty_user = http::parse_url("http://@localhost:6060/");
  ASSERT_TRUE(empty_user.ok());
  EXPECT_TRUE(empty_user->has_userinfo);

  for (const char* bad : {"", "/relative", "localhost:6060/x", "not a url", "http://", "javascript:alert(1)",
                          "https://evil.example\\localhost:6060/"})
    EXPECT_FALSE(http::parse_url(bad).ok()) << bad;
}

TEST(AllowList, MatchesSchemeHostPortAndPath) {
  const http::AllowList allow({
      "http://localhost:6060/**",
      "https://api.example/**",
      "https://gw.example/v1/**",
      "https://health.example/status",
      "https://*.wild.example/**",  // wildcards are not supported: ignored
  });
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://localhost:6060/", true},
      {"http://localhost:6060", true},
      {"http://localhost:6060/v1/transcriptions?x=1", true},
      {"HTTP://LOCALHOST:6060/v1", true},  // scheme and host case
      {"http://loc%61lhost:6060/", true},  // the parser decodes the host first
      {"https://API.example:443/v1", true},  // the default port written out
      // userinfo never matches, whatever it says
      {"http://user@localhost:6060/", false},
      {"http://user:pw@localhost:6060/", false},
      {"http://@localhost:6060/", false},
      {"http://localhost:6060@evil.example/", false},
      {"http://localhost:6060\\@evil.example/", false},
      {"http://evil.example\\@localhost:6060/", false},
      // port, scheme, host
      {"http://localhost:6061/", false},
      {"http://localhost/", false},
      {"https://localhost:6060/", false},
      {"ftp://localhost:6060/", false},
      {"http://api.example/", false},
      {"https://api.example:8443/", false},
      {"http://localhost.evil.example:6060/", false},
      {"http://evil.example/?localhost:6060", false},
      {"http://evil.example/#http://localhost:6060/", false},
      {"http://127.0.0.1:6060/", false},  // another origin, even if the same machine
      {"https://a.wild.example/", false},
      // path prefix
      {"https://gw.example/v1", true},
      {"https://gw.example/v1/", true},
      {"https://gw.example/v1/summaries/1", true},
      {"https://gw.example/v10", false},
      {"https://gw.example/", false},
      {"https://gw.example/v1/../admin", false},  // normalised to /admin
      {"https://gw.example/v1/%2e%2e/admin", false},
      {"https://gw.example/v1/%2E%2E%2Fadmin", false},
      {"https://gw.example/v1/..\\admin", false},
      // exact path
      {"https://health.example/status", true},
      {"https://health.example/status?verbose=1", true},
      {"https://health.example/status/x", false},
      {"https://health.example/", false},
      // not addresses at all
      {"", false},
      {"/v1/transcriptions", false},
      {"localhost:6060/v1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allow.allows(c.url), c.allowed) << c.url;
}

TEST(AllowList, EmptyListRefusesEverything) {
  const http::AllowList none;
  EXPECT_FALSE(none.allows("http://localhost:6060/"));
  EXPECT_FALSE(http::AllowList({"not a pattern"}).allows("http://localhost:6060/"));
}

TEST(AllowList, RefusalText) {
  EXPECT_EQ(http::not_allowed_text("https://evil.example/x"),
            "url not allowed on the configured scope: https://evil.example/x");
}
