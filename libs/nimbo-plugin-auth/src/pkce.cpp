/*
 * Turns random bytes into the two one-time values of a sign-in: the PKCE verifier with its S256
 * challenge, and the CSRF state. Both draw from the RandomSource the caller passes in, so a seeded
 * source gives repeatable values, and a source's error is handed up unchanged. The challenge is
 * hashed from the verifier's base64url text, not from the raw bytes behind it. Nothing is kept
 * between calls.
 */
#include "pkce.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace nimbo_plugin_auth {

RandomSource system_random() {
  return [](unsigned char* buf, std::size_t n) -> nimbo::Result<void> {
    if (RAND_bytes(buf, static_cast<int>(n)) != 1) {
      char text[256];
      ERR_error_string_n(ERR_get_error(), text, sizeof text);
      return nimbo::fail(std::string("random source failed: ") + text);
    }
    return {};
  };
}

std::string base64url(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 32 bytes need 4 * 11 + 1 = 45.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  // n does not count the NUL. Dropping "=" then takes 32 bytes from 44 characters to 43, and 16
  // bytes from 24 to 22.
  std::string text(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return text;
}

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string pkce_challenge(std::string_view verifier) { return base64url(sha256(verifier)); }

namespace {

nimbo::Result<std::string> random_text(const RandomSource& random, std::size_t n) {
  std::string bytes(n, '\0');
  auto filled = random(reinterpret_cast<unsigned char*>(bytes.data()), n);
  if (!filled) return nimbo::fail(filled.error());
  return base64url(bytes);
}

}  // namespace

nimbo::Result<PkcePair> make_pkce_pair(const RandomSource& random) {
  auto verifier = random_text(random, 32);
  if (!verifier) return nimbo::fail(verifier.error());
  PkcePair pair;
  pair.verifier = std::move(verifier.value());
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

nimbo::Result<std::string> make_csrf_state(const RandomSource& random) { return random_text(random, 16); }

}  // namespace nimbo_plugin_auth
