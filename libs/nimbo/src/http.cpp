// The host's HTTP client over libcurl. One URL parser (curl's) serves the
// allow-list and the request: the handle that was checked is the handle that
// is sent, so no second parser can read an address differently. Redirects are
// followed here, one hop at a time, so every hop meets the allow-list and
// credentials never travel to an origin they were not meant for.
#include "nimbo/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>

#include "http_curl.hpp"
#include "http_internal.hpp"
#include "nimbo/log.hpp"

namespace nimbo::http {
namespace {

using namespace detail;

// The HTTP stack under the framework: Info and up only, like the framework.
constexpr const char* kTarget = "nimbo::http";

// Headers that may follow a redirect to another origin. A header's name
// does not tell whether it carries a credential (X-Api-Key,
// X-Session, …), so everything not known to be harmless stays with the
// origin it was given for.
bool safe_across_origins(std::string_view name) {
  static constexpr std::string_view kNames[] = {"accept",           "accept-encoding", "accept-language",
                                                "cache-control",    "content-language", "content-type",
                                                "pragma",           "user-agent"};
  for (auto n : kNames)
    if (iequals(name, n)) return true;
  return false;
}

// Headers that describe a request body; dropped with the body when a
// redirect turns the request into a GET.
bool body_header(std::string_view name) {
  static constexpr std::string_view kNames[] = {"content-type",     "content-length",   "content-encoding",
                                                "content-language", "content-location", "transfer-encoding"};
  for (auto n : kNames)
    if (iequals(name, n)) return true;
  return false;
}

bool token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return token_char(static_cast<unsigned char>(c)); });
}

bool valid_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

std::string normalise_method(const std::string& method) {
  // The names fetch upper-cases; any other method is sent as given.
  static constexpr std::string_view kStandard[] = {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"};
  for (auto m : kStandard)
    if (iequals(method, m)) return std::string(m);
  return method;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {}", path));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What one hop brought back.
struct HopResult {
  long status = 0;
  Headers headers;
  std::string body;
  std::optional<std::string> location;  // resolved against the hop's URL
};

// The streamed body's reader: never more than the declared size, and a
// source that ends early aborts the transfer instead of leaving the server
// waiting for bytes that never come.
struct SourceReader {
  const BodySource* source;
  std::uint64_t sent = 0;
  std::string failure;

  static size_t read(char* buf, size_t size, size_t nitems, void* user) {
    auto* self = static_cast<SourceReader*>(user);
    std::uint64_t left = self->source->size - self->sent;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size * nitems));
    if (want == 0) return 0;
    long n = self->source->read(buf, want);
    if (n < 0) {
      self->failure = "the request body could not be read";
      return CURL_READFUNC_ABORT;
    }
    if (n == 0) {
      self->failure = "the request body ended before its declared size";
      return CURL_READFUNC_ABORT;
    }
    self->sent += static_cast<std::uint64_t>(n);
    return static_cast<size_t>(n);
  }
};

// Where a hop's body goes: collected, and reported piece by piece when the
// caller asked for it and the hop is not a redirect that will be followed.
struct BodySink {
  CURL* easy;
  std::string* body;
  const Headers* headers;
  const Request* options;
};

bool is_redirect(long status);

std::optional<std::uint64_t> announced_length(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    try {
      return std::stoull(value);
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  sink->body->append(data, size * nmemb);
  if (sink->options->on_body_chunk) {
    long status = 0;
    curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
    if (!(sink->options->max_redirects > 0 && is_redirect(status)))
      sink->options->on_body_chunk(size * nmemb, announced_length(*sink->headers));
  }
  return size * nmemb;
}

size_t on_header(char* data, size_t size, size_t nmemb, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::string_view line(data, size * nmemb);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    headers->clear();  // a new response begins (an interim 1xx before it)
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!headers->empty()) {  // an obsolete folded line continues the last header
      std::string_view more = line;
      while (!more.empty() && (more.front() == ' ' || more.front() == '\t')) more.remove_prefix(1);
      headers->back().second += " " + std::string(more);
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers->emplace_back(lower(name), std::string(value));
  }
  return size * nmemb;
}

struct HopRequest {
  CURLU* url;
  const std::string& method;
  const Headers& headers;
  const std::string* body;      // null when none
  const BodySource* source;     // null when none
  const Request& options;
  const std::string* ca_blob;   // null when none
  FailureKind& failure;         // set when the hop fails
};

// The caller's cancel check, asked by curl between and during transfers.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* options = static_cast<const Request*>(user);
  return options->cancelled() ? 1 : 0;
}

Result<HopResult> perform(const HopRequest& hop) {
  if (hop.options.cancelled && hop.options.cancelled()) {
    hop.failure = FailureKind::Aborted;  // before a redirect is followed, too
    return fail("the request was aborted");
  }
  EasyHandle easy(curl_easy_init());
  if (!easy) return fail("cannot start an HTTP transfer");
  CURL* e = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  HopResult result;
  SourceReader reader{hop.source, 0, {}};

  curl_easy_setopt(e, CURLOPT_CURLU, hop.url);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  if (hop.options.connect_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, hop.options.connect_timeout_ms);
  if (hop.options.stall_timeout_ms > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, (hop.options.stall_timeout_ms + 999) / 1000));
  }
  if (hop.options.total_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, hop.options.total_timeout_ms);
  if (hop.ca_blob) {
    // The system's bundle and the extra CA together: a blob takes the place
    // of curl's default bundle.
    curl_blob blob{const_cast<char*>(hop.ca_blob->data()), hop.ca_blob->size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &result.headers);
  BodySink sink{e, &result.body, &result.headers, &hop.options};
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  if (!has_header(hop.headers, "accept-encoding")) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  if (hop.options.cancelled) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop.options);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }

  const std::string& m = hop.method;
  if (hop.source) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &SourceReader::read);
    curl_easy_setopt(e, CURLOPT_READDATA, &reader);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.source->size));
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (hop.body) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, hop.body->data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (m == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  curl_slist* raw = nullptr;
  Slist list;
  auto add = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(raw, line.c_str());
    if (!next) return false;
    raw = next;
    list.release();
    list.reset(raw);
    return true;
  };
  for (const auto& [name, value] : hop.headers) {
    // "Name;" is curl's way to send a header with an empty value.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
  }
  // Without this curl labels every body as a form.
  if ((hop.body || hop.source) && !has_header(hop.headers, "content-type")) add("Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, raw);

  CURLcode rc = curl_easy_perform(e);
  if (rc != CURLE_OK) {
    hop.failure = rc == CURLE_OPERATION_TIMEDOUT ? FailureKind::Timeout : FailureKind::Transport;
    if (!reader.failure.empty() && rc == CURLE_ABORTED_BY_CALLBACK) return fail(reader.failure);
    if (rc == CURLE_ABORTED_BY_CALLBACK && hop.options.cancelled && hop.options.cancelled()) {
      hop.failure = FailureKind::Aborted;
      return fail("the request was aborted");
    }
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return fail(text);
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
  char* location = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) result.location = location;
  return result;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

namespace detail {

Result<std::string> trust_bundle(const std::string& ca_file) {
  auto extra = read_file(ca_file);
  if (!extra) return fail(fmt::format("cannot read the CA file {}", ca_file));
  std::string bundle;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info && info->cainfo) {
    auto system = read_file(info->cainfo);
    if (system) bundle = std::move(system.value());
  }
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  return bundle + extra.value();
}

}  // namespace detail

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

Result<void> check_header(std::string_view name, std::string_view value) {
  if (!valid_token(name)) return fail(fmt::format("invalid header name: {}", name));
  if (!valid_header_value(value)) return fail(fmt::format("invalid value for the header {}", name));
  return {};
}

Result<Response> send(const Request& request, FailureKind* kind) {
  FailureKind unused = FailureKind::Refused;
  FailureKind& failure = kind ? *kind : unused;
  failure = FailureKind::Refused;
  std::string method = normalise_method(request.method);
  if (!valid_token(method)) return fail(fmt::format("invalid HTTP method: {}", request.method));
  Headers headers;
  for (const auto& [name, value] : request.headers) {
    if (auto checked = check_header(name, value); !checked) return fail(checked.error());
    headers.emplace_back(name, value);
  }
  const BodySource* source = request.body_source ? &*request.body_source : nullptr;
  const std::string* body = !source && request.body ? &*request.body : nullptr;
  if ((source || body) && (method == "GET" || method == "HEAD"))
    return fail(fmt::format("a {} request cannot have a body", method));
  if (source && !source->read) return fail("the request body has no reader");
  // A POST, PUT or PATCH without a body still says so ("Content-Length: 0"),
  // as browsers do; some servers refuse one that does not.
  static const std::string kNoBody;
  if (!source && !body && (method == "POST" || method == "PUT" || method == "PATCH")) body = &kNoBody;

  std::optional<std::string> ca_blob;
  std::string url_text = request.url;
  std::string first_origin;
  bool credentials_dropped = false;

  for (int hop = 0;; ++hop) {
    auto parsed = parse_handle(url_text);
    if (!parsed) return fail(parsed.error());
    if (request.allow && !request.allow->allows(parsed->url)) return fail(not_allowed_text(url_text));
    if (hop == 0) {
      first_origin = parsed->url.origin();
    } else if (!credentials_dropped && parsed->url.origin() != first_origin) {
      // Once they left, they stay gone, also when a later hop comes back.
      std::erase_if(headers, [](const auto& h) { return !safe_across_origins(h.first); });
      credentials_dropped = true;
    }
    if (!request.ca_file.empty() && !ca_blob && parsed->url.scheme == "https") {
      auto bundle = detail::trust_bundle(request.ca_file);
      if (bundle) {
        ca_blob = std::move(bundle.value());
      } else {
        log::warn(kTarget, "{}; only the system's certificates are trusted", bundle.error());
        ca_blob = std::string();
      }
    }
    const std::string* blob = ca_blob && !ca_blob->empty() ? &*ca_blob : nullptr;

    auto result = perform(HopRequest{parsed->handle.get(), method, headers, body, source, request, blob, failure});
    if (!result) return fail(result.error());

    if (request.max_redirects > 0 && is_redirect(result->status) && result->location) {
      if (hop >= request.max_redirects) return fail(fmt::format("too many redirects ({})", request.max_redirects));
      long status = result->status;
      bool to_get = (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
      if (to_get) {
        method = method == "HEAD" ? method : "GET";
        body = nullptr;
        source = nullptr;
        std::erase_if(headers, [](const auto& h) { return body_header(h.first); });
      } else if (source) {
        // The stream is spent; it cannot be sent a second time.
        return fail(fmt::format("cannot repeat a streamed request body for the redirect ({})", status));
      }
      url_text = *result->location;
      continue;
    }
    Response response;
    response.status = result->status;
    response.headers = std::move(result->headers);
    response.body = std::move(result->body);
    response.url = parsed->url.text;
    return response;
  }
}

}  // namespace nimbo::http
