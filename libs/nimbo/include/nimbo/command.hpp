#pragma once
// One call of the page: a command name, JSON arguments and a settle-once reply.
// The reply carries {ok:true,value} or {ok:false,error}, so a structured
// error, and a null error, reach the page unchanged.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "nimbo/json.hpp"
#include "nimbo/result.hpp"

namespace nimbo {

class Invoke {
 public:
  using Reply = std::function<void(bool ok, json payload)>;

  Invoke(std::string command, json args, std::string window_label, Reply reply);
  // A call that carries bytes beside its arguments (the page's invoke with a
  // binary body), so that they need not travel inside the JSON.
  Invoke(std::string command, json args, std::string window_label, Reply reply, std::string body);

  const std::string& command() const { return command_; }
  const json& args() const { return args_; }
  // The call's bytes; empty when it carries none.
  const std::string& body() const;
  // Label of the window whose page made the call.
  const std::string& window_label() const { return window_label_; }

  // Settle the call; thread-safe; only the first settlement counts.
  void resolve(json value) const;
  void reject(json error) const;
  // True once resolve or reject ran.
  bool settled() const;

 private:
  std::string command_;
  json args_;
  std::string window_label_;
  std::shared_ptr<const std::string> body_;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// "command {} not found"
std::string command_not_found(const std::string& command);

// The command layer's argument decoding: key by key, in the command's
// parameter order; the first failing key decides the text
// "invalid args `{key}` for command `{cmd}`: {reason}".
class Args {
 public:
  Args(std::string command, const json& args);

  Result<std::string> string(const char* key);
  Result<std::optional<std::string>> optional_string(const char* key);
  Result<std::uint32_t> u32(const char* key);
  Result<std::optional<std::uint32_t>> optional_u32(const char* key);
  Result<std::int64_t> i64(const char* key);
  // Absent or null is no value.
  Result<std::optional<std::uint64_t>> optional_u64(const char* key);
  // Any JSON number; integers widen to double.
  Result<double> f64(const char* key);
  Result<bool> boolean(const char* key);
  Result<json> any(const char* key);

 private:
  Error invalid(const char* key, const std::string& reason) const;
  Error missing(const char* key) const;
  std::string command_;
  const json& args_;
};

// Describes a JSON value the way the decoder's messages do:
// "invalid type: string \"3\", expected u32" and so on.
std::string decode_error(const json& value, const char* expected);

}  // namespace nimbo
