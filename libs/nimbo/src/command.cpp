// Commands: the settle-once call and the argument decoding whose texts the
// page (and its tests) rely on. Decoder messages follow the wording of the
// JSON decoder the page's contract was written against.
#include "nimbo/command.hpp"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <limits>
#include <utility>

namespace nimbo {

// Copies of an Invoke point to one Shared, so settling any copy settles them all.
struct Invoke::Shared {
  std::atomic<bool> settled{false};
  Reply reply;
};

Invoke::Invoke(std::string command, json args, std::string window_label, Reply reply)
    : command_(std::move(command)),
      args_(std::move(args)),
      window_label_(std::move(window_label)),
      shared_(std::make_shared<Shared>()) {
  shared_->reply = std::move(reply);
}

// The body sits behind a shared pointer to const, so copying the Invoke does not copy the bytes.
Invoke::Invoke(std::string command, json args, std::string window_label, Reply reply, std::string body)
    : Invoke(std::move(command), std::move(args), std::move(window_label), std::move(reply)) {
  body_ = std::make_shared<const std::string>(std::move(body));
}

// Without a body this refers to a static empty string, so the reference stays valid, but a caller
// cannot tell no body from an empty one.
const std::string& Invoke::body() const {
  static const std::string kNone;
  return body_ ? *body_ : kNone;
}

// exchange returns the previous value, so of several racing calls only the first sees false and
// replies; later ones are dropped silently. The flag is set before the reply runs, so a reply that
// settles the call again has no effect.
void Invoke::resolve(json value) const {
  if (shared_->settled.exchange(true)) return;
  if (shared_->reply) shared_->reply(true, std::move(value));
}

// Uses the same flag as resolve: whichever comes first wins.
void Invoke::reject(json error) const {
  if (shared_->settled.exchange(true)) return;
  if (shared_->reply) shared_->reply(false, std::move(error));
}

bool Invoke::settled() const { return shared_->settled.load(); }

std::string command_not_found(const std::string& command) { return fmt::format("command {} not found", command); }

namespace {

// A float the way the decoder prints one: the shortest text that reads back
// the same, always with a decimal point or an exponent ("1.0", "1.5",
// "1e20", "1.5e-7").
std::string float_text(double value) {
  char buf[64];
  // Without a precision to_chars gives the shortest text that reads back the same: 1500 becomes
  // "1.5e+03", which is then split into the digits "15" and the exponent 3.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string sign;
  if (!text.empty() && text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  if (e == std::string_view::npos) return sign + std::string(text);  // inf or nan, which JSON cannot hold
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::string_view exp_text = text.substr(e + 1);
  // from_chars does not accept a leading plus sign.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  const int n = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point relative to the digits
  // The number of zeros to add after the digits; negative when the point falls within or before
  // them.
  const int k = kk - n;
  std::string out = sign;
  // Whole numbers: 1500 has digits "15", kk 4 and k 2, giving "1500.0". The limit of 16 makes 1e15
  // print in full and 1e16 as "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has "125" and kk 2, giving "12.5".
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions: 0.00012 has "12" and kk -3, so three zeros follow the point. 1e-5 is still
    // written out, while 1e-6 has kk -5 and takes the exponent form.
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (n == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    // 1.5e-7 has "15" and kk -6, giving "1.5e-7".
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

// A string in double quotes with the decoder's escapes.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // The bytes are read as unsigned, so those of multi-byte UTF-8 characters are 0x80 or more and
  // pass through unchanged instead of looking like negative control codes.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Scalars are shown with their value, while arrays and objects are only named, which keeps the
// message short whatever the page sent.
std::string unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "unit value";
}

// For a value of the right type but out of range: 4294967296 as u32 gives "invalid value: integer
// `4294967296`, expected u32". A wrong type goes through decode_error instead.
std::string invalid_value(const json& value, const char* expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected(value), expected);
}

// A JSON integer as u32, or the decoder's message.
Result<std::uint32_t> decode_u32(const json& v) {
  // Unsigned is tested first because is_number_integer is true for unsigned numbers too, and
  // reading a large one as int64 would turn it negative.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return fail(invalid_value(v, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
      return fail(invalid_value(v, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  // Floats end here even when whole: 3.0 is an invalid type, not the integer 3.
  return fail(decode_error(v, "u32"));
}

// A JSON integer as u64, or the decoder's message.
Result<std::uint64_t> decode_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // Only the sign can be wrong here, since any non-negative int64 fits into a u64.
    if (n < 0) return fail(invalid_value(v, "u64"));
    return static_cast<std::uint64_t>(n);
  }
  return fail(decode_error(v, "u64"));
}

}  // namespace

std::string decode_error(const json& value, const char* expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(value), expected);
}

Args::Args(std::string command, const json& args) : command_(std::move(command)), args_(args) {}

Error Args::invalid(const char* key, const std::string& reason) const {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

// The key is named twice: invalid args `id` for command `open`: command open missing required key
// id.
Error Args::missing(const char* key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

namespace {
// The value under key; null when the arguments are not an object or lack it.
const json* lookup(const json& args, const char* key) {
  // The pointer leads into args itself, so it is valid only while they are. A key that holds null
  // gives a pointer to a null value, not nullptr, and the callers rely on that difference.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}
}  // namespace

// A null under the key is not a missing key: it is reported as "invalid type: null, expected a
// string".
Result<std::string> Args::string(const char* key) {
  const json* v = lookup(args_, key);
  if (!v) return missing(key);
  if (!v->is_string()) return invalid(key, decode_error(*v, "a string"));
  return v->get<std::string>();
}

// A missing key and an explicit null both give an empty optional; any other type is still an
// error.
Result<std::optional<std::string>> Args::optional_string(const char* key) {
  const json* v = lookup(args_, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return invalid(key, decode_error(*v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::uint32_t> Args::u32(const char* key) {
  const json* v = lookup(args_, key);
  if (!v) return missing(key);
  auto n = decode_u32(*v);
  if (!n) return invalid(key, n.error());
  return n.value();
}

// Absent or null is fine, but a value that is present must pass the same range check as in u32.
Result<std::optional<std::uint32_t>> Args::optional_u32(const char* key) {
  const json* v = lookup(args_, key);
  if (!v || v->is_null()) return std::optional<std::uint32_t>{};
  auto n = decode_u32(*v);
  if (!n) return invalid(key, n.error());
  return std::optional<std::uint32_t>(n.value());
}

Result<std::int64_t> Args::i64(const char* key) {
  const json* v = lookup(args_, key);
  if (!v) return missing(key);
  // Signed numbers fit as they are. Unsigned ones are checked below, where 9223372036854775808,
  // one above the maximum, is an invalid value.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return invalid(key, invalid_value(*v, "i64"));
    return static_cast<std::int64_t>(n);
  }
  return invalid(key, decode_error(*v, "i64"));
}

Result<std::optional<std::uint64_t>> Args::optional_u64(const char* key) {
  const json* v = lookup(args_, key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>{};
  auto n = decode_u64(*v);
  if (!n) return invalid(key, n.error());
  return std::optional<std::uint64_t>(n.value());
}

// Integers are accepted as well, so 3 gives 3.0; beyond 2^53 they may be rounded.
Result<double> Args::f64(const char* key) {
  const json* v = lookup(args_, key);
  if (!v) return missing(key);
  if (!v->is_number()) return invalid(key, decode_error(*v, "f64"));
  return v->get<double>();
}

Result<bool> Args::boolean(const char* key) {
  const json* v = lookup(args_, key);
  if (!v) return missing(key);
  if (!v->is_boolean()) return invalid(key, decode_error(*v, "a boolean"));
  return v->get<bool>();
}

// Only a missing key fails; null is returned like any other value.
Result<json> Args::any(const char* key) {
  const json* v = lookup(args_, key);
  if (!v) return missing(key);
  return *v;
}

}  // namespace nimbo
