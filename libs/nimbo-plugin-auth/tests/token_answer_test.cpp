// Every kind of token endpoint answer: what the page gets ("auth:success"
// payload, or "auth:error" payload and the error page's message word) and
// the log line.
#include <gtest/gtest.h>

#include <vector>

#include "oauth_client.hpp"

namespace nimbo_plugin_auth {
namespace {

// Builds a response by hand, so the cases below need no server. An error status is an ordinary
// answer here; a request that got no answer at all is written as nimbo::fail in the failure table
// instead.
nimbo::http::Response answer(long status, std::string content_type, std::string body) {
  nimbo::http::Response res;
  res.status = status;
  // An empty type leaves the header out altogether rather than sending a blank one, so the rows
  // with "" exercise a missing content-type.
  if (!content_type.empty()) res.headers.emplace_back("content-type", std::move(content_type));
  res.body = std::move(body);
  return res;
}

// Compares the serialised token as one string, which pins several things at once: which fields
// survive, their order, the lower-cased type and the absence of keys without a value.
TEST(TokenAnswer, ReadableTokensBecomeTheSuccessPayload) {
  struct Case {
    std::string name;
    nimbo::http::Response res;
    std::string payload;
  };
  // The first row arrives with scope first and access_token last and leaves in the fixed order,
  // without id_token. A null and a zero differ: "expires_in":null drops the key in the second row,
  // while 0 in the third is kept as a real value.
  const std::vector<Case> cases = {
      {"full answer; unknown fields dropped, keys in order, token type lower-cased",
       answer(200, "application/json",
              R"({"scope":"openid profile","id_token":"x.y.z","refresh_token":"R","expires_in":86400,)"
              R"("token_type":"Bearer","access_token":"A"})"),
       R"({"access_token":"A","token_type":"bearer","expires_in":86400,"refresh_token":"R","scope":"openid profile"})"},
      {"no refresh token; nulls count as absent",
       answer(200, "application/json", R"({"access_token":"A","token_type":"MAC","expires_in":null,"scope":null})"),
       R"({"access_token":"A","token_type":"mac"})"},
      {"content type in another case, with parameters",
       answer(200, "Application/JSON; charset=utf-8", R"({"access_token":"A","token_type":"bearer","expires_in":0})"),
       R"({"access_token":"A","token_type":"bearer","expires_in":0})"},
  };
  for (const auto& c : cases) {
    // The outcome needs a name of its own because the pointer taken next points into it.
    TokenOutcome outcome = read_token_answer(c.res);
    const auto* token = std::get_if<TokenResponse>(&outcome);
    // ASSERT rather than EXPECT, since the next line dereferences the pointer; a failing row
    // therefore ends the test and later rows do not run. The message is evaluated only on failure,
    // which matters because std::get would throw while the outcome holds a token.
    ASSERT_NE(token, nullptr) << c.name << ": " << report_token_failure(std::get<TokenFailure>(outcome)).log_line;
    EXPECT_EQ(token->to_json().dump(), c.payload) << c.name;
  }
}

// Runs two steps together: read_token_answer sorts the answer into a failure, and
// report_token_failure words it for three readers. The status and the provider's own error fields
// appear in the log line, while the payload stays shorter: "Token error: Other error: X (status
// 500)" in the log is "Other error: X" in the payload. Parse errors are reduced to "invalid_token"
// there.
TEST(TokenAnswer, FailuresGiveLogLinePayloadAndMessageWord) {
  struct Case {
    std::string name;
    // A Result, so that a row can hold either an answer or the client's error text for a request
    // that got none.
    nimbo::Result<nimbo::http::Response> res;
    FailureReport want;
    // Last and defaulted, so a row names a kind only when it differs from Transport; the two
    // Timeout rows do.
    nimbo::http::FailureKind kind = nimbo::http::FailureKind::Transport;
  };
  // Status 200 alone leads to the token path: the 201 row holds a good token, yet is read as an
  // error object and lacks `error`. On the token path a wrong content type is refused even when
  // the body is valid, while the 403 row is parsed despite text/plain. Byte positions count from
  // 1: in the out-of-range row the number 1e400 fills bytes 51 to 55, and its last byte is
  // reported. Twenty brackets exceed the 16 levels, so that row reports depth and not a missing
  // object.
  const std::vector<Case> cases = {
      {"provider refusal",
       answer(400, "application/json", R"({"error":"invalid_grant","error_description":"bad code","other":1})"),
       {R"(Token error: Server returned error response (status 400): {"error":"invalid_grant","error_description":"bad code"})",
        "Server returned error response", "unknown_error"}},
      {"refusal with a URI, any content type",
       answer(403, "text/plain", R"({"error":"unauthorized_client","error_uri":"https://idp/e"})"),
       {R"(Token error: Server returned error response (status 403): {"error":"unauthorized_client","error_uri":"https://idp/e"})",
        "Server returned error response", "unknown_error"}},
      {"HTML error page", answer(400, "text/html", "<html>oops</html>"),
       {"Token parse error: invalid JSON at byte 1 (status 400)", "invalid_token", "invalid_token"}},
      {"error object without error", answer(401, "application/json", R"({"message":"no"})"),
       {"Token parse error: missing field `error` (status 401)", "invalid_token", "invalid_token"}},
      {"error of the wrong type", answer(400, "application/json", R"({"error":7})"),
       {"Token parse error: invalid type for `error`: expected a string (status 400)", "invalid_token", "invalid_token"}},
      {"empty error answer", answer(500, "", ""),
       {"Token error: Other error: Server returned empty error response (status 500)",
        "Other error: Server returned empty error response", "unknown_error"}},
      {"a token under another status is no token",
       answer(201, "application/json", R"({"access_token":"A","token_type":"bearer"})"),
       {"Token parse error: missing field `error` (status 201)", "invalid_token", "invalid_token"}},
      {"JSON token as text/plain", answer(200, "text/plain", R"({"access_token":"A","token_type":"bearer"})"),
       {"Token error: Other error: Unexpected response Content-Type: text/plain (status 200)",
        "Other error: Unexpected response Content-Type: text/plain", "unknown_error"}},
      {"no content type", answer(200, "", R"({"access_token":"A","token_type":"bearer"})"),
       {"Token error: Other error: Unexpected response Content-Type:  (status 200)",
        "Other error: Unexpected response Content-Type: ", "unknown_error"}},
      {"empty token answer", answer(200, "application/json", ""),
       {"Token error: Other error: Server returned empty response body (status 200)",
        "Other error: Server returned empty response body", "unknown_error"}},
      {"not JSON", answer(200, "application/json", "<html>oops</html>"),
       {"Token parse error: invalid JSON at byte 1 (status 200)", "invalid_token", "invalid_token"}},
      {"not an object", answer(200, "application/json", R"(["A"])"),
       {"Token parse error: expected a JSON object (status 200)", "invalid_token", "invalid_token"}},
      {"nested past the limit", answer(200, "application/json", std::string(20, '[') + std::string(20, ']')),
       {"Token parse error: nested deeper than 16 levels (status 200)", "invalid_token", "invalid_token"}},
      {"expiry out of range", answer(200, "application/json", R"({"access_token":"A","token_type":"b","expires_in":1e400})"),
       {"Token parse error: number out of range at byte 55 (status 200)", "invalid_token", "invalid_token"}},
      {"missing token type", answer(200, "application/json", R"({"access_token":"A"})"),
       {"Token parse error: missing field `token_type` (status 200)", "invalid_token", "invalid_token"}},
      {"access token not a text", answer(200, "application/json", R"({"access_token":5,"token_type":"bearer"})"),
       {"Token parse error: invalid type for `access_token`: expected a string (status 200)", "invalid_token",
        "invalid_token"}},
      {"negative expiry", answer(200, "application/json", R"({"access_token":"A","token_type":"b","expires_in":-1})"),
       {"Token parse error: invalid type for `expires_in`: expected an unsigned integer (status 200)",
        "invalid_token", "invalid_token"}},
      {"expiry as text", answer(200, "application/json", R"({"access_token":"A","token_type":"b","expires_in":"60"})"),
       {"Token parse error: invalid type for `expires_in`: expected an unsigned integer (status 200)",
        "invalid_token", "invalid_token"}},
      {"fractional expiry", answer(200, "application/json", R"({"access_token":"A","token_type":"b","expires_in":1.5})"),
       {"Token parse error: invalid type for `expires_in`: expected an unsigned integer (status 200)",
        "invalid_token", "invalid_token"}},
      {"refresh token not a text",
       answer(200, "application/json", R"({"access_token":"A","token_type":"b","refresh_token":{}})"),
       {"Token parse error: invalid type for `refresh_token`: expected a string (status 200)", "invalid_token",
        "invalid_token"}},
      {"connection refused", nimbo::fail("Failed to connect to localhost port 1 after 0 ms: Couldn't connect to server"),
       {"Token error: Failed to connect to localhost port 1 after 0 ms: Couldn't connect to server",
        "Failed to connect to localhost port 1 after 0 ms: Couldn't connect to server", "unknown_error"}},
      {"a time-out, whatever the client's text", nimbo::fail("Connection timed out after 500 milliseconds"),
       {"Token error: Connection timed out after 500 milliseconds", "timeout", "timeout"},
       nimbo::http::FailureKind::Timeout},
      {"a stalled transfer", nimbo::fail("Operation too slow. Less than 1 bytes/sec transferred the last 5 seconds"),
       {"Token error: Operation too slow. Less than 1 bytes/sec transferred the last 5 seconds", "timeout", "timeout"},
       nimbo::http::FailureKind::Timeout},
      {"a text that merely reads like a time-out", nimbo::fail("TLS alert: handshake timeout (peer said so)"),
       {"Token error: TLS alert: handshake timeout (peer said so)", "TLS alert: handshake timeout (peer said so)",
        "unknown_error"}},
  };
  for (const auto& c : cases) {
    // The kind decides what counts as a time-out, not the wording: "Operation too slow" with
    // Timeout becomes "timeout", while "handshake timeout" with Transport keeps its text and gives
    // "unknown_error".
    TokenOutcome outcome = read_token_answer(c.res, c.kind);
    const auto* failure = std::get_if<TokenFailure>(&outcome);
    // Stops the test here, because the failure is dereferenced below.
    ASSERT_NE(failure, nullptr) << c.name;
    FailureReport got = report_token_failure(*failure);
    // Three separate EXPECTs, so one run shows each part of a row that differs, and the remaining
    // rows still run.
    EXPECT_EQ(got.log_line, c.want.log_line) << c.name;
    EXPECT_EQ(got.payload, c.want.payload) << c.name;
    EXPECT_EQ(got.message_word, c.want.message_word) << c.name;
  }
}

TEST(TokenAnswer, TheDebugFormRedactsBothTokens) {
  // Both tokens start with "secret-", so a single search for that prefix finds a leak of either
  // one.
  TokenResponse token{"secret-access", "bearer", 60, "secret-refresh", "openid"};
  std::string text = token.redacted();
  // Kept apart from the exact comparison below: it still catches a leaked token if the expected
  // wording is ever changed.
  EXPECT_EQ(text.find("secret-"), std::string::npos) << text;
  EXPECT_EQ(text, "TokenResponse { access_token: [redacted], token_type: bearer, expires_in: 60, "
                  "refresh_token: [redacted], scope: openid }");
  // The empty braces leave expiry, refresh token and scope unset. An absent refresh token must
  // read "none" and not "[redacted]", so that a log reader can tell whether one was issued.
  TokenResponse bare{"secret-access", "bearer", {}, {}, {}};
  EXPECT_EQ(bare.redacted(), "TokenResponse { access_token: [redacted], token_type: bearer, expires_in: none, "
                             "refresh_token: none, scope: none }");
}

}  // namespace
}  // namespace nimbo_plugin_auth
