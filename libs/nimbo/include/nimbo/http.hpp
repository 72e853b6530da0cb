#pragma once
// Every outgoing HTTP request of the host goes through here (libcurl).
// URLs are parsed with curl's own URL parser, the same one the request uses,
// so what the allow-list checks is what is sent.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimbo/result.hpp"

namespace nimbo::http {

struct Url {
  std::string scheme;  // lower case
  std::string user;    // userinfo, empty when none
  bool has_userinfo = false;  // an "@" part was given, even an empty one
  std::string host;    // lower case
  int port = 0;        // explicit or the scheme's default
  std::string path;    // "/" at least
  std::string query;
  std::string fragment;
  std::string text;    // the normalised whole
  std::string origin() const;  // scheme://host[:port] (port only when not default)
};

Result<Url> parse_url(std::string_view text);

// Patterns "scheme://host[:port]/**" (or an exact path); matched on the
// parsed URL: scheme, host, port and path; a URL with userinfo never matches.
class AllowList {
 public:
  AllowList() = default;
  explicit AllowList(std::vector<std::string> patterns);
  bool allows(const Url& url) const;
  bool allows(std::string_view url) const;
  const std::vector<std::string>& patterns() const { return patterns_; }

 private:
  struct Pattern {
    std::string scheme, host, path_prefix;
    int port = 0;
    bool any_path = false;
    bool exact = false;  // no "/**": the path must be this one
  };
  std::vector<std::string> patterns_;
  std::vector<Pattern> parsed_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A body streamed from a source instead of held in memory.
struct BodySource {
  std::uint64_t size = 0;
  // Fills buf with up to len bytes; returns the count (0 at the end) or -1 to abort.
  std::function<long(char* buf, std::size_t len)> read;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::optional<BodySource> body_source;  // wins over body
  long connect_timeout_ms = 15000;
  // Abort when fewer than 1 byte/s moves for this long (a stalled transfer).
  long stall_timeout_ms = 60000;
  // Overall limit, 0 for none.
  long total_timeout_ms = 0;
  // Redirects are followed by us, hop by hop; 0 means none followed.
  int max_redirects = 0;
  // Every hop (the first included) must pass; null means no check.
  const AllowList* allow = nullptr;
  // Extra CA bundle to trust besides the system's (local profile only).
  std::string ca_file;
  // Called for each piece of the final answer's body as it arrives (not for
  // the bodies of redirects that are followed), with the piece's length and
  // the length announced by Content-Length (nullopt when absent or not a
  // number). The body is still collected in Response::body.
  std::function<void(std::size_t length, std::optional<std::uint64_t> content_length)> on_body_chunk;
  // Asked now and then while the request runs (at least once a second); once
  // it says true the transfer ends and the request fails as Aborted.
  std::function<bool()> cancelled;
};

struct Response {
  long status = 0;
  Headers headers;  // names lower case, in arrival order
  std::string body;
  std::string url;  // the final address after redirects
  std::optional<std::string> header(std::string_view name) const;
};

// Whether a header can be sent as given (a token for a name, no control
// characters in the value); the refusal's text when not.
Result<void> check_header(std::string_view name, std::string_view value);

// Text of a refused address: "url not allowed on the configured scope: <url>".
std::string not_allowed_text(std::string_view url);

// Why a request failed, for callers that treat the cases apart.
enum class FailureKind {
  Refused,    // never sent: a bad request, an address off the allow-list, too many redirects
  Timeout,    // the connect, stall or overall limit was reached
  Aborted,    // the caller's cancelled() said so
  Transport,  // any other failure on the way (no connection, TLS, a broken answer)
};

// Sends the request; an error text for a refused hop, a bad URL or a
// transport failure (time-outs included). Any status is a success here.
// On failure *kind, when given, tells which of the cases it was.
Result<Response> send(const Request& request, FailureKind* kind = nullptr);

// Standard reason phrase for a status ("Payload Too Large"), empty when none.
std::string_view reason_phrase(long status);

// Percent-encoding as application/x-www-form-urlencoded ("+" for blanks).
std::string form_encode(std::string_view text);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace nimbo::http
