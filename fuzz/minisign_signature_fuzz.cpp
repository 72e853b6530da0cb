// The signature of a release archive (the manifest's `signature`, decoded:
// the text of a .minisig file), checked against a fixed archive and key; the
// same bytes are also tried as the configured public key.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "nimbo/updater.hpp"

namespace {

// A key made for this target; its secret half was thrown away, so the only
// signatures that can verify are the two below (and they cover only kData).
constexpr std::string_view kKey =
    "untrusted comment: minisign public key 88956592C066DD30\n"
    "RWQw3WbAkmWViCz+v+ThEA/+5IkYmbDRu7D/ObncbrP/OcmIkrldXREl\n";
constexpr std::string_view kData = "another archive";
// Signature line, trusted comment and global signature of each good one.
constexpr std::string_view kGood[][3] = {
    {"RUQw3WbAkmWViBU/NzqMPQkcmGY9TnUqHZZ+2ZKiU6cqMFvlFbYD8l03OHPvlPD/ol4yEEdUTMvhNPv8Ie2VT0gL1JCaCzfvzwk=",
     "trusted comment: timestamp:1797512235\tfile:b\thashed",
     "MwAczjm8sxTUz0WS9jnjQVz1Yj/2wOjOdSshalMta/ZnlS22xW49pZvTSh4lDs7XBbYPRwh9yNSJAbMZAfBDCQ=="},
    {"RWQw3WbAkmWViOfUkmUEG01HQAajreb/GHJcCPTj38wVWpmeCoti8JTwC2eTQ8IGnUko7nYLm9/PPqdtLcIEUSEDig0DGE1Cwg4=",
     "trusted comment: timestamp:1797512235\tfile:b",
     "qea17/GlqvtxvILs7SZUYybsPqU7sIVr+fb7AskNnn/rA6EF6keWnVip43uFYcsA0QtZDY0Ceo0WQBJB4bM8Bg=="},
};

bool holds_a_good_signature(std::string_view text) {
  for (const auto& good : kGood) {
    bool all = true;
    for (auto line : good) all = all && text.find(line) != std::string_view::npos;
    if (all) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto key = nimbo::updater::decode_public_key(kKey);
  FUZZ_CHECK(key.ok());
  // Verifying is refusing, unless the text carries a good signature whole:
  // a changed trusted comment, algorithm or key id must not pass.
  if (nimbo::updater::verify_signature(kData, text, key.value()).ok()) FUZZ_CHECK(holds_a_good_signature(text));
  FUZZ_CHECK(!nimbo::updater::verify_signature("the archive", text, key.value()).ok());
  (void)nimbo::updater::decode_public_key(text);
  return 0;
}
