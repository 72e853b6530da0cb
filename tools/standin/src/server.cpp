/*
 * Puts scripted answers, request records and error bodies around cpp-httplib. Router wraps each
 * ordinary handler so that Control is asked for a scripted answer first and told of the outcome
 * afterwards. prepare_server() covers what happens outside those handlers: connections cut before
 * the body is read, errors the library produces itself, and exceptions. The two sides share a
 * thread-local mark, so that an error answer passing through both is recorded once. Listener binds
 * first, then serves on its own thread until stop() has joined it.
 */
#include "server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "util.hpp"

namespace standin {
namespace {

// Marks scripted answers, so that the error handler leaves them alone even when their body is
// empty.
constexpr const char* kScripted = "X-Standin-Scripted";

// The answer whose request the route wrapper has logged, when the library
// will still pass it through the error handler (status 400 and up); the
// error handler logs every other error answer (unknown paths, bodies too
// large, malformed requests).
thread_local const httplib::Response* tls_logged_error = nullptr;

// Only the address is kept, for comparison, and it is never followed. A status below 400 clears
// the mark, so an old address cannot match a later answer that happens to occupy the same memory.
void logged(const httplib::Response& res, int status) { tls_logged_error = status >= 400 ? &res : nullptr; }

bool is_control(const httplib::Request& req) { return req.path.rfind("/__control/", 0) == 0; }
constexpr size_t kWorkers = 64;

// Gives the port in host byte order, or -1 for a socket that is neither IPv4 nor IPv6.
int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}

// Echoes the caller's origin, and Vary tells caches that the answer differs by origin. A request
// without an Origin header gets none of these headers.
void add_cors(const httplib::Request& req, httplib::Response& res) {
  if (!req.has_header("Origin")) return;
  res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
  res.set_header("Vary", "Origin");
  res.set_header("Access-Control-Expose-Headers", "Content-Length, Content-Type");
}

}  // namespace

// Supplies the text for error bodies. A status not listed, such as the 499 used for dropped
// connections, becomes "Error".
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Error";
  }
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void send_cloud_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, {{"statusCode", status}, {"message", message}, {"error", reason_phrase(status)}});
}

// Checks the media type before parsing. Only its beginning is compared, so "application/json;
// charset=utf-8" passes. Arrays and plain values are refused, so callers can look up keys
// directly.
std::optional<json> json_body(const httplib::Request& req, std::string& error) {
  if (!starts_with_ci(req.get_header_value("Content-Type"), "application/json")) {
    error = "Content-Type must be application/json";
    return std::nullopt;
  }
  // With exceptions turned off, a syntax error comes back as a discarded value.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    error = "the body is not valid JSON";
    return std::nullopt;
  }
  if (!body.is_object()) {
    error = "the body must be a JSON object";
    return std::nullopt;
  }
  return body;
}

bool drop_connection(const httplib::Request& req) {
  // cpp-httplib does not hand its socket to handlers; find it by the two
  // ports of this connection and shut it down. The library then fails to
  // write the answer and closes the socket itself.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor that is reading this very
    // directory.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    struct stat st {};
    if (fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t len = sizeof local;
    if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    // getsockname has overwritten the length, so it is set again for the next call.
    len = sizeof peer;
    // Fails for a listening socket, which has no peer, and so passes over it.
    if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    // Connections to one server share the local port; the remote port tells them apart.
    if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
      // A zero linger turns the close into a reset, as a crashed server would.
      linger lg{1, 0};
      setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      // Shuts down without closing, because the library still owns the descriptor. Closing it here
      // could let its number be reused before the library closes it again.
      shutdown(int(fd), SHUT_RDWR);
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool from_loopback(const httplib::Request& req) {
  return req.remote_addr.rfind("127.", 0) == 0 || req.remote_addr == "::1" ||
         req.remote_addr == "::ffff:127.0.0.1";
}

// Keeps references, so the server and the control object must outlive the router.
Router::Router(httplib::Server& server, Service service, Control& control)
    : server_(server), service_(service), control_(control) {}

// Three outcomes are possible: with no script the handler runs as usual; a script that drops or
// has a status answers in its place; any other script lets the handler run with the script at
// hand. The lambda captures the control object itself, not the router, so it stays usable after
// the router is gone.
Handler Router::wrap(Handler h) const {
  return [h = std::move(h), &control = control_, service = service_](const httplib::Request& req,
                                                                    httplib::Response& res) {
    if (service == Service::cloud) add_cors(req, res);
    std::optional<ScriptedAnswer> answer = control.take(req.method, req.path);
    if (!answer) {
      h(req, res);
      // cpp-httplib leaves the status at -1 until someone sets it and sends 200 in that case, so
      // 200 is what gets recorded. A handler that throws never gets this far; its 500 answer is
      // recorded by the error handler.
      int status = res.status == -1 ? 200 : res.status;
      control.record(service, req, status, false, false);
      logged(res, status);
      return;
    }
    res.set_header(kScripted, "1");
    // The delay comes before the choice below, so it applies to drops, fixed answers and real
    // handlers alike.
    if (answer->delay_ms > 0) control.pause(answer->delay_ms);
    if (answer->drop) {
      res.status = 499;
      // Recorded before the connection is cut, so a client that notices the cut finds the request
      // already in the record.
      control.record(service, req, res.status, true, true);
      logged(res, res.status);
      drop_connection(req);
      return;
    }
    if (answer->status) {
      res.status = *answer->status;
      for (const auto& [name, value] : answer->headers) res.set_header(name, value);
      // With neither a body nor a type given, the answer stays empty; a body without a type is
      // sent as text/plain.
      if (!answer->body.empty() || !answer->content_type.empty()) {
        res.set_content(answer->body, answer->content_type.empty() ? "text/plain" : answer->content_type);
      }
      control.record(service, req, res.status, true, false);
      logged(res, res.status);
      return;
    }
    // The pointer leads to a local variable of this call, so it must be cleared on both ways out,
    // including when the handler throws.
    detail::set_current_script(&*answer);
    try {
      h(req, res);
    } catch (...) {
      detail::set_current_script(nullptr);
      throw;
    }
    detail::set_current_script(nullptr);
    // Set after the handler has run, so the script's headers join an answer the handler made.
    for (const auto& [name, value] : answer->headers) res.set_header(name, value);
    int status = res.status == -1 ? 200 : res.status;
    control.record(service, req, status, true, false);
    logged(res, status);
  };
}

// Each call returns the router, so registrations can be chained.
Router& Router::get(const std::string& p, Handler h) { server_.Get(p, wrap(std::move(h))); return *this; }
Router& Router::post(const std::string& p, Handler h) { server_.Post(p, wrap(std::move(h))); return *this; }
Router& Router::put(const std::string& p, Handler h) { server_.Put(p, wrap(std::move(h))); return *this; }
Router& Router::patch(const std::string& p, Handler h) { server_.Patch(p, wrap(std::move(h))); return *this; }
Router& Router::del(const std::string& p, Handler h) { server_.Delete(p, wrap(std::move(h))); return *this; }
// Registered as given, so these routes also get no CORS headers from the wrapper.
Router& Router::raw_get(const std::string& p, Handler h) { server_.Get(p, std::move(h)); return *this; }
Router& Router::raw_post(const std::string& p, Handler h) { server_.Post(p, std::move(h)); return *this; }
Router& Router::raw_patch(const std::string& p, Handler h) { server_.Patch(p, std::move(h)); return *this; }
Router& Router::raw_delete(const std::string& p, Handler h) { server_.Delete(p, std::move(h)); return *this; }

// The handlers set here hold `control` by reference, so it must live as long as the server.
void prepare_server(httplib::Server& server, Service service, Control& control, size_t max_payload,
                    bool verbose) {
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The server takes ownership of the pool.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_payload_max_length(max_payload);
  // An idle connection occupies a worker, so it is let go after two seconds.
  server.set_keep_alive_timeout(2);
  // Routing begins once the head is read and before the body is: the one place where a
  // connection can be cut with the upload still on its way.
  server.set_pre_routing_handler([service, &control](const httplib::Request& req, httplib::Response& res) {
    // Control routes are exempt, so a script cannot cut off the requests that manage the scripts.
    if (is_control(req)) return httplib::Server::HandlerResponse::Unhandled;
    std::optional<ScriptedAnswer> answer = control.take_drop_before_body(req.method, req.path);
    if (!answer) return httplib::Server::HandlerResponse::Unhandled;
    if (answer->delay_ms > 0) control.pause(answer->delay_ms);
    res.status = 499;
    res.set_header(kScripted, "1");
    control.record(service, req, res.status, true, true);
    // 499 counts as an error, so without this mark the error handler would record the request a
    // second time.
    logged(res, res.status);
    drop_connection(req);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_logger([service, verbose](const httplib::Request& req, const httplib::Response& res) {
    if (is_control(req)) return;
    if (verbose) {
      std::fprintf(stderr, "standin: %s %s %s %d\n", service_name(service), req.method.c_str(), req.path.c_str(),
                   res.status);
    }
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse([service, &control](const httplib::Request& req,
                                                                                    httplib::Response& res) {
    // A matching address means the request is already recorded. The mark is used up here; other
    // errors are recorded now.
    if (tls_logged_error == &res) {
      tls_logged_error = nullptr;
    } else if (!is_control(req)) {
      control.record(service, req, res.status, false, false);
    }
    // Only answers that nobody has written yet: the library's own 404/413/400.
    if (!res.body.empty() || res.has_header(kScripted) || res.has_header("Content-Type")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // The two services differ in their error bodies. An unknown path gives the cloud client the
    // message "Cannot GET /x", while the other service answers with "not_found" and a description.
    if (service == Service::cloud) {
      add_cors(req, res);
      std::string message = res.status == 404 ? "Cannot " + req.method + " " + req.path
                                              : std::string(reason_phrase(res.status));
      send_cloud_error(res, res.status, message);
    } else {
      std::string error = res.status == 404 ? "not_found" : "invalid_request";
      send_json(res, res.status, {{"error", error}, {"error_description", reason_phrase(res.status)}});
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  // Rethrowing is the way to get at the message; something that is not a std::exception keeps the
  // default text.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown failure";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    send_cloud_error(res, 500, what);
  });
}

// Registered without the wrapper, so wrap() neither looks up a script for a preflight nor records
// it.
void allow_cross_origin(httplib::Server& server) {
  server.Options(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    add_cors(req, res);
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    // The headers the browser asks for are granted as they are; the fixed list serves only when it
    // names none.
    std::string asked = req.get_header_value("Access-Control-Request-Headers");
    res.set_header("Access-Control-Allow-Headers",
                   asked.empty() ? "authorization, content-type, x-app-version, x-retry-count, x-epic-authorization"
                                 : asked);
    // Lets the browser reuse the answer for ten minutes.
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 204;
  });
}

Listener::Listener(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {}

// Destroying a std::thread that is still joinable would end the program, so the thread is joined
// first.
Listener::~Listener() { stop(); }

// Must come before start(), whose loop serves on the socket bound here.
int Listener::bind(int port) {
  if (port == 0) return server_->bind_to_any_port("127.0.0.1");
  return server_->bind_to_port("127.0.0.1", port) ? port : -1;
}

void Listener::start() {
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    // Set once the loop has returned for whatever reason, so stop() does not wait for a server
    // that failed to serve.
    done_ = true;
  });
}

void Listener::stop() {
  // Returns at once if the thread was never started or has been joined already, so a repeated
  // stop() does no harm.
  if (!thread_.joinable()) return;
  while (!done_) {
    server_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  thread_.join();
}

}  // namespace standin
