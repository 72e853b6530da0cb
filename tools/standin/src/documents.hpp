// Clinical documents made from a transcript, the same way every time:
// a summary under a template's headings, a letter from a summary, and codes
// from a small keyword table.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

using json = nlohmann::json;

struct Template {
  std::string id;
  std::string name;
  std::string type;  // "SUMMARY" or "LETTER"
  bool custom = false;
  std::vector<std::string> headings;
};

const std::vector<Template>& builtin_summary_templates();  // the first is the default
const std::vector<Template>& builtin_letter_templates();   // the first is the default

// The headings of an example note: lines such as "History:", "# Plan",
// "EXAMINATION" or "Assessment: ..." Empty when the example is not a clinical
// note or has no recognisable headings.
std::vector<std::string> extract_headings(std::string_view example);

// `metadata` is the ConsultationMetadata the front end sends (may be null).
std::string make_summary(const std::string& transcript, const json& metadata, const Template& tpl);
// `signature` is the clinician's signature (lines separated by '\n'); `date`
// the letter's date as printed.
std::string make_letter(const std::string& summary_html, const json& metadata, const Template& tpl,
                        const std::string& signature, const std::string& date);

struct CodingSystem {
  std::string name;
  std::string display_name;
};
const std::vector<CodingSystem>& coding_systems();  // the first is the default
// {codes: [{name, displayName, label, additionalDisplayInfo?}], codingSystem: {name, displayName}}
json suggest_codes(const std::string& text, const CodingSystem& system);

// Text of an HTML fragment: tags removed, the common entities decoded, block
// ends as line feeds.
std::string html_to_text(std::string_view html);

}  // namespace standin
