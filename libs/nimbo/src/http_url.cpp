// Addresses and the allow-list, read by curl's URL parser.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "http_curl.hpp"
#include "nimbo/http.hpp"
#include "nimbo/log.hpp"

namespace nimbo::http {

namespace detail {

// A function-local once_flag lets concurrent first callers wait until curl's global set-up has
// finished. parse_handle calls this before it touches any curl handle.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for bytes above 0x7F.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Sizes are compared first because the three-iterator std::equal would read past the end of a
// shorter b.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Matches lower-case schemes only, so callers pass one already lowered. 0 means no known default,
// which makes Url::origin() print any non-zero port.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

namespace {

// One part of a parsed handle; nullopt when the URL has none.
std::optional<std::string> url_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(h, part, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  // Takes ownership before the copy, so curl's buffer is freed even if building the string throws.
  CurlString owned(raw);
  return std::string(raw);
}

}  // namespace

Result<Parsed> parse_handle(std::string_view text) {
  ensure_curl();
  // Must precede c_str() below: curl would stop reading at the NUL and parse a shorter address
  // than the caller passed.
  if (text.find('\0') != std::string_view::npos) return fail("invalid URL: the address holds a NUL byte");
  UrlHandle h(curl_url());
  if (!h) return fail("invalid URL: out of memory");
  std::string s(text);
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, s.c_str(), 0); rc != CURLUE_OK)
    return fail(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
  Url url;
  url.scheme = lower(url_part(h.get(), CURLUPART_SCHEME).value_or(""));
  auto user = url_part(h.get(), CURLUPART_USER);
  auto password = url_part(h.get(), CURLUPART_PASSWORD);
  auto options = url_part(h.get(), CURLUPART_OPTIONS);
  // Any one of the three parts counts as userinfo, and AllowList::allows refuses such a URL
  // outright. The parts are joined as "user:password;options".
  url.has_userinfo = user || password || options;
  if (url.has_userinfo) {
    url.user = user.value_or("");
    if (password) url.user += ":" + *password;
    if (options) url.user += ";" + *options;
  }
  url.host = lower(url_part(h.get(), CURLUPART_HOST).value_or(""));
  auto port = url_part(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  url.port = port ? std::atoi(port->c_str()) : default_port(url.scheme);
  url.path = url_part(h.get(), CURLUPART_PATH).value_or("/");
  if (url.path.empty()) url.path = "/";
  url.query = url_part(h.get(), CURLUPART_QUERY).value_or("");
  url.fragment = url_part(h.get(), CURLUPART_FRAGMENT).value_or("");
  // The text is the URL as curl writes it back from the handle; the caller's spelling is only the
  // fallback.
  url.text = url_part(h.get(), CURLUPART_URL).value_or(s);
  if (url.host.empty()) return fail("invalid URL: no host");
  return Parsed{std::move(h), std::move(url)};
}

}  // namespace detail

namespace {

using namespace detail;

// Allow-list warnings under the HTTP stack's target: Info and up only.
constexpr const char* kTarget = "nimbo::http";


// A path that a server could read as leaving a prefix: backslashes (taken as
// separators by some servers) and encoded dots or separators.
bool plain_path(std::string_view path) {
  // Returns false if any such sequence is present. The path is lowered first so that "%2E" and
  // "%2e" are both caught.
  if (path.find('\\') != std::string_view::npos) return false;
  std::string l = lower(path);
  return l.find("%2e") == std::string::npos && l.find("%2f") == std::string::npos &&
         l.find("%5c") == std::string::npos;
}

}  // namespace

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port != default_port(scheme)) out += ":" + std::to_string(port);
  return out;
}

Result<Url> parse_url(std::string_view text) {
  auto parsed = parse_handle(text);
  if (!parsed) return fail(parsed.error());
  return std::move(parsed->url);
}

AllowList::AllowList(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {
  for (const auto& text : patterns_) {
    std::string_view p = text;
    bool any_below = p.size() >= 3 && p.substr(p.size() - 3) == "/**";
    if (any_below) p.remove_suffix(2);  // keep the slash: "https://host/v1/"
    auto url = parse_url(p);
    if (!url || url->has_userinfo || p.find('*') != std::string_view::npos) {
      log::warn(kTarget, "HTTP allow-list pattern ignored: {}", text);
      continue;
    }
    Pattern pattern;
    pattern.scheme = url->scheme;
    pattern.host = url->host;
    pattern.port = url->port;
    pattern.any_path = any_below && url->path == "/";
    pattern.path_prefix = url->path;
    if (!any_below && pattern.path_prefix.empty()) pattern.path_prefix = "/";
    // A prefix ends with "/" and also admits the folder itself ("/v1").
    if (any_below && !pattern.any_path && pattern.path_prefix.back() != '/') pattern.path_prefix += '/';
    pattern.exact = !any_below;
    parsed_.push_back(std::move(pattern));
  }
}

// A URL passes if one pattern matches; an empty list admits nothing. Query and fragment are not
// compared.
bool AllowList::allows(const Url& url) const {
  if (url.has_userinfo) return false;
  for (const auto& p : parsed_) {
    if (p.scheme != url.scheme || p.host != url.host || p.port != url.port) continue;
    if (p.any_path) return true;
    if (p.exact) {
      if (url.path == p.path_prefix) return true;
      continue;
    }
    // Dropping the last character is sound because the constructor ends every such prefix with
    // "/": "/v1/" gives the folder "/v1".
    std::string_view folder(p.path_prefix.data(), p.path_prefix.size() - 1);
    if (url.path == folder) return true;
    // The prefix's final slash keeps "/v10/x" from matching "/v1/". "/v1/%2e%2e/x" does match it,
    // but plain_path then refuses it.
    if (url.path.compare(0, p.path_prefix.size(), p.path_prefix) == 0 && plain_path(url.path)) return true;
  }
  return false;
}

// Text that does not parse counts as not allowed.
bool AllowList::allows(std::string_view url) const {
  auto parsed = parse_url(url);
  return parsed && allows(*parsed);
}

std::string not_allowed_text(std::string_view url) {
  return fmt::format("url not allowed on the configured scope: {}", url);
}

}  // namespace nimbo::http
