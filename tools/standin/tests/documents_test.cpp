// Document generation and the clinical language model, as functions.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "documents.hpp"
#include "language_model.hpp"

namespace standin {
namespace {

// The system has to be the exact name of one of coding_systems(), since the iterator is
// dereferenced as found. Returns only the code names, in the order suggest_codes gives them.
std::vector<std::string> code_names(const std::string& text, const std::string& system = "icd-10") {
  const auto& systems = coding_systems();
  auto it = std::find_if(systems.begin(), systems.end(), [&](const CodingSystem& s) { return s.name == system; });
  std::vector<std::string> names;
  json answer = suggest_codes(text, *it);
  for (const auto& c : answer["codes"]) names.push_back(c["name"]);
  return names;
}

TEST(Codes, NegatedFindingsAreLeftOut) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  // A negation reaches only as far as its own finding: in "She denies chest pain, has a cough" the
  // cough is still coded. A normal reading cancels a finding likewise, so "blood pressure is
  // normal" alone gives nothing, while "high blood pressure" beside it still gives I10.
  const Case cases[] = {
      {"Headache for three days. No fever.", {"R51"}},
      {"there is nausea but no vomiting", {"R11.0"}},
      {"She denies chest pain, has a cough", {"R05"}},
      {"no fever and no cough", {}},
      {"high blood pressure; blood pressure is normal today", {"I10"}},
      {"Blood pressure is normal.", {}},
      {"a crash helmet", {}},  // "rash" only as a word
      {"<p>Asthma</p><ul><li>Wheeze at night</li></ul>", {"J45.9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(code_names(html_to_text(c.text)), c.names) << c.text;
  EXPECT_EQ(code_names("chest pain and headache", "emergency-medicine-HRG4+-2023/24"),
            std::vector<std::string>{"VB03Z"});  // one attendance code, for the most urgent finding
}

TEST(Templates, HeadingsOfAnExample) {
  struct Case {
    const char* example;
    std::vector<std::string> headings;
  };
  // A heading may be a line ending in a colon, the words before a colon with text after it, a line
  // in capitals, or a Markdown heading. Bold marks and list dashes are stripped. Spelling and
  // order are kept, and a repeated heading counts once: the second "Assessment:" adds nothing.
  const Case cases[] = {
      {"History:\nCough for a week.\nExamination: chest clear\nPLAN\nSteam inhalation.",
       {"History", "Examination", "PLAN"}},
      {"# Presenting complaint\nPain in the knee\n## Management\nRest", {"Presenting complaint", "Management"}},
      {"**Assessment:** likely viral\n- Plan: fluids and rest\nAssessment: again", {"Assessment", "Plan"}},
      {"The patient was seen today and is well.", {}},  // clinical, but no headings
      {"Shopping:\nEggs\nMILK", {}},                    // headings, but not a clinical note
  };
  for (const auto& c : cases) EXPECT_EQ(extract_headings(c.example), c.headings) << c.example;
}

TEST(Summary, EveryHeadingOfTheTemplateIsFilledOrMarked) {
  // The headings are free text, not the names of built-in sections, so sentences have to be
  // matched to them by meaning: "chest is clear" goes under the objective findings and "we will
  // check" under the plan. A heading that gets no sentence is marked, not left out.
  Template tpl{"t", "Mine", "SUMMARY", true, {"Background", "Objective findings", "Management plan"}};
  std::string html = make_summary(
      "the patient has had a cough for two weeks. chest is clear. we will check a chest x ray", json(), tpl);
  EXPECT_EQ(html,
            "<h3>Background</h3><p><i>Not discussed.</i></p>"
            "<h3>Objective findings</h3><ul><li>Chest is clear.</li></ul>"
            "<h3>Management plan</h3><ul><li>We will check a chest x ray.</li></ul>");
}

TEST(Letter, CarriesTheSummaryAndTheSignature) {
  // The input holds the two cases that need care. "&lt;" must stay escaped exactly once, and the
  // section marked as not discussed must vanish from the letter together with its heading.
  std::string summary = "<h3>History</h3><ul><li>Cough for &lt;2 weeks.</li></ul><h3>Plan</h3><p><i>Not discussed.</i></p>";
  // The date is passed in, so the whole text can be compared exactly. The line break in the
  // signature becomes a br element.
  std::string html = make_letter(summary, json{{"patientName", "Ann Lee"}}, builtin_letter_templates()[0],
                                 "Dr A Morgan\nRiverside", "1 March 2025");
  EXPECT_EQ(html,
            "<p>1 March 2025</p><p>Dear Doctor,</p><p><strong>Patient:</strong> Ann Lee</p>"
            "<p>I saw Ann Lee in clinic today.</p><p><strong>History</strong><br>Cough for &lt;2 weeks.</p>"
            "<p>Yours sincerely,</p><p>Dr A Morgan<br>Riverside</p>");
}

// Parses an ARPA model and checks that P(w | h) sums to one over the whole
// vocabulary for every history, through the back-off weights.
TEST(LanguageModel, ProbabilitiesOfEveryHistorySumToOne) {
  // The comment and the blank line are dropped, which leaves four sentences.
  auto corpus = read_corpus("# comment\nthe pain is sharp\nthe pain is dull\nno pain\nThe Cough is dry\n\n");
  ASSERT_EQ(corpus.size(), 4u);
  EXPECT_EQ(corpus[3][0], "the");  // lower-cased
  std::istringstream arpa(build_arpa(corpus));
  std::map<std::string, std::pair<double, double>> grams;  // joined words -> (log p, log backoff)
  int order = 0;
  for (std::string line; std::getline(arpa, line);) {
    // A line such as "\2-grams:" opens a section. "\data\" has no dash in third place, so order
    // stays 0 and the counts below it are skipped by the next check.
    if (line.size() > 2 && line[0] == '\\' && line[2] == '-') {
      order = line[1] - '0';
      continue;
    }
    if (order == 0 || line.empty() || line[0] == '\\') continue;
    std::istringstream fields(line);
    std::string field;
    std::vector<std::string> parts;
    while (std::getline(fields, field, '\t')) parts.push_back(field);
    ASSERT_GE(parts.size(), 2u) << line;
    // Fields are log probability, words and an optional back-off weight. A missing weight is read
    // as 0, a factor of one.
    grams[parts[1]] = {std::stod(parts[0]), parts.size() > 2 ? std::stod(parts[2]) : 0.0};
  }
  std::set<std::string> vocab;
  for (const auto& [g, v] : grams) {
    // An entry without a space is a single word. The sentence start only ever serves as history
    // and is never predicted, so it must not enter the sum.
    if (g.find(' ') == std::string::npos && g != "<s>") vocab.insert(g);
  }
  // A std::function, because the lambda has to call itself. An n-gram that is not listed costs the
  // back-off weight of its history plus the value with the first word dropped: if neither "is dull
  // cough" nor "dull cough" is listed, the result is backoff(is dull) + backoff(dull) + log
  // p(cough). This ends at the latest with the single word, which is listed for every word of
  // vocab.
  std::function<double(const std::vector<std::string>&)> log_p = [&](const std::vector<std::string>& w) -> double {
    std::string joined;
    for (const auto& x : w) joined += (joined.empty() ? "" : " ") + x;
    if (auto it = grams.find(joined); it != grams.end()) return it->second.first;
    std::string history;
    for (size_t i = 0; i + 1 < w.size(); ++i) history += (history.empty() ? "" : " ") + w[i];
    // The count comes first because operator[] would insert an empty entry for an unknown history.
    double backoff = grams.count(history) ? grams[history].second : 0.0;
    return backoff + log_p(std::vector<std::string>(w.begin() + 1, w.end()));
  };
  for (std::vector<std::string> history : {std::vector<std::string>{"<s>"}, {"pain"}, {"the", "pain"}, {"<s>", "no"},
                                           {"is", "dull"}}) {
    double sum = 0;
    for (const auto& w : vocab) {
      auto words = history;
      words.push_back(w);
      // ARPA files hold base-10 logarithms, so they are turned back into probabilities before
      // adding. Words never seen after the history are included, which is what puts the back-off
      // weights to the test.
      sum += std::pow(10.0, log_p(words));
    }
    EXPECT_NEAR(sum, 1.0, 1e-4) << history.back();
  }
}

}  // namespace
}  // namespace standin
