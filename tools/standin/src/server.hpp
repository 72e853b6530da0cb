// The HTTP plumbing both services share: routes wrapped with the control
// scripts and the request log, JSON answers, and listeners that start and
// stop cleanly.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "control.hpp"

namespace standin {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Registers routes on a server. Every handler is wrapped: a scripted answer
// for the route is served in its place; requests are logged once answered.
class Router {
 public:
  Router(httplib::Server& server, Service service, Control& control);

  Router& get(const std::string& pattern, Handler h);
  Router& post(const std::string& pattern, Handler h);
  Router& put(const std::string& pattern, Handler h);
  Router& patch(const std::string& pattern, Handler h);
  Router& del(const std::string& pattern, Handler h);
  // Unwrapped: the control routes are neither scripted nor logged.
  Router& raw_get(const std::string& pattern, Handler h);
  Router& raw_post(const std::string& pattern, Handler h);
  Router& raw_patch(const std::string& pattern, Handler h);
  Router& raw_delete(const std::string& pattern, Handler h);

 private:
  Handler wrap(Handler h) const;
  httplib::Server& server_;
  Service service_;
  Control& control_;
};

// Socket options (SO_REUSEADDR only: cpp-httplib's default SO_REUSEPORT would
// let a second program share the port), a worker pool large enough for
// scripted delays, the request log and JSON bodies for the errors that
// cpp-httplib answers itself (404, 413, ...).
// `verbose`: one line per request on stderr (method, path, status; never a
// query or a header, which may carry codes and tokens).
void prepare_server(httplib::Server& server, Service service, Control& control,
                    size_t max_payload, bool verbose);

// Answers CORS preflight requests from any origin, so that a page served by a
// development server may call the service directly.
void allow_cross_origin(httplib::Server& server);

void send_json(httplib::Response& res, int status, const json& body);
const char* reason_phrase(int status);
// The cloud service's error body: {"statusCode", "message", "error"}.
void send_cloud_error(httplib::Response& res, int status, const std::string& message);
// The request's body as a JSON object; on failure `error` says why.
std::optional<json> json_body(const httplib::Request& req, std::string& error);
// Closes the request's connection without an answer.
bool drop_connection(const httplib::Request& req);
bool from_loopback(const httplib::Request& req);

// A bound server serving on a thread of its own. stop() is kept until the
// serving loop has really ended (cpp-httplib ignores a stop() that comes
// before its loop has started).
class Listener {
 public:
  explicit Listener(std::unique_ptr<httplib::Server> server);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  httplib::Server& server() { return *server_; }
  // 127.0.0.1:port, port 0 for a free one; the bound port, or -1.
  int bind(int port);
  void start();
  void stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> done_{false};
};

}  // namespace standin
