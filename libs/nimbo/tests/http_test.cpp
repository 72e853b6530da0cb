// The host's HTTP client against real servers on 127.0.0.1: redirects hop by
// hop under the allow-list, credentials kept to their origin, time-outs, an
// extra CA, streamed bodies, and the page's fetch on top of it.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "fake_app.hpp"
#include "http_internal.hpp"
#include "http_test_server.hpp"
#include "nimbo/http.hpp"
#include "nimbo/http_plugin.hpp"

namespace http = nimbo::http;
using nimbo::json;
using nimbo::test::SilentServer;
using nimbo::test::TempDir;
using nimbo::test::TestServer;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

namespace {

// Runs http::send against servers in this process, then the page's fetch command that is layered
// on it. Many servers echo the request as JSON, so a test reads from the answer what really went
// over the wire, while hit counters show that a refused request never arrived. Handlers run on the
// servers' own threads, which is why values they share with a test are atomic or locked. Routes
// are registered before a server starts, and addresses are asked for afterwards, when the port is
// known.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Answers with what it received: method, path, headers (lower-case names), body.
void echo(const httplib::Request& req, httplib::Response& res) {
  json headers = json::object();
  // Names are lowered so that tests can look them up in one spelling; of repeated headers only the
  // last survives.
  for (const auto& [k, v] : req.headers) headers[lower(k)] = v;
  res.set_content(json{{"method", req.method}, {"path", req.path}, {"headers", headers}, {"body", req.body}}.dump(),
                  "application/json");
}

void serve_echo(httplib::Server& s) {
  s.Get("/echo", echo);
  s.Post("/echo", echo);
  s.Put("/echo", echo);
  s.Delete("/echo", echo);
}

// Only for answers made by echo: parsing anything else throws.
json echoed(const http::Response& r) { return json::parse(r.body); }

// Three groups matter in the redirect test: headers that plainly carry a credential, ones whose
// name does not prove it either way (X-Api-Key, X-Plain), and the last three, which may follow to
// another origin.
const http::Headers kCredentials = {
    {"Authorization", "Bearer secret"}, {"Cookie", "session=1"},      {"X-Custom-Token", "t0k3n"},
    {"x-epic-authorization", "epic"},   {"X-Api-Key", "k3y"},         {"X-Plain", "plain"},
    {"Accept", "application/json"},     {"Accept-Language", "en-GB"}, {"User-Agent", "marvek-test"},
};

}  // namespace

TEST(HttpSend, AnswerWithLowerCaseHeadersAndRequestAsGiven) {
  TestServer server;
  serve_echo(*server);
  server->Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Answer-Header", "Forty Two");
    res.set_content("hello", "text/plain");
  });
  server.start();

  http::Request get;
  get.url = server.url("/hello");
  auto r = http::send(get);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  // Without a redirect the reported address is the one asked for.
  EXPECT_EQ(r->url, get.url);
  EXPECT_EQ(r->header("x-answer-header"), "Forty Two");
  EXPECT_TRUE(std::any_of(r->headers.begin(), r->headers.end(),
                          [](const auto& h) { return h.first == "x-answer-header"; }));
  // The lookup above could ignore case by itself; this shows that the stored names are already
  // lower-case.
  for (const auto& [name, value] : r->headers) EXPECT_EQ(name, lower(name));

  // A body without a type goes without one (curl would call it a form).
  http::Request post;
  // Given in lower case and expected as "POST" at the server.
  post.method = "post";
  post.url = server.url("/echo");
  post.headers = {{"X-One", "1"}};
  // The explicit length keeps the zero byte and what follows it; a plain literal would end at "a".
  post.body = std::string("a\0b", 3);
  r = http::send(post);
  ASSERT_TRUE(r.ok()) << r.error();
  auto e = echoed(*r);
  EXPECT_EQ(e["method"], "POST");
  EXPECT_EQ(e["body"], std::string("a\0b", 3));
  EXPECT_EQ(e["headers"]["x-one"], "1");
  EXPECT_FALSE(e["headers"].contains("content-type"));

  // A POST without a body announces an empty one.
  http::Request empty_post;
  empty_post.method = "POST";
  empty_post.url = server.url("/echo");
  r = http::send(empty_post);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(echoed(*r)["headers"]["content-length"], "0");
  EXPECT_FALSE(echoed(*r)["headers"].contains("content-type"));

  // A status that is not 2xx is still an answer.
  http::Request missing;
  missing.url = server.url("/nothing-here");
  r = http::send(missing);
  ASSERT_TRUE(r.ok()) << r.error();
  // ok() speaks of the transport only, so callers have to look at the status themselves.
  EXPECT_EQ(r->status, 404);
}

TEST(HttpSend, RefusesBadRequestsBeforeSending) {
  TestServer server;
  std::atomic<int> hits{0};
  server->Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  server.start();
  // Each row is wrong in one way: a line break in a value, which would start another header line,
  // a space in a name, a zero byte in a value, a space in the method, a scheme that is not HTTP,
  // and text that is no address.
  struct Case {
    std::string method, url, header_name, header_value;
  } cases[] = {
      {"GET", server.url("/"), "X-Bad", "a\r\nInjected: 1"},
      {"GET", server.url("/"), "Bad Name", "v"},
      {"GET", server.url("/"), "X-Nul", std::string("a\0b", 3)},
      {"G ET", server.url("/"), "X-Ok", "v"},
      {"GET", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/", "X-Ok", "v"},
      {"GET", "not a url", "X-Ok", "v"},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.method = c.method;
    r.url = c.url;
    r.headers = {{c.header_name, c.header_value}};
    EXPECT_FALSE(http::send(r).ok()) << c.method << " " << c.url << " " << c.header_name;
  }
  // Errors alone could also come from a failed exchange; the counter shows that no GET reached the
  // server.
  EXPECT_EQ(hits.load(), 0);
}

TEST(HttpSend, RedirectsFollowedHopByHopWithCredentialsKeptToTheirOrigin) {
  // All three listen on the same host, but their ports differ, and that makes them three origins.
  TestServer a, b, refused;
  std::atomic<int> refused_hits{0};
  serve_echo(*a);
  serve_echo(*b);
  refused->Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++refused_hits;
    res.set_content("should not be reached", "text/plain");
  });
  a.start();
  b.start();
  refused.start();
  const std::string b_echo = b.url("/echo");
  const std::string refused_url = refused.url("/x");
  const std::string a_echo = a.url("/echo");
  // The handler is stored by the server and runs later, so it holds copies of the target and the
  // status.
  auto redirect_to = [](std::string to, int status) {
    return [to, status](const httplib::Request&, httplib::Response& res) { res.set_redirect(to, status); };
  };
  a->Get("/same", redirect_to("/echo", 302));
  a->Get("/cross", redirect_to(b_echo, 302));
  a->Get("/refused", redirect_to(refused_url, 302));
  a->Get("/loop", redirect_to("/loop", 302));
  b->Get("/back", redirect_to(a_echo, 307));
  // Goes from a to b with 302 and back to a with 307, so it ends at the origin where it began.
  a->Get("/away-and-back", redirect_to(b.url("/back"), 302));
  for (int status : {301, 302, 303, 307, 308}) a->Post("/post" + std::to_string(status), redirect_to("/echo", status));

  // The third server is left out on purpose, so a hop to it has to be refused.
  const http::AllowList allow({a.url("/**"), b.url("/**")});
  // Each request starts at server a with all credentials and points to the allow-list above, which
  // must outlive it.
  auto request = [&](std::string method, std::string path) {
    http::Request r;
    r.method = std::move(method);
    r.url = a.url(path);
    r.headers = kCredentials;
    r.max_redirects = 5;
    r.allow = &allow;
    return r;
  };

  // Same origin: every header goes on.
  auto r = http::send(request("GET", "/same"));
  ASSERT_TRUE(r.ok()) << r.error();
  // After a redirect the address is that of the last hop.
  EXPECT_EQ(r->url, a_echo);
  auto h = echoed(*r)["headers"];
  EXPECT_EQ(h["authorization"], "Bearer secret");
  EXPECT_EQ(h["cookie"], "session=1");
  EXPECT_EQ(h["x-custom-token"], "t0k3n");
  EXPECT_EQ(h["x-epic-authorization"], "epic");
  EXPECT_EQ(h["x-api-key"], "k3y");
  EXPECT_EQ(h["x-plain"], "plain");

  // Another origin: only headers known to carry no credential go on, since
  // a name does not tell (X-Api-Key).
  for (const char* path : {"/cross", "/away-and-back"}) {
    // For /away-and-back the last hop is server a again. Headers dropped on the way to b must stay
    // dropped, even though a was their first receiver.
    r = http::send(request("GET", path));
    ASSERT_TRUE(r.ok()) << r.error();
    h = echoed(*r)["headers"];
    for (const char* gone : {"authorization", "cookie", "x-custom-token", "x-epic-authorization", "x-api-key",
                             "x-plain"})
      EXPECT_FALSE(h.contains(gone)) << path << ": " << gone;
    EXPECT_EQ(h["accept"], "application/json") << path;
    EXPECT_EQ(h["accept-language"], "en-GB") << path;
    EXPECT_EQ(h["user-agent"], "marvek-test") << path;
  }

  // A hop outside the allow-list is refused and never reached.
  r = http::send(request("GET", "/refused"));
  ASSERT_FALSE(r.ok());
  // The error names the hop that was refused, not the address the caller asked for.
  EXPECT_EQ(r.error(), http::not_allowed_text(refused_url));
  EXPECT_EQ(refused_hits.load(), 0);

  // Too many hops.
  r = http::send(request("GET", "/loop"));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("too many redirects"));

  // Not following: the redirect is the answer.
  auto manual = request("GET", "/cross");
  // Zero does not mean an error at the first redirect, as the loop above gives after five: the 302
  // itself is returned.
  manual.max_redirects = 0;
  r = http::send(manual);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("location"), b_echo);

  // After a POST: 301, 302 and 303 turn into a GET without the body and its
  // headers; 307 and 308 repeat the POST with its body.
  struct PostCase {
    int status;
    const char* method;
    bool body_kept;
  } post_cases[] = {{301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true}};
  for (const auto& c : post_cases) {
    auto post = request("POST", "/post" + std::to_string(c.status));
    // Describes the body, so it has to vanish together with it when the method turns into GET.
    post.headers.emplace_back("Content-Type", "application/json");
    post.body = R"({"a":1})";
    r = http::send(post);
    ASSERT_TRUE(r.ok()) << c.status << ": " << r.error();
    auto e = echoed(*r);
    EXPECT_EQ(e["method"], c.method) << c.status;
    EXPECT_EQ(e["body"], c.body_kept ? R"({"a":1})" : "") << c.status;
    EXPECT_EQ(e["headers"].contains("content-type"), c.body_kept) << c.status;
    EXPECT_EQ(e["headers"]["authorization"], "Bearer secret") << c.status;  // same origin
  }

  // A streamed body cannot be sent twice: a 307 after it is an error.
  auto streamed = request("POST", "/post307");
  std::string data = "streamed";
  std::size_t at = 0;
  // Copies the next piece and returns its length. Once "streamed" has been given out, at equals 8
  // and each further call returns 0, so the source cannot start over.
  streamed.body_source = http::BodySource{data.size(), [&](char* buf, std::size_t len) -> long {
                                            std::size_t n = std::min(len, data.size() - at);
                                            std::copy_n(data.data() + at, n, buf);
                                            at += n;
                                            return static_cast<long>(n);
                                          }};
  // The address answers 307, the status for which the in-memory body above was sent a second time.
  r = http::send(streamed);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("redirect"));
}

TEST(HttpSend, FirstAddressOutsideTheAllowListIsNotContacted) {
  TestServer server;
  std::atomic<int> hits{0};
  server->Get(".*", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  server.start();
  const http::AllowList allow({"http://localhost:1/**"});
  http::Request r;
  r.url = server.url("/x");
  r.allow = &allow;
  auto res = http::send(r);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error(), http::not_allowed_text(r.url));
  EXPECT_EQ(hits.load(), 0);
}

TEST(HttpSend, TimeOutsEndTheRequest) {
  // Accepted by the kernel, never answered: the stalled-transfer limit ends it.
  SilentServer silent;
  http::Request stalled;
  stalled.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  stalled.stall_timeout_ms = 1000;
  // Callers tell a time-out by its kind, whatever curl's text says.
  http::FailureKind kind = http::FailureKind::Refused;
  auto r = http::send(stalled, &kind);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("too slow"));
  EXPECT_EQ(kind, http::FailureKind::Timeout);

  // The overall limit, when one is given.
  http::Request total;
  total.url = stalled.url;
  // The stall limit is taken out, leaving the overall limit of 500 ms to end the request; the
  // different error text confirms which one did.
  total.stall_timeout_ms = 0;
  total.total_timeout_ms = 500;
  kind = http::FailureKind::Refused;
  r = http::send(total, &kind);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("timed out"));
  EXPECT_EQ(kind, http::FailureKind::Timeout);

  // A full accept queue drops the handshake: the connect limit ends it.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  // The address was bound with port 0, so the kernel chose the port, and it has to be read back.
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // Occupies the queue that was opened with a backlog of 0. It is never accepted, so the next
  // handshake finds no room. It must stay open until the request under test has ended.
  int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  http::Request connect;
  connect.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  connect.connect_timeout_ms = 500;
  kind = http::FailureKind::Refused;
  r = http::send(connect, &kind);
  ::close(filler);
  ::close(listener);
  ASSERT_FALSE(r.ok());
  // curl words it "Timeout was reached" or, when its own connect check fires first on a busy
  // machine, "Connection timeout after 500 ms".
  EXPECT_THAT(r.error(), ContainsRegex("[Tt]imeout"));
  EXPECT_EQ(kind, http::FailureKind::Timeout);

  // Refused at once: a transport failure, not a time-out.
  http::Request refused;
  // Nobody listens on this port. The variable still holds Timeout from before, so reading
  // Transport shows that it was written anew.
  refused.url = "http://127.0.0.1:" + std::to_string(nimbo::test::refused_port()) + "/";
  r = http::send(refused, &kind);
  ASSERT_FALSE(r.ok());
  // The first letter is left out so that either capitalisation matches.
  EXPECT_THAT(r.error(), HasSubstr("onnect"));
  EXPECT_EQ(kind, http::FailureKind::Transport);

  // Never sent.
  http::Request bad;
  bad.url = "ftp://127.0.0.1/";
  // Scheme and method are both unusable, and the kind tells the caller that nothing went out.
  bad.method = "GET POST";
  r = http::send(bad, &kind);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(kind, http::FailureKind::Refused);
}

TEST(HttpSend, ExtraCaFileIsTrusted) {
  TempDir dir;
  const auto cert = dir.path() / "cert.pem", key = dir.path() / "key.pem";
  // Makes a self-signed certificate whose only subject name is localhost, with a key that needs no
  // passphrase. Being self-signed, it can serve as its own CA file below.
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                          " -subj /CN=localhost -addext subjectAltName=DNS:localhost"
                          " -keyout '" + key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  TestServer server(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
  server->Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("tls", "text/plain"); });
  // The result is the port; a value above zero means that the server could load both files and
  // listen.
  ASSERT_GT(server.start(), 0);

  http::Request r;
  r.url = server.url("/hello", "localhost", "https");
  // Run first without the file, to show that the later success is owed to ca_file alone.
  auto untrusted = http::send(r);
  ASSERT_FALSE(untrusted.ok());
  EXPECT_THAT(untrusted.error(), HasSubstr("certificate"));

  r.ca_file = cert.string();
  auto trusted = http::send(r);
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_EQ(trusted->body, "tls");

  // The name is still checked against the certificate.
  r.url = server.url("/hello", "127.0.0.1", "https");
  auto wrong_name = http::send(r);
  EXPECT_FALSE(wrong_name.ok());

  // The extra CA comes on top of the system's bundle, not in its place.
  auto bundle = http::detail::trust_bundle(cert.string());
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  std::ifstream cert_in(cert, std::ios::binary);
  const std::string cert_text((std::istreambuf_iterator<char>(cert_in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(bundle->ends_with(cert_text));
  // curl may have been built without a default bundle path, and the comparison is then left out.
  if (const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW); info && info->cainfo) {
    std::ifstream system_in(info->cainfo, std::ios::binary);
    const std::string system_text((std::istreambuf_iterator<char>(system_in)), std::istreambuf_iterator<char>());
    // An unreadable file reads as empty, and any text starts with an empty one, so the check would
    // prove nothing.
    if (!system_text.empty()) {
      EXPECT_TRUE(bundle->starts_with(system_text));
    }
  }

  // A CA file that cannot be read leaves the system's trust alone.
  r.url = server.url("/hello", "localhost", "https");
  r.ca_file = (dir.path() / "missing.pem").string();
  // The request fails because the certificate is unknown again: the missing file does not widen
  // what is trusted.
  EXPECT_FALSE(http::send(r).ok());
}

TEST(HttpSend, StreamedBodyArrivesWholeWithItsLength) {
  TestServer server;
  std::atomic<std::uint64_t> received{0}, sum{0};
  std::string content_length;
  std::mutex mu;
  server->Post("/sink", [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    std::uint64_t n = 0, s = 0;
    read([&](const char* data, std::size_t len) {
      // The weight depends on the position in the whole body (n + i), so pieces that arrive
      // swapped or shifted change the sum even when their bytes are the same.
      for (std::size_t i = 0; i < len; ++i) s += static_cast<unsigned char>(data[i]) * ((n + i) % 7 + 1);
      n += len;
      return true;
    });
    received = n;
    sum = s;
    {
      // The header is a string and cannot be atomic, so the server's thread and the test share it
      // under the lock.
      std::lock_guard lock(mu);
      content_length = req.get_header_value("Content-Length");
    }
    res.set_content("ok", "text/plain");
  });
  server.start();

  // 3145745 bytes: far more than one read is likely to take, with an odd remainder so that the
  // last piece is a partial one.
  const std::uint64_t size = 3 * 1024 * 1024 + 17;
  std::uint64_t made = 0, expected_sum = 0;
  // Byte i is i * 31 cut to eight bits. For i = 9 that is 279 - 256 = 23, with the weight 9 % 7 +
  // 1 = 3, which adds 69.
  for (std::uint64_t i = 0; i < size; ++i) expected_sum += static_cast<unsigned char>(i * 31) * (i % 7 + 1);
  http::Request r;
  r.method = "POST";
  r.url = server.url("/sink");
  r.body_source = http::BodySource{size, [&](char* buf, std::size_t len) -> long {
                                     // made counts what earlier calls gave out. When it reaches
                                     // size the minimum is 0, and the source reports its end.
                                     std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, size - made));
                                     for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<char>((made + i) * 31);
                                     made += n;
                                     return static_cast<long>(n);
                                   }};
  auto res = http::send(r);
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(received.load(), size);
  EXPECT_EQ(sum.load(), expected_sum);
  {
    std::lock_guard lock(mu);
    // The length is announced up front from the declared size, before the source has been read to
    // its end.
    EXPECT_EQ(content_length, std::to_string(size));
  }

  // A source that ends before its declared size fails instead of hanging.
  std::uint64_t given = 0;
  // Declares 1000 bytes but has only 10; from then on it returns 0.
  r.body_source = http::BodySource{1000, [&](char* buf, std::size_t len) -> long {
                                     std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, 10 - given));
                                     std::fill_n(buf, n, 'x');
                                     given += n;
                                     return static_cast<long>(n);
                                   }};
  res = http::send(r);
  ASSERT_FALSE(res.ok());
  EXPECT_THAT(res.error(), HasSubstr("declared size"));

  // A source that fails aborts the request.
  r.body_source = http::BodySource{1000, [](char*, std::size_t) -> long { return -1; }};
  res = http::send(r);
  ASSERT_FALSE(res.ok());
  EXPECT_THAT(res.error(), HasSubstr("could not be read"));
}

TEST(HttpText, ReasonPhrasesAndFormEncoding) {
  EXPECT_EQ(http::reason_phrase(200), "OK");
  EXPECT_EQ(http::reason_phrase(404), "Not Found");
  EXPECT_EQ(http::reason_phrase(413), "Payload Too Large");
  // A status without a known phrase gives an empty text, not an error.
  EXPECT_EQ(http::reason_phrase(599), "");
  // A space turns into a plus, é into its two UTF-8 bytes, and ~ is escaped, while *, -, . and _
  // stay as they are.
  EXPECT_EQ(http::form_encode("a b&c=d/é~*-._"), "a+b%26c%3Dd%2F%C3%A9%7E*-._");
  EXPECT_EQ(http::form_encode({{"grant_type", "authorization_code"}, {"redirect_uri", "http://127.0.0.1:9133/auth/login"}}),
            "grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A9133%2Fauth%2Flogin");
  // The type is spelled out because bare braces could also stand for the overload that takes a
  // text.
  EXPECT_EQ(http::form_encode(std::vector<std::pair<std::string, std::string>>{}), "");
}

// The page's fetch, as the http plugin runs it for "plugin:http|fetch".
namespace {

// The value is the command's result when ok is true and the reason for the rejection otherwise.
struct Settled {
  bool ok = false;
  json value;
};

// Blocks until the command settles, so the promise on this stack outlives the callback that refers
// to it. A command that settled twice would make set_value throw.
Settled run_fetch(json args, const http::detail::FetchSettings& settings) {
  std::promise<Settled> done;
  nimbo::Invoke invoke("plugin:http|fetch", std::move(args), "main",
                       [&](bool ok, json payload) { done.set_value({ok, std::move(payload)}); });
  http::detail::fetch(invoke, settings);
  return done.get_future().get();
}

}  // namespace

TEST(HttpFetch, ThePageGetsStatusHeadersFinalUrlAndRawText) {
  TestServer server;
  serve_echo(*server);
  server->Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 302); });
  server->Get("/binary", [](const httplib::Request&, httplib::Response& res) {
    // Two valid letters followed by two bytes that cannot occur in UTF-8.
    res.set_content(std::string("ok\xff\xfe", 4), "application/octet-stream");
  });
  server->Get("/twice", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Twice", "a");
    res.set_header("X-Twice", "b");
  });
  server.start();
  http::detail::FetchSettings settings;
  settings.allow = std::make_shared<const http::AllowList>(std::vector<std::string>{server.url("/**")});

  // The body travels as base64 and reaches the server decoded, as the 11 bytes of "hello world".
  // Host and content-length are set to false values here to show further down that the client
  // replaces both.
  auto r = run_fetch({{"url", server.url("/echo")},
                      {"method", "POST"},
                      {"headers",
                       {{"content-type", "text/plain"},
                        {"authorization", "Bearer x"},
                        {"Host", "evil.example"},
                        {"content-length", "1"}}},
                      {"body", "aGVsbG8gd29ybGQ="}},
                     settings);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["status"], 200);
  // Left empty even for status 200, so the page cannot rely on it.
  EXPECT_EQ(r.value["statusText"], "");
  EXPECT_EQ(r.value["url"], server.url("/echo"));
  EXPECT_EQ(r.value["headers"]["content-type"], "application/json");
  ASSERT_TRUE(r.value["body"].is_string());
  // The body is handed over as text, even when its type is JSON, so it takes a second parse.
  auto e = json::parse(r.value["body"].get<std::string>());
  EXPECT_EQ(e["body"], "hello world");
  EXPECT_EQ(e["headers"]["content-type"], "text/plain");
  EXPECT_EQ(e["headers"]["authorization"], "Bearer x");
  EXPECT_EQ(e["headers"]["host"], "127.0.0.1:" + std::to_string(server.port()));  // the page cannot set these
  EXPECT_EQ(e["headers"]["content-length"], "11");

  r = run_fetch({{"url", server.url("/moved")}, {"method", "GET"}, {"headers", json::object()}, {"body", nullptr}},
                settings);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["url"], server.url("/echo"));

  // Only url is given here: the method, headers and body may be left out.
  r = run_fetch({{"url", server.url("/binary")}}, settings);
  ASSERT_TRUE(r.ok) << r.value.dump();
  // Each invalid byte becomes one replacement character of three bytes, so the 4 bytes received
  // turn into 8.
  EXPECT_EQ(r.value["body"], "ok\xEF\xBF\xBD\xEF\xBF\xBD");

  r = run_fetch({{"url", server.url("/twice")}}, settings);
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The result is a map with one entry per name, so repeated headers are joined in their order.
  EXPECT_EQ(r.value["headers"]["x-twice"], "a, b");
}

namespace {

// Takes one connection, reads the request and then waits for the client to
// close it, as a server that is slow to answer would see an abandoned request.
class HoldingServer {
 public:
  // Listens before the thread starts, so url() is valid and a client can connect as soon as the
  // object exists. The port is left to the kernel and read back.
  HoldingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int fd = ::accept(listener_, nullptr, nullptr);
      // Reached when the destructor shuts the listener down before any client came.
      if (fd < 0) return;
      std::string in;
      char buf[4096];
      bool told = false;
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The wait ends every 200 ms so that the thread can notice done_ even while a client stays
        // connected and silent.
        if (::poll(&p, 1, 200) == 0) {
          if (done_) break;
          continue;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero means that the peer closed, a negative value that the connection broke; both count
        // as the client being gone.
        if (n <= 0) {
          closed_.set_value();
          break;
        }
        in.append(buf, static_cast<std::size_t>(n));
        // The blank line ends the headers. It is looked for in all text so far, since it may be
        // split between two reads, and told keeps the promise from being set twice, which would
        // throw.
        if (!told && in.find("\r\n\r\n") != std::string::npos) {
          told = true;
          request_.set_value();
        }
      }
      ::close(fd);
    });
  }
  // The order matters: the flag ends the poll loop, the shutdown wakes a thread still waiting in
  // accept, and the descriptor is closed only after the join, when nothing uses it any more.
  ~HoldingServer() {
    done_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow"; }
  // Can be called once per server, as a promise gives out a single future; the same holds for
  // closed().
  std::future<void> request() { return request_.get_future(); }
  std::future<void> closed() { return closed_.get_future(); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::promise<void> request_, closed_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

TEST(HttpFetch, ThePagesAbortEndsTheRequestAtTheHost) {
  HoldingServer server;
  auto request = server.request();
  auto closed = server.closed();
  nimbo::Context context;
  context.http_allow = {server.url().substr(0, server.url().rfind('/')) + "/**"};
  nimbo::AppHandle app = nimbo::headless_app(std::move(context));
  nimbo::Plugin plugin = nimbo::http_plugin();

  std::promise<nimbo::test::Settled> fetched;
  // The command answers through the callback, later and from elsewhere, so the test can go on to
  // abort it meanwhile.
  plugin.dispatch(app, nimbo::Invoke("plugin:http|fetch", {{"url", server.url()}, {"requestId", "r-1"}}, "main",
                                     [&](bool ok, json payload) { fetched.set_value({ok, std::move(payload)}); }));
  // Waits until the server has read the whole request head, so that the abort meets a request that
  // is really under way.
  ASSERT_EQ(request.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The same id cannot be taken twice while its request runs.
  EXPECT_FALSE(nimbo::test::call(plugin, app, "fetch", {{"url", server.url()}, {"requestId", "r-1"}}).ok);

  EXPECT_TRUE(nimbo::test::call(plugin, app, "abort", {{"requestId", "r-1"}}).ok);
  // The connection closes, long before the stall limit (five minutes) would close it.
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto answer = fetched.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto settled = answer.get();
  EXPECT_FALSE(settled.ok);
  // The page's original call is rejected with this text; the abort command itself has succeeded.
  EXPECT_EQ(settled.payload, "the request was aborted");

  // An id that is not under way (finished, or never sent) is no error.
  EXPECT_TRUE(nimbo::test::call(plugin, app, "abort", {{"requestId", "r-1"}}).ok);
  EXPECT_TRUE(nimbo::test::call(plugin, app, "abort", {{"requestId", "never"}}).ok);
  // An id of the wrong type is still refused, unlike an unknown one.
  EXPECT_FALSE(nimbo::test::call(plugin, app, "abort", {{"requestId", 7}}).ok);
}

TEST(HttpFetch, Rejections) {
  http::detail::FetchSettings settings;
  const int port = nimbo::test::refused_port();
  // Inside the scope, but nobody listens there. The last case thus passes each check and fails
  // only in transport.
  const std::string allowed = "http://127.0.0.1:" + std::to_string(port) + "/x";
  settings.allow = std::make_shared<const http::AllowList>(
      std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port) + "/**"});
  // The second row has the permitted host and port, yet the user name in front of them puts the
  // address outside the scope. The rows after it are stopped by their arguments, and each error
  // names the argument at fault.
  struct Case {
    json args;
    std::string text;  // empty: any transport text
  } cases[] = {
      {{{"url", "https://evil.example/x"}}, "url not allowed on the configured scope: https://evil.example/x"},
      {{{"url", "http://user@127.0.0.1:" + std::to_string(port) + "/x"}},
       "url not allowed on the configured scope: http://user@127.0.0.1:" + std::to_string(port) + "/x"},
      {json::object(), "invalid args `url` for command `fetch`: command fetch missing required key url"},
      {{{"url", 5}}, "invalid args `url` for command `fetch`: invalid type: integer `5`, expected a string"},
      {{{"url", allowed}, {"headers", json::array()}},
       "invalid args `headers` for command `fetch`: invalid type: sequence, expected a map"},
      {{{"url", allowed}, {"body", "***"}}, "invalid args `body` for command `fetch`: invalid base64 text"},
      {{{"url", allowed}}, ""},
  };
  for (const auto& c : cases) {
    auto r = run_fetch(c.args, settings);
    EXPECT_FALSE(r.ok) << c.args.dump();
    // A rejection is a plain string and not an object, for refused addresses, bad arguments and
    // transport errors alike.
    ASSERT_TRUE(r.value.is_string()) << r.value.dump();
    if (c.text.empty())
      EXPECT_FALSE(r.value.get<std::string>().empty());
    else
      EXPECT_EQ(r.value, c.text) << c.args.dump();
  }
}

TEST(HttpFetch, Base64) {
  // Empty input is valid and gives an empty text, which is distinct from the missing value that
  // marks an error below.
  EXPECT_EQ(http::detail::base64_decode(""), "");
  EXPECT_EQ(http::detail::base64_decode("YQ=="), "a");
  EXPECT_EQ(http::detail::base64_decode("YWI="), "ab");
  EXPECT_EQ(http::detail::base64_decode("YWJj"), "abc");
  // The first decoded byte is zero, so the expected text needs its length stated.
  EXPECT_EQ(http::detail::base64_decode("AP8="), std::string("\0\xff", 2));
  // Three characters without padding are refused and not completed by guesswork; the next line
  // does the same for a character outside the alphabet.
  EXPECT_FALSE(http::detail::base64_decode("YWJ").has_value());
  EXPECT_FALSE(http::detail::base64_decode("Y$==").has_value());
}
