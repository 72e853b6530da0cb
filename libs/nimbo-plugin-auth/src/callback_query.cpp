/*
 * Turns the query of a request target into the four callback fields. query_of cuts the query out,
 * decode_callback_query splits it into pairs, and form_decode decodes each key and value
 * separately. Splitting comes before decoding, so an escaped "&" or "=" stays part of its value.
 */
#include "callback_query.hpp"

#include <fmt/format.h>

namespace nimbo_plugin_auth {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at the start of s, 0 when none.
std::size_t utf8_sequence(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, so they fall through to 0. cont checks the length
  // before it reads, so a sequence cut off by the end also gives 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    std::size_t n = utf8_sequence(s);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is given up, so a valid character right after a stray lead byte survives.
      n = 1;
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a literal "+"; the loop then steps past both digits, so it
      // is not turned into a space.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Checked only once all escapes are decoded, because one character can span several: "%C3%A9" is
  // two bytes but one character.
  return valid_utf8(out);
}

std::string_view query_of(std::string_view target) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  std::size_t hash = query.find('#');
  return hash == std::string_view::npos ? query : query.substr(0, hash);
}

nimbo::Result<CallbackQuery> decode_callback_query(std::string_view query) {
  CallbackQuery out;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string{} : form_decode(pair.substr(eq + 1));
    std::optional<std::string>* field = nullptr;
    if (key == "code") field = &out.code;
    else if (key == "error") field = &out.error;
    else if (key == "error_description") field = &out.error_description;
    else if (key == "state") field = &out.state;
    if (!field) continue;
    // An empty value counts as given, so "code=&code=x" fails too.
    if (field->has_value()) return nimbo::fail(fmt::format("duplicate field `{}`", key));
    *field = std::move(value);
  }
  return out;
}

}  // namespace nimbo_plugin_auth
