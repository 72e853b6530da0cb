// minisign public keys and signatures, checked with libsodium.
#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>

#include "nimbo/log.hpp"
#include "nimbo/updater.hpp"
#include "updater_text.hpp"

namespace nimbo::updater {
namespace {

// Turns minisign text into raw bytes and checks signatures over them. decode_public_key accepts a
// key in several wrappings and yields the PublicKey that verify_signature later takes together
// with the data and the signature text. Both rely on lines_of for the line layout and on
// base64_decode for the binary fields, whose exact sizes are checked before fixed offsets are
// read. Each failure comes back as a Result with its own message.
constexpr const char* kTarget = "nimbo";

// Runs sodium_init once however many threads arrive together; both entry points that use libsodium
// call this first, so callers need no set-up of their own.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) log::error(kTarget, "libsodium could not be initialised");
  });
}

}  // namespace

namespace detail {

// Strict decoding: outer whitespace is trimmed, but a blank or line break inside the text gives
// nullopt. Empty text gives an empty string rather than nullopt, so callers must still check the
// size.
std::optional<std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  // libsodium's decoder reads some bytes above 0x7f as alphabet characters,
  // so a text that differs from the signer's still decoded to the same
  // bytes; only the alphabet itself is base64 here.
  if (!std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=';
      }))
    return std::nullopt;
  // Three bytes for every four characters, plus room for a partial last group: 56 characters
  // reserve 45 bytes, of which a 42-byte key fills 42 before the resize below.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // With an end pointer given, libsodium stops at the first character it cannot use and still
  // reports success. Comparing end with the end of the text refuses leftovers: "QUI=QUI=" stops
  // after four of its eight characters.
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace detail

namespace {

using detail::base64_decode;
using detail::split;

std::string hex_id(const std::array<unsigned char, 8>& id) {
  // minisign prints the key id as the little-endian number in upper-case hex.
  std::string out;
  // Walks from the last byte to the first, so the bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", id[static_cast<std::size_t>(i)]);
  return out;
}

// Accepts Unix and Windows line ends: "a\r\nb\r\n" becomes {"a", "b"}. Empty lines at the end are
// dropped, while those in between stay and count towards the callers' exact line totals.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines = split(text, '\n');
  for (auto& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Result<PublicKey> decode_key_line(std::string_view line) {
  auto raw = base64_decode(line);
  // 42 bytes are 2 of algorithm tag, 8 of key id and 32 of Ed25519 key; the size check keeps the
  // copies from offsets 2 and 10 within the buffer.
  if (!raw || raw->size() != 42) return fail("the public key is not a minisign key");
  if (raw->compare(0, 2, "Ed") != 0) return fail("the public key is not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<PublicKey> decode_key_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 2 || !starts_with(lines[0], "untrusted comment:"))
    return fail("the public key file has not a comment line and a key line");
  return decode_key_line(lines[1]);
}

}  // namespace

// Tries the forms in order: the key file's text, the whole file wrapped in base64, then the bare
// key line. A bare key line is valid base64 too, but its decoded bytes lack the comment prefix, so
// it falls through to the last form.
Result<PublicKey> decode_public_key(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  if (text.empty()) return fail("no update-signing public key is configured");
  if (starts_with(text, "untrusted comment:")) return decode_key_file(text);
  auto unwrapped = base64_decode(text);
  if (unwrapped && starts_with(*unwrapped, "untrusted comment:")) return decode_key_file(*unwrapped);
  return decode_key_line(text);
}

// Succeeds only when both signatures verify: the one over the data and the one over the trusted
// comment. The first comment line is checked for its prefix alone and is covered by neither.
Result<void> verify_signature(std::string_view data, std::string_view minisig_text, const PublicKey& key) {
  ensure_sodium();
  auto lines = lines_of(minisig_text);
  if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:") ||
      !starts_with(lines[2], "trusted comment: "))
    return fail("The signature could not be decoded: it is not a minisign signature");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 of algorithm tag, 8 of key id and 64 of signature; the fixed offsets below
  // depend on this check.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return fail("The signature could not be decoded: its signature lines are malformed");
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return fail(fmt::format("The signature could not be decoded: unknown algorithm {}", algorithm));
  std::array<unsigned char, 8> key_id{};
  std::memcpy(key_id.data(), sig->data() + 2, 8);
  // Comparing ids first lets a signature from another key be reported as such instead of as a
  // content mismatch; the id proves nothing by itself, which is left to the checks below.
  if (key_id != key.key_id)
    return fail(fmt::format("The signature was made with the key {}, not the trusted key {}", hex_id(key_id),
                            hex_id(key.key_id)));
  // Points into sig's own buffer, so sig must stay alive and unchanged until verification is done.
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  bool ok = false;
  if (algorithm == "ED") {
    // Prehashed: the signature covers the BLAKE2b-512 hash of the data.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    ok = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data()) == 0;
  } else {
    ok = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     key.key.data()) == 0;
  }
  if (!ok) return fail("The signature does not match the update's content");

  // The trusted comment is covered by a second signature, over the first
  // signature followed by the comment's text.
  std::string covered(sig->data() + 10, crypto_sign_BYTES);
  // Only the text after the prefix is signed, so the prefix, including its final space, is cut off
  // before appending.
  covered += lines[2].substr(std::string_view("trusted comment: ").size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                  key.key.data()) != 0)
    return fail("The signature's trusted comment does not verify");
  return {};
}

}  // namespace nimbo::updater
