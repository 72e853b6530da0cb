#pragma once
// Test fixtures of the sign-in tests, made in the test: a CA and a server
// certificate for "localhost", a small HTTPS identity provider, a host that
// records events, a browser that follows the redirects, and the log captured
// into a file.
#include <httplib.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "auth_state.hpp"

namespace auth_test {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// ca.pem, and server.pem / server.key for DNS:localhost and IP:127.0.0.1.
struct Pki {
  std::filesystem::path ca, cert, key;
};
Pki make_pki(const std::filesystem::path& dir);

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int free_port();
// Whether something accepts connections on 127.0.0.1:port.
bool port_accepts(int port);
// A connection to 127.0.0.1:port whose reads give up after 10 s, or -1.
int connect_loopback(int port);
// Sends bytes as they stand on an open connection and reads until the peer
// closes it: empty when it closed without an answer. Closes fd.
std::string exchange_on(int fd, const std::string& bytes);

// A URL split for the HTTP client.
struct Target {
  std::string scheme, host;
  int port = 0;
  std::string path_and_query;
};
Target split_url(const std::string& url);
// The decoded value of a query parameter of url.
std::optional<std::string> query_param(const std::string& url, const std::string& key);

struct Answer {
  int status = 0;
  std::string location;
  std::string body;
};

// The browser (libcurl): one request, no redirect followed. A refused connection is
// retried for a while (the listener binds after the browser was opened).
// https addresses trust ca_file.
Answer browser_get(const std::string& url, const std::string& ca_file = {}, const std::string& method = "GET");

// What the identity provider answers on /oauth/token next.
struct TokenScript {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;  // empty: a fresh token answer for a valid request
  std::chrono::milliseconds delay{0};
  bool echo_code = false;  // put the received code into error_description
};

// /authorize (302 to redirect_uri with a fresh code and the state),
// /oauth/token (checks the grant, PKCE S256 included) and /v2/logout
// (302 to returnTo), over HTTPS on 127.0.0.1.
class TestIdp {
 public:
  TestIdp(const Pki& pki, std::string client_id);
  ~TestIdp();
  std::string origin() const;  // https://localhost:<port>
  void script(TokenScript next);

  struct TokenRequest {
    std::vector<std::pair<std::string, std::string>> form;  // in arrival order
  };
  std::vector<TokenRequest> token_requests() const;
  std::vector<std::string> issued_codes() const;
  std::vector<std::string> issued_tokens() const;  // access and refresh tokens

 private:
  void answer_token(const httplib::Request& req, httplib::Response& res);

  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  std::string client_id_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::optional<TokenScript> script_;
  struct Grant {
    std::string code, challenge, redirect_uri;
  };
  std::vector<Grant> grants_;
  std::vector<TokenRequest> token_requests_;
  std::vector<std::string> tokens_;
  int serial_ = 0;
};

// Records events and focus requests.
class RecordingHost : public nimbo_plugin_auth::AuthHost {
 public:
  nimbo::Result<void> emit(const std::string& event, const nimbo::json& payload) override;
  nimbo::Result<void> focus_main() override;

  using Event = std::pair<std::string, nimbo::json>;
  // Waits (bounded, so a fault fails instead of hanging) for n events.
  std::vector<Event> wait_events(std::size_t n);
  std::vector<Event> events() const;
  int focus_count() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  int focus_ = 0;
};

// Opened addresses, in order.
class BrowserLog {
 public:
  // Notes, as each page is opened, whether the listener port already takes
  // connections: a real browser goes there at once and does not retry.
  nimbo_plugin_auth::BrowserOpener opener(int listener_port);
  std::string wait_opened(std::size_t index);
  bool listening_when_opened(std::size_t index);
  std::size_t opened_count();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> urls_;
  std::vector<bool> listening_;
};

// Runs a program to its end; its exit status, or -1 when it cannot start.
int run_program(const std::vector<std::string>& argv);

// The stand-in services (cloud and identity provider) on free ports, with
// their keys in state_dir; ended when this goes.
class StandinProcess {
 public:
  StandinProcess(const std::string& binary, const std::filesystem::path& state_dir,
                 const std::vector<std::string>& extra_args);
  ~StandinProcess();
  int cloud_port() const { return cloud_port_; }
  int idp_port() const { return idp_port_; }
  // Queues a scripted answer through the control endpoint.
  void script(const std::string& script_json);

 private:
  pid_t pid_ = -1;
  int cloud_port_ = 0;
  int idp_port_ = 0;
};

// Every log record goes to a file while this lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string text() const;
  std::vector<std::string> lines() const;

 private:
  TempDir dir_;
  int fd_ = -1;
};

}  // namespace auth_test
