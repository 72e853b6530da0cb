// A small trigram language model in ARPA form, built from a plain-text corpus.
// The recogniser mixes it with the general English model so that clinical
// phrases win over sound-alike everyday ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace standin {

// Splits a corpus into utterances: one per line, lower-cased, words split at
// blanks; empty lines and lines starting with '#' are skipped.
std::vector<std::vector<std::string>> read_corpus(std::string_view text);

// Witten-Bell smoothed back-off trigram model of the utterances, in ARPA text.
// Each utterance is framed by <s> and </s>.
std::string build_arpa(const std::vector<std::vector<std::string>>& utterances);

}  // namespace standin
