// The JSON objects of a headless run: one per event, snake_case keys with
// their units in their names, "type" and the times first.
#pragma once
#include <nlohmann/json.hpp>

#include "cli/report/run_report.h"

namespace cli {

nlohmann::ordered_json StartJson(const RunStart& start);
nlohmann::ordered_json UpdateJson(const LoadUpdate& update);
nlohmann::ordered_json ErrorJson(const ErrorEvent& error);
nlohmann::ordered_json NoteJson(const RunNote& note);
nlohmann::ordered_json WarningJson(const SlowReadWarning& warning);
nlohmann::ordered_json LockJson(const LockProgress& progress);
nlohmann::ordered_json SummaryJson(const RunSummary& summary);

// One line of JSON Lines: the object's compact text and a line feed. Texts
// that are not valid UTF-8 (a drive name) are written with U+FFFD in place
// of the bad bytes rather than failing.
std::string JsonLine(const nlohmann::ordered_json& object);

}  // namespace cli
