#pragma once
// PKCE (RFC 7636, method S256) and the CSRF state, from a random source that
// tests may seed.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "nimbo/result.hpp"

namespace nimbo_plugin_auth {

// Fills buf with n random bytes, or reports why it could not.
using RandomSource = std::function<nimbo::Result<void>(unsigned char* buf, std::size_t n)>;

// OpenSSL's RAND_bytes: a cryptographically secure generator.
RandomSource system_random();

// Unpadded URL-safe base64 (RFC 4648 section 5, without "=").
std::string base64url(std::string_view bytes);

// The raw 32-byte SHA-256 digest.
std::string sha256(std::string_view bytes);

struct PkcePair {
  std::string verifier;   // 43 characters: 32 random bytes
  std::string challenge;  // base64url(SHA-256(verifier))
  std::string method = "S256";
};

std::string pkce_challenge(std::string_view verifier);

// 32 random bytes form the verifier; the challenge follows from it.
nimbo::Result<PkcePair> make_pkce_pair(const RandomSource& random);

// 16 random bytes in base64url (22 characters).
nimbo::Result<std::string> make_csrf_state(const RandomSource& random);

}  // namespace nimbo_plugin_auth
