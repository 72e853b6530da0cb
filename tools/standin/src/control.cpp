/*
 * Keeps the queue of scripted answers, the request log and the stored uploads, all guarded by one
 * mutex because several request threads may use them at once. A script is checked completely when
 * it is added, then gives up its answers one by one as matching requests ask for them. Log entries
 * and uploads get rising sequence numbers and are capped, the oldest going first. Scripted delays
 * wait on a second mutex and a condition variable, so a sleeping request blocks neither the queue
 * nor the log, and shutdown can wake it.
 */
#include "control.hpp"

#include <chrono>
#include <stdexcept>

#include "util.hpp"

namespace standin {
namespace {

// Both caps bound memory in a long run. Once one is passed, the oldest entry is discarded for each
// new one.
constexpr size_t kMaxLog = 5000;
constexpr size_t kMaxUploads = 20;

// One slot per thread, so that requests served at the same time do not see each other's answer.
// The pointer does not own its target: whoever sets it must clear it before that answer is
// destroyed.
thread_local const ScriptedAnswer* tls_script = nullptr;

bool path_matches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*') {
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  }
  return pattern == path;
}

// Turns one JSON description into an answer. Absent keys keep the struct's defaults, and a key of
// the wrong type throws instead of being ignored, so a mistyped script fails when it is added and
// not in the middle of a test.
ScriptedAnswer parse_answer(const json& spec) {
  if (!spec.is_object()) throw std::invalid_argument("an answer must be an object");
  ScriptedAnswer a;
  if (spec.contains("status")) {
    if (!spec["status"].is_number_integer() || spec["status"] < 100 || spec["status"] > 999) {
      throw std::invalid_argument("status must be an integer from 100 to 999");
    }
    a.status = spec["status"].get<int>();
  }
  if (spec.contains("delayMs")) {
    if (!spec["delayMs"].is_number_integer() || spec["delayMs"] < 0) {
      throw std::invalid_argument("delayMs must be a non-negative integer");
    }
    a.delay_ms = spec["delayMs"].get<int>();
  }
  if (spec.contains("body")) {
    const json& body = spec["body"];
    // A JSON string is sent as its bare text, without quotes. Any other value is serialised, so
    // {"ok": true} becomes the body {"ok":true} with a JSON content type, and null becomes the
    // four letters null.
    if (body.is_string()) {
      a.body = body.get<std::string>();
    } else {
      a.body = body.dump();
      a.content_type = "application/json";
    }
  }
  // Read after the body so that an explicit type replaces the JSON one chosen there. The plain
  // text fallback comes last and needs a body, which leaves an empty answer without a type.
  if (spec.contains("contentType")) {
    if (!spec["contentType"].is_string()) throw std::invalid_argument("contentType must be text");
    a.content_type = spec["contentType"].get<std::string>();
  }
  if (a.content_type.empty() && !a.body.empty()) a.content_type = "text/plain";
  if (spec.contains("headers")) {
    if (!spec["headers"].is_object()) throw std::invalid_argument("headers must be an object");
    for (const auto& [k, v] : spec["headers"].items()) {
      if (!v.is_string()) throw std::invalid_argument("header values must be text");
      a.headers.emplace_back(k, v.get<std::string>());
    }
  }
  if (spec.contains("drop")) {
    const json& drop = spec["drop"];
    // "upload" sets both flags, so code that looks only at drop still sees a dropped connection. A
    // plain true sets drop alone and leaves the early variant off.
    if (drop == "upload") {
      a.drop = a.drop_before_body = true;
    } else if (drop.is_boolean()) {
      a.drop = drop.get<bool>();
    } else {
      throw std::invalid_argument("drop must be true, false or \"upload\"");
    }
  }
  if (spec.contains("oauthError")) {
    const json& e = spec["oauthError"];
    if (!e.is_object() || !e.contains("error") || !e["error"].is_string()) {
      throw std::invalid_argument("oauthError must be {error, error_description?}");
    }
    a.oauth_error = e;
  }
  return a;
}

json answer_json(const ScriptedAnswer& a) {
  // Because "upload" also sets drop, the early flag has to be tested first or the listing would
  // show true for both kinds. The delay and drop are listed even at their defaults; the optional
  // fields below appear only when set.
  json j = {{"delayMs", a.delay_ms}, {"drop", a.drop_before_body ? json("upload") : json(a.drop)}};
  if (a.status) j["status"] = *a.status;
  if (!a.body.empty()) j["body"] = a.body;
  if (!a.content_type.empty()) j["contentType"] = a.content_type;
  if (a.oauth_error) j["oauthError"] = *a.oauth_error;
  return j;
}

}  // namespace

const char* service_name(Service s) { return s == Service::cloud ? "cloud" : "idp"; }

const ScriptedAnswer* current_script() { return tls_script; }

namespace detail {
void set_current_script(const ScriptedAnswer* a) { tls_script = a; }
}  // namespace detail

json Upload::summary() const {
  return {{"seq", seq},       {"time", time},       {"filename", filename},
          {"contentType", content_type}, {"size", bytes.size()}, {"headers", headers},
          {"transcript", transcript},    {"error", error}};
}

// All parsing happens on a local script before the lock is taken. A description that throws
// therefore leaves the queue and the id counter untouched.
json Control::add_script(const json& spec) {
  if (!spec.is_object()) throw std::invalid_argument("the script must be a JSON object");
  if (!spec.contains("path") || !spec["path"].is_string() || spec["path"].get<std::string>().empty() ||
      spec["path"].get<std::string>()[0] != '/') {
    throw std::invalid_argument("path must be text starting with /");
  }
  Script s;
  s.path = spec["path"].get<std::string>();
  if (spec.contains("method")) {
    if (!spec["method"].is_string()) throw std::invalid_argument("method must be text");
    s.method = spec["method"].get<std::string>();
    for (char& c : s.method) c = char(std::toupper(static_cast<unsigned char>(c)));
    // An empty method stands for any method inside the queue; the listings turn it back into "*".
    if (s.method == "*") s.method.clear();
  }
  // A list in answers takes precedence, and answer and count are then not read. Both branches
  // leave at least one answer in the script, which take_if relies on when it calls front().
  if (spec.contains("answers")) {
    if (!spec["answers"].is_array() || spec["answers"].empty()) {
      throw std::invalid_argument("answers must be a non-empty list");
    }
    for (const auto& a : spec["answers"]) s.answers.push_back(parse_answer(a));
  } else if (spec.contains("answer")) {
    int count = 1;
    if (spec.contains("count")) {
      if (!spec["count"].is_number_integer() || spec["count"] < 1) {
        throw std::invalid_argument("count must be a positive integer");
      }
      count = spec["count"].get<int>();
    }
    ScriptedAnswer a = parse_answer(spec["answer"]);
    // The single answer is copied count times, so a count of 3 reports 3 remaining. With persist,
    // the first two takes use up a copy each and the third copy then stays for good.
    for (int i = 0; i < count; ++i) s.answers.push_back(a);
  } else {
    throw std::invalid_argument("give answer (with count) or answers");
  }
  if (spec.contains("persist")) {
    if (!spec["persist"].is_boolean()) throw std::invalid_argument("persist must be true or false");
    s.repeat_last = spec["persist"].get<bool>();
  }
  std::lock_guard lock(mutex_);
  s.id = next_script_++;
  // The reply is built before the script is moved into the queue, since the move leaves its
  // strings and answers unusable.
  json out = {{"id", s.id}, {"method", s.method.empty() ? "*" : s.method}, {"path", s.path},
              {"remaining", s.answers.size()}, {"persist", s.repeat_last}};
  scripts_.push_back(std::move(s));
  return out;
}

std::optional<ScriptedAnswer> Control::take(const std::string& method, const std::string& path) {
  return take_if(method, path, [](const ScriptedAnswer&) { return true; });
}

std::optional<ScriptedAnswer> Control::take_drop_before_body(const std::string& method, const std::string& path) {
  // Leaves the script as it is when the next answer is of another kind, so a later take() for the
  // same request still finds that answer.
  return take_if(method, path, [](const ScriptedAnswer& a) { return a.drop_before_body; });
}

std::optional<ScriptedAnswer> Control::take_if(const std::string& method, const std::string& path,
                                               const std::function<bool(const ScriptedAnswer&)>& wanted) {
  std::lock_guard lock(mutex_);
  // Scripts are tried in the order they were added, and the first one matching both method and
  // path decides. An overlapping script added later gets its turn only once the earlier one is
  // used up.
  for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    if (!path_matches(it->path, path)) continue;
    // Refusal ends the search rather than moving on to the next script. Otherwise a later script
    // could overtake the answer that is due first.
    if (!wanted(it->answers.front())) return std::nullopt;
    ScriptedAnswer a = it->answers.front();
    // A script never stays queued without answers: the last one is either kept for repetition or
    // removed with its script. The answer was copied above because both pop_front and erase
    // destroy the original.
    if (it->answers.size() > 1) {
      it->answers.pop_front();
    } else if (!it->repeat_last) {
      scripts_.erase(it);
    }
    return a;
  }
  return std::nullopt;
}

json Control::scripts() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& s : scripts_) {
    json answers = json::array();
    for (const auto& a : s.answers) answers.push_back(answer_json(a));
    out.push_back({{"id", s.id}, {"method", s.method.empty() ? "*" : s.method}, {"path", s.path},
                   {"persist", s.repeat_last}, {"answers", answers}});
  }
  return out;
}

void Control::record(Service service, const httplib::Request& req, int status, bool scripted, bool dropped) {
  json headers = json::object();
  for (const auto& [name, value] : req.headers) {
    // cpp-httplib files the peer's addresses among the headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
      continue;
    }
    // Lower-case keys let readers look up a header whatever case the client used. Repeated headers
    // are joined with a comma and a space into one value.
    std::string key = to_lower(name);
    if (headers.contains(key)) {
      headers[key] = headers[key].get<std::string>() + ", " + value;
    } else {
      headers[key] = value;
    }
  }
  json params = json::object();
  for (const auto& [k, v] : req.params) {
    // A parameter given once is logged as text and becomes a list from its second value on: a=1
    // gives "1", while a=1&a=2 gives ["1","2"]. Readers must be ready for both shapes.
    if (!params.contains(k)) {
      params[k] = v;
    } else if (params[k].is_array()) {
      params[k].push_back(v);
    } else {
      params[k] = json::array({params[k], v});
    }
  }
  size_t body_size = req.body.size();
  json files = json::array();
  for (const auto& [name, file] : req.files) {
    files.push_back({{"name", name}, {"filename", file.filename}, {"contentType", file.content_type},
                     {"size", file.content.size()}});
  }
  // The body is empty when it was not read, and also for multipart requests, whose parts the
  // library keeps in files. The declared length stands in for it then; a length that does not
  // parse leaves the size at 0.
  if (body_size == 0 && req.has_header("Content-Length")) {
    try {
      body_size = std::stoul(req.get_header_value("Content-Length"));
    } catch (...) {
    }
  }
  auto q = req.target.find('?');
  json entry = {{"service", service_name(service)},
                {"time", iso8601_now()},
                {"method", req.method},
                {"path", req.path},
                {"query", q == std::string::npos ? "" : req.target.substr(q + 1)},
                {"params", params},
                {"headers", headers},
                {"bodySize", body_size},
                {"files", files},
                {"status", status},
                {"scripted", scripted},
                {"dropped", dropped}};
  std::lock_guard lock(mutex_);
  // The number is given under the same lock as the append, so log order and sequence order agree
  // even when requests finish together.
  entry["seq"] = next_seq_++;
  log_.push_back(std::move(entry));
  if (log_.size() > kMaxLog) log_.erase(log_.begin(), log_.begin() + long(log_.size() - kMaxLog));
}

json Control::log(const httplib::Params& filters) const {
  auto filter = [&](const char* key) -> std::string {
    auto it = filters.find(key);
    return it == filters.end() ? std::string() : it->second;
  };
  std::string service = filter("service"), method = filter("method"), path = filter("path");
  long since = 0;
  try {
    if (!filter("since").empty()) since = std::stol(filter("since"));
  } catch (...) {
    throw std::invalid_argument("since must be a number");
  }
  json out = json::array();
  std::lock_guard lock(mutex_);
  for (const auto& e : log_) {
    // The bound is exclusive: passing the last number seen returns only newer entries. Numbers
    // start at 1, so the default of 0 lets everything through.
    if (e["seq"].get<long>() <= since) continue;
    if (!service.empty() && e["service"] != service) continue;
    if (!method.empty() && e["method"] != method) continue;
    if (!path.empty() && !path_matches(path, e["path"].get<std::string>())) continue;
    out.push_back(e);
  }
  return out;
}

void Control::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void Control::add_upload(Upload upload) {
  std::lock_guard lock(mutex_);
  upload.seq = next_upload_++;
  uploads_.push_back(std::move(upload));
  if (uploads_.size() > kMaxUploads) uploads_.pop_front();
}

std::optional<Upload> Control::upload(long index) const {
  std::lock_guard lock(mutex_);
  if (uploads_.empty()) return std::nullopt;
  // The index is a sequence number, not a position. After 25 uploads the numbers 6 to 25 remain,
  // so asking for 3 finds nothing, and a negative index gives the newest.
  if (index < 0) return uploads_.back();
  for (const auto& u : uploads_) {
    if (u.seq == index) return u;
  }
  return std::nullopt;
}

json Control::uploads() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& u : uploads_) out.push_back(u.summary());
  return out;
}

// The counters are left running, so numbers are not reused after a reset and a "since" value noted
// earlier stays usable.
void Control::reset() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
  log_.clear();
  uploads_.clear();
}

void Control::pause(int ms) {
  std::unique_lock lock(stop_mutex_);
  // The predicate guards against spurious wake-ups and is also checked before waiting. Since
  // stopping_ is never cleared, a pause that begins after shutdown returns at once.
  stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void Control::shutdown() {
  {
    // Setting the flag under the mutex closes the gap between a waiter's check and its sleep, in
    // which the notification could otherwise be lost.
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
}

}  // namespace standin
