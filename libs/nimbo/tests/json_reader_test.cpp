// The bounded reader of outside JSON and the page's call message read with it.
#include "nimbo/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call_message.hpp"

using nimbo::json;
using nimbo::JsonLimits;
using nimbo::read_json;

namespace {
// Yields 2 * depth bytes of arrays inside arrays: nested(4) is 8 bytes, well within the 64-byte
// limit of the first test, so only its depth matters there.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
}  // namespace

// Both limits are inclusive: 4 levels and 64 bytes still read, 5 levels or 65 bytes do not.
// nested(100000) breaks both and must be refused for its size. Positions count from 1, and a text
// that ends too early is reported one past its end: byte 22 for the 21 bytes of the cut-off token,
// byte 1 for the empty text.
TEST(JsonReader, BoundsDepthAndSizeAndNeverThrows) {
  const JsonLimits limits{.max_depth = 4, .max_bytes = 64};
  struct Case {
    std::string text;
    const char* summary;  // empty: reads
  } cases[] = {
      {nested(4), ""},
      {R"({"a":{"b":[{"c":1}]}})", ""},
      {nested(5), "nested deeper than 4 levels"},
      {R"({"a":{"b":[{"c":[]}]}})", "nested deeper than 4 levels"},
      {nested(100000), "larger than 64 bytes"},
      {" " + std::string(62, '1') + " ", ""},
      {" " + std::string(63, '1') + " ", "larger than 64 bytes"},
      {"1e400", "number out of range at byte 5"},
      {"[-1e400]", "number out of range at byte 7"},
      {R"({"token":"secret-part)", "invalid JSON at byte 22"},
      {"[1] [2]", "invalid JSON at byte 5"},
      {"", "invalid JSON at byte 1"},
  };
  for (const auto& c : cases) {
    auto read = read_json(c.text, limits);
    if (!*c.summary) {
      EXPECT_TRUE(read) << c.text << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().summary, c.summary) << c.text << ": " << read.error().message;
      // The summary must not quote the input, because a broken message may carry a token.
      EXPECT_EQ(read.error().summary.find("secret"), std::string::npos);
    }
  }
}

TEST(JsonReader, SeesEveryKeyWithItsDepth) {
  std::vector<std::pair<std::size_t, std::string>> keys;
  auto read = read_json(R"({"a":1,"a":2,"b":{"a":[{"c":3}]}})", {},
                        [&](std::size_t depth, const std::string& key) { keys.emplace_back(depth, key); });
  ASSERT_TRUE(read);
  // The depth is that of the object holding the key, and arrays count too: "c" sits in object,
  // object, array, object, hence 4. The repeated "a" is reported both times, while the parsed
  // value keeps the last one.
  const std::vector<std::pair<std::size_t, std::string>> expected = {{1, "a"}, {1, "a"}, {1, "b"}, {2, "a"}, {4, "c"}};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(read.value()["a"], 2);
}

TEST(CallMessage, ReadsTheCallOrGivesTheRefusal) {
  // The arguments travel as JSON text inside a string, so the outer message is only one level deep
  // and the limit is hit when that string is read in turn.
  const std::string deep_args = json{{"token", "tok"}, {"cmd", "c"}, {"args", "{\"a\":" + nested(30000) + "}"}}.dump();
  struct Case {
    std::string message;
    const char* refusal;  // empty: a call
    bool foreign;
  } cases[] = {
      {R"({"token":"tok","cmd":"c","args":"{\"k\":[1]}"})", "", false},
      {R"({"token":"tok","cmd":"c"})", "", false},
      {R"({"token":"other","cmd":"c"})", "calls are accepted only from the application's page", true},
      {R"({"cmd":"c"})", "calls are accepted only from the application's page", true},
      {R"(["tok"])", "calls are accepted only from the application's page", true},
      {R"({"token":"tok","cmd":3})", "invalid call: no command name", false},
      {R"({"token":"tok","cmd":"c","args":"{oops"})", "invalid call: the arguments of c are not JSON: invalid JSON at byte 2",
       false},
      {deep_args, "invalid call: the arguments of c are not JSON: nested deeper than 64 levels", false},
      {nested(30000), "invalid call: nested deeper than 64 levels", false},
  };
  for (const auto& c : cases) {
    auto read = nimbo::detail::read_call_message(c.message, "tok");
    EXPECT_EQ(read.refusal, c.refusal) << c.message.substr(0, 80);
    EXPECT_EQ(read.foreign, c.foreign) << c.message.substr(0, 80);
    // A call is present exactly when the refusal is empty.
    EXPECT_EQ(read.call.has_value(), !*c.refusal) << c.message.substr(0, 80);
  }
  auto read = nimbo::detail::read_call_message(cases[0].message, "tok");
  ASSERT_TRUE(read.call);
  EXPECT_EQ(read.call->cmd, "c");
  EXPECT_EQ(read.call->args, json::parse(R"({"k":[1]})"));
}
