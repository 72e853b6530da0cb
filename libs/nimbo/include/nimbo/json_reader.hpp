#pragma once
// The one reader of JSON that comes from outside the process: answers of
// servers, files on disk, calls of the page. The value it yields is handled
// afterwards by code that recurses over it (copies, comparisons, dumps), so
// nesting and size are bounded here, before any value exists, and every
// failure of the text (syntax, a number out of range, a limit) is an error
// value, never an exception.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "nimbo/command.hpp"

namespace nimbo {

struct JsonLimits {
  // Objects and arrays inside one another; the outermost value is depth 1.
  std::size_t max_depth = 64;
  std::size_t max_bytes = 1024 * 1024;
};

struct JsonReadError {
  // The parser's own words; they may quote bytes of the text.
  std::string message;
  // Never quotes the text ("invalid JSON at byte 12"): for logs and for
  // texts that may hold secrets.
  std::string summary;
};

// Called for every object key with the depth of its object (1: the
// outermost); lets a caller see keys that the value keeps only once.
using JsonKeyObserver = std::function<void(std::size_t depth, const std::string& key)>;

class JsonReadResult {
 public:
  JsonReadResult(json value) : value_(std::move(value)), ok_(true) {}
  JsonReadResult(JsonReadError error) : error_(std::move(error)) {}
  explicit operator bool() const { return ok_; }
  json& value() { return value_; }
  const JsonReadError& error() const { return error_; }

 private:
  json value_;
  JsonReadError error_;
  bool ok_ = false;
};

// One JSON value with nothing but white space around it.
JsonReadResult read_json(std::string_view text, const JsonLimits& limits = {}, const JsonKeyObserver& on_key = {});

}  // namespace nimbo
