// Bounded reading of outside JSON. nlohmann's parser itself keeps its nesting
// on a heap stack; the limit is enforced by a SAX handler in front of the
// library's own DOM builder, which stops the parse at the first object or
// array past the limit, so no value deeper than that is ever built.
#include "nimbo/json_reader.hpp"

#include <fmt/format.h>

namespace nimbo {
namespace {

using DomBuilder = nlohmann::detail::json_sax_dom_parser<json>;

// The library's message without its "[json.exception.kind.nnn] " tag.
std::string plain_message(std::string_view what) {
  if (!what.empty() && what.front() == '[')
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  return std::string(what);
}

class BoundedBuilder {
 public:
  BoundedBuilder(json& root, const JsonLimits& limits, const JsonKeyObserver& on_key)
      : dom_(root, false), limits_(limits), on_key_(on_key) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool key(json::string_t& k) {
    if (on_key_) on_key_(depth_, k);
    return dom_.key(k);
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
    error_ = JsonReadError{plain_message(ex.what()), ex.id == 406 ? fmt::format("number out of range at byte {}", position)
                                                                  : fmt::format("invalid JSON at byte {}", position)};
    return false;
  }

  const std::optional<JsonReadError>& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ <= limits_.max_depth) return true;
    const std::string text = fmt::format("nested deeper than {} levels", limits_.max_depth);
    error_ = JsonReadError{text, text};
    return false;
  }

  DomBuilder dom_;
  const JsonLimits& limits_;
  const JsonKeyObserver& on_key_;
  std::size_t depth_ = 0;
  std::optional<JsonReadError> error_;
};

}  // namespace

JsonReadResult read_json(std::string_view text, const JsonLimits& limits, const JsonKeyObserver& on_key) {
  if (text.size() > limits.max_bytes) {
    const std::string why = fmt::format("larger than {} bytes", limits.max_bytes);
    return JsonReadError{why, why};
  }
  json root;
  BoundedBuilder builder(root, limits, on_key);
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const json::exception& e) {
    // The builder reports through parse_error; this is only a guard so that
    // no library exception ever leaves the reader.
    return JsonReadError{plain_message(e.what()), "invalid JSON"};
  }
  if (builder.error()) return *builder.error();
  if (!ok) return JsonReadError{"invalid JSON", "invalid JSON"};
  return root;
}

}  // namespace nimbo
