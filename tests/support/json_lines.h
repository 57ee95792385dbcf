// quorlin-cli's JSON Lines read back with a real parser.
#pragma once
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

// Every line of `text` as a JSON object; false, with the bad line in `why`,
// when one does not parse or is not an object.
inline bool ParseJsonLines(const std::string& text, std::vector<nlohmann::json>* objects,
                           std::string* why) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      *why = "not a JSON object: " + line;
      return false;
    }
    objects->push_back(std::move(j));
  }
  return true;
}

// The objects of type `type`, in order.
inline std::vector<nlohmann::json> OfType(const std::vector<nlohmann::json>& objects,
                                          const std::string& type) {
  std::vector<nlohmann::json> out;
  for (const auto& j : objects)
    if (j.value("type", "") == type) out.push_back(j);
  return out;
}

// The notes of source `source` ("narrowing", "smart", "edac", ...), in order.
inline std::vector<nlohmann::json> NotesFrom(const std::vector<nlohmann::json>& objects,
                                             const std::string& source) {
  std::vector<nlohmann::json> out;
  for (const auto& j : OfType(objects, "note"))
    if (j.value("source", "") == source) out.push_back(j);
  return out;
}
