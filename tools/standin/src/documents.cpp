/*
 * Produces summaries, letters, clinical codes and template headings from text by fixed keyword
 * rules, so the same input gives the same output. A transcript is cut into sentences and clauses,
 * each clause is assigned to a section by its wording, and the sections are written as HTML under
 * the template's headings. Letters and plain text are made by parsing such HTML back into blocks.
 * Codes and complaints come from one table of findings, matched at word boundaries and skipped
 * where negated. The only state is constant tables, built on first use.
 */
#include "documents.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "util.hpp"

namespace standin {
namespace {

// ---------------------------------------------------------------- keywords

struct Finding {
  // Phrases must be lower case, because they are searched for in lower-cased text. Plurals and
  // other forms need entries of their own: matching stops at word boundaries, so "headache" does
  // not match "headaches".
  std::vector<std::string> phrases;
  std::string icd10, icd10_label;
  std::string snomed, snomed_label;
  int acuity;  // 1 (advice only) to 4 (urgent work-up): picks the emergency HRG
};

// Table order decides the order of complaints and codes in the output, whatever order the
// transcript mentions them in. Other functions keep pointers to the rows, which is sound because
// the static table is never changed.
const std::vector<Finding>& findings() {
  static const std::vector<Finding> table = {
      {{"headache", "headaches"}, "R51", "Headache", "25064002", "Headache", 2},
      {{"migraine"}, "G43.9", "Migraine, unspecified", "37796009", "Migraine", 2},
      {{"nausea", "feels sick"}, "R11.0", "Nausea", "422587007", "Nausea", 1},
      {{"vomiting"}, "R11.1", "Vomiting", "422400008", "Vomiting", 2},
      {{"fever", "temperature of thirty eight", "temperature of thirty nine"}, "R50.9",
       "Fever, unspecified", "386661006", "Fever", 2},
      {{"cough", "coughing"}, "R05", "Cough", "49727002", "Cough", 1},
      {{"sore throat"}, "J02.9", "Acute pharyngitis, unspecified", "267102003", "Sore throat", 1},
      {{"chest pain", "chest tightness"}, "R07.4", "Chest pain, unspecified", "29857009", "Chest pain", 4},
      {{"shortness of breath", "short of breath", "breathless"}, "R06.0", "Dyspnoea", "267036007",
       "Dyspnea", 3},
      {{"abdominal pain", "stomach pain", "pain in her stomach", "pain in his stomach"}, "R10.4",
       "Other and unspecified abdominal pain", "21522001", "Abdominal pain", 3},
      {{"back pain"}, "M54.5", "Low back pain", "279039007", "Low back pain", 1},
      {{"dizziness", "dizzy"}, "R42", "Dizziness and giddiness", "404640003", "Dizziness", 2},
      {{"tiredness", "fatigue", "tired all the time"}, "R53", "Malaise and fatigue", "84229001",
       "Fatigue", 1},
      {{"rash"}, "R21", "Rash and other nonspecific skin eruption", "271807003", "Eruption of skin", 1},
      {{"diarrhoea", "diarrhea"}, "R19.7", "Diarrhoea, unspecified", "62315008", "Diarrhea", 2},
      {{"hypertension", "high blood pressure", "blood pressure is high", "blood pressure has been high"},
       "I10", "Essential (primary) hypertension", "38341003", "Hypertensive disorder", 1},
      {{"diabetes"}, "E11.9", "Type 2 diabetes mellitus without complications", "44054006",
       "Diabetes mellitus type 2", 1},
      {{"asthma", "wheeze"}, "J45.9", "Asthma, unspecified", "195967001", "Asthma", 2},
      {{"depression", "low mood"}, "F32.9", "Depressive episode, unspecified", "35489007",
       "Depressive disorder", 1},
      {{"anxiety"}, "F41.9", "Anxiety disorder, unspecified", "197480006", "Anxiety disorder", 1},
      {{"urine infection", "urinary tract infection", "burning when passing urine"}, "N39.0",
       "Urinary tract infection, site not specified", "68566005", "Urinary tract infectious disease", 2},
      {{"chest infection"}, "J22", "Unspecified acute lower respiratory infection", "50417007",
       "Lower respiratory tract infection", 3},
  };
  return table;
}

struct Hrg {
  const char* code;
  const char* label;
  const char* treatment;
  std::vector<std::string> investigations;
};

// Maps acuity 1 to 4 onto the four rows, lowest first: 3 gives index 2, VB07Z. Clamping keeps a
// value outside the range within the array, so 0 is treated as 1 and 7 as 4.
const Hrg& hrg_for(int acuity) {
  static const Hrg levels[] = {
      {"VB11Z", "Emergency Medicine, No Investigation with Category 1 Treatment",
       "Category 1: guidance or advice only", {"None"}},
      {"VB09Z", "Emergency Medicine, Category 1 Investigation with Category 1-2 Treatment",
       "Category 2: prescription or wound care", {"Urinalysis", "Observations"}},
      {"VB07Z", "Emergency Medicine, Category 2 Investigation with Category 2 Treatment",
       "Category 2: prescription or wound care", {"Full blood count", "Electrocardiogram"}},
      {"VB03Z", "Emergency Medicine, Category 3 Investigation with Category 4 Treatment",
       "Category 4: resuscitation or major procedure", {"Troponin", "Chest X-ray", "CT scan"}},
  };
  return levels[std::clamp(acuity, 1, 4) - 1];
}

// Single words that mark a text as clinical even when it contains no finding from the table.
// extract_headings uses them to decide whether an example is worth reading for headings.
const std::vector<std::string>& clinical_words() {
  static const std::vector<std::string> words = {
      "patient", "history", "examination", "diagnosis", "assessment", "plan", "symptom",
      "symptoms", "medication", "medications", "pain", "blood", "pressure", "clinic", "allergies",
      "allergy", "complaint", "presenting", "management", "impression", "follow", "prescribed",
      "referral", "investigations", "observations", "pulse", "temperature", "treatment", "review",
      "consultation", "chest", "abdomen", "heart", "doctor", "nurse", "hospital", "mg"};
  return words;
}

// ------------------------------------------------------------------- text

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Hyphens, apostrophes and underscores are not word characters, so a phrase next to one still
// counts as standing alone.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// `phrase` in `text` (both lower case) at word boundaries; npos when absent.
size_t find_phrase(const std::string& text, const std::string& phrase, size_t from = 0) {
  // A hit inside a longer word is rejected and the search goes on one character later. In "normal,
  // no fever" the phrase "no" fails at 0, where "r" follows, and is found at 8.
  for (size_t at = text.find(phrase, from); at != std::string::npos; at = text.find(phrase, at + 1)) {
    bool left = at == 0 || !is_word_char(text[at - 1]);
    size_t end = at + phrase.size();
    bool right = end >= text.size() || !is_word_char(text[end]);
    if (left && right) return at;
  }
  return std::string::npos;
}

std::vector<std::string> sentences_of(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A line break ends a sentence even without punctuation, so headings and list lines do not run
    // into the text after them.
    if (c == '\n') {
      if (!trim(current).empty()) out.push_back(trim(current));
      current.clear();
      continue;
    }
    current += c;
    // Punctuation counts only before white space or at the end of the text, which keeps "37.5" in
    // one piece. In "really?!" only the last mark ends the sentence.
    bool end = (c == '.' || c == '?' || c == '!') &&
               (i + 1 == text.size() || std::isspace(static_cast<unsigned char>(text[i + 1])));
    if (end) {
      if (!trim(current).empty()) out.push_back(trim(current));
      current.clear();
    }
  }
  // Keeps a last sentence that has no closing punctuation, as is common in transcribed speech.
  if (!trim(current).empty()) out.push_back(trim(current));
  return out;
}

size_t word_count(const std::string& s) {
  std::istringstream in(s);
  size_t n = 0;
  for (std::string w; in >> w;) ++n;
  return n;
}

// Speech often runs findings together without a pause ("... with nausea no
// fever blood pressure is normal"). A long sentence is cut before the phrases
// that open a new finding, and a conjunction left dangling is dropped.
std::vector<std::string> clauses_of(const std::string& sentence) {
  static const char* openers[] = {"no",          "denies",       "blood pressure", "pulse",  "heart rate",
                                  "temperature", "on examination", "examination",  "the plan", "plan is",
                                  "i have prescribed", "i prescribed", "we will",   "i will",   "follow up",
                                  "review in",   "i think",      "most likely",    "the diagnosis"};
  // Six words or fewer are returned whole, since cutting them would leave fragments.
  if (word_count(sentence) <= 6) return {sentence};
  // Positions found in the lower-case copy are applied to the original sentence below, so to_lower
  // has to keep the length unchanged.
  std::string lower = to_lower(sentence);
  std::vector<size_t> cuts;
  for (const char* opener : openers) {
    for (size_t at = find_phrase(lower, opener); at != std::string::npos; at = find_phrase(lower, opener, at + 1)) {
      if (at > 0) cuts.push_back(at);
    }
  }
  // The cuts were collected opener by opener and must be put in text order, because each one is
  // measured from the start of the clause before it.
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::string> out;
  size_t start = 0;
  auto push = [&](size_t end) {
    std::string part = trim(sentence.substr(start, end - start));
    // Each ending is tried once, the comma last, so "nausea, and" loses " and" first and then the
    // comma that this exposes.
    for (const char* tail : {" and", " but", " with", ","}) {
      std::string t(tail);
      if (part.size() > t.size() && to_lower(part.substr(part.size() - t.size())) == t) {
        part = trim(part.substr(0, part.size() - t.size()));
      }
    }
    if (!part.empty()) out.push_back(part);
  };
  // "headache with nausea no fever blood pressure is normal" has nine words and is cut before "no"
  // and "blood pressure", giving three clauses. Overlapping openers are harmless: in "on
  // examination" the second cut would leave only "on" before it and is skipped.
  for (size_t cut : cuts) {
    // Keep clauses of two words or more together ("no fever", "pulse is 80").
    if (word_count(sentence.substr(start, cut - start)) < 2) continue;
    // Later cuts leave even less text, so the loop can stop here; the remainder goes into the
    // final clause.
    if (word_count(sentence.substr(cut)) < 2) break;
    push(cut);
    start = cut;
  }
  push(sentence.size());
  return out;
}

std::string as_sentence(std::string s) {
  s = trim(s);
  if (s.empty()) return s;
  s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
  char last = s.back();
  if (last != '.' && last != '?' && last != '!') s += '.';
  return s;
}

// Clauses end at punctuation and at "but"; a negation ("no", "denies", ...)
// covers the rest of its clause.
bool negated_at(const std::string& lower, size_t at) {
  // Walks back from the phrase to the nearest punctuation mark; with none, the clause begins at
  // the start of the text.
  size_t start = 0;
  for (size_t i = at; i > 0; --i) {
    char c = lower[i - 1];
    if (c == '.' || c == ',' || c == ';' || c == '?' || c == '!' || c == '\n') {
      start = i;
      break;
    }
  }
  size_t but = lower.rfind(" but ", at);
  // Moves the start past " but " when it lies inside the clause. In "no fever but headache" the
  // text before "headache" is then empty, so it counts as present, while "fever" still has "no"
  // before it.
  if (but != std::string::npos && but >= start) start = but + 5;
  // Only words before the phrase can negate it. "no nausea or vomiting" rules out both findings,
  // but in "no fever, headache" the comma ends the reach of "no".
  std::string clause = lower.substr(start, at - start);
  for (const char* neg : {"no", "not", "denies", "denied", "without", "nil", "negative for"}) {
    if (find_phrase(clause, neg) != std::string::npos) return true;
  }
  return false;
}

// Findings present (not negated) in the text, in the table's order.
std::vector<const Finding*> present_findings(const std::string& text) {
  std::string lower = to_lower(text);
  std::vector<const Finding*> out;
  for (const auto& f : findings()) {
    // One mention that is not negated is enough. In "no headache yesterday, headache today" the
    // first mention is ruled out and the second makes the finding present. A finding is added once
    // however often it is mentioned.
    bool present = false;
    for (const auto& phrase : f.phrases) {
      for (size_t at = find_phrase(lower, phrase); at != std::string::npos && !present;
           at = find_phrase(lower, phrase, at + 1)) {
        present = !negated_at(lower, at);
      }
      if (present) break;
    }
    if (present) out.push_back(&f);
  }
  return out;
}

// ------------------------------------------------------------- summaries

enum class Section { complaint, history, negatives, examination, assessment, plan, other };

// Expects lower-case text and matches whole words, which is why the callers list "start" and
// "started" separately.
bool any_of_words(const std::string& lower, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (find_phrase(lower, w) != std::string::npos) return true;
  }
  return false;
}

Section section_of_sentence(const std::string& sentence) {
  std::string lower = to_lower(sentence);
  if (any_of_words(lower, {"plan", "prescribe", "prescribed", "refer", "referral", "review", "follow up",
                           "come back", "return", "advice", "advised", "we will", "will check",
                           "will arrange", "start", "started", "safety netting", "increase",
                           "increased", "stopped"})) {
    return Section::plan;
  }
  if (any_of_words(lower, {"diagnosis", "likely", "impression", "suspect", "i think", "consistent with",
                           "probably", "assessment"})) {
    return Section::assessment;
  }
  if (any_of_words(lower, {"blood pressure", "pulse", "heart rate", "saturation", "respiratory rate",
                           "examination", "chest is clear", "abdomen is", "heart sounds", "reflexes",
                           "pupils", "crackles", "tender", "tenderness", "swollen", "temperature is",
                           "looks well", "bowel sounds"})) {
    return Section::examination;
  }
  // Here "no" counts only as the opening word, so "there is no fever" stays in the history.
  if (lower.rfind("no ", 0) == 0 || any_of_words(lower, {"denies", "denied"})) return Section::negatives;
  return Section::history;
}

// Matches parts of words, so "diagnos" covers both diagnosis and diagnostic. Order matters:
// "History of Presenting Complaint" must meet "history" before "complaint", and "Presenting
// Complaint" must meet "complaint" before "presenting", or the two headings would get each other's
// content.
Section section_of_heading(const std::string& heading) {
  std::string lower = to_lower(heading);
  auto has = [&](const char* part) { return lower.find(part) != std::string::npos; };
  if (has("negative")) return Section::negatives;
  if (has("exam") || has("objective") || has("finding") || has("observation") || has("vital")) {
    return Section::examination;
  }
  if (has("assessment") || has("impression") || has("diagnos")) return Section::assessment;
  if (has("plan") || has("management") || has("treatment") || has("follow") || has("action")) {
    return Section::plan;
  }
  if (has("history") || has("subjective") || has("hpi")) return Section::history;
  if (has("problem") || has("complaint") || has("reason")) return Section::complaint;
  if (has("presenting") || has("symptom")) return Section::history;
  return Section::other;
}

std::string list_html(const std::vector<std::string>& items) {
  std::string out = "<ul>";
  for (const auto& item : items) out += "<li>" + html_escape(item) + "</li>";
  return out + "</ul>";
}

// Values that are missing, empty or not text are left out, and without any the result is empty
// rather than an empty paragraph. When there is a name the line starts with "Patient:", which
// make_letter uses to recognise it.
std::string patient_line(const json& metadata) {
  if (!metadata.is_object()) return {};
  auto text = [&](const char* key) {
    return metadata.contains(key) && metadata[key].is_string() ? metadata[key].get<std::string>() : "";
  };
  std::vector<std::string> parts;
  if (!text("patientName").empty()) parts.push_back("<strong>Patient:</strong> " + html_escape(text("patientName")));
  if (!text("patientDoB").empty()) parts.push_back("<strong>DOB:</strong> " + html_escape(text("patientDoB")));
  if (!text("patientMrn").empty()) parts.push_back("<strong>MRN:</strong> " + html_escape(text("patientMrn")));
  if (parts.empty()) return {};
  std::string out = "<p>";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? " | " : "") + parts[i];
  return out + "</p>";
}

// ----------------------------------------------------------------- letters

struct Block {
  std::string heading;
  std::vector<std::string> items;
};

// Works in a single pass and does not decode its own output again: "&amp;lt;" becomes the text
// "&lt;", not "<". Entities outside the list are copied unchanged.
std::string decode_entities(std::string_view s) {
  static const std::pair<const char*, const char*> entities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    if (s[i] == '&') {
      for (const auto& [from, to] : entities) {
        std::string_view f(from);
        if (s.substr(i, f.size()) == f) {
          out += to;
          i += f.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

std::vector<Block> blocks_of(std::string_view html) {
  // The first block has no heading and collects whatever comes before the first one, such as the
  // patient line of a summary.
  std::vector<Block> blocks(1);
  std::string text;
  bool in_heading = false;
  // Files the text gathered so far, as a new block inside a heading and otherwise as an item of
  // the latest block. White space between tags trims to nothing and adds no item.
  auto flush = [&] {
    std::string t = trim(decode_entities(text));
    text.clear();
    if (t.empty()) return;
    if (in_heading) {
      blocks.push_back({t, {}});
    } else {
      blocks.back().items.push_back(t);
    }
  };
  for (size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      text += html[i++];
      continue;
    }
    size_t close = html.find('>', i);
    // A tag that is never closed ends the parsing; text gathered before it is still filed below.
    if (close == std::string_view::npos) break;
    std::string tag = to_lower(html.substr(i + 1, close - i - 1));
    bool end_tag = !tag.empty() && tag[0] == '/';
    // Cuts the name at the first space or slash after any leading slash, so "/h3" gives "h3",
    // "br/" gives "br" and "p class=x" gives "p".
    std::string name = tag.substr(end_tag ? 1 : 0, tag.find_first_of(" /", end_tag ? 1 : 0) - (end_tag ? 1 : 0));
    bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
    // Only these tags divide the text. Inline ones such as strong and i are dropped without a
    // break, so a bold label and the value after it stay in one item.
    if (heading || name == "p" || name == "li" || name == "div" || name == "br" || name == "ul" ||
        name == "ol") {
      if (name == "br") {
        text += ' ';
      } else {
        // The text must be filed before the heading flag changes: it belongs to the state that
        // held until this tag. Reversed, heading text would be filed as an item at its closing
        // tag.
        flush();
        if (heading) in_heading = !end_tag;
      }
    }
    i = close + 1;
  }
  flush();
  // Only blocks with neither heading nor items go, in practice the unused first one. A heading
  // without content is kept and left to the caller to judge.
  blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                              [](const Block& b) { return b.heading.empty() && b.items.empty(); }),
               blocks.end());
  return blocks;
}

}  // namespace

// The headings are more than labels: section_of_heading derives the content from their wording, so
// rewording one can change what is printed below it.
const std::vector<Template>& builtin_summary_templates() {
  static const std::vector<Template> list = {
      {"clinical-summary", "Clinical Summary", "SUMMARY", false,
       {"Presenting Complaint", "History of Presenting Complaint", "Examination", "Impression", "Plan"}},
      {"soap-note", "SOAP Note", "SUMMARY", false, {"Subjective", "Objective", "Assessment", "Plan"}},
      {"problem-list", "Problem List", "SUMMARY", false,
       {"Problems", "History", "Pertinent Negatives", "Examination", "Plan"}},
  };
  return list;
}

// The heading lists are empty because make_letter chooses its wording by template id and takes its
// headings from the summary.
const std::vector<Template>& builtin_letter_templates() {
  static const std::vector<Template> list = {
      {"gp-letter", "Clinic Letter to GP", "LETTER", false, {}},
      {"referral-letter", "Referral Letter", "LETTER", false, {}},
      {"patient-letter", "Letter to Patient", "LETTER", false, {}},
  };
  return list;
}

std::vector<std::string> extract_headings(std::string_view example) {
  std::string lower = to_lower(example);
  // Text that shows no sign of being clinical yields no headings at all, however well it is laid
  // out. The word list is consulted only when no finding is present.
  bool clinical = present_findings(std::string(example)).size() > 0;
  for (const auto& w : clinical_words()) {
    if (clinical) break;
    clinical = find_phrase(lower, w) != std::string::npos;
  }
  if (!clinical) return {};

  std::vector<std::string> headings;
  auto add = [&](std::string h) {
    h = trim(h);
    while (!h.empty() && (h.back() == ':' || h.back() == '*')) h.pop_back();
    h = trim(h);
    if (h.empty() || !std::any_of(h.begin(), h.end(), [](unsigned char c) { return std::isalpha(c); })) {
      return;
    }
    // Duplicates are detected without regard to case and the first spelling stays, so "PLAN" after
    // "Plan" is ignored.
    for (const auto& existing : headings) {
      if (to_lower(existing) == to_lower(h)) return;
    }
    headings.push_back(h);
  };
  std::istringstream lines{std::string(example)};
  for (std::string raw; std::getline(lines, raw);) {
    std::string line = trim(raw);
    if (line.empty()) continue;
    // Lines marked with # are accepted whatever their length or case; the tests further down are
    // for lines without that mark.
    if (line[0] == '#') {
      add(line.substr(line.find_first_not_of('#')));
      continue;
    }
    // Markdown emphasis and list markers around a heading.
    while (!line.empty() && (line[0] == '*' || line[0] == '-' || line[0] == '_')) line = trim(line.substr(1));
    while (!line.empty() && (line.back() == '*' || line.back() == '_')) line.pop_back();
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0) {
      std::string head = trim(line.substr(0, colon));
      while (!head.empty() && (head.back() == '*' || head.back() == '_')) head.pop_back();
      // A short capitalised start before a colon is a heading, and the rest of the line is its
      // content: "Plan: rest and fluids" gives "Plan". Longer or lower-case starts are taken for
      // prose and go on to the capitals test.
      if (word_count(head) <= 5 && std::isupper(static_cast<unsigned char>(head[0]))) {
        add(head);
        continue;
      }
    }
    // Needs at least one letter and no lower-case one, so a line of digits does not pass. "ON
    // EXAMINATION" is accepted, while a line ending in a full stop is taken for a sentence.
    bool upper = std::any_of(line.begin(), line.end(), [](unsigned char c) { return std::isalpha(c); }) &&
                 std::none_of(line.begin(), line.end(), [](unsigned char c) { return std::islower(c); });
    if (upper && word_count(line) <= 5 && line.back() != '.') add(line);
  }
  return headings;
}

std::string make_summary(const std::string& transcript, const json& metadata, const Template& tpl) {
  std::map<Section, std::vector<std::string>> by_section;
  for (const auto& sentence : sentences_of(transcript)) {
    for (const auto& clause : clauses_of(sentence)) {
      // Classification is done per clause, so one spoken sentence can supply several sections.
      // Order within each section follows the transcript.
      by_section[section_of_sentence(clause)].push_back(as_sentence(clause));
    }
  }
  std::vector<std::string> complaints;
  // Searches the whole transcript rather than the clauses, so complaints do not depend on where
  // the cuts fell.
  for (const Finding* f : present_findings(transcript)) complaints.push_back(f->snomed_label);

  std::vector<Section> sections;
  for (const auto& h : tpl.headings) sections.push_back(section_of_heading(h));
  // These two flags decide where negatives and complaints go when the template has no heading for
  // them, so all headings must be classified before any is written.
  bool has_negatives_heading =
      std::find(sections.begin(), sections.end(), Section::negatives) != sections.end();
  bool has_complaint_heading =
      std::find(sections.begin(), sections.end(), Section::complaint) != sections.end();

  std::string html = patient_line(metadata);
  for (size_t i = 0; i < tpl.headings.size(); ++i) {
    html += "<h3>" + html_escape(tpl.headings[i]) + "</h3>";
    std::vector<std::string> items;
    switch (sections[i]) {
      case Section::complaint:
        if (!complaints.empty()) {
          std::string line;
          // The first label keeps its capital and the others are lowered, giving for example
          // "Headache, nausea."
          for (size_t k = 0; k < complaints.size(); ++k) line += k ? ", " + to_lower(complaints[k]) : complaints[k];
          items.push_back(as_sentence(line));
        }
        break;
      case Section::history:
        items = by_section[Section::history];
        // Without a complaint heading the finding would be lost when no history was spoken, so the
        // first complaint stands in as a sentence such as "Reports headache."
        if (!has_complaint_heading && items.empty() && !complaints.empty()) {
          items.push_back("Reports " + to_lower(complaints.front()) + ".");
        }
        // Negatives join the end of the history unless the template gives them a heading of their
        // own, in which case adding them here would print them twice.
        if (!has_negatives_heading) {
          auto& neg = by_section[Section::negatives];
          items.insert(items.end(), neg.begin(), neg.end());
        }
        break;
      default:
        // Two headings of the same section get the same items. A heading that maps to other finds
        // none, as no clause is classified that way, and gets the placeholder below.
        items = by_section[sections[i]];
    }
    html += items.empty() ? "<p><i>Not discussed.</i></p>" : list_html(items);
  }
  return html;
}

std::string make_letter(const std::string& summary_html, const json& metadata, const Template& tpl,
                        const std::string& signature, const std::string& date) {
  auto text = [&](const char* key) {
    return metadata.is_object() && metadata.contains(key) && metadata[key].is_string()
               ? metadata[key].get<std::string>()
               : std::string();
  };
  std::string name = text("patientName");
  std::string html = "<p>" + html_escape(date) + "</p>";
  // Any id other than the two tested in this function gets the wording of the letter to a GP. The
  // patient's own letter leaves out the line with name, date of birth and record number.
  if (tpl.id == "patient-letter") {
    html += "<p>Dear " + html_escape(name.empty() ? "Patient" : name) + ",</p>";
    html += "<p>Thank you for coming to see me today. This letter sums up what we discussed.</p>";
  } else {
    html += tpl.id == "referral-letter" ? "<p>Dear Colleague,</p>" : "<p>Dear Doctor,</p>";
    std::string re = patient_line(metadata);
    if (!re.empty()) html += re;
    std::string who = name.empty() ? "this patient" : html_escape(name);
    html += tpl.id == "referral-letter"
                ? "<p>Thank you for seeing " + who + ". I would be grateful for your assessment.</p>"
                : "<p>I saw " + who + " in clinic today.</p>";
  }
  for (const auto& block : blocks_of(summary_html)) {
    std::string body;
    for (const auto& item : block.items) {
      // The summary's own patient line is already at the top of the letter.
      if (item.rfind("Patient:", 0) == 0) continue;
      // blocks_of has already decoded the entities, so escaping here yields valid HTML once more;
      // without the decoding, "&amp;" would turn into "&amp;amp;". Items become running text,
      // separated by spaces.
      body += (body.empty() ? "" : " ") + html_escape(item);
    }
    // Drops headings that have nothing to report. The text must equal the placeholder written by
    // make_summary, so the two have to be changed together.
    if (body.empty() || body == "Not discussed.") continue;
    html += block.heading.empty() ? "<p>" + body + "</p>"
                                  : "<p><strong>" + html_escape(block.heading) + "</strong><br>" + body + "</p>";
  }
  html += "<p>Yours sincerely,</p><p>";
  std::istringstream lines(signature);
  bool first = true;
  for (std::string line; std::getline(lines, line);) {
    // Blank lines in the signature are skipped, and the break is put before every line but the
    // first, so none is left at either end.
    if (trim(line).empty()) continue;
    html += (first ? "" : "<br>") + html_escape(trim(line));
    first = false;
  }
  return html + "</p>";
}

// suggest_codes compares these names literally, so a name changed here must be changed there as
// well.
const std::vector<CodingSystem>& coding_systems() {
  static const std::vector<CodingSystem> list = {
      {"icd-10", "ICD-10"},
      {"snomed-qof", "SNOMED"},
      {"emergency-medicine-HRG4+-2023/24", "Emergency Medicine HRG4+ 2023/24"},
  };
  return list;
}

json suggest_codes(const std::string& text, const CodingSystem& system) {
  json codes = json::array();
  auto present = present_findings(text);
  if (system.name == "emergency-medicine-HRG4+-2023/24") {
    // This system yields a single code for the whole visit, chosen by the most acute finding:
    // headache (2) with chest pain (4) gives acuity 4 and VB03Z. Without findings the list stays
    // empty instead of falling back to the lowest level.
    if (!present.empty()) {
      int acuity = 1;
      for (const Finding* f : present) acuity = std::max(acuity, f->acuity);
      const Hrg& hrg = hrg_for(acuity);
      codes.push_back({{"name", hrg.code},
                       {"displayName", hrg.code},
                       {"label", hrg.label},
                       {"additionalDisplayInfo",
                        {{"Treatment", hrg.treatment}, {"Investigations", hrg.investigations}}}});
    }
  } else {
    // Every name other than the two tested is answered with ICD-10 codes. Here each finding
    // present gives one code, in table order.
    bool snomed = system.name == "snomed-qof";
    for (const Finding* f : present) {
      const std::string& code = snomed ? f->snomed : f->icd10;
      codes.push_back({{"name", code}, {"displayName", code}, {"label", snomed ? f->snomed_label : f->icd10_label}});
    }
  }
  return {{"codes", codes}, {"codingSystem", {{"name", system.name}, {"displayName", system.display_name}}}};
}

// Writes each heading and each item on a line of its own, with entities decoded and no list
// markers. Input without any text gives an empty string.
std::string html_to_text(std::string_view html) {
  std::string out;
  for (const auto& block : blocks_of(html)) {
    if (!block.heading.empty()) out += block.heading + "\n";
    for (const auto& item : block.items) out += item + "\n";
  }
  return out;
}

}  // namespace standin
