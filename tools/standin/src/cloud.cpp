/*
 * Serves the HTTP API of a local cloud service, covering profile, plan, templates, transcription,
 * notes, letters, coding and updates, plus loopback-only control routes that inspect and change
 * its state. A /v1 handler other than the health check first passes authorised, then validates its
 * input, and only then touches the records. Those records are JSON values, template lists and
 * token maps shared between handlers and guarded by mutex_. Set the base URL and then call
 * reset_records before serving, since the reset fills the records and builds links from that URL.
 * Uploaded audio runs through decode_audio and the recogniser, and the outcome is handed to
 * Control.
 */
#include "cloud.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <sstream>

#include "audio.hpp"
#include "pages.hpp"
#include "test_user.hpp"
#include "util.hpp"

namespace standin {
namespace {

using clock_type = std::chrono::system_clock;

// Pairs of id and display name. The order here is the order clients receive, and patch_user
// accepts only these ids, so removing a row makes later profile updates that name it fail with
// 400.
const char* kSpecialities[][2] = {
    {"general-practice", "General Practice"},
    {"cardiology", "Cardiology"},
    {"dermatology", "Dermatology"},
    {"emergency-medicine", "Emergency Medicine"},
    {"endocrinology", "Endocrinology"},
    {"gastroenterology", "Gastroenterology"},
    {"geriatric-medicine", "Geriatric Medicine"},
    {"neurology", "Neurology"},
    {"obstetrics-gynaecology", "Obstetrics and Gynaecology"},
    {"oncology", "Oncology"},
    {"paediatrics", "Paediatrics"},
    {"psychiatry", "Psychiatry"},
    {"respiratory-medicine", "Respiratory Medicine"},
    {"rheumatology", "Rheumatology"},
    {"trauma-orthopaedics", "Trauma and Orthopaedics"},
    {"urology", "Urology"},
};

// First day of next month, midnight UTC: when the usage resets.
std::string next_month_start() {
  // Works in UTC through gmtime_r, which fills a local tm and so shares no static buffer between
  // request threads.
  std::time_t now = clock_type::to_time_t(clock_type::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  // tm_mon counts from 0, so adding 2 gives next month counted from 1: January is 0 and gives 2,
  // for February.
  int year = tm.tm_year + 1900, month = tm.tm_mon + 2;
  // In December tm_mon is 11, so month comes out as 13 and must wrap to January of the following
  // year.
  if (month > 12) {
    month = 1;
    ++year;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-01T00:00:00.000Z", year, month);
  return buf;
}

// Gives today's UTC date as day, month name and year, with no leading zero on the day, such as "5
// March 2024". letter passes it to make_letter.
std::string letter_date() {
  static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
  // The date is UTC, so near midnight it can differ from the local calendar day.
  std::time_t now = clock_type::to_time_t(clock_type::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  return std::to_string(tm.tm_mday) + " " + months[tm.tm_mon] + " " + std::to_string(tm.tm_year + 1900);
}

// Every generation request carries the attempt count.
bool retry_count_ok(const httplib::Request& req, httplib::Response& res) {
  // On failure the error response is already written and the caller must simply return. A missing
  // header gets its own message, apart from a malformed one.
  if (!req.has_header("x-retry-count")) {
    send_cloud_error(res, 400, "x-retry-count header is required");
    return false;
  }
  std::string v = req.get_header_value("x-retry-count");
  // Only the form is checked and the number is never used: 1 to 19 digits, so "0" passes while
  // "-1", "+1", "1.0" and the empty string do not. The lambda takes unsigned char because isdigit
  // is undefined for negative char values.
  if (v.empty() || v.size() > 19 ||
      !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); })) {
    send_cloud_error(res, 400, "x-retry-count must be a non-negative whole number");
    return false;
  }
  return true;
}

// Reads an optional string without throwing. A non-object, a missing key and a value of another
// type all give "", so callers that test for empty treat them alike. The order of the tests
// matters: indexing a const object with a missing key is undefined, so contains must come first.
std::string text_field(const json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : "";
}

size_t count_words(const std::string& text) {
  size_t n = 0;
  bool in_word = false;
  for (unsigned char c : text) {
    bool letter = std::isalnum(c) || c == '\'';
    // A word is counted at its first character, so one that runs to the end of the text needs no
    // handling after the loop.
    if (letter && !in_word) ++n;
    in_word = letter;
  }
  return n;
}

// The entry form of the two consultation template lists, which tells clients whether a template is
// custom. The routes under users/me send the type instead.
json template_entry(const Template& t) { return {{"id", t.id}, {"name", t.name}, {"isCustom", t.custom}}; }

}  // namespace

// Built once, on the first call, and never changed afterwards. Initialising a function-local
// static is thread-safe, so handlers read the list without mutex_. Every call returns the same
// object, which patch_user needs when it takes begin and end from separate calls.
const json& specialities() {
  static const json list = [] {
    json out = json::array();
    for (const auto& s : kSpecialities) out.push_back({{"id", s[0]}, {"name", s[1]}});
    return out;
  }();
  return list;
}

// Returns a fresh value each time, so changes patched into flags_ through the control route do not
// reach the defaults, and reset_records can bring them back.
json default_feature_flags() {
  // The built-in defaults of the front end, with the features of a fully
  // equipped account switched on so that a local run shows them all.
  return {{"configure-generate-letters-from-summary", true},
          {"configure-disable-audio-storage", false},
          {"feature-account-usage", true},
          {"feature-documents-in-main-window", true},
          {"feature-custom-templates", true},
          {"feature-file-note-workflow", true},
          {"feature-local-storage", false},
          {"feature-medical-coding", true},
          {"feature-standalone-dictation", true},
          {"feature-epic-ehr-save-to-record", true},
          {"service-transcription-provider", "pocketsphinx"}};
}

// Takes its collaborators by reference. No records are filled here; that is left to reset_records,
// which needs the base URL first.
CloudService::CloudService(IdentityProvider& idp, Control& control, Recogniser& recogniser, Releases& releases)
    : idp_(idp), control_(control), recogniser_(recogniser), releases_(releases) {}

// The avatar and upgrade links are written into the records by reset_records, so a later change of
// URL reaches them only after another reset. update_manifest reads the value afresh on each
// request.
void CloudService::set_base_url(std::string base_url) {
  std::lock_guard lock(mutex_);
  base_url_ = std::move(base_url);
}

// Puts every record back to its starting state, including EHR grants, so launch tokens issued
// earlier stop working. Bearer tokens belong to the identity provider and are not touched. It
// takes mutex_ itself, so call it without holding the lock.
void CloudService::reset_records() {
  std::lock_guard lock(mutex_);
  user_ = {{"id", test_user::kId},
           {"email", test_user::kEmail},
           {"profile",
            {{"title", "Dr"},
             {"firstName", test_user::kFirstName},
             {"lastName", test_user::kLastName},
             {"credentials", "MBBS MRCGP"},
             {"site", "Riverside Medical Centre"},
             {"signature", "Dr Alex Morgan, MBBS MRCGP\nGeneral Practice\nRiverside Medical Centre"},
             {"specialities", json::array({{{"id", "general-practice"}, {"name", "General Practice"}}})},
             {"imageUrl", base_url_ + "/avatars/" + test_user::kId + ".svg"}}},
           {"organization",
            {{"id", test_user::kOrganizationId},
             {"name", test_user::kOrganizationName},
             {"displayName", test_user::kOrganizationDisplayName}}},
           {"createdAt", "2024-03-05T10:12:00.000Z"}};
  // The audioMinutes entry has no "limit" key, unlike the other two. Code that reads the limits
  // has to allow for its absence.
  plan_ = {{"plan",
            {{"type", "professional"},
             {"name", "Professional"},
             {"description", "For individual clinicians: consultations, dictations and letters."}}},
           {"upgrade",
            {{"name", "Team"},
             {"description", "Shared templates, EHR filing and priority support for your practice."},
             {"url", base_url_ + "/site/upgrade/"}}},
           {"limits", json::array({{{"key", "consultations"}, {"name", "Consultations"}, {"limit", 300}},
                                   {{"key", "dictations"}, {"name", "Dictations"}, {"limit", 300}},
                                   {{"key", "audioMinutes"}, {"name", "Audio minutes"}}})}};
  // The counters start above zero, and transcribe adds to them. endDate is worked out at the
  // moment of the reset and does not move on by itself when a month passes.
  usage_ = {{"consultations", 12}, {"dictations", 4}, {"audioMinutes", 96}, {"endDate", next_month_start()}};
  flags_ = default_feature_flags();
  custom_templates_.clear();
  notes_ = json::array();
  workflow_runs_ = json::array();
  ehr_tokens_.clear();
}

// Returns true without touching the response when the token is good. Otherwise it has already
// written a 401 with the reason, and the caller must return at once, or it would overwrite that
// answer.
bool CloudService::authorised(const httplib::Request& req, httplib::Response& res) {
  TokenCheck check = idp_.check_bearer(req.get_header_value("Authorization"));
  if (check == TokenCheck::ok) return true;
  const char* message = "Unauthorized";
  switch (check) {
    case TokenCheck::missing: message = "Missing bearer token"; break;
    case TokenCheck::unknown: message = "Invalid token"; break;
    case TokenCheck::expired: message = "Token expired"; break;
    case TokenCheck::wrong_audience: message = "Token not issued for this service"; break;
    case TokenCheck::ok: break;
  }
  // Sent with every kind of refusal, including a missing token; only the message in the body tells
  // them apart.
  res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
  send_cloud_error(res, 401, message);
  return false;
}

// The regex groups in a path reach the handler as req.matches[1] onwards, matches[0] being the
// whole path. A group of the form ([^/]+) takes exactly one non-empty path segment, so changing
// the number or order of groups means changing the handler too.
void CloudService::add_routes(Router& router) {
  // Turns a member function into a route handler. The handler holds the raw this pointer, so the
  // service must outlive the router that calls it.
  auto bind = [this](void (CloudService::*fn)(const httplib::Request&, httplib::Response&)) {
    return [this, fn](const httplib::Request& req, httplib::Response& res) { (this->*fn)(req, res); };
  };
  router.get("/v1/health", bind(&CloudService::health));
  router.get("/v1/users/me", bind(&CloudService::get_user));
  router.patch("/v1/users/me", bind(&CloudService::patch_user));
  router.get("/v1/users/me/plan", bind(&CloudService::get_plan));
  router.get("/v1/users/me/usage", bind(&CloudService::get_usage));
  router.get("/v1/feature-flags", bind(&CloudService::get_flags));
  router.get("/v1/specialities", bind(&CloudService::get_specialities));
  router.get("/v1/users/me/templates", bind(&CloudService::list_user_templates));
  router.post("/v1/users/me/templates", bind(&CloudService::create_user_template));
  router.del("/v1/users/me/templates/([^/]+)", bind(&CloudService::delete_user_template));
  router.get("/v1/users/me/templates/([^/]+)/draft-headings", bind(&CloudService::template_headings));
  router.post("/v1/transcriptions", bind(&CloudService::transcribe));
  router.post("/v1/consultations/summary", bind(&CloudService::summary));
  router.post("/v1/consultations/letter", bind(&CloudService::letter));
  router.post("/v1/codes/suggest", bind(&CloudService::codes));
  router.get("/v1/consultations/summary/templates", bind(&CloudService::summary_template_list));
  router.get("/v1/consultations/letter/templates", bind(&CloudService::letter_template_list));
  router.put("/v1/epic/patients/([^/]+)/note", bind(&CloudService::epic_note));
  router.post("/v1/workflows/([^/]+)/run", bind(&CloudService::run_workflow));
  router.get("/v1/releases/updater/([^/]+)/([^/]+)/([^/]+)", bind(&CloudService::update_manifest));
  router.get("/v1/releases/download/([^/]+)/([^/]+)", bind(&CloudService::update_archive));
  add_page_routes(router);
}

// The one /v1 handler that asks for no token, so a client can probe the service before signing in.
void CloudService::health(const httplib::Request&, httplib::Response& res) {
  send_json(res, 200, {{"status", "OK"}, {"service", "marvek-cloud"}, {"time", iso8601_now()}});
}

void CloudService::get_user(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  std::lock_guard lock(mutex_);
  // The reply is built while the lock is held, so it cannot mix the profile from before and after
  // a concurrent patch.
  send_json(res, 200, {{"user", user_}});
}

// Changes only the profile fields that are present. Everything is checked and gathered in update
// before the record is touched, so a request with a valid title and a numeric site gets 400 and
// leaves the title as it was. Keys outside the handled ones are ignored rather than refused.
void CloudService::patch_user(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  std::string error;
  auto body = json_body(req, error);
  if (!body) return send_cloud_error(res, 400, error);
  if (!body->contains("profile") || !(*body)["profile"].is_object()) {
    return send_cloud_error(res, 400, "profile must be an object");
  }
  const json& profile = (*body)["profile"];
  json update = json::object();
  for (const char* key : {"title", "firstName", "lastName", "credentials", "site", "signature"}) {
    if (!profile.contains(key)) continue;
    if (!profile[key].is_string()) return send_cloud_error(res, 400, std::string("profile.") + key + " must be text");
    update[key] = profile[key];
  }
  // Unlike the text fields, the image may be null. The null is stored as such, so the key stays in
  // the profile.
  if (profile.contains("imageUrl")) {
    if (!profile["imageUrl"].is_string() && !profile["imageUrl"].is_null()) {
      return send_cloud_error(res, 400, "profile.imageUrl must be text or null");
    }
    update["imageUrl"] = profile["imageUrl"];
  }
  // A given list replaces the old one whole, and an empty list clears it. Repeated ids are kept as
  // sent.
  if (profile.contains("specialities")) {
    if (!profile["specialities"].is_array()) return send_cloud_error(res, 400, "profile.specialities must be a list");
    json chosen = json::array();
    for (const auto& s : profile["specialities"]) {
      std::string id = text_field(s, "id");
      // Looks the entry up by id and stores the server's own copy, so a name sent by the client
      // has no effect: an entry with id "cardiology" and some other name is stored as Cardiology.
      auto known = std::find_if(specialities().begin(), specialities().end(),
                                [&](const json& k) { return k["id"] == id; });
      if (known == specialities().end()) {
        // An entry without a text id is shown as raw JSON, because an empty id would leave the
        // message saying nothing.
        return send_cloud_error(res, 400, "unknown speciality: " + (id.empty() ? s.dump() : id));
      }
      chosen.push_back(*known);
    }
    update["specialities"] = chosen;
  }
  // The lock is taken only now, since all the checks read the request and the constant list alone.
  // Returning early above therefore never leaves a half-applied profile.
  std::lock_guard lock(mutex_);
  for (const auto& [k, v] : update.items()) user_["profile"][k] = v;
  send_json(res, 200, {{"user", user_}});
}

void CloudService::get_plan(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  std::lock_guard lock(mutex_);
  send_json(res, 200, plan_);
}

void CloudService::get_usage(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  std::lock_guard lock(mutex_);
  send_json(res, 200, {{"usage", usage_}});
}

void CloudService::get_flags(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  // An empty header counts as missing, because get_header_value gives an empty string in both
  // cases. The version is required but does not alter the flags returned.
  if (req.get_header_value("x-app-version").empty()) {
    return send_cloud_error(res, 400, "x-app-version header is required");
  }
  std::lock_guard lock(mutex_);
  send_json(res, 200, flags_);
}

void CloudService::get_specialities(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  // No lock is needed, as the list does not change once it is built.
  send_json(res, 200, {{"specialities", specialities()}});
}

void CloudService::list_user_templates(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  std::string is_custom = req.get_param_value("isCustom");
  // The filter has three states: absent or empty lists both kinds, "true" only the custom
  // templates, "false" only the built-in ones. Other spellings, such as "True" or "1", are
  // refused.
  if (!is_custom.empty() && is_custom != "true" && is_custom != "false") {
    return send_cloud_error(res, 400, "isCustom must be true or false");
  }
  json list = json::array();
  std::lock_guard lock(mutex_);
  // Each test excludes one value, so leaving the filter out passes both tests and puts built-in
  // templates ahead of custom ones.
  if (is_custom != "true") {
    for (const auto& t : builtin_summary_templates()) list.push_back({{"id", t.id}, {"name", t.name}, {"type", t.type}});
  }
  if (is_custom != "false") {
    for (const auto& t : custom_templates_) list.push_back({{"id", t.id}, {"name", t.name}, {"type", t.type}});
  }
  send_json(res, 200, {{"templates", list}});
}

// Learns a template from an example document. Only the headings found by extract_headings are
// kept; the example text is dropped once the request ends.
void CloudService::create_user_template(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  std::string error;
  auto body = json_body(req, error);
  if (!body) return send_cloud_error(res, 400, error);
  std::string type = text_field(*body, "type"), name = text_field(*body, "name"),
              example = text_field(*body, "example");
  if (type != "SUMMARY") return send_cloud_error(res, 400, "type must be SUMMARY");
  if (name.empty()) return send_cloud_error(res, 400, "name is required");
  if (example.empty()) return send_cloud_error(res, 400, "example is required");
  auto headings = extract_headings(example);
  // Without headings there is nothing to build a summary from, so the request is refused before
  // anything is stored.
  if (headings.empty()) {
    return send_cloud_error(res, 400, "No template could be extracted: the example is not a medical document with headings");
  }
  // The id is generated here rather than taken from the client, so two templates may share a name
  // and still be told apart. The true marks the template as custom.
  Template t{"tpl_" + random_token(12), name, type, true, headings};
  std::lock_guard lock(mutex_);
  custom_templates_.push_back(t);
  send_json(res, 201, {{"template", {{"id", t.id}, {"name", t.name}, {"type", t.type}}}});
}

void CloudService::delete_user_template(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  std::string id = req.matches[1];
  std::lock_guard lock(mutex_);
  // Searches only the custom templates, so the id of a built-in one gives 404, as does a second
  // delete of the same id.
  auto it = std::find_if(custom_templates_.begin(), custom_templates_.end(), [&](const Template& t) { return t.id == id; });
  if (it == custom_templates_.end()) return send_cloud_error(res, 404, "No template " + id);
  custom_templates_.erase(it);
  res.status = 204;
}

void CloudService::template_headings(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  std::string id = req.matches[1];
  std::lock_guard lock(mutex_);
  // The range-for keeps the returned temporary vector alive for the whole loop, so t stays valid
  // until the reply is built. Letter templates are not searched.
  for (const auto& t : summary_templates_locked()) {
    if (t.id == id) return send_json(res, 200, {{"headings", t.headings}});
  }
  send_cloud_error(res, 404, "No template " + id);
}

// The caller must hold mutex_, because custom_templates_ is read here without locking. The result
// is a copy that stays valid after the lock is released. Built-in templates come first, and
// summary depends on that when it falls back to the front element.
std::vector<Template> CloudService::summary_templates_locked() const {
  std::vector<Template> all = builtin_summary_templates();
  all.insert(all.end(), custom_templates_.begin(), custom_templates_.end());
  return all;
}

// Checks the form of the request, decodes the audio, recognises the speech and adds to the usage.
// Once the form is accepted, the upload is passed to control_ on each path, so failed attempts can
// be inspected too. Only a successful one counts towards usage.
void CloudService::transcribe(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  if (!retry_count_ok(req, res)) return;
  if (!req.is_multipart_form_data()) {
    return send_cloud_error(res, 400, "expected multipart/form-data with one part named audio");
  }
  auto audio = req.files.find("audio");
  // files is a multimap, so two parts both named "audio" give a size of 2 and are refused, as is
  // an extra part with another name.
  if (req.files.size() != 1 || audio == req.files.end()) {
    return send_cloud_error(res, 400, "expected exactly one part, named audio");
  }
  // Durations come from the steady clock, which a change of the system time cannot disturb. The
  // wall clock is used only for the timestamps.
  auto started = std::chrono::steady_clock::now();
  Upload upload;
  upload.time = iso8601_now();
  upload.filename = audio->second.filename;
  upload.content_type = audio->second.content_type;
  // Keeps the bytes exactly as received. The control routes send these back, not the 16 kHz
  // samples made from them.
  upload.bytes = audio->second.content;
  upload.headers = json::object();
  for (const auto& [name, value] : req.headers) {
    // The HTTP library adds these entries to the header map itself. They are left out so that the
    // record shows what the client sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    // Names are lower-cased so that lookups in the record do not depend on the client's spelling.
    // If a header is repeated, the last value met replaces the earlier ones.
    upload.headers[to_lower(name)] = value;
  }

  AudioResult decoded = decode_audio(upload.bytes);
  if (!decoded.ok) {
    upload.error = decoded.error;
    // upload is moved away here, so the reply below has to take its text from decoded.
    control_.add_upload(std::move(upload));
    return send_cloud_error(res, 415, "Unsupported audio: " + decoded.error);
  }
  std::string transcript;
  try {
    // An exception from the recogniser is caught so that the upload is still recorded with the
    // reason, and the client gets a 500 in the usual error form.
    transcript = recogniser_.recognise(decoded.audio.samples);
  } catch (const std::exception& e) {
    upload.error = e.what();
    control_.add_upload(std::move(upload));
    return send_cloud_error(res, 500, std::string("speech recogniser unavailable: ") + e.what());
  }
  // Copied rather than moved, because the transcript is still needed for the reply and the word
  // count after upload is gone.
  upload.transcript = transcript;
  control_.add_upload(std::move(upload));

  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::string now = iso8601_now();
  // ordered_json keeps the fields in the order they are added, where plain json would sort them by
  // name.
  nlohmann::ordered_json out;
  out["id"] = new_uuid();
  out["userId"] = test_user::kId;
  out["organizationId"] = test_user::kOrganizationId;
  out["transcript"] = transcript;
  // Rounded to the nearest second, so 61.4 seconds is reported as 61. The usage below rounds the
  // same length up to whole minutes instead.
  out["audioLength"] = int(std::lround(decoded.audio.seconds));
  out["wordCount"] = int(count_words(transcript));
  out["totalTranscriptionTime"] = int(elapsed.count());
  out["languages"] = {"en"};
  out["primaryLanguage"] = "en";
  out["provider"] = "pocketsphinx";
  out["createdAt"] = now;
  out["updatedAt"] = now;
  {
    // Locks only for the counters. Decoding and recognition ran without mutex_, so a long
    // recording does not hold up requests that need the records.
    std::lock_guard lock(mutex_);
    // A control patch can remove a counter or give it a value that is not a number. Such a counter
    // is left uncounted here instead of making get throw.
    if (usage_["consultations"].is_number()) usage_["consultations"] = usage_["consultations"].get<long>() + 1;
    if (usage_["audioMinutes"].is_number()) {
      // Each upload is rounded up to whole minutes on its own: 61 seconds adds 2, 60 adds 1, and
      // empty audio adds 0. Two uploads of 10 seconds therefore add 2, not 1.
      usage_["audioMinutes"] = usage_["audioMinutes"].get<long>() + long(std::ceil(decoded.audio.seconds / 60.0));
    }
  }
  res.status = 200;
  res.set_content(out.dump(), "application/json; charset=utf-8");
}

void CloudService::summary(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  if (!retry_count_ok(req, res)) return;
  std::string error;
  auto body = json_body(req, error);
  if (!body) return send_cloud_error(res, 400, error);
  // value returns a temporary, and binding it to a const reference keeps it alive to the end of
  // the function. The null default makes a missing key fail the is_object test below.
  const json& transcription = body->value("transcription", json());
  if (!transcription.is_object() || !transcription.contains("transcript") || !transcription["transcript"].is_string()) {
    return send_cloud_error(res, 400, "transcription.transcript is required");
  }
  std::string transcript = transcription["transcript"];
  // A transcript that is present but blank gets 422, while a missing one got 400, so a client can
  // tell silence from a malformed request.
  if (transcript.find_first_not_of(" \t\r\n") == std::string::npos) {
    return send_cloud_error(res, 422, "the transcript is empty");
  }
  std::string template_id = text_field(*body, "templateId");
  // Holds a copy, because the vector it comes from ends with the locked block. make_summary then
  // runs without the lock.
  Template tpl;
  {
    std::lock_guard lock(mutex_);
    auto all = summary_templates_locked();
    auto it = std::find_if(all.begin(), all.end(), [&](const Template& t) { return t.id == template_id; });
    // An unknown or absent id is not an error: the first built-in template is used. The templateId
    // in the reply names the template applied, which may differ from the one requested.
    tpl = it == all.end() ? all.front() : *it;
  }
  send_json(res, 200,
            {{"format", "html"},
             {"summary", make_summary(transcript, body->value("consultationMetadata", json()), tpl)},
             {"templateId", tpl.id}});
}

void CloudService::letter(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  if (!retry_count_ok(req, res)) return;
  std::string error;
  auto body = json_body(req, error);
  if (!body) return send_cloud_error(res, 400, error);
  // A missing summary becomes null, for which text_field gives "", so a missing summary, missing
  // content and empty content all end in the same 400.
  std::string content = text_field(body->value("summary", json()), "content");
  if (content.empty()) return send_cloud_error(res, 400, "summary.content is required");
  std::string template_id = text_field(*body, "templateId");
  const auto& all = builtin_letter_templates();
  auto it = std::find_if(all.begin(), all.end(), [&](const Template& t) { return t.id == template_id; });
  // Falls back to the first letter template for an unknown id, as summary does. A reference is
  // enough and no lock is needed, because custom templates do not take part in letters.
  const Template& tpl = it == all.end() ? all.front() : *it;
  std::string signature;
  {
    std::lock_guard lock(mutex_);
    signature = text_field(user_["profile"], "signature");
    // A user who has cleared the signature still gets a signed letter, closing with first and last
    // name joined by a space.
    if (signature.empty()) {
      signature = text_field(user_["profile"], "firstName") + " " + text_field(user_["profile"], "lastName");
    }
  }
  send_json(res, 200,
            {{"format", "html"},
             {"letter", make_letter(content, body->value("consultationMetadata", json()), tpl, signature, letter_date())},
             {"templateId", tpl.id}});
}

void CloudService::codes(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  if (!retry_count_ok(req, res)) return;
  std::string error;
  auto body = json_body(req, error);
  if (!body) return send_cloud_error(res, 400, error);
  const json& document = body->value("document", json());
  if (!document.is_object() || !document.contains("body") || !document["body"].is_string()) {
    return send_cloud_error(res, 400, "document.body is required");
  }
  std::string system_name = text_field(body->value("codingSystem", json()), "name");
  const auto& systems = coding_systems();
  // Names must match exactly, including case. An unknown or missing coding system selects the
  // first in the list.
  auto it = std::find_if(systems.begin(), systems.end(), [&](const CodingSystem& s) { return s.name == system_name; });
  // The document arrives as HTML and is reduced to text first, so suggest_codes works on the
  // wording and not on tags.
  send_json(res, 200, suggest_codes(html_to_text(document["body"].get<std::string>()),
                                    it == systems.end() ? systems.front() : *it));
}

void CloudService::summary_template_list(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  json list = json::array();
  std::lock_guard lock(mutex_);
  // The lock taken above must cover this loop, since the helper reads the custom templates.
  for (const auto& t : summary_templates_locked()) list.push_back(template_entry(t));
  send_json(res, 200, {{"templates", list}});
}

void CloudService::letter_template_list(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  json list = json::array();
  for (const auto& t : builtin_letter_templates()) list.push_back(template_entry(t));
  send_json(res, 200, {{"templates", list}});
}

// Needs two tokens: the bearer token for this service, and an EHR token in its own header, which
// the ehr-launch control route issues for one patient. The EHR token is checked before the body is
// read, so a bad one is reported even when the body is wrong as well.
void CloudService::epic_note(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  std::string patient_id = req.matches[1];
  std::string ehr_token = req.get_header_value("x-epic-authorization");
  if (ehr_token.empty()) return send_cloud_error(res, 401, "x-epic-authorization header is required");
  {
    std::lock_guard lock(mutex_);
    auto it = ehr_tokens_.find(ehr_token);
    // Unknown and expired tokens get the same answer. A token counts as expired at the exact
    // moment of expires_at, so one issued with expiresIn 0 is never accepted.
    if (it == ehr_tokens_.end() || clock_type::now() >= it->second.expires_at) {
      return send_cloud_error(res, 401, "The EHR rejected the x-epic-authorization token");
    }
    // A live token for another patient is a 403, not a 401: the token is recognised but does not
    // cover the patient in the path.
    if (it->second.patient_id != patient_id) {
      return send_cloud_error(res, 403, "The EHR token was not issued for patient " + patient_id);
    }
  }
  std::string error;
  auto body = json_body(req, error);
  if (!body) return send_cloud_error(res, 400, error);
  std::string note = text_field(*body, "note");
  if (note.empty()) return send_cloud_error(res, 400, "note is required");
  // encounter may be left out, but a value that is present and not text is refused rather than
  // ignored, since it would be copied into the record.
  if (body->contains("encounter") && !(*body)["encounter"].is_string()) {
    return send_cloud_error(res, 400, "encounter must be text");
  }
  json record = {{"id", new_uuid()}, {"patientId", patient_id}, {"note", note}, {"filedAt", iso8601_now()}};
  if (body->contains("encounter")) record["encounter"] = (*body)["encounter"];
  {
    std::lock_guard lock(mutex_);
    // The control records show which launch's token filed the note.
    json stored = record;
    // Added to the stored copy only, so the token does not go back to the client in the reply.
    stored["ehrToken"] = ehr_token;
    notes_.push_back(stored);
  }
  // record now becomes the reply, a receipt without the note text. This must come after the stored
  // copy is made, or the note would be missing from the control records.
  record.erase("note");
  record["status"] = "filed";
  send_json(res, 200, record);
}

void CloudService::run_workflow(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  std::string id = req.matches[1];
  // Only these two workflows exist; another id is answered with 404 before the body is parsed.
  if (id != "create-note-epic" && id != "create-note-emis") return send_cloud_error(res, 404, "No workflow " + id);
  std::string error;
  auto body = json_body(req, error);
  if (!body) return send_cloud_error(res, 400, error);
  std::string mrn = text_field(*body, "patientMrn"), note = text_field(*body, "note");
  if (mrn.empty()) return send_cloud_error(res, 400, "patientMrn is required");
  if (note.empty()) return send_cloud_error(res, 400, "note is required");
  // The run is finished within the request, so it is reported as completed at once and clients
  // have nothing to poll.
  json run = {{"id", new_uuid()}, {"workflowId", id}, {"patientMrn", mrn}, {"status", "completed"},
              {"completedAt", iso8601_now()}};
  {
    std::lock_guard lock(mutex_);
    json stored = run;
    // The note is kept for the control records only; the reply carries the run without it.
    stored["note"] = note;
    workflow_runs_.push_back(stored);
  }
  send_json(res, 200, run);
}

void CloudService::update_manifest(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  std::string base;
  {
    std::lock_guard lock(mutex_);
    // Copies the URL so that the lock is released before the releases object is called.
    base = base_url_;
  }
  json manifest;
  // The three path segments are passed on in order, the third being the version that the 400
  // message quotes. manifest is an output argument and is sent only when an update is offered;
  // being up to date is a 204 with no body.
  switch (releases_.manifest(req.matches[1], req.matches[2], req.matches[3], base, manifest)) {
    case Releases::Check::offer: return send_json(res, 200, manifest);
    case Releases::Check::up_to_date: res.status = 204; return;
    case Releases::Check::bad_version:
      return send_cloud_error(res, 400, "not a semantic version: " + std::string(req.matches[3]));
    case Releases::Check::unavailable:
      return send_cloud_error(res, 503, "no signed release: " + releases_.describe()["error"].get<std::string>());
  }
}

void CloudService::update_archive(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  // An empty result means there is no such archive and becomes a 404. The bytes are sent unchanged
  // as a binary stream.
  auto bytes = releases_.archive(req.matches[1], req.matches[2]);
  if (!bytes) return send_cloud_error(res, 404, "No release archive " + std::string(req.matches[2]));
  res.status = 200;
  res.set_content(*bytes, "application/octet-stream");
}

// ------------------------------------------------------------------ control

void CloudService::add_control_routes(Router& router) {
  // Every control route answers only on the loopback and reports mistakes
  // in the request as {"error": text} with 400.
  auto guarded = [](auto fn) {
    // fn is captured by value because the route runs long after guarded has returned.
    return [fn](const httplib::Request& req, httplib::Response& res) {
      if (!from_loopback(req)) return send_json(res, 403, {{"error", "loopback only"}});
      try {
        // The invalid_argument handler must stay ahead of the general one, which would otherwise
        // catch it too and turn mistakes in the request into 500. Handlers below can therefore
        // reject input just by throwing std::invalid_argument.
        fn(req, res);
      } catch (const std::invalid_argument& e) {
        send_json(res, 400, {{"error", e.what()}});
      } catch (const std::exception& e) {
        send_json(res, 500, {{"error", e.what()}});
      }
    };
  };
  auto body_of = [](const httplib::Request& req) {
    // An empty body counts as an empty object, so routes whose options are all optional can be
    // called with no body.
    if (req.body.empty()) return json::object();
    // The false turns off parser exceptions. Bad input comes back as a discarded value, which is
    // then thrown as invalid_argument so that guarded answers 400.
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded()) throw std::invalid_argument("the body is not valid JSON");
    return j;
  };

  router.raw_get("/__control/?", guarded([](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200,
              {{"routes",
                {"POST /__control/script", "GET /__control/scripts", "POST /__control/reset", "GET /__control/log",
                 "DELETE /__control/log", "GET /__control/uploads", "GET /__control/audio",
                 "GET /__control/uploads/{seq}/audio", "GET /__control/state", "PATCH /__control/state",
                 "POST /__control/tokens", "POST /__control/ehr-launch", "GET /__control/records",
                 "GET /__control/release", "POST /__control/release"}}});
  }));
  router.raw_post("/__control/script", guarded([this, body_of](const httplib::Request& req, httplib::Response& res) {
    send_json(res, 200, control_.add_script(body_of(req)));
  }));
  router.raw_get("/__control/scripts", guarded([this](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"scripts", control_.scripts()}});
  }));
  router.raw_post("/__control/reset", guarded([this, body_of](const httplib::Request& req, httplib::Response& res) {
    // The options are parsed before anything is cleared, so invalid JSON leaves the state as it
    // was.
    json options = body_of(req);
    control_.reset();
    // Records are reset unless the request says otherwise, while tokens are revoked only on
    // request, so a plain reset leaves clients signed in. No lock may be held here, as
    // reset_records takes it.
    if (options.value("records", true)) reset_records();
    if (options.value("tokens", false)) idp_.revoke_all();
    send_json(res, 200, {{"reset", true}});
  }));
  router.raw_get("/__control/log", guarded([this](const httplib::Request& req, httplib::Response& res) {
    send_json(res, 200, {{"requests", control_.log(req.params)}});
  }));
  router.raw_delete("/__control/log", guarded([this](const httplib::Request&, httplib::Response& res) {
    control_.clear_log();
    send_json(res, 200, {{"cleared", true}});
  }));
  router.raw_get("/__control/uploads", guarded([this](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"uploads", control_.uploads()}});
  }));
  // Shared by the two audio routes. It sends the bytes as uploaded with the client's own content
  // type, or a generic binary type if none was given, and puts the filename and sequence number in
  // headers.
  auto send_audio = [](httplib::Response& res, const std::optional<Upload>& upload) {
    if (!upload) return send_json(res, 404, {{"error", "no audio uploaded"}});
    res.status = 200;
    res.set_header("X-Standin-Filename", upload->filename);
    res.set_header("X-Standin-Upload", std::to_string(upload->seq));
    res.set_content(upload->bytes, upload->content_type.empty() ? "application/octet-stream" : upload->content_type);
  };
  router.raw_get("/__control/audio", guarded([this, send_audio](const httplib::Request&, httplib::Response& res) {
    send_audio(res, control_.upload(-1));
  }));
  router.raw_get(R"(/__control/uploads/(\d+)/audio)",
                 guarded([this, send_audio](const httplib::Request& req, httplib::Response& res) {
                   // The pattern admits digits only, so stol never sees a sign or an empty string,
                   // and the -1 used by the route above cannot be reached through this path.
                   send_audio(res, control_.upload(std::stol(req.matches[1])));
                 }));
  router.raw_get("/__control/state", guarded([this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    send_json(res, 200, {{"user", user_}, {"plan", plan_}, {"usage", usage_}, {"featureFlags", flags_}});
  }));
  router.raw_patch("/__control/state", guarded([this, body_of](const httplib::Request& req, httplib::Response& res) {
    json patch = body_of(req);
    if (!patch.is_object()) throw std::invalid_argument("the patch must be an object");
    // Checks every key and value before the first change, so a patch with one unknown record
    // leaves the others unaltered.
    for (const auto& [key, value] : patch.items()) {
      if (key != "user" && key != "plan" && key != "usage" && key != "featureFlags") {
        throw std::invalid_argument("unknown record " + key + " (user, plan, usage, featureFlags)");
      }
      if (!value.is_object()) throw std::invalid_argument(key + " must be an object");
    }
    std::lock_guard lock(mutex_);
    // Merge patch follows the standard rules: nested objects are merged and a null removes the
    // key. Patching usage with {"audioMinutes": null} drops that counter and keeps the rest.
    if (patch.contains("user")) user_.merge_patch(patch["user"]);
    // The plan is replaced, not merged, so a patch must carry the whole document: sending only
    // "plan" inside it drops "upgrade" and "limits".
    if (patch.contains("plan")) plan_ = patch["plan"];
    if (patch.contains("usage")) usage_.merge_patch(patch["usage"]);
    if (patch.contains("featureFlags")) flags_.merge_patch(patch["featureFlags"]);
    send_json(res, 200, {{"user", user_}, {"plan", plan_}, {"usage", usage_}, {"featureFlags", flags_}});
  }));
  router.raw_post("/__control/tokens", guarded([this, body_of](const httplib::Request& req, httplib::Response& res) {
    json options = body_of(req);
    // Stays -1 when the request names no lifetime. A request cannot produce that value itself,
    // since negative numbers are refused, whereas 0 is accepted and passed on.
    int lifetime = -1;
    if (options.contains("expiresIn")) {
      if (!options["expiresIn"].is_number_integer() || options["expiresIn"] < 0) {
        throw std::invalid_argument("expiresIn must be a non-negative integer");
      }
      lifetime = options["expiresIn"].get<int>();
    }
    send_json(res, 200, idp_.issue_tokens(lifetime));
  }));
  // Plays the part of an EHR starting the app: it grants a token for one patient and returns the
  // same details both as JSON fields and as a launch link.
  router.raw_post("/__control/ehr-launch", guarded([this, body_of](const httplib::Request& req, httplib::Response& res) {
    json o = body_of(req);
    std::string patient = text_field(o, "patientId");
    if (patient.empty()) throw std::invalid_argument("patientId is required");
    // Lifetime in seconds, one hour unless given. The same number sets the grant's expiry and goes
    // into the link and the reply, so all three agree.
    int lifetime = o.value("expiresIn", 3600);
    std::string access = "ehr_" + random_token(32);
    std::string refresh = "ehr_" + random_token(32);
    {
      std::lock_guard lock(mutex_);
      // Only the access token is entered in the map, so it is the one epic_note accepts. Earlier
      // grants stay in place, so several launches can be live at once until they expire or the
      // records are reset.
      ehr_tokens_[access] = EhrGrant{patient, clock_type::now() + std::chrono::seconds(lifetime)};
    }
    std::string scope = "launch patient/*.read patient/DocumentReference.write";
    std::string first = text_field(o, "firstName"), last = text_field(o, "lastName"), dob = text_field(o, "dob"),
                encounter = text_field(o, "encounter");
    // Each value taken from the request or generated is URL-encoded, because the scope contains
    // spaces and slashes, and a patient id containing "&" would otherwise start a new parameter.
    std::string link = "brelo://ehr-launch?access_token=" + url_encode(access) +
                       "&refresh_token=" + url_encode(refresh) + "&expires_in=" + std::to_string(lifetime) +
                       "&token_type=Bearer&scope=" + url_encode(scope) + "&patientId=" + url_encode(patient);
    // Optional details are left out of the link when empty. The JSON reply differs for encounter,
    // which is present there as an empty string.
    if (!encounter.empty()) link += "&encounter=" + url_encode(encounter);
    // The launch link carries the date of birth encoded twice.
    if (!dob.empty()) link += "&dob=" + url_encode(url_encode(dob));
    if (!first.empty()) link += "&firstName=" + url_encode(first);
    if (!last.empty()) link += "&lastName=" + url_encode(last);
    send_json(res, 200,
              {{"access_token", access}, {"refresh_token", refresh}, {"expires_in", lifetime},
               {"token_type", "Bearer"}, {"scope", scope}, {"patientId", patient}, {"encounter", encounter},
               {"link", link}});
  }));
  router.raw_get("/__control/records", guarded([this](const httplib::Request&, httplib::Response& res) {
    // One lock covers all three lists, so the reply shows notes, runs and templates as they stood
    // at the same moment.
    std::lock_guard lock(mutex_);
    json templates = json::array();
    for (const auto& t : custom_templates_) {
      templates.push_back({{"id", t.id}, {"name", t.name}, {"type", t.type}, {"headings", t.headings}});
    }
    send_json(res, 200, {{"notes", notes_}, {"workflowRuns", workflow_runs_}, {"customTemplates", templates}});
  }));
  router.raw_get("/__control/release", guarded([this](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, releases_.describe());
  }));
  router.raw_post("/__control/release", guarded([this, body_of](const httplib::Request& req, httplib::Response& res) {
    // The settings are passed on as parsed; anything configure throws is turned into an error
    // reply by guarded.
    send_json(res, 200, releases_.configure(body_of(req)));
  }));
}

}  // namespace standin
