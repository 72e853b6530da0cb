// The sign-in callback's query decoding.
#include "callback_query.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace nimbo_plugin_auth {
namespace {

using Opt = std::optional<std::string>;

TEST(CallbackQuery, DecodesTheFourKeys) {
  struct Case {
    std::string query;
    Opt code, error, error_description, state;
  };
  const std::vector<Case> cases = {
      {"", {}, {}, {}, {}},
      {"code=abc&state=xyz", "abc", {}, {}, "xyz"},
      {"state=s&error=access_denied&error_description=User+did+not+authorize",
       {}, "access_denied", "User did not authorize", "s"},
      // percent escapes, "+" and a literal "%2B"
      {"code=a%2Fb%3D%3D&state=a+b%2Bc", "a/b==", {}, {}, "a b+c"},
      // keys are matched exactly; unknown keys are ignored
      {"Code=1&STATE=2&code=3&extra=4&extra=5", "3", {}, {}, {}},
      // a key without "=" is present and empty; empty pairs are skipped
      {"state&&code=", "", {}, {}, ""},
      // a malformed escape stays as it is
      {"state=%zz%4", {}, {}, {}, "%zz%4"},
      // bytes that are not UTF-8 become U+FFFD
      {"error=x&error_description=%FF%C3%A9", {}, "x", "\xEF\xBF\xBD\xC3\xA9", {}},
      // an encoded "=" or "&" belongs to the value
      {"state=a%3Db%26c", {}, {}, {}, "a=b&c"},
  };
  for (const auto& c : cases) {
    auto q = decode_callback_query(c.query);
    ASSERT_TRUE(q) << c.query << ": " << q.error();
    EXPECT_EQ(q->code, c.code) << c.query;
    EXPECT_EQ(q->error, c.error) << c.query;
    EXPECT_EQ(q->error_description, c.error_description) << c.query;
    EXPECT_EQ(q->state, c.state) << c.query;
  }
}

TEST(CallbackQuery, AKeyGivenTwiceCannotBeDecoded) {
  struct Case {
    std::string query, error;
  };
  const std::vector<Case> cases = {
      {"state=a&state=b", "duplicate field `state`"},
      {"code=1&state=s&code=1", "duplicate field `code`"},
      {"error=a&error_description=b&error=c", "duplicate field `error`"},
      {"error_description=&error_description=", "duplicate field `error_description`"},
      {"st%61te=a&state=b", "duplicate field `state`"},
  };
  for (const auto& c : cases) {
    auto q = decode_callback_query(c.query);
    ASSERT_FALSE(q) << c.query;
    EXPECT_EQ(q.error(), c.error);
  }
}

TEST(CallbackQuery, QueryOfATarget) {
  EXPECT_EQ(query_of("/auth/login?code=1&state=2"), "code=1&state=2");
  EXPECT_EQ(query_of("/auth/login"), "");
  EXPECT_EQ(query_of("/auth/login?"), "");
  EXPECT_EQ(query_of("/auth/login?a=1#frag"), "a=1");
}

}  // namespace
}  // namespace nimbo_plugin_auth
