// Small helpers shared by the stand-in's services.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

// `bytes` random bytes (OpenSSL) in unpadded URL-safe base64.
std::string random_token(size_t bytes);

std::string base64url(std::string_view data);   // unpadded, URL-safe
std::string base64(std::string_view data);      // standard, padded
std::string sha256(std::string_view data);      // raw digest
std::string hmac_sha256(std::string_view key, std::string_view data);

// RFC 7636 S256: BASE64URL(SHA256(ASCII(verifier))).
std::string pkce_challenge(std::string_view verifier);
// 43 to 128 characters of [A-Za-z0-9-._~] (RFC 7636 section 4.1).
bool valid_pkce_verifier(std::string_view verifier);

// "2025-01-31T09:15:02.123Z"
std::string iso8601(std::chrono::system_clock::time_point t);
std::string iso8601_now();
std::string new_uuid();

std::string html_escape(std::string_view text);
std::string url_encode(std::string_view text);  // a query value: unreserved kept, the rest %XX
std::string url_decode(std::string_view text);  // %XX and '+'

// application/x-www-form-urlencoded; nullopt when a key repeats.
std::optional<std::map<std::string, std::string>> parse_form(std::string_view body);

std::string to_lower(std::string_view text);
bool starts_with_ci(std::string_view text, std::string_view prefix);

}  // namespace standin
