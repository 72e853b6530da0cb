#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "nimbo/command.hpp"

namespace nimbo {
namespace {

enum class Kind { String, OptionalString, U32, OptionalU32, I64, OptionalU64, F64, Boolean, Any };

struct ArgCase {
  const char* name;
  Kind kind;
  const char* args;      // JSON text of the whole argument object
  const char* expected;  // JSON text of the decoded value, or null when it fails
  const char* error;     // reason after "invalid args `k` for command `cmd`: "
};

// The decoded value as JSON text, or the error text.
std::pair<bool, std::string> decode(Kind kind, const json& args) {
  Args a("cmd", args);
  auto out = [](auto r) -> std::pair<bool, std::string> {
    if (!r) return {false, r.error()};
    if constexpr (requires { r.value().has_value(); }) {
      if (!r.value()) return {true, "null"};
      return {true, json(*r.value()).dump()};
    } else {
      return {true, json(r.value()).dump()};
    }
  };
  switch (kind) {
    case Kind::String: return out(a.string("k"));
    case Kind::OptionalString: return out(a.optional_string("k"));
    case Kind::U32: return out(a.u32("k"));
    case Kind::OptionalU32: return out(a.optional_u32("k"));
    case Kind::I64: return out(a.i64("k"));
    case Kind::OptionalU64: return out(a.optional_u64("k"));
    case Kind::F64: return out(a.f64("k"));
    case Kind::Boolean: return out(a.boolean("k"));
    case Kind::Any: return out(a.any("k"));
  }
  return {false, ""};
}

TEST(Args, DecodesOrRejectsWithTheDecodersWords) {
  const ArgCase cases[] = {
      {"absent required", Kind::U32, R"({})", nullptr, "command cmd missing required key k"},
      {"absent required string", Kind::String, R"({"other":1})", nullptr, "command cmd missing required key k"},
      {"absent optional", Kind::OptionalU32, R"({})", "null", nullptr},
      {"null optional", Kind::OptionalU32, R"({"k":null})", "null", nullptr},
      {"null optional string", Kind::OptionalString, R"({"k":null})", "null", nullptr},
      {"zero", Kind::U32, R"({"k":0})", "0", nullptr},
      {"three", Kind::U32, R"({"k":3})", "3", nullptr},
      {"u32 max", Kind::U32, R"({"k":4294967295})", "4294967295", nullptr},
      {"optional three", Kind::OptionalU32, R"({"k":3})", "3", nullptr},
      {"negative", Kind::U32, R"({"k":-1})", nullptr, "invalid value: integer `-1`, expected u32"},
      {"beyond u32", Kind::U32, R"({"k":4294967296})", nullptr, "invalid value: integer `4294967296`, expected u32"},
      {"fraction", Kind::U32, R"({"k":1.5})", nullptr, "invalid type: floating point `1.5`, expected u32"},
      {"whole float", Kind::U32, R"({"k":1.0})", nullptr, "invalid type: floating point `1.0`, expected u32"},
      {"huge float", Kind::U32, R"({"k":1e20})", nullptr, "invalid type: floating point `1e20`, expected u32"},
      {"tiny float", Kind::U32, R"({"k":1.5e-7})", nullptr, "invalid type: floating point `1.5e-7`, expected u32"},
      {"digit string", Kind::U32, R"({"k":"3"})", nullptr, R"(invalid type: string "3", expected u32)"},
      {"null u32", Kind::U32, R"({"k":null})", nullptr, "invalid type: null, expected u32"},
      {"optional wrong", Kind::OptionalU32, R"({"k":"3"})", nullptr, R"(invalid type: string "3", expected u32)"},
      {"sequence", Kind::U32, R"({"k":[1]})", nullptr, "invalid type: sequence, expected u32"},
      {"bool for u32", Kind::U32, R"({"k":true})", nullptr, "invalid type: boolean `true`, expected u32"},
      {"string", Kind::String, R"({"k":"a b"})", R"("a b")", nullptr},
      {"empty string", Kind::String, R"({"k":""})", R"("")", nullptr},
      {"null string", Kind::String, R"({"k":null})", nullptr, "invalid type: null, expected a string"},
      {"int string", Kind::String, R"({"k":5})", nullptr, "invalid type: integer `5`, expected a string"},
      {"map string", Kind::String, R"({"k":{"a":1}})", nullptr, "invalid type: map, expected a string"},
      {"float string", Kind::String, R"({"k":0.25})", nullptr, "invalid type: floating point `0.25`, expected a string"},
      {"optional map", Kind::OptionalString, R"({"k":{}})", nullptr, "invalid type: map, expected a string"},
      {"i64 negative", Kind::I64, R"({"k":-5})", "-5", nullptr},
      {"i64 beyond", Kind::I64, R"({"k":9223372036854775808})", nullptr,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64 string", Kind::I64, R"({"k":"1"})", nullptr, R"(invalid type: string "1", expected i64)"},
      {"u64 absent", Kind::OptionalU64, R"({})", "null", nullptr},
      {"u64 null", Kind::OptionalU64, R"({"k":null})", "null", nullptr},
      {"u64 zero", Kind::OptionalU64, R"({"k":0})", "0", nullptr},
      {"u64 beyond u32", Kind::OptionalU64, R"({"k":4294967296})", "4294967296", nullptr},
      {"u64 max", Kind::OptionalU64, R"({"k":18446744073709551615})", "18446744073709551615", nullptr},
      {"u64 negative", Kind::OptionalU64, R"({"k":-1})", nullptr, "invalid value: integer `-1`, expected u64"},
      {"u64 fraction", Kind::OptionalU64, R"({"k":1.5})", nullptr, "invalid type: floating point `1.5`, expected u64"},
      {"u64 whole float", Kind::OptionalU64, R"({"k":2.0})", nullptr,
       "invalid type: floating point `2.0`, expected u64"},
      {"u64 string", Kind::OptionalU64, R"({"k":"3"})", nullptr, R"(invalid type: string "3", expected u64)"},
      {"u64 bool", Kind::OptionalU64, R"({"k":false})", nullptr, "invalid type: boolean `false`, expected u64"},
      {"f64 fraction", Kind::F64, R"({"k":1.5})", "1.5", nullptr},
      {"f64 from integer", Kind::F64, R"({"k":3})", "3.0", nullptr},
      {"f64 from negative integer", Kind::F64, R"({"k":-4})", "-4.0", nullptr},
      {"f64 absent", Kind::F64, R"({})", nullptr, "command cmd missing required key k"},
      {"f64 null", Kind::F64, R"({"k":null})", nullptr, "invalid type: null, expected f64"},
      {"f64 string", Kind::F64, R"({"k":"3"})", nullptr, R"(invalid type: string "3", expected f64)"},
      {"f64 map", Kind::F64, R"({"k":{}})", nullptr, "invalid type: map, expected f64"},
      {"boolean", Kind::Boolean, R"({"k":false})", "false", nullptr},
      {"boolean from int", Kind::Boolean, R"({"k":1})", nullptr, "invalid type: integer `1`, expected a boolean"},
      {"any null", Kind::Any, R"({"k":null})", "null", nullptr},
      {"any object", Kind::Any, R"({"k":{"a":[1,2]}})", R"({"a":[1,2]})", nullptr},
      {"any absent", Kind::Any, R"({})", nullptr, "command cmd missing required key k"},
      {"args not an object", Kind::String, R"([1,2])", nullptr, "command cmd missing required key k"},
      {"escaped string", Kind::U32, R"({"k":"a\"b\\c\nd"})", nullptr,
       R"(invalid type: string "a\"b\\c\nd", expected u32)"},
  };
  for (const auto& c : cases) {
    auto [ok, text] = decode(c.kind, json::parse(c.args));
    if (c.expected) {
      EXPECT_TRUE(ok) << c.name << ": " << text;
      EXPECT_EQ(text, c.expected) << c.name;
    } else {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_EQ(text, std::string("invalid args `k` for command `cmd`: ") + c.error) << c.name;
    }
  }
}

// How a command decodes: key by key in parameter order, stopping at the
// first failure, whose text names that key.
std::string first_failure(const json& args) {
  Args a("transcribe_audio_file", args);
  if (auto v = a.string("accessToken"); !v) return v.error();
  if (auto v = a.string("filePath"); !v) return v.error();
  if (auto v = a.string("endpoint"); !v) return v.error();
  if (auto v = a.u32("retryCount"); !v) return v.error();
  return "";
}

TEST(Args, TheFirstFailingKeyDecides) {
  EXPECT_EQ(first_failure(json::parse(R"({"retryCount":-1,"filePath":5})")),
            "invalid args `accessToken` for command `transcribe_audio_file`: command transcribe_audio_file missing "
            "required key accessToken");
  EXPECT_EQ(first_failure(json::parse(R"({"accessToken":"t","retryCount":-1,"filePath":5})")),
            "invalid args `filePath` for command `transcribe_audio_file`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(first_failure(json::parse(R"({"accessToken":"t","filePath":"/a","endpoint":"e","retryCount":1.0})")),
            "invalid args `retryCount` for command `transcribe_audio_file`: invalid type: floating point `1.0`, "
            "expected u32");
  EXPECT_EQ(first_failure(json::parse(R"({"accessToken":"t","filePath":"/a","endpoint":"e","retryCount":2})")), "");
}

TEST(Command, NotFoundText) {
  EXPECT_EQ(command_not_found("Check_For_Update"), "command Check_For_Update not found");
  EXPECT_EQ(command_not_found("plugin:nope|x"), "command plugin:nope|x not found");
}

TEST(DecodeError, DescribesEachKindOfValue) {
  EXPECT_EQ(decode_error(json(nullptr), "u32"), "invalid type: null, expected u32");
  EXPECT_EQ(decode_error(json::array(), "a string"), "invalid type: sequence, expected a string");
  EXPECT_EQ(decode_error(json(-0.0), "u32"), "invalid type: floating point `-0.0`, expected u32");
  EXPECT_EQ(decode_error(json(123456.0), "u32"), "invalid type: floating point `123456.0`, expected u32");
  EXPECT_EQ(decode_error(json(0.001), "u32"), "invalid type: floating point `0.001`, expected u32");
}

TEST(Invoke, SettlesOnceWhicheverThreadComesFirst) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> replies{0};
    Invoke call("cmd", json::object(), "main", [&](bool, json) { ++replies; });
    EXPECT_FALSE(call.settled());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([call, t] {
        if (t % 2)
          call.resolve(t);
        else
          call.reject("no");
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(replies.load(), 1);
    EXPECT_TRUE(call.settled());
  }
}

TEST(Invoke, CarriesTheValueOrTheErrorUnchanged) {
  std::vector<std::pair<bool, json>> got;
  auto reply = [&](bool ok, json payload) { got.emplace_back(ok, std::move(payload)); };
  Invoke a("a", json::object(), "main", reply);
  a.resolve(json{{"x", 1}});
  a.reject("late");
  Invoke b("b", json::object(), "splash", reply);
  b.reject(nullptr);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].first);
  EXPECT_EQ(got[0].second, (json{{"x", 1}}));
  EXPECT_FALSE(got[1].first);
  EXPECT_TRUE(got[1].second.is_null());
  EXPECT_EQ(b.window_label(), "splash");
}

}  // namespace
}  // namespace nimbo
