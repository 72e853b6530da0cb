/*
 * Builds what a sign-in test needs on one machine: throwaway certificates, loopback sockets, a
 * libcurl browser, and an identity provider either in this process or as a child process. In the
 * in-process case make_pki supplies the certificates, TestIdp serves them, and browser_get takes
 * one redirect at a time so a test can check each hop. BrowserLog records the URLs the plug-in
 * opens and RecordingHost the events it emits. Both, like TestIdp, are shared between threads and
 * keep their records under a mutex, and their wait functions give up after 15 seconds. Form
 * decoding and the PKCE challenge come from the plug-in's own functions.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "callback_query.hpp"
#include "log_internal.hpp"
#include "pkce.hpp"

// Spawned programs inherit the test's environment through this.
extern char** environ;

namespace auth_test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the string has to be writable and holds the
  // real directory name afterwards.
  std::string pattern = (fs::temp_directory_path() / "auth-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// ---------------------------------------------------------------- PKI

namespace {

// These deleters let unique_ptr free OpenSSL objects on the throwing paths of make_cert as well.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Some values are computed from the certificates in the context: "hash" for the subject key
// identifier is derived from the public key of cert, which must therefore be set before this is
// called.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  // X509_add_ext stores a copy at the end of the list (-1), so the original is still owned here
  // and is freed next.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed certificate, and issuer_key must then be the certificate's own
// key. With an issuer given, its subject name becomes the issuer name, which is how a verifier
// links the two.
Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
  Cert cert(X509_new());
  // Version numbers are zero-based, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Validity runs from one hour ago to seven days ahead, so a slightly slow clock does not see the
  // certificate as not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The CA may sign certificates but not serve, and the leaf the reverse.
  if (ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  if (!X509_sign(cert.get(), issuer_key, EVP_sha256())) throw std::runtime_error("X509_sign failed");
  return cert;
}

// Either pointer may be null and is then left out. The key is written without a passphrase, and an
// existing file is overwritten.
void write_pem(const fs::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path.string());
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

// Writes a CA certificate for the client to trust, and a server certificate with its key for the
// provider. The CA key stays in memory and is freed on return, so no further certificate can be
// issued under this CA. The directory must already exist.
Pki make_pki(const fs::path& dir) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key leaf_key(EVP_EC_gen("P-256"));
  Cert ca = make_cert(ca_key.get(), "Sign-in test CA", nullptr, ca_key.get(), 1, true);
  Cert leaf = make_cert(leaf_key.get(), "localhost", ca.get(), ca_key.get(), 2, false);
  Pki pki{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  write_pem(pki.ca, ca.get(), nullptr);
  write_pem(pki.cert, leaf.get(), nullptr);
  write_pem(pki.key, nullptr, leaf_key.get());
  return pki;
}

// ---------------------------------------------------------------- sockets

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which makes bind pick an unused one; getsockname then reads the number
  // back, and closing the socket releases it for the caller to bind.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Returns an open descriptor that the caller must close, or -1 when the connection is refused.
int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Limits each recv to ten seconds, so a silent peer ends the read loop in exchange_on instead of
  // hanging the test.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The probe is a real connection that closes without sending, so the listener under test sees it
// as an empty client.
bool port_accepts(int port) {
  int fd = connect_loopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// Takes over fd and closes it. A negative fd gives an empty answer, so the result of
// connect_loopback can be passed straight in. Reading goes on until the peer closes or the receive
// timeout expires; a peer that keeps the connection open thus costs the full wait.
std::string exchange_on(int fd, const std::string& bytes) {
  std::string answer;
  if (fd < 0) return answer;
  // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the whole
  // test program.
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char buf[1024];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

Target split_url(const std::string& url) {
  Target t;
  std::size_t scheme_end = url.find("://");
  t.scheme = url.substr(0, scheme_end);
  std::size_t host_start = scheme_end + 3;
  // A query may follow the host directly, so '?' ends the authority too. With neither character
  // present the substr below runs to the end of the string.
  std::size_t path_start = url.find_first_of("/?", host_start);
  std::string authority = url.substr(host_start, path_start - host_start);
  std::size_t colon = authority.rfind(':');
  if (colon == std::string::npos) {
    t.host = authority;
    t.port = t.scheme == "https" ? 443 : 80;
  } else {
    t.host = authority.substr(0, colon);
    t.port = std::stoi(authority.substr(colon + 1));
  }
  t.path_and_query = path_start == std::string::npos ? "/" : url.substr(path_start);
  if (t.path_and_query.front() == '?') t.path_and_query.insert(0, "/");
  return t;
}

// Returns the first match, decoded. In "a=1&b", asking for b gives an empty string and asking for
// c gives nullopt, so tests can tell an empty parameter from an absent one.
std::optional<std::string> query_param(const std::string& url, const std::string& key) {
  std::string_view query = nimbo_plugin_auth::query_of(url);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    // Names are compared after decoding, so an escaped spelling of the key matches too.
    if (nimbo_plugin_auth::form_decode(pair.substr(0, eq)) == key)
      return eq == std::string_view::npos ? std::string{} : nimbo_plugin_auth::form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

namespace {

// libcurl may deliver a body in several pieces, hence the append, and treats a return value other
// than the byte count as a write error.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Header lines as they arrived; the Location value is kept unchanged (the
// redirect's own encoding is under test).
size_t collect_location(char* data, size_t size, size_t n, void* out) {
  std::string_view line(data, size * n);
  // Header names are case-insensitive. If several Location headers arrive, the last one remains.
  if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    line.remove_prefix(9);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    *static_cast<std::string*>(out) = std::string(line);
  }
  return size * n;
}

}  // namespace

// Makes a single request and returns its status, body and Location. HTTP error statuses are
// ordinary answers; transport failures, including a certificate that does not verify, throw.
// Methods other than HEAD and POST are sent as GET.
Answer browser_get(const std::string& url, const std::string& ca_file, const std::string& method) {
  {
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    Answer answer;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    // Redirects are left to the caller, which would otherwise not see the Location of each hop.
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which does not mix with the threads running
    // here.
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 30L);
    // With no file given, libcurl keeps its default trust store, which does not know the test CA.
    if (!ca_file.empty()) curl_easy_setopt(easy.get(), CURLOPT_CAINFO, ca_file.c_str());
    if (method == "HEAD") curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
    // Setting an empty body is what makes the request a POST.
    if (method == "POST") curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, collect_location);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &answer.location);
    CURLcode rc = curl_easy_perform(easy.get());
    if (rc == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
      answer.status = static_cast<int>(status);
      return answer;
    }
    // As a browser does: a refused connection is an error page, not retried.
    throw std::runtime_error(std::string("browser request failed: ") + curl_easy_strerror(rc) + " for " + url);
  }
}

// ---------------------------------------------------------------- identity provider

namespace {

// Gives two characters per byte, high half first: 0xa7 becomes "a7", and 12 bytes become 24
// characters.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Keeps order and duplicates, so a recorded request shows exactly what was sent: "a=1&b&a=2" gives
// (a,1), (b,empty), (a,2).
std::vector<std::pair<std::string, std::string>> decode_form(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!body.empty()) {
    std::size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    std::size_t eq = pair.find('=');
    out.emplace_back(nimbo_plugin_auth::form_decode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? "" : nimbo_plugin_auth::form_decode(pair.substr(eq + 1)));
  }
  return out;
}

// Takes the first match; a missing field looks the same as an empty one.
std::string field(const std::vector<std::pair<std::string, std::string>>& form, const std::string& key) {
  for (const auto& [k, v] : form)
    if (k == key) return v;
  return {};
}

}  // namespace

// The handlers are registered before the server thread starts. They run on the server's threads,
// so the grants, tokens and script they share with the test are touched under mu_.
TestIdp::TestIdp(const Pki& pki, std::string client_id)
    : server_(pki.cert.c_str(), pki.key.c_str()), client_id_(std::move(client_id)) {
  server_.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
    // A malformed request gets a bare 400 without a redirect, so it does not reach the callback.
    if (req.get_param_value("client_id") != client_id_ || req.get_param_value("response_type") != "code" ||
        req.get_param_value("code_challenge_method") != "S256") {
      res.status = 400;
      return;
    }
    // The challenge and redirect URI are kept with the code because the token request has to match
    // both.
    Grant grant{"code-" + random_hex(12), req.get_param_value("code_challenge"), req.get_param_value("redirect_uri")};
    {
      std::lock_guard lock(mu_);
      grants_.push_back(grant);
    }
    res.status = 302;
    // The state arrives here decoded and must be encoded again to come back unchanged. The code
    // consists of plain characters and needs no encoding.
    res.set_header("Location", grant.redirect_uri + "?code=" + grant.code + "&state=" +
                                   nimbo::http::form_encode(req.get_param_value("state")));
  });
  server_.Post("/oauth/token", [this](const httplib::Request& req, httplib::Response& res) { answer_token(req, res); });
  server_.Get("/v2/logout", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("client_id") != client_id_) {
      res.status = 400;
      return;
    }
    res.status = 302;
    res.set_header("Location", req.get_param_value("returnTo"));
  });
  // Binding happens before the thread starts, so port_ is fixed by the time origin() can be
  // called.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("identity provider cannot bind");
  // The wait that follows lets a test connect as soon as the constructor returns.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is set under the lock and announced first, which ends a scripted delay at once.
// Otherwise join would have to sit out the rest of that delay.
TestIdp::~TestIdp() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_.stop();
  thread_.join();
}

std::string TestIdp::origin() const { return "https://localhost:" + std::to_string(port_); }

// Holds one answer for the next token request; a second call before that request replaces the
// first.
void TestIdp::script(TokenScript next) {
  std::lock_guard lock(mu_);
  script_ = std::move(next);
}

// Records the request before judging it, so token_requests() includes refused and scripted ones. A
// scripted answer takes precedence and skips the grant checks.
void TestIdp::answer_token(const httplib::Request& req, httplib::Response& res) {
  auto form = decode_form(req.body);
  std::unique_lock lock(mu_);
  token_requests_.push_back({form});
  // The exchange empties script_, so the request after this one is handled normally.
  if (auto script = std::exchange(script_, std::nullopt)) {
    // The wait releases mu_, so the test can still read the records while the answer is held back.
    cv_.wait_for(lock, script->delay, [this] { return stopping_; });
    std::string body = script->body;
    // The code is random and unknown when the script is written, so a body that repeats it has to
    // be built here.
    if (script->echo_code)
      body = nimbo::json{{"error", "invalid_grant"}, {"error_description", "code " + field(form, "code") + " is not valid"}}.dump();
    res.status = script->status;
    res.set_content(body, script->content_type.c_str());
    return;
  }
  // The pointer into grants_ stays valid because mu_ is held until the function returns.
  const Grant* grant = nullptr;
  for (const auto& g : grants_)
    if (g.code == field(form, "code")) grant = &g;
  // The verifier is hashed again and compared with the challenge from /authorize, which ties this
  // request to the client that began the login. Whichever check fails, the answer is the same
  // invalid_grant.
  if (field(form, "grant_type") != "authorization_code" || !grant || field(form, "client_id") != client_id_ ||
      field(form, "redirect_uri") != grant->redirect_uri ||
      nimbo_plugin_auth::pkce_challenge(field(form, "code_verifier")) != grant->challenge) {
    res.status = 400;
    res.set_content(R"({"error":"invalid_grant","error_description":"grant check failed"})", "application/json");
    return;
  }
  // The counter makes tokens readable and distinct: the first pair starts with "at-1-" and
  // "rt-1-".
  ++serial_;
  std::string access = "at-" + std::to_string(serial_) + "-" + random_hex(16);
  std::string refresh = "rt-" + std::to_string(serial_) + "-" + random_hex(16);
  tokens_.push_back(access);
  tokens_.push_back(refresh);
  nimbo::json body = {{"access_token", access},     {"id_token", "eyJhbGciOiJub25lIn0.e30."},
                              {"token_type", "Bearer"},     {"expires_in", 86400},
                              {"refresh_token", refresh},   {"scope", "openid profile email offline_access"}};
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

// Like the two accessors below, returns a copy, so the test can inspect it without the lock while
// requests continue.
std::vector<TestIdp::TokenRequest> TestIdp::token_requests() const {
  std::lock_guard lock(mu_);
  return token_requests_;
}

std::vector<std::string> TestIdp::issued_codes() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& g : grants_) out.push_back(g.code);
  return out;
}

std::vector<std::string> TestIdp::issued_tokens() const {
  std::lock_guard lock(mu_);
  return tokens_;
}

// ---------------------------------------------------------------- host and browser

nimbo::Result<void> RecordingHost::emit(const std::string& event, const nimbo::json& payload) {
  {
    std::lock_guard lock(mu_);
    events_.emplace_back(event, payload);
  }
  cv_.notify_all();
  return {};
}

nimbo::Result<void> RecordingHost::focus_main() {
  std::lock_guard lock(mu_);
  ++focus_;
  return {};
}

// On timeout this returns whatever has arrived, possibly fewer than n events, so callers check the
// size before indexing.
std::vector<RecordingHost::Event> RecordingHost::wait_events(std::size_t n) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(15), [&] { return events_.size() >= n; });
  return events_;
}

std::vector<RecordingHost::Event> RecordingHost::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

int RecordingHost::focus_count() const {
  std::lock_guard lock(mu_);
  return focus_;
}

// The returned function captures this, so the BrowserLog must outlive whoever holds it. It opens
// nothing and just records the URL.
nimbo_plugin_auth::BrowserOpener BrowserLog::opener(int listener_port) {
  return [this, listener_port](const std::string& url) -> nimbo::Result<void> {
    // Probed at the moment of opening, to show whether the callback listener was already
    // accepting. The connection is made outside the lock so that readers are not held up.
    bool listening = port_accepts(listener_port);
    {
      std::lock_guard lock(mu_);
      // Both lists grow under one lock, so an index refers to the same opening in each.
      urls_.push_back(url);
      listening_.push_back(listening);
    }
    cv_.notify_all();
    return {};
  };
}

std::size_t BrowserLog::opened_count() {
  std::lock_guard lock(mu_);
  return urls_.size();
}

bool BrowserLog::listening_when_opened(std::size_t index) {
  // Throws if that opening does not come, which keeps the index below in range.
  wait_opened(index);
  std::lock_guard lock(mu_);
  return listening_[index];
}

// The index is zero-based and earlier entries stay, so wait_opened(0) returns at once after the
// first opening. Unlike wait_events, a timeout throws.
std::string BrowserLog::wait_opened(std::size_t index) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(15), [&] { return urls_.size() > index; });
  if (urls_.size() <= index) throw std::runtime_error("the browser was not opened");
  return urls_[index];
}

// ---------------------------------------------------------------- stand-in

namespace {

// The pointers refer to the strings in args, which must stay alive and unchanged until the spawn
// call is done. The closing null marks the end of the list for exec.
std::vector<char*> c_argv(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Looks the program up in PATH and blocks until it ends. Returns its exit code, or -1 if it could
// not be started or was ended by a signal.
int run_program(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  auto raw = c_argv(args);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait; without the retry, status would be read before the child has
  // ended.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Passes 0 for both ports and learns the real ones from the ready line on the child's standard
// output, so construction finishes once the child has reported itself ready.
StandinProcess::StandinProcess(const std::string& binary, const fs::path& state_dir,
                               const std::vector<std::string>& extra_args) {
  std::vector<std::string> args = {binary, "--cloud-port", "0", "--idp-port", "0", "--state-dir", state_dir.string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  auto raw = c_argv(args);
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child. The copy that dup2 makes on
  // descriptor 1 does not carry the flag and survives the exec.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  int rc = ::posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + binary);
  }
  // "standin ready cloud=<port> idp=<port>"
  std::string line;
  char c;
  // Reading stops at the newline, at end of file when the child exits early, or after 60 seconds
  // without a byte. The last two leave an incomplete line, which the sscanf check rejects.
  pollfd pfd{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, 60000) > 0 && ::read(out[0], &c, 1) == 1) line += c;
  ::close(out[0]);
  // A constructor that throws gets no destructor call, so the child has to be stopped and reaped
  // here.
  if (std::sscanf(line.c_str(), "standin ready cloud=%d idp=%d", &cloud_port_, &idp_port_) != 2) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the stand-in did not get ready: " + line);
  }
}

StandinProcess::~StandinProcess() {
  ::kill(pid_, SIGTERM);
  // Waiting reaps the child and ensures it has ended before the owner goes on to remove its files.
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

// Posts to the control path on the cloud port over plain HTTP, not to the provider port. It
// returns after the child has accepted the script, so a login started next meets it.
void StandinProcess::script(const std::string& script_json) {
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  std::string url = "http://127.0.0.1:" + std::to_string(cloud_port_) + "/__control/script";
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, script_json.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(easy.get());
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  // libcurl does not copy the header list, so it is freed only after the transfer.
  curl_slist_free_all(headers);
  // Integer division accepts the whole 2xx range: 204 / 100 is 2.
  if (rc != CURLE_OK || status / 100 != 2) throw std::runtime_error("control script refused: " + body);
}

// ---------------------------------------------------------------- log

LogCapture::LogCapture() {
  // The file lives in the capture's own temporary directory and is removed with it.
  fd_ = ::open((dir_.path() / "log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  nimbo::log::detail::reset(fd_);
}

LogCapture::~LogCapture() {
  // The logger goes back to standard error before the descriptor closes, so later messages do not
  // hit a closed one. It does not return to an earlier capture, so captures should not be nested.
  nimbo::log::detail::reset(2);
  ::close(fd_);
}

// Opens the file afresh on each call and thus sees everything written up to then.
std::string LogCapture::text() const {
  std::ifstream in(dir_.path() / "log.txt");
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::stringstream all(text());
  // A final newline adds no empty entry: "a\nb\n" gives two lines.
  for (std::string line; std::getline(all, line);) out.push_back(line);
  return out;
}

}  // namespace auth_test
