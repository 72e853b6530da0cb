#pragma once
// What the updater's units share: reading the text of keys, signatures and
// versions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::updater::detail {

// The pieces of s between each sep (an empty text gives one empty piece).
std::vector<std::string> split(std::string_view s, char sep);

// Base64 (standard alphabet) to bytes, surrounding blanks ignored; nullopt
// for any other character or malformed text.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace nimbo::updater::detail
