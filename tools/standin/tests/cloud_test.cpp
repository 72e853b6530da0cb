// The cloud service's endpoints as their callers use them, over real sockets.
#include <gtest/gtest.h>

#include "standin_process.hpp"

namespace standin::test {
namespace {

// Takes the headers by value, so the caller's set stays as it was and can be reused for the next
// request. httplib's Headers is a multimap: emplace adds an entry and never replaces one, so a
// name already in h ends up there twice.
httplib::Headers with(httplib::Headers h, std::initializer_list<std::pair<const char*, const char*>> more) {
  for (const auto& [k, v] : more) h.emplace(k, v);
  return h;
}

// Throws when the connection gave no answer, which gtest reports as a failure of the running test.
// The status is not looked at: an error answer with a JSON body passes through and shows up only
// in the caller's checks on the fields. A body that is not JSON makes json::parse throw.
json body_of(const httplib::Result& res) {
  if (!res) throw std::runtime_error("no answer");
  return json::parse(res->body);
}

TEST(Cloud, HealthNeedsNoToken) {
  StandinProcess s;
  auto res = s.cloud()->Get("/v1/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body)["status"], "OK");
}

// Crosses four kinds of bad credentials with five paths, 20 requests in all. Each has to end in
// 401, so the message is what tells one reason from another.
TEST(Cloud, BearerChecks) {
  StandinProcess s({"--access-token-lifetime", "0"});
  std::string expired = s.tokens()["access_token"];  // lifetime 0: expired when issued
  struct Case {
    const char* name;
    httplib::Headers headers;
    const char* message;
  };
  // An Authorization header with a scheme other than Bearer counts as no token at all, so the
  // second case expects the same message as the first. An unknown token and an expired one are
  // told apart.
  const Case cases[] = {
      {"missing", {}, "Missing bearer token"},
      {"not bearer", {{"Authorization", "Basic dXNlcjpwYXNz"}}, "Missing bearer token"},
      {"wrong", {{"Authorization", "Bearer not-a-token"}}, "Invalid token"},
      {"expired", {{"Authorization", "Bearer " + expired}}, "Token expired"},
  };
  // The path and the case name are streamed into each check, because the line number alone would
  // not say which of the combinations failed.
  for (const auto& path : {"/v1/users/me", "/v1/users/me/plan", "/v1/specialities",
                           "/v1/consultations/summary/templates", "/v1/releases/updater/windows/x86_64/1.3.1"}) {
    for (const auto& c : cases) {
      auto res = s.cloud()->Get(path, c.headers);
      ASSERT_TRUE(res) << path << " " << c.name;
      EXPECT_EQ(res->status, 401) << path << " " << c.name;
      EXPECT_EQ(json::parse(res->body)["message"], c.message) << path << " " << c.name;
    }
  }
}

TEST(Cloud, TokenWithoutTheServiceAudienceIsRefused) {
  StandinProcess s;
  // A sign-in that asked for no audience: the provider issues the token, the
  // service does not take it.
  std::string query = "response_type=code&client_id=" + std::string(STANDIN_DEFAULT_CLIENT_ID) +
                      "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
                      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9133%2Fauth%2Flogin&scope=openid";
  auto auth = s.idp()->Get(("/authorize?" + query).c_str());
  ASSERT_TRUE(auth);
  // httplib does not follow redirects unless told to, so this is the Location of the provider's
  // own answer and nothing has to listen on the redirect address.
  std::string location = auth->get_header_value("Location");
  // Skips the five characters of "code=" and takes the rest of the string, which relies on the
  // code being the last parameter. The request sends no state that would have to come back after
  // it.
  std::string code = location.substr(location.find("code=") + 5);
  auto token = s.idp()->Post("/oauth/token",
                             "grant_type=authorization_code&code=" + code +
                                 "&code_verifier=dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk&client_id=" +
                                 STANDIN_DEFAULT_CLIENT_ID + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9133%2Fauth%2Flogin",
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(token);
  ASSERT_EQ(token->status, 200) << token->body;
  json answer = json::parse(token->body);
  EXPECT_FALSE(answer.contains("refresh_token"));  // no offline_access asked for
  // The token was issued a moment ago, so the 401 alone would leave the reason open. The message
  // below pins it to the audience rather than to an unknown or expired token.
  auto res = s.cloud()->Get("/v1/users/me", s.bearer(answer["access_token"]));
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(json::parse(res->body)["message"], "Token not issued for this service");
}

// Checks the shape of the records, not their values, so the default account can change freely as
// long as the types stay. The json objects are not const: operator[] on a missing key yields null,
// and the type check fails with the key's name instead of the test crashing.
TEST(Cloud, AccountRecords) {
  StandinProcess s;
  auto auth = s.bearer();
  json user = body_of(s.cloud()->Get("/v1/users/me", auth))["user"];
  for (const char* key : {"id", "email"}) EXPECT_TRUE(user[key].is_string()) << key;
  for (const char* key : {"title", "firstName", "lastName", "credentials", "site", "signature", "imageUrl"}) {
    EXPECT_TRUE(user["profile"][key].is_string()) << key;
  }
  EXPECT_TRUE(user["profile"]["specialities"].is_array());
  EXPECT_TRUE(user["organization"]["name"].is_string());
  EXPECT_TRUE(user["organization"]["displayName"].is_string());

  json plan = body_of(s.cloud()->Get("/v1/users/me/plan", auth));
  EXPECT_TRUE(plan["plan"]["type"].is_string());
  json usage = body_of(s.cloud()->Get("/v1/users/me/usage", auth))["usage"];
  EXPECT_TRUE(usage["endDate"].is_string());
  // Ties two endpoints together: the key of a limit in the plan has to be the name of a numeric
  // member of the usage record. A limit added to the plan without a counter in usage fails here.
  for (const auto& limit : plan["limits"]) {
    EXPECT_TRUE(usage[limit["key"].get<std::string>()].is_number()) << limit;  // every limit is counted
  }
  json specialities = body_of(s.cloud()->Get("/v1/specialities", auth))["specialities"];
  // An assertion that stops the test, because the next line indexes the first element.
  ASSERT_FALSE(specialities.empty());
  EXPECT_TRUE(specialities[0]["id"].is_string() && specialities[0]["name"].is_string());
}

TEST(Cloud, FeatureFlagsNeedTheAppVersion) {
  StandinProcess s;
  auto auth = s.bearer();
  // The token is valid here, so the 400 comes from the absent x-app-version header. The same
  // request with the header succeeds on the next line.
  EXPECT_EQ(s.cloud()->Get("/v1/feature-flags", auth)->status, 400);
  json flags = body_of(s.cloud()->Get("/v1/feature-flags", with(auth, {{"x-app-version", "1.3.1"}})));
  EXPECT_TRUE(flags["feature-medical-coding"].is_boolean());
  // A scripted answer takes the place of the real one, so a request that has just succeeded now
  // gets the 500.
  s.control_post("script", {{"path", "/v1/feature-flags"}, {"answer", {{"status", 500}}}});
  EXPECT_EQ(s.cloud()->Get("/v1/feature-flags", with(auth, {{"x-app-version", "1.3.1"}}))->status, 500);
}

TEST(Cloud, ProfileUpdateIsKeptAndChecked) {
  StandinProcess s;
  auto auth = s.bearer();
  // Starts from the stored profile and changes two fields, so the PATCH sends a complete profile
  // back with the other values as they were.
  json profile = body_of(s.cloud()->Get("/v1/users/me", auth))["user"]["profile"];
  profile["firstName"] = "Sam";
  // json::array keeps the outer braces a list. Without it nlohmann's rules for nested braces
  // decide between list and object by the look of the elements.
  profile["specialities"] = json::array({{{"id", "cardiology"}, {"name", "Cardiology"}}});
  auto res = s.cloud()->Patch("/v1/users/me", auth, json{{"profile", profile}}.dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json::parse(res->body)["user"]["profile"]["firstName"], "Sam");
  // Reads the profile again, since the PATCH answer could merely echo what was sent. Only this
  // second read shows that the change was stored.
  json again = body_of(s.cloud()->Get("/v1/users/me", auth))["user"]["profile"];
  EXPECT_EQ(again["firstName"], "Sam");
  EXPECT_EQ(again["specialities"][0]["id"], "cardiology");

  // Three ways to be refused: a speciality id the service does not know, a first name that is a
  // number, and a body without a profile.
  for (const json& bad : {json{{"profile", {{"specialities", json::array({{{"id", "astrology"}}})}}}},
                          json{{"profile", {{"firstName", 7}}}}, json{{"name", "x"}}}) {
    auto refused = s.cloud()->Patch("/v1/users/me", auth, bad.dump(), "application/json");
    EXPECT_EQ(refused->status, 400) << bad;
  }
  // A refused update must leave the record alone: the second bad body tried to set firstName to 7,
  // and the name is still the one stored before.
  EXPECT_EQ(body_of(s.cloud()->Get("/v1/users/me", auth))["user"]["profile"]["firstName"], "Sam");
}

TEST(Cloud, CustomTemplatesAreCreatedListedAndDeleted) {
  StandinProcess s;
  auto auth = s.bearer();
  // Asks the service anew on each call, so the size checks below see the state after the creation
  // and after the deletion.
  auto list = [&] { return body_of(s.cloud()->Get("/v1/users/me/templates?isCustom=true", auth))["templates"]; };
  EXPECT_TRUE(list().empty());

  json input = {{"type", "SUMMARY"},
                {"name", "Cardiology follow-up"},
                {"example", "History:\nChest pain on exertion.\nExamination:\nHeart sounds normal.\nPlan:\nECG."}};
  auto created = s.cloud()->Post("/v1/users/me/templates", auth, input.dump(), "application/json");
  ASSERT_EQ(created->status, 201) << created->body;
  json tpl = json::parse(created->body)["template"];
  EXPECT_EQ(tpl["name"], "Cardiology follow-up");
  EXPECT_EQ(tpl["type"], "SUMMARY");
  ASSERT_EQ(list().size(), 1u);

  // The headings are derived from the example text: "History:", "Examination:" and "Plan:" become
  // headings without their colons, while the sentences between them are dropped. The order is that
  // of the example.
  json headings = body_of(s.cloud()->Get(("/v1/users/me/templates/" + tpl["id"].get<std::string>() + "/draft-headings").c_str(), auth));
  EXPECT_EQ(headings["headings"], json({"History", "Examination", "Plan"}));

  // A custom template of type SUMMARY also has to show up among the templates offered for
  // summaries, marked as custom.
  json summary_list = body_of(s.cloud()->Get("/v1/consultations/summary/templates", auth))["templates"];
  auto custom = std::find_if(summary_list.begin(), summary_list.end(), [&](const json& t) { return t["id"] == tpl["id"]; });
  // Stops the test when the template is not found, because the iterator is dereferenced right
  // after.
  ASSERT_NE(custom, summary_list.end());
  EXPECT_EQ((*custom)["isCustom"], true);

  auto deleted = s.cloud()->Delete(("/v1/users/me/templates/" + tpl["id"].get<std::string>()).c_str(), auth);
  // Integer division accepts the whole 2xx range: 200 and 204 both give 2.
  EXPECT_EQ(deleted->status / 100, 2);
  EXPECT_TRUE(list().empty());
  // Deleting the same id a second time gives 404, so a deletion is not silently repeatable.
  EXPECT_EQ(s.cloud()->Delete(("/v1/users/me/templates/" + tpl["id"].get<std::string>()).c_str(), auth)->status, 404);
}

TEST(Cloud, ExampleThatIsNoClinicalNoteMakesNoTemplate) {
  StandinProcess s;
  // Type and name have the same form as in the accepted request of the test above. What differs is
  // the example, a shopping list with neither headings nor clinical content.
  json input = {{"type", "SUMMARY"}, {"name", "Groceries"}, {"example", "Eggs\nMilk\nBread and butter"}};
  auto res = s.cloud()->Post("/v1/users/me/templates", s.bearer(), input.dump(), "application/json");
  EXPECT_EQ(res->status, 400);
  EXPECT_TRUE(json::parse(res->body)["message"].is_string());
}

// Runs a chain: the transcript gives the summary, and the summary's HTML is then the input of both
// the letter and the code suggestions. A change to the summary's wording can therefore break the
// later checks as well.
TEST(Cloud, DocumentsFollowTheTranscriptTemplateAndCodingSystem) {
  StandinProcess s;
  auto auth = with(s.bearer(), {{"x-retry-count", "0"}});
  // Has no punctuation, like raw speech recognition output. The service has to find the sentence
  // bounds itself: "no fever blood pressure is normal" comes back as the two items "No fever." and
  // "Blood pressure is normal.", capitalised and with a full stop.
  json transcription = {{"id", "t1"}, {"transcript", "the patient reports a headache for three days with nausea no fever "
                                                    "blood pressure is normal"}};
  json metadata = {{"patientName", "Jane Doe"}, {"patientDoB", "1980-02-01"}, {"patientMrn", "MRN42"}};
  auto sum = s.cloud()->Post("/v1/consultations/summary", auth,
                             json{{"consultationMetadata", metadata}, {"transcription", transcription},
                                  {"templateId", "soap-note"}}.dump(),
                             "application/json");
  ASSERT_EQ(sum->status, 200) << sum->body;
  json summary = json::parse(sum->body);
  EXPECT_EQ(summary["format"], "html");
  EXPECT_EQ(summary["templateId"], "soap-note");
  std::string html = summary["summary"];
  for (const char* part : {"<h3>Subjective</h3>", "<h3>Objective</h3>", "<li>Blood pressure is normal.</li>",
                           "<li>No fever.</li>", "Jane Doe"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part << " in " << html;
  }

  // An unknown template falls back to the default, and says so.
  json fallback = body_of(s.cloud()->Post("/v1/consultations/summary", auth,
                                          json{{"transcription", transcription}, {"templateId", "unknown-summary-template"}}.dump(),
                                          "application/json"));
  EXPECT_EQ(fallback["templateId"], "clinical-summary");

  auto let = s.cloud()->Post("/v1/consultations/letter", auth,
                             json{{"consultationMetadata", metadata}, {"summary", {{"content", html}}},
                                  {"templateId", "referral-letter"}}.dump(),
                             "application/json");
  ASSERT_EQ(let->status, 200) << let->body;
  json letter = json::parse(let->body);
  EXPECT_EQ(letter["templateId"], "referral-letter");
  std::string letter_html = letter["letter"];
  EXPECT_NE(letter_html.find("Dear Colleague"), std::string::npos);
  EXPECT_NE(letter_html.find("Blood pressure is normal."), std::string::npos);
  EXPECT_NE(letter_html.find("Dr Alex Morgan"), std::string::npos);  // the user's signature

  struct Case {
    const char* system;
    const char* reported;
    std::vector<std::string> names;
  };
  // The same document in four systems. Headache and nausea give two codes in the first two, in
  // that order, while the emergency system gives a single code for the whole attendance. An
  // unknown system is answered with icd-10, and the answer names the system really used.
  const Case cases[] = {{"icd-10", "icd-10", {"R51", "R11.0"}},
                        {"snomed-qof", "snomed-qof", {"25064002", "422587007"}},
                        {"emergency-medicine-HRG4+-2023/24", "emergency-medicine-HRG4+-2023/24", {"VB09Z"}},
                        {"unknown-codes", "icd-10", {"R51", "R11.0"}}};
  for (const auto& c : cases) {
    json codes = body_of(s.cloud()->Post("/v1/codes/suggest", auth,
                                         json{{"codingSystem", {{"name", c.system}}},
                                              {"document", {{"body", html}, {"type", "note"}}}}.dump(),
                                         "application/json"));
    EXPECT_EQ(codes["codingSystem"]["name"], c.reported) << c.system;
    std::vector<std::string> names;
    for (const auto& code : codes["codes"]) {
      names.push_back(code["name"]);
      EXPECT_TRUE(code["displayName"].is_string() && code["label"].is_string()) << code;
    }
    // Compares whole vectors, so an extra code or another order fails too.
    EXPECT_EQ(names, c.names) << c.system;  // fever is negated: no code for it
  }
}

TEST(Cloud, GenerationRequestsNeedTheirInputs) {
  StandinProcess s;
  auto plain = s.bearer();
  auto auth = with(plain, {{"x-retry-count", "2"}});
  // The body that passes with valid headers. The first three cases send it unchanged and vary only
  // x-retry-count: absent and -1 give 400, 2 gives 200.
  json good = {{"transcription", {{"transcript", "cough for two weeks"}}}, {"templateId", "soap-note"}};
  struct Case {
    const char* path;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  // The remaining cases keep the headers valid and break the body: no transcription, no JSON at
  // all, a letter from an empty summary, and codes without a document. All of these are the
  // caller's error and get 400, not a 500.
  const Case cases[] = {
      {"/v1/consultations/summary", plain, good.dump(), 400},  // no x-retry-count
      {"/v1/consultations/summary", with(plain, {{"x-retry-count", "-1"}}), good.dump(), 400},
      {"/v1/consultations/summary", auth, good.dump(), 200},
      {"/v1/consultations/summary", auth, json{{"templateId", "soap-note"}}.dump(), 400},
      {"/v1/consultations/summary", auth, "not json", 400},
      {"/v1/consultations/letter", auth, json{{"summary", {{"content", ""}}}}.dump(), 400},
      {"/v1/codes/suggest", auth, json{{"codingSystem", {{"name", "icd-10"}}}}.dump(), 400},
  };
  for (const auto& c : cases) {
    auto res = s.cloud()->Post(c.path, c.headers, c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.path << " " << c.body << " -> " << res->body;
  }
}

TEST(Cloud, EpicNoteNeedsALaunchTokenForThatPatient) {
  StandinProcess s;
  // Registers a launch for patient eP123 and hands back the access token that goes with it, which
  // the cases below present as x-epic-authorization.
  json launch = s.control_post("ehr-launch", {{"patientId", "eP123"}, {"encounter", "enc-9"}, {"dob", "1970-01-31"},
                                              {"firstName", "Ann"}, {"lastName", "Lee"}});
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(launch["link"].get<std::string>().rfind("brelo://", 0), 0u);
  auto auth = s.bearer();
  json note = {{"note", "Headache for three days."}, {"encounter", "enc-9"}};
  struct Case {
    const char* patient;
    std::string ehr_token;
    int status;
  };
  // An absent or unknown launch token gives 401, a real one used for another patient gives 403,
  // and only the matching pair gives 200.
  const Case cases[] = {{"eP123", "", 401}, {"eP123", "made-up", 401}, {"eP999", launch["access_token"], 403},
                        {"eP123", launch["access_token"], 200}};
  for (const auto& c : cases) {
    // A fresh copy for each case. Headers added to the shared set would pile up, and a later
    // request would carry the tokens of the earlier cases too.
    auto headers = auth;
    if (!c.ehr_token.empty()) headers.emplace("x-epic-authorization", c.ehr_token);
    auto res = s.cloud()->Put((std::string("/v1/epic/patients/") + c.patient + "/note").c_str(), headers, note.dump(),
                              "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.patient << " " << res->body;
  }
  json records = s.control_get("records");
  // Four requests, one stored note: the three refused ones left nothing behind.
  ASSERT_EQ(records["notes"].size(), 1u);
  EXPECT_EQ(records["notes"][0]["note"], "Headache for three days.");
  EXPECT_EQ(records["notes"][0]["encounter"], "enc-9");
  EXPECT_EQ(records["notes"][0]["patientId"], "eP123");
  EXPECT_EQ(records["notes"][0]["ehrToken"], launch["access_token"]);
}

TEST(Cloud, WorkflowRuns) {
  StandinProcess s;
  auto auth = s.bearer();
  json body = {{"patientMrn", "MRN1"}, {"note", "Summary text"}};
  EXPECT_EQ(s.cloud()->Post("/v1/workflows/create-note-emis/run", auth, body.dump(), "application/json")->status, 200);
  // Same body as the accepted run, so the 404 is down to the workflow's name. The next request has
  // a known name but no patientMrn and gets 400.
  EXPECT_EQ(s.cloud()->Post("/v1/workflows/create-note-other/run", auth, body.dump(), "application/json")->status, 404);
  EXPECT_EQ(s.cloud()->Post("/v1/workflows/create-note-epic/run", auth, json{{"note", "x"}}.dump(), "application/json")->status,
            400);
  json runs = s.control_get("records")["workflowRuns"];
  // Only the accepted run is recorded, not the two refused ones.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["workflowId"], "create-note-emis");
  EXPECT_EQ(runs[0]["note"], "Summary text");
}

TEST(Cloud, ResultPagesAndSitePages) {
  StandinProcess s;
  auto ok = s.cloud()->Get("/auth/app/login?result=ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // Compares the start only, so that a charset after the media type is allowed.
  EXPECT_EQ(ok->get_header_value("Content-Type").rfind("text/html", 0), 0u);
  // The message decodes to a script element. It has to come back with its angle brackets escaped,
  // so the two checks look for the raw tag, which must be absent, and for the escaped one.
  auto error = s.cloud()->Get("/auth/app/login?result=error&message=%3Cscript%3Ealert(1)%3C%2Fscript%3E");
  EXPECT_EQ(error->body.find("<script>"), std::string::npos);  // the message is shown as text
  EXPECT_NE(error->body.find("&lt;script&gt;"), std::string::npos);
  EXPECT_EQ(s.cloud()->Get("/auth/app/logout?result=ok")->status, 200);
  for (const char* path : {"/site/faqs/?context=network-issues", "/site/feedback/", "/site/contact/", "/site/profile/",
                           "/site/help/microphone/"}) {
    auto res = s.cloud()->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
  }
  // The site pages are a fixed set: an unknown name under /site/ gives 404 rather than a general
  // page.
  EXPECT_EQ(s.cloud()->Get("/site/nothing-here/")->status, 404);
}

}  // namespace
}  // namespace standin::test
