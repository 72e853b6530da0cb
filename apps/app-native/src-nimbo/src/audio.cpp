/*
 * Uploads audio as a streamed multipart POST and settles the page's call with the answer or an
 * error. Each command entry starts a task that decodes the arguments and checks the target; only
 * then does the blocking pool do the upload. There a PartContent supplies the audio bytes,
 * MultipartBody puts the head and the closing boundary around them, and the HTTP client pulls the
 * result in chunks. A failure of the source is kept as text in the content object, so send_upload
 * can report it instead of the client's error.
 */
#include "audio.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include "nimbo/json_reader.hpp"
#include "nimbo/log.hpp"
#include "nimbo/runtime.hpp"
#include "nimbo/unique_fd.hpp"

namespace app::audio {
namespace {

using nimbo::fail;
using nimbo::json;
using nimbo::Result;
namespace http = nimbo::http;

// ---- TranscriptionResponse: reader and writer ------------------------------

// An answer is one flat record; a transcript of hours of speech is well
// under this size.
const nimbo::JsonLimits kAnswerLimits{.max_depth = 64, .max_bytes = 16 * 1024 * 1024};

// A field's position here is its number in nullable, set_field and from_array, so a reordering
// must be made in all of them. Index 3, for example, is "transcript" in an object and the fourth
// value of an array.
constexpr std::array<const char*, 12> kFields = {
    "id",        "userId",    "organizationId",         "transcript", "audioLength", "wordCount",
    "totalTranscriptionTime", "languages", "primaryLanguage", "provider",   "createdAt",   "updatedAt"};

// The fields that may be null, and in an object also missing: organizationId, transcript and
// primaryLanguage.
bool nullable(std::size_t field) { return field == 2 || field == 3 || field == 8; }

int field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (key == kFields[i]) return static_cast<int>(i);
  return -1;
}

std::string describe(const json& v, const char* expected) { return nimbo::decode_error(v, expected); }

Result<std::string> text_value(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return fail(describe(v, "a string"));
}

Result<std::optional<std::string>> nullable_text(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto t = text_value(v);
  if (!t) return fail(t.error());
  return std::optional<std::string>(std::move(t.value()));
}

// Whole numbers within the 32-bit signed range; 12.0 is a float, not 12.
Result<std::int32_t> i32_value(const json& v) {
  // The unsigned case comes first because is_number_integer() is true for unsigned values too, and
  // a value above the signed 64-bit range would wrap when read as int64. 3000000000 ends here as
  // an error, being above 2147483647.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT32_MAX)) return fail(fmt::format("invalid value: integer `{}`, expected i32", n));
    return static_cast<std::int32_t>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) return fail(fmt::format("invalid value: integer `{}`, expected i32", n));
    return static_cast<std::int32_t>(n);
  }
  return fail(describe(v, "i32"));
}

// One element that is not a string fails the whole list.
Result<std::vector<std::string>> strings_value(const json& v) {
  if (!v.is_array()) return fail(describe(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& e : v) {
    auto t = text_value(e);
    if (!t) return fail(t.error());
    out.push_back(std::move(t.value()));
  }
  return out;
}

// Moves a decoded value into its slot, or passes the error on and leaves the slot as it was.
template <class T>
Result<void> assign(T& slot, Result<T> value) {
  if (!value) return fail(value.error());
  slot = std::move(value.value());
  return {};
}

// The case numbers are positions in kFields. The default stands for 11, "updatedAt", so callers
// must pass only numbers below 12.
Result<void> set_field(TranscriptionResponse& r, std::size_t field, const json& v) {
  switch (field) {
    case 0: return assign(r.id, text_value(v));
    case 1: return assign(r.user_id, text_value(v));
    case 2: return assign(r.organization_id, nullable_text(v));
    case 3: return assign(r.transcript, nullable_text(v));
    case 4: return assign(r.audio_length, i32_value(v));
    case 5: return assign(r.word_count, i32_value(v));
    case 6: return assign(r.total_transcription_time, i32_value(v));
    case 7: return assign(r.languages, strings_value(v));
    case 8: return assign(r.primary_language, nullable_text(v));
    case 9: return assign(r.provider, text_value(v));
    case 10: return assign(r.created_at, text_value(v));
    default: return assign(r.updated_at, text_value(v));
  }
}

// The duplicate comes from the caller, which saw the keys while the text was parsed, and it is
// reported before any wrong type or missing field.
Result<TranscriptionResponse> from_object(const json& j, const std::optional<std::string>& duplicate) {
  if (duplicate) return fail(fmt::format("duplicate field `{}`", *duplicate));
  TranscriptionResponse r;
  std::array<bool, kFields.size()> seen{};
  for (const auto& [key, value] : j.items()) {
    int f = field_index(key);
    if (f < 0) continue;  // unknown keys are skipped
    seen[static_cast<std::size_t>(f)] = true;
    if (auto ok = set_field(r, static_cast<std::size_t>(f), value); !ok) return fail(ok.error());
  }
  // Missing fields are looked for in kFields order, so an empty object fails with "missing field
  // `id`". An absent nullable field keeps its empty optional.
  for (std::size_t f = 0; f < kFields.size(); ++f)
    if (!seen[f] && !nullable(f)) return fail(fmt::format("missing field `{}`", kFields[f]));
  return r;
}

Result<TranscriptionResponse> from_array(const json& j) {
  TranscriptionResponse r;
  // The values are decoded before the length is judged, so a wrong type among the first twelve is
  // reported rather than a wrong length. Eleven good values then fail as too short and thirteen as
  // too long. Nullable fields still need their place in the array, filled with null.
  std::size_t n = std::min(j.size(), kFields.size());
  for (std::size_t f = 0; f < n; ++f)
    if (auto ok = set_field(r, f, j[f]); !ok) return fail(ok.error());
  if (j.size() < kFields.size())
    return fail(fmt::format("invalid length {}, expected struct TranscriptionResponse with 12 elements", j.size()));
  if (j.size() > kFields.size()) return fail(fmt::format("invalid length {}, expected fewer elements in array", j.size()));
  return r;
}

json nullable_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// ---- The request ------------------------------------------------------------

bool has_control_character(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters, which would refuse all non-ASCII text.
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

std::string os_error_text(int err) { return std::system_category().message(err); }

// The audio is never searched for the boundary, so it has to be unlikely to occur there: four
// 32-bit random values give 32 hex digits after the prefix, 42 characters in all.
std::string random_boundary() {
  std::random_device rd;
  std::string out = "----marvek";
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", static_cast<std::uint32_t>(rd()));
  return out;
}

// A name inside the part header's quotes, escaped as form encoders do.
std::string quoted_file_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

// The bytes of the part "audio": a file streamed from the disk, or a
// recording the page handed over.
class PartContent {
 public:
  // MultipartBody deletes its content through this base type, so the destructor has to be virtual.
  virtual ~PartContent() = default;
  virtual std::uint64_t size() const = 0;
  // Up to len bytes, at least one while any are left; -1 on a failure.
  virtual long read(char* buf, std::size_t len) = 0;
  // Asked once every byte was given: false when the source has more.
  virtual bool ends_here() { return true; }
  const std::string& failure() const { return failure_; }

 protected:
  // Stays empty until read gives -1 or ends_here gives false. send_upload relies on that to tell a
  // broken source from a failed request.
  std::string failure_;
};

// A file that shrinks or grows while it is sent fails the upload rather
// than sending a body other than the file. Never more than one chunk of it
// is in memory.
class FileContent : public PartContent {
 public:
  // The size is the one measured when the file was opened. It becomes part of the announced body
  // length, so read and ends_here hold the file to it.
  FileContent(nimbo::UniqueFd file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::uint64_t size() const override { return size_; }

  long read(char* buf, std::size_t len) override {
    for (;;) {
      ssize_t n = ::read(file_.get(), buf, len);
      // A read interrupted by a signal has delivered nothing and is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure_ = os_error_text(errno);
        return -1;
      }
      // MultipartBody asks for at least one byte, and only while some of the announced size is
      // still due, so an end of file at this point means that the file shrank.
      if (n == 0) {
        failure_ = "the file became shorter while it was read";
        return -1;
      }
      return static_cast<long>(n);
    }
  }

  // Tries to read one byte past the announced size. Only a byte that really arrives counts as
  // growth.
  bool ends_here() override {
    char extra;
    ssize_t n;
    do n = ::read(file_.get(), &extra, 1);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return true;
    failure_ = "the file became longer while it was read";
    return false;
  }

 private:
  nimbo::UniqueFd file_;
  std::uint64_t size_;
};

class BytesContent : public PartContent {
 public:
  explicit BytesContent(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  long read(char* buf, std::size_t len) override {
    // pos_ never passes the end of bytes_, so the subtraction cannot wrap; once everything was
    // given, n is 0.
    std::size_t n = std::min(len, bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, n, buf);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

// The multipart body of both uploads: the part's head, its bytes, the
// closing boundary, handed to the HTTP client as it asks for them.
class MultipartBody {
 public:
  MultipartBody(std::unique_ptr<PartContent> content, const std::string& boundary, const AudioPart& part)
      : content_(std::move(content)) {
    head_ = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"" +
            quoted_file_name(part.file_name) + "\"\r\n";
    // The type is written as it stands, unlike the file name, so a caller must have ruled out
    // control characters first: a line break in it would start another header line.
    if (part.content_type) head_ += "Content-Type: " + *part.content_type + "\r\n";
    // The empty line ends the part's headers; what follows is audio.
    head_ += "\r\n";
    // The line break before the closing boundary belongs to the delimiter, not to the audio.
    tail_ = "\r\n--" + boundary + "--\r\n";
  }

  // Has to equal the number of bytes that read gives in total, since it is announced as the length
  // of the body.
  std::uint64_t size() const { return head_.size() + content_->size() + tail_.size(); }
  const std::string& failure() const { return content_->failure(); }

  // Fills buf from head, content and tail in turn, with pos_ as the place in the whole body. Take
  // a head of 150 bytes, content of 1000, a tail of 50 and a large buffer. If the source first
  // gives 400 bytes, the call returns 550; if it then gives the other 600, the next call adds the
  // tail and returns 650, which makes 1200. A return of 0 means that the body is complete.
  long read(char* buf, std::size_t len) {
    const std::uint64_t content_end = head_.size() + content_->size();
    std::size_t given = 0;
    while (given < len && pos_ < size()) {
      if (pos_ < head_.size()) {
        given += copy_from(head_, static_cast<std::size_t>(pos_), buf + given, len - given);
      } else if (pos_ < content_end) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(content_end - pos_, len - given));
        long n = content_->read(buf + given, want);
        if (n < 0) return -1;
        given += static_cast<std::size_t>(n);
        pos_ += static_cast<std::uint64_t>(n);
        if (pos_ < content_end) break;  // hand over what the source gave; curl asks again
      } else {
        // Reached once the content is used up, at once for an empty file. The source is checked
        // before the first byte of the tail, so a file that grew never gets its closing boundary.
        // The flag keeps a tail split over several calls from repeating the check.
        if (!checked_end_) {
          checked_end_ = true;
          if (!content_->ends_here()) return -1;
        }
        given += copy_from(tail_, static_cast<std::size_t>(pos_ - content_end), buf + given, len - given);
      }
    }
    return static_cast<long>(given);
  }

 private:
  // Advances pos_ itself, while the caller adds the returned count to given. The content branch of
  // read has to do both by hand.
  std::size_t copy_from(const std::string& text, std::size_t offset, char* out, std::size_t room) {
    std::size_t n = std::min(room, text.size() - offset);
    std::copy_n(text.data() + offset, n, out);
    pos_ += n;
    return n;
  }

  std::unique_ptr<PartContent> content_;
  std::string head_, tail_;
  std::uint64_t pos_ = 0;
  bool checked_end_ = false;
};

json failure(std::optional<long> status, std::string message) {
  return to_json(TranscriptionError{status, std::move(message)});
}

// How a 2xx answer reaches the page: a dropped file's answer is read and
// written again as a TranscriptionResponse; a recording's is handed on as the
// service sent it (the page has always read that answer itself).
enum class Answer { Checked, AsSent };

// Streams the part up and reads the answer (blocking).
void send_upload(const UploadTarget& target, const AudioPart& part, std::unique_ptr<PartContent> content,
                 const UploadSettings& settings, Answer answer, const Settle& settle) {
  // File names often carry the patient's name: the name stays at Debug.
  nimbo::log::info(kTarget, "Transcription audio ({} bytes)", content->size());

  const std::string boundary = random_boundary();
  // Shared, because the request's callback needs the body during the transfer and the error path
  // below reads its failure text afterwards. The content is moved in here, so its size had to be
  // logged before.
  auto body = std::make_shared<MultipartBody>(std::move(content), boundary, part);
  http::Request request;
  request.method = "POST";
  request.url = target.endpoint;
  request.headers = {{"authorization", "Bearer " + target.access_token},
                     {"x-retry-count", std::to_string(target.retry_count)},
                     {"content-type", "multipart/form-data; boundary=" + boundary}};
  request.body_source = http::BodySource{body->size(), [body](char* buf, std::size_t len) { return body->read(buf, len); }};
  // A plain pointer: settings must outlive the send. It does, as the task on the blocking pool
  // holds it until send_upload returns.
  request.allow = settings.allow.get();
  request.ca_file = settings.ca_file;
  request.connect_timeout_ms = settings.connect_timeout_ms;
  request.stall_timeout_ms = settings.stall_timeout_ms;
  request.max_redirects = settings.max_redirects;

  auto response = http::send(request);
  if (!response) {
    // When the source fails, the send fails as well, but the source's own text says more. It goes
    // out without a status, as a problem of the file; any other failed send is reported as 500.
    if (!body->failure().empty()) return settle(false, failure(std::nullopt, body->failure()));
    return settle(false, failure(500, response.error()));
  }
  const long status = response->status;
  nimbo::log::info(kTarget, "Transcription response status: {}", status);
  // Anything outside 200 to 299 is a failure, including a redirect status that is still the final
  // answer. The page gets the status and its text, not the body the service sent.
  if (status < 200 || status > 299) return settle(false, failure(status, failed_status_text(status)));
  if (answer == Answer::AsSent) {
    // Even an answer handed on as sent must be JSON within the limits. If it is not, the page gets
    // status 500 although the service answered 2xx. The fields are not checked here.
    auto read = nimbo::read_json(response->body, kAnswerLimits);
    if (!read) return settle(false, failure(500, "error decoding response body: " + read.error().message));
    return settle(true, std::move(read.value()));
  }
  auto decoded = read_transcription_response(response->body);
  if (!decoded) return settle(false, failure(500, decoded.error()));
  settle(true, to_json(decoded.value()));
}

// On the blocking pool: open the file, then upload it.
void upload_file(const TranscribeArgs& args, const std::string& file_name, const UploadSettings& settings,
                 const Settle& settle) {
  // Without O_NONBLOCK, opening a named pipe would block this thread until someone writes to it.
  // The flag is cleared again once the file is known to be a regular one. O_CLOEXEC keeps the
  // descriptor out of programs the app starts.
  int fd = ::open(args.file_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return settle(false, failure(std::nullopt, os_error_text(errno)));
  // From here on the descriptor has an owner, so each early return below closes it.
  nimbo::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return settle(false, failure(std::nullopt, os_error_text(errno)));
  // Opening a directory for reading succeeds, so it has to be caught here; the page gets the
  // system's own text for it.
  if (S_ISDIR(st.st_mode)) return settle(false, failure(std::nullopt, os_error_text(EISDIR)));
  if (!S_ISREG(st.st_mode)) return settle(false, failure(std::nullopt, "not a regular file"));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto content = std::make_unique<FileContent>(std::move(file), static_cast<std::uint64_t>(st.st_size));
  // A file on disk goes with its name and no type of its own.
  send_upload(args, AudioPart{file_name, std::nullopt}, std::move(content), settings, Answer::Checked, settle);
}

// Where the upload may go, and with what, is settled before anything is
// read; the refusal's text when not.
std::optional<json> refusal(const UploadTarget& target, const UploadSettings& settings) {
  auto url = http::parse_url(target.endpoint);
  if (!url) return failure(500, fmt::format("invalid endpoint: {}", url.error()));
  if (!settings.allow || !endpoint_allowed(*url, *settings.allow))
    return failure(500, http::not_allowed_text(target.endpoint));
  // The token is placed in the authorization header, where a line break could end the line. The
  // error text does not repeat the token.
  if (has_control_character(target.access_token))
    return failure(500, "invalid access token: it holds a control character");
  return std::nullopt;
}

// Runs the upload on the blocking pool and settles from there.
void spawn_upload(std::function<void(const Settle&)> upload, Settle settle) {
  // Shared between the task and the catch block: had the callback been moved into the task,
  // nothing would be left to settle with when the start of the task throws.
  auto shared_settle = std::make_shared<Settle>(std::move(settle));
  try {
    nimbo::runtime::spawn_blocking([upload = std::move(upload), shared_settle] { upload(*shared_settle); });
  } catch (...) {
    (*shared_settle)(false, failure(std::nullopt, "background task failed"));
  }
}

// Gathers what the upload needs from the app while the app reference is at hand. The allow-list is
// copied, so the task works with its own.
UploadSettings upload_settings(nimbo::AppHandle& app) {
  UploadSettings settings;
  settings.allow = std::make_shared<const http::AllowList>(app.context().http_allow);
  settings.ca_file = app.context().http_ca_file;
  settings.user_files = app.user_files();
#ifdef MARVEK_AUTOMATION
  // Tests of the running app wait seconds, not minutes, for a stalled upload.
  if (const char* ms = std::getenv("MARVEK_UPLOAD_STALL_MS"); ms && *ms) settings.stall_timeout_ms = std::atol(ms);
#endif
  return settings;
}

void settle_invoke(const nimbo::Invoke& invoke, bool ok, json payload) {
  if (ok)
    invoke.resolve(std::move(payload));
  else
    invoke.reject(std::move(payload));
}

}  // namespace

Result<TranscriptionResponse> read_transcription_response(std::string_view body) {
  const std::string prefix = "error decoding response body: ";
  std::optional<std::string> duplicate;
  std::set<std::string, std::less<>> seen;
  // Keys of the outermost object: the parsed value would keep only one of
  // two equal keys, so duplicates are caught as they are read.
  auto on_key = [&](std::size_t depth, const std::string& key) {
    // Depth 1 is the outermost object, so an "id" inside a nested value does not count, nor does a
    // repeated unknown key. Only the first duplicate is kept. It is merely noted here, so
    // malformed JSON is reported ahead of it.
    if (depth == 1 && field_index(key) >= 0 && !seen.insert(key).second && !duplicate) duplicate = key;
  };
  auto read = nimbo::read_json(body, kAnswerLimits, on_key);
  if (!read) return fail(prefix + read.error().message);
  const json& j = read.value();
  // Any other kind of value, such as a bare string or number, is refused with the decoder's text
  // for a wrong type.
  Result<TranscriptionResponse> r = j.is_object()  ? from_object(j, duplicate)
                                    : j.is_array() ? from_array(j)
                                                   : Result<TranscriptionResponse>(
                                                         fail(describe(j, "struct TranscriptionResponse")));
  if (!r) return fail(prefix + r.error());
  return r;
}

json to_json(const TranscriptionResponse& r) {
  json j = json::object();
  j["id"] = r.id;
  j["userId"] = r.user_id;
  j["organizationId"] = nullable_json(r.organization_id);
  j["transcript"] = nullable_json(r.transcript);
  j["audioLength"] = r.audio_length;
  j["wordCount"] = r.word_count;
  j["totalTranscriptionTime"] = r.total_transcription_time;
  j["languages"] = r.languages;
  j["primaryLanguage"] = nullable_json(r.primary_language);
  j["provider"] = r.provider;
  j["createdAt"] = r.created_at;
  j["updatedAt"] = r.updated_at;
  return j;
}

json to_json(const TranscriptionError& e) {
  json j = json::object();
  // Without a status the key is left out rather than written as null.
  if (e.status) j["status"] = *e.status;
  j["message"] = e.message;
  return j;
}

std::string file_name_of(std::string_view path) {
  // A drive prefix ("C:") is not a name.
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') path.remove_prefix(2);
  std::string_view last;
  bool any = false;
  std::size_t start = 0;
  // The loop runs one step past the last character so that the final component is closed without a
  // separator behind it. "C:\rec\a.wav" loses its drive prefix and splits into an empty part,
  // "rec" and "a.wav"; the last one wins.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      std::string_view part = path.substr(start, i - start);
      start = i + 1;
      if (part.empty() || part == ".") continue;  // "a//b", "a/./b" and "a/b/" end in b
      last = part;
      any = true;
    }
  }
  // ".." matters only at the end: "a/../b" gives "b", while "a/.." names a directory and gives
  // "unknown".
  if (!any || last == "..") return "unknown";
  return std::string(last);
}

std::string failed_status_text(long status) {
  std::string_view reason = http::reason_phrase(status);
  // A status without a known reason phrase still gives a complete sentence, with a placeholder in
  // its place.
  return fmt::format("Transcription failed with status: {} {}", status,
                     reason.empty() ? std::string_view("<unknown status code>") : reason);
}

namespace {

// accessToken, then what `between` decodes (a file's path), then endpoint
// and retryCount: the order in which the keys are decoded and checked.
template <class Between>
Result<void> decode_target(nimbo::Args& decoder, UploadTarget& out, Between between) {
  auto token = decoder.string("accessToken");
  if (!token) return fail(token.error());
  out.access_token = std::move(token.value());
  // Runs between the two keys so that errors keep their order: with both filePath and endpoint
  // missing, the page is told about filePath.
  if (auto ok = between(); !ok) return ok;
  auto endpoint = decoder.string("endpoint");
  if (!endpoint) return fail(endpoint.error());
  out.endpoint = std::move(endpoint.value());
  // Absent or null counts as 0.
  auto retries = decoder.optional_u64("retryCount");
  if (!retries) return fail(retries.error());
  out.retry_count = retries.value().value_or(0);
  return {};
}

}  // namespace

Result<TranscribeArgs> decode_args(const json& args) {
  nimbo::Args decoder(kCommand, args);
  TranscribeArgs out;
  // decode_target fills the UploadTarget part of out, and the lambda adds the path to the same
  // object.
  auto decoded = decode_target(decoder, out, [&]() -> Result<void> {
    auto path = decoder.string("filePath");
    if (!path) return fail(path.error());
    out.file_path = std::move(path.value());
    return {};
  });
  if (!decoded) return fail(decoded.error());
  return out;
}

Result<TranscribeDataArgs> decode_data_args(const json& args) {
  nimbo::Args decoder(kDataCommand, args);
  TranscribeDataArgs out;
  // A recording has no key between the token and the endpoint, so this step does nothing. Its
  // content type is decoded last.
  auto decoded = decode_target(decoder, out, [] { return Result<void>{}; });
  if (!decoded) return fail(decoded.error());
  auto type = decoder.optional_string("contentType");
  if (!type) return fail(type.error());
  // Absent and empty types are the same from here on; run_data_transcription puts the default type
  // in their place.
  out.content_type = type.value().value_or("");
  return out;
}

bool endpoint_allowed(const http::Url& url, const http::AllowList& allow) {
  if (!allow.allows(url)) return false;
  if (url.scheme == "https") return true;
  // The two host names are compared exactly, so another way to write the loopback, such as
  // "[::1]", is refused over plain http even when the list holds it.
  return url.scheme == "http" && (url.host == "localhost" || url.host == "127.0.0.1");
}

void run_transcription(const json& args, UploadSettings settings, Settle settle) {
  auto decoded = decode_args(args);
  // Arguments that do not decode settle with a plain JSON string, while the later failures settle
  // with an object that holds a message. Every refusal before spawn_upload settles on the calling
  // thread, with the file still unopened.
  if (!decoded) return settle(false, json(decoded.error()));
  auto call = std::make_shared<TranscribeArgs>(std::move(decoded.value()));

  // The path names the file, and file names often carry the patient's name.
  nimbo::log::debug(kTarget, "Transcribing file: {}", call->file_path);
  auto file_name = file_name_of(call->file_path);
  // The page names the path; only the user's own drop makes it one to read.
  if (!settings.user_files || !settings.user_files->contains(call->file_path))
    return settle(false, failure(std::nullopt, kNotGivenText));
  // Checked after the file, so a path that was not given is reported first when the endpoint is
  // refused as well.
  if (auto refused = refusal(*call, settings)) return settle(false, std::move(*refused));

  spawn_upload(
      [call, file_name, settings = std::move(settings)](const Settle& done) {
        upload_file(*call, file_name, settings, done);
      },
      std::move(settle));
}

void run_data_transcription(const json& args, std::string audio, UploadSettings settings, Settle settle) {
  auto decoded = decode_data_args(args);
  if (!decoded) return settle(false, json(decoded.error()));
  auto call = std::make_shared<TranscribeDataArgs>(std::move(decoded.value()));
  // The type comes from the page and is written unescaped into the part's header, so it has to be
  // checked before the body is built.
  if (has_control_character(call->content_type))
    return settle(false, failure(500, "invalid content type: it holds a control character"));
  if (auto refused = refusal(*call, settings)) return settle(false, std::move(*refused));
  // Held by pointer so that a copy of the task does not copy the whole recording. The task moves
  // the bytes out when it runs, so it can run only once.
  auto bytes = std::make_shared<std::string>(std::move(audio));
  spawn_upload(
      [call, bytes, settings = std::move(settings)](const Settle& done) {
        // As a form encodes a blob without a name: "blob", with the blob's type.
        AudioPart part{"blob", call->content_type.empty() ? "application/octet-stream" : call->content_type};
        send_upload(*call, part, std::make_unique<BytesContent>(std::move(*bytes)), settings, Answer::AsSent, done);
      },
      std::move(settle));
}

void transcribe_audio_file(nimbo::AppHandle& app, nimbo::Invoke invoke) {
  // upload_settings(app) is evaluated before the task starts, so the task itself holds no
  // reference to app.
  nimbo::runtime::spawn([invoke = std::move(invoke), settings = upload_settings(app)]() mutable {
    run_transcription(invoke.args(), std::move(settings),
                      [invoke](bool ok, json payload) { settle_invoke(invoke, ok, std::move(payload)); });
  });
}

void transcribe_audio_data(nimbo::AppHandle& app, nimbo::Invoke invoke) {
  nimbo::runtime::spawn([invoke = std::move(invoke), settings = upload_settings(app)]() mutable {
    // The callback gets a copy of invoke, not a moved one: the same call reads its arguments and
    // body, and the order in which C++ evaluates these is not fixed.
    run_data_transcription(invoke.args(), invoke.body(), std::move(settings),
                           [invoke](bool ok, json payload) { settle_invoke(invoke, ok, std::move(payload)); });
  });
}

}  // namespace app::audio
