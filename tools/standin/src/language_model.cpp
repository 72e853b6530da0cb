/*
 * Turns corpus text into word lists, counts the word sequences of length one to three in them and
 * prints log10 probabilities with back-off weights as text. The counts come first, the histories
 * are derived from them, and the two- and three-word probabilities need both. Nothing is kept
 * between calls, and the same utterances give the same text because the maps are sorted.
 */
#include "language_model.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

namespace standin {

std::vector<std::vector<std::string>> read_corpus(std::string_view text) {
  std::vector<std::vector<std::string>> utterances;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.front() == '#') continue;
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::istringstream words(line);
    std::vector<std::string> utterance;
    for (std::string word; words >> word;) utterance.push_back(word);
    // A line of blanks passes the test above but yields no words, so it is dropped here.
    if (!utterance.empty()) utterances.push_back(std::move(utterance));
  }
  return utterances;
}

namespace {

using Gram = std::vector<std::string>;

struct History {
  double total = 0;          // count of every continuation
  double distinct = 0;       // number of different continuations
  std::vector<std::string> next;
};

std::string join(const Gram& gram) {
  std::string out;
  for (const auto& w : gram) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// A null backoff leaves out the third column, as for grams that nothing follows and for trigrams.
void append_line(std::string& out, double log_prob, const Gram& gram, const double* backoff) {
  char number[32];
  std::snprintf(number, sizeof number, "%.6f", log_prob);
  out += number;
  out += '\t';
  out += join(gram);
  if (backoff != nullptr) {
    std::snprintf(number, sizeof number, "%.6f", *backoff);
    out += '\t';
    out += number;
  }
  out += '\n';
}

}  // namespace

std::string build_arpa(const std::vector<std::vector<std::string>>& utterances) {
  std::map<Gram, double> counts[3];
  for (const auto& utterance : utterances) {
    Gram framed{"<s>"};
    framed.insert(framed.end(), utterance.begin(), utterance.end());
    framed.push_back("</s>");
    // "a b" becomes <s> a b </s> and adds four unigrams, three bigrams and two trigrams; no gram
    // crosses into another utterance.
    for (size_t i = 0; i < framed.size(); ++i) {
      for (size_t n = 1; n <= 3 && i + n <= framed.size(); ++n) {
        counts[n - 1][Gram(framed.begin() + i, framed.begin() + i + n)] += 1;
      }
    }
  }

  // Unigrams: add-one smoothing over every token but <s>, which only starts
  // utterances and is never predicted.
  double tokens = 0;
  double vocabulary = 0;
  for (const auto& [gram, count] : counts[0]) {
    if (gram[0] == "<s>") continue;
    tokens += count;
    vocabulary += 1;
  }
  // For the utterances "a b" and "a c", tokens is 6 and vocabulary 4, so a gets (2+1)/10 = 0.3 and
  // b gets 0.2.
  std::map<std::string, double> p1;
  for (const auto& [gram, count] : counts[0]) {
    if (gram[0] != "<s>") p1[gram[0]] = (count + 1) / (tokens + vocabulary);
  }

  // Histories of bigrams and trigrams with their continuation counts.
  std::map<Gram, History> histories[2];
  for (int order = 1; order <= 2; ++order) {
    for (const auto& [gram, count] : counts[order]) {
      Gram history(gram.begin(), gram.end() - 1);
      auto& h = histories[order - 1][history];
      h.total += count;
      h.distinct += 1;
      h.next.push_back(gram.back());
    }
  }

  // In that corpus p2(a, b) is 1/(2+2) = 0.25. An unseen pair makes at() throw, so callers pass
  // counted ones.
  auto p2 = [&](const std::string& h, const std::string& w) {
    const auto& hist = histories[0].at({h});
    return counts[1].at({h, w}) / (hist.total + hist.distinct);
  };
  auto p3 = [&](const Gram& g) {
    const auto& hist = histories[1].at({g[0], g[1]});
    return counts[2].at(g) / (hist.total + hist.distinct);
  };
  // Back-off weight: the mass left for unseen continuations, spread over
  // what the lower order gives them.
  auto backoff = [](const History& hist, double lower_seen_mass) {
    // For history a, left is 2/4 = 0.5; b and c hold 0.4 of the unigram mass, so the weight is
    // log10(0.5/0.6), about -0.079.
    double left = hist.distinct / (hist.total + hist.distinct);
    // The floor keeps the division and the logarithm defined when the continuations cover the
    // whole vocabulary.
    double rest = std::max(1e-9, 1.0 - lower_seen_mass);
    return std::log10(left / rest);
  };

  std::string out = "\\data\\\n";
  for (int n = 0; n < 3; ++n) {
    out += "ngram " + std::to_string(n + 1) + "=" + std::to_string(counts[n].size()) + "\n";
  }

  out += "\n\\1-grams:\n";
  for (const auto& [gram, count] : counts[0]) {
    (void)count;
    const std::string& w = gram[0];
    // <s> has no entry in p1, where at() would throw, so it gets a fixed log probability.
    double log_prob = w == "<s>" ? -99.0 : std::log10(p1.at(w));
    auto hist = histories[0].find(gram);
    if (hist == histories[0].end()) {
      append_line(out, log_prob, gram, nullptr);
      continue;
    }
    double seen = 0;
    for (const auto& next : hist->second.next) seen += p1.at(next);
    double weight = backoff(hist->second, seen);
    append_line(out, log_prob, gram, &weight);
  }

  out += "\n\\2-grams:\n";
  for (const auto& [gram, count] : counts[1]) {
    (void)count;
    double log_prob = std::log10(p2(gram[0], gram[1]));
    auto hist = histories[1].find(gram);
    if (hist == histories[1].end()) {
      append_line(out, log_prob, gram, nullptr);
      continue;
    }
    double seen = 0;
    // A counted trigram implies that its last two words were counted as a bigram, so p2 finds each
    // pair.
    for (const auto& next : hist->second.next) seen += p2(gram[1], next);
    double weight = backoff(hist->second, seen);
    append_line(out, log_prob, gram, &weight);
  }

  out += "\n\\3-grams:\n";
  for (const auto& [gram, count] : counts[2]) {
    (void)count;
    append_line(out, std::log10(p3(gram)), gram, nullptr);
  }
  out += "\n\\end\\\n";
  return out;
}

}  // namespace standin
