#pragma once
// The framework's one JSON type.
#include <nlohmann/json.hpp>

namespace nimbo {

// Ordered: key order is part of several answers (token responses,
// transcriptions), so values keep the order in which they were built.
using json = nlohmann::ordered_json;

}  // namespace nimbo
