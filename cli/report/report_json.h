// The JSON objects of a headless run: one per event, snake_case keys with
// their units in their names.
#pragma once
#include <nlohmann/json.hpp>

#include "cli/report/run_report.h"

namespace cli {

nlohmann::json StartJson(const RunStart& start);
nlohmann::json UpdateJson(const LoadUpdate& update);
nlohmann::json ErrorJson(const ErrorEvent& error);
nlohmann::json SummaryJson(const RunSummary& summary);

// One line of JSON Lines: the object's compact text and a line feed. Texts
// that are not valid UTF-8 (a drive name) are written with U+FFFD in place
// of the bad bytes rather than failing.
std::string JsonLine(const nlohmann::json& object);

}  // namespace cli
