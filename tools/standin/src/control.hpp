// What tests steer and read: scripted answers for any route of either
// service, the log of received requests, and the uploaded audio.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace standin {

using json = nlohmann::json;

enum class Service { cloud, idp };
const char* service_name(Service s);

// One scripted answer. Without a status the request goes on to the real
// handler after the delay (a slow but otherwise normal answer).
struct ScriptedAnswer {
  std::optional<int> status;
  int delay_ms = 0;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  bool drop = false;                  // close the connection without answering
  bool drop_before_body = false;      // ... as soon as the head is read, the upload still coming
  std::optional<json> oauth_error;    // /authorize: redirect back with this error
};

struct Upload {
  long seq = 0;
  std::string time;
  std::string filename;
  std::string content_type;
  std::string bytes;
  json headers;
  std::string transcript;
  std::string error;
  json summary() const;  // everything but the bytes
};

class Control {
 public:
  // Parses and queues a script (see README); throws std::invalid_argument
  // with a message for the caller when the description is wrong.
  json add_script(const json& spec);
  std::optional<ScriptedAnswer> take(const std::string& method, const std::string& path);
  // The route's next answer only when it drops the connection before the body is read.
  std::optional<ScriptedAnswer> take_drop_before_body(const std::string& method, const std::string& path);
  json scripts() const;

  // Logs a request with the status it is answered with. Called before the
  // answer is written, so that a client that has its answer finds its
  // request in the log.
  void record(Service service, const httplib::Request& req, int status, bool scripted, bool dropped);
  json log(const httplib::Params& filters) const;
  void clear_log();

  void add_upload(Upload upload);
  std::optional<Upload> upload(long index) const;  // -1: the last one
  json uploads() const;

  // Scripts, log and uploads are emptied.
  void reset();

  // Sleeps for a scripted delay; returns early when the program stops.
  void pause(int ms);
  void shutdown();

 private:
  // The first script of the route gives its next answer when `wanted` accepts that answer.
  std::optional<ScriptedAnswer> take_if(const std::string& method, const std::string& path,
                                        const std::function<bool(const ScriptedAnswer&)>& wanted);

  struct Script {
    long id = 0;
    std::string method;  // empty: any
    std::string path;    // exact, or a prefix when it ends with '*'
    std::deque<ScriptedAnswer> answers;
    bool repeat_last = false;
  };

  mutable std::mutex mutex_;
  std::deque<Script> scripts_;
  long next_script_ = 1;
  std::vector<json> log_;
  long next_seq_ = 1;
  std::deque<Upload> uploads_;
  long next_upload_ = 1;

  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

// The scripted answer being served on this thread, while the real handler
// runs after a delay-only script.
const ScriptedAnswer* current_script();

namespace detail {
// Set by the route wrapper (server.cpp) around the real handler.
void set_current_script(const ScriptedAnswer* answer);
}  // namespace detail

}  // namespace standin
