// The control endpoint: scripted answers, the request log, state changes.
#include <gtest/gtest.h>

#include "standin_process.hpp"

namespace standin::test {
namespace {

TEST(Control, ScriptedAnswersComeInOrderThenTheRealOneReturns) {
  StandinProcess s;
  // Each request to the path uses up one entry of the list. A body given as an object is sent as
  // JSON with that content type, while a string goes out as it is, with the contentType named
  // beside it.
  s.control_post("script", {{"path", "/v1/health"},
                            {"answers",
                             {{{"status", 503}, {"body", {{"status", "DOWN"}}}},
                              {{"status", 200}, {"body", "<html>maintenance</html>"}, {"contentType", "text/html"},
                               {"headers", {{"Retry-After", "30"}}}},
                              {{"drop", true}},
                              {{"delayMs", 50}}}}});
  auto c = s.cloud();
  auto first = c->Get("/v1/health");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(json::parse(first->body)["status"], "DOWN");
  EXPECT_EQ(first->get_header_value("Content-Type"), "application/json");

  auto second = c->Get("/v1/health");
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->body, "<html>maintenance</html>");
  EXPECT_EQ(second->get_header_value("Content-Type"), "text/html");
  EXPECT_EQ(second->get_header_value("Retry-After"), "30");

  // httplib reports a connection closed without an answer as an empty Result, which tests as
  // false.
  auto dropped = s.cloud()->Get("/v1/health");
  EXPECT_FALSE(dropped);  // the connection closed without an answer

  auto slow = s.cloud()->Get("/v1/health");  // delay only: the real answer follows
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->status, 200);
  EXPECT_EQ(json::parse(slow->body)["status"], "OK");

  // The dropped request is logged too, so all four are there. The delayed one counts as scripted
  // although its status, 200, is that of the real answer.
  json log = s.control_get("log?path=/v1/health")["requests"];
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2]["dropped"], true);
  EXPECT_EQ(log[3]["scripted"], true);
  EXPECT_EQ(log[3]["status"], 200);
}

TEST(Control, CountMethodAndPersist) {
  StandinProcess s;
  auto auth = s.bearer();
  // Limited to POST and to two uses. The GET that follows gets its real answer and does not use up
  // the count: both POSTs after it still get 500, and the third reaches the service and gives 201.
  s.control_post("script", {{"method", "POST"}, {"path", "/v1/users/me/templates"}, {"count", 2},
                            {"answer", {{"status", 500}}}});
  EXPECT_EQ(s.cloud()->Get("/v1/users/me/templates", auth)->status, 200);  // another method
  json input = {{"type", "SUMMARY"}, {"name", "n"}, {"example", "History:\npain"}};
  EXPECT_EQ(s.cloud()->Post("/v1/users/me/templates", auth, input.dump(), "application/json")->status, 500);
  EXPECT_EQ(s.cloud()->Post("/v1/users/me/templates", auth, input.dump(), "application/json")->status, 500);
  EXPECT_EQ(s.cloud()->Post("/v1/users/me/templates", auth, input.dump(), "application/json")->status, 201);

  // The star matches the rest of the path, so /v1/users/me/plan is covered, and without a method
  // the script applies to GET as well. With persist it is never used up, and only the reset ends
  // it.
  s.control_post("script", {{"path", "/v1/users/*"}, {"persist", true}, {"answer", {{"status", 502}}}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.cloud()->Get("/v1/users/me/plan", auth)->status, 502);
  s.control_post("reset", json::object());
  EXPECT_EQ(s.cloud()->Get("/v1/users/me/plan", auth)->status, 200);
}

// Both services write to one log, in order of arrival. Exactly four entries are expected, so
// neither getting the token nor reading the log through the control endpoint may add any.
TEST(Control, LogRecordsWhatWasReceived) {
  StandinProcess s;
  std::string token = s.tokens()["access_token"];
  s.cloud()->Get("/v1/feature-flags?a=1&b=two%20words",
                 {{"Authorization", "Bearer " + token}, {"x-app-version", "1.3.1"}});
  s.cloud()->Post("/v1/workflows/create-note-epic/run", {{"Authorization", "Bearer " + token}},
                  R"({"patientMrn":"1","note":"n"})", "application/json");
  s.idp()->Get("/v2/logout?client_id=x");
  s.cloud()->Get("/v1/no-such-thing");

  // Each request is in the log by the time its answer has arrived.
  json log = s.control_get("log")["requests"];
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["service"], "cloud");
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/v1/feature-flags");
  // The query is kept as received, still percent-encoded, while params holds the decoded values.
  // Header names are logged in lower case: "Authorization" was sent and "authorization" is looked
  // up.
  EXPECT_EQ(log[0]["query"], "a=1&b=two%20words");
  EXPECT_EQ(log[0]["params"]["b"], "two words");
  EXPECT_EQ(log[0]["headers"]["x-app-version"], "1.3.1");
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(log[0]["status"], 200);
  // The size of the raw body in bytes, 29 for this literal.
  EXPECT_EQ(log[1]["bodySize"], std::string(R"({"patientMrn":"1","note":"n"})").size());
  EXPECT_EQ(log[2]["service"], "idp");
  EXPECT_EQ(log[2]["status"], 400);

  EXPECT_EQ(log[3]["path"], "/v1/no-such-thing");
  // No token was sent, yet the answer is 404 and not 401: an unknown path is reported before any
  // question of a token.
  EXPECT_EQ(log[3]["status"], 404);

  // since excludes the number given. With the seq of the second entry, the third and fourth
  // remain.
  json later = s.control_get("log?since=" + std::to_string(log[1]["seq"].get<long>()))["requests"];
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0]["path"], "/v2/logout");
  EXPECT_EQ(s.control_get("log?service=idp")["requests"].size(), 1u);
}

TEST(Control, BadScriptsAreRefused) {
  StandinProcess s;
  // In turn: no path, a path without its leading slash, no answer, a status that is not a number,
  // and an empty list of answers.
  for (const json& bad : {json{{"answer", {{"status", 500}}}}, json{{"path", "v1/health"}, {"answer", {{"status", 500}}}},
                          json{{"path", "/v1/health"}}, json{{"path", "/v1/health"}, {"answer", {{"status", "x"}}}},
                          json{{"path", "/v1/health"}, {"answers", json::array()}}}) {
    // Posts directly, because control_post returns only the parsed body and the status is needed
    // here.
    auto res = s.cloud()->Post("/__control/script", bad.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << bad;
    EXPECT_TRUE(json::parse(res->body)["error"].is_string());
  }
  // Three of the refused scripts named this path. The real answer shows that none of them was kept
  // in part.
  EXPECT_EQ(s.cloud()->Get("/v1/health")->status, 200);
}

TEST(Control, StateChangesReachTheService) {
  StandinProcess s;
  auto auth = s.bearer();
  auth.emplace("x-app-version", "1.3.1");
  s.control_post("reset", json::object());
  // The state is merged into the present one, level by level: a null removes the key, as with
  // feature-medical-coding, and an object changes only the members it names, so the organization
  // keeps its displayName.
  auto res = s.cloud()->Patch("/__control/state",
                              json{{"featureFlags", {{"feature-local-storage", true}, {"feature-medical-coding", nullptr}}},
                                   {"user", {{"organization", {{"name", "daroveri"}}}}},
                                   {"usage", {{"consultations", 299}}}}
                                  .dump(),
                              "application/json");
  ASSERT_EQ(res->status, 200) << res->body;
  json flags = json::parse(s.cloud()->Get("/v1/feature-flags", auth)->body);
  EXPECT_EQ(flags["feature-local-storage"], true);
  EXPECT_FALSE(flags.contains("feature-medical-coding"));
  json user = json::parse(s.cloud()->Get("/v1/users/me", auth)->body)["user"];
  EXPECT_EQ(user["organization"]["name"], "daroveri");
  EXPECT_TRUE(user["organization"]["displayName"].is_string());  // merged, not replaced
  EXPECT_EQ(json::parse(s.cloud()->Get("/v1/users/me/usage", auth)->body)["usage"]["consultations"], 299);

  // A reset brings back the default state as well: the flag set to true above is false again.
  s.control_post("reset", json::object());
  EXPECT_EQ(json::parse(s.cloud()->Get("/v1/feature-flags", auth)->body)["feature-local-storage"], false);
}

// A plain reset leaves issued tokens valid, so a test can reset and go on with the headers it has.
// Only tokens set to true makes them useless, and the same request then gets 401.
TEST(Control, ResetCanRevokeTokens) {
  StandinProcess s;
  auto auth = s.bearer();
  s.control_post("reset", json::object());
  EXPECT_EQ(s.cloud()->Get("/v1/users/me", auth)->status, 200);
  s.control_post("reset", {{"tokens", true}});
  EXPECT_EQ(s.cloud()->Get("/v1/users/me", auth)->status, 401);
}

}  // namespace
}  // namespace standin::test
