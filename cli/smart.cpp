/*
 * Reads smartctl's JSON into counter values and finds which of them rose between two readings. The
 * kSmartCounters table drives both halves: the parser looks up each entry's value by attribute id
 * or member path, and the comparison takes the entry's rule for what counts as a rise. The lookups
 * answer a missing or mistyped member with null or false, so a partial document still yields the
 * counters it has.
 */
#include "cli/smart.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

using json = nlohmann::json;

// The member at `path` ("a/b") of `top`; null when one is missing.
const json* Member(const json& top, const char* path) {
  const json* at = &top;
  std::string rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string name = rest.substr(0, slash);
    // For "raw/value" the first turn takes "raw" and leaves "value"; the second finds no slash,
    // takes the whole rest, and the empty remainder ends the loop.
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (!at->is_object()) return nullptr;
    const auto it = at->find(name);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// A counter's value: a whole number not below zero (smartctl writes a
// value beyond 64 bits as a float: it is left out).
bool CountOf(const json* value, std::uint64_t* count) {
  if (!value) return false;
  // Unsigned values go first because is_number_integer is true for them too, and one above 2^63-1
  // would not fit the int64 read below.
  if (value->is_number_unsigned()) {
    *count = value->get<std::uint64_t>();
    return true;
  }
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    *count = static_cast<std::uint64_t>(value->get<std::int64_t>());
    return true;
  }
  return false;
}

// The first entry with the id decides: if it has no raw value the result is null, even when a
// later entry repeats the id.
const json* AtaRawValue(const json& top, int id) {
  const json* table = Member(top, "ata_smart_attributes/table");
  if (!table || !table->is_array()) return nullptr;
  for (const json& attribute : *table) {
    if (!attribute.is_object()) continue;
    const auto it = attribute.find("id");
    if (it == attribute.end() || !it->is_number_integer() || it->get<std::int64_t>() != id) continue;
    return Member(attribute, "raw/value");
  }
  return nullptr;
}

// smartctl's first message of severity "error", else its first message.
std::string MessageOf(const json& top) {
  const json* messages = Member(top, "smartctl/messages");
  if (!messages || !messages->is_array()) return std::string();
  std::string first;
  for (const json& m : *messages) {
    const json* text = m.is_object() ? Member(m, "string") : nullptr;
    if (!text || !text->is_string()) continue;
    const json* severity = Member(m, "severity");
    if (severity && severity->is_string() && severity->get<std::string>() == "error")
      return text->get<std::string>();
    if (first.empty()) first = text->get<std::string>();
  }
  return first;
}

// One line, whatever smartctl put in its message.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

SmartReading ParseSmartctlJson(const std::string& text, int exitStatus) {
  SmartReading reading;
  const json top = json::parse(text, nullptr, false);
  if (top.is_discarded() || !top.is_object()) {
    reading.problem = "smartctl gave no JSON (exit status " + std::to_string(exitStatus) + ")";
    return reading;
  }
  for (const SmartCounterInfo& c : kSmartCounters) {
    std::uint64_t value = 0;
    // A counter that is absent or unusable is left out, not stored as 0, so its first appearance
    // later is not taken for a rise.
    if (CountOf(c.ataId != 0 ? AtaRawValue(top, c.ataId) : Member(top, c.path), &value))
      reading.values.push_back({c.key, value});
  }
  reading.available = !reading.values.empty();
  const json* passed = Member(top, "smart_status/passed");
  // Only an explicit false counts as failing; a missing or non-boolean verdict does not.
  reading.assessedFailing = passed && passed->is_boolean() && !passed->get<bool>();
  if (!reading.available) {
    const std::string message = OneLine(MessageOf(top));
    reading.problem = !message.empty() ? message
                                       : "smartctl gave no failure counters (exit status " +
                                             std::to_string(exitStatus) + ")";
  }
  return reading;
}

std::vector<SmartChange> SmartIncreases(const std::vector<SmartValue>& before,
                                        const std::vector<SmartValue>& after) {
  std::vector<SmartChange> changes;
  for (const SmartValue& now : after) {
    const SmartCounterInfo* info = FindSmartCounter(now.key);
    if (!info) continue;
    for (const SmartValue& then : before) {
      if (then.key != now.key) continue;
      // Flags 4 then 2 are a rise although the number fell, since 2 & ~4 is 2; flags 6 then 2 are
      // none, since no new bit is set.
      const bool rose = info->rule == SmartRule::kNewBits ? (now.value & ~then.value) != 0 : now.value > then.value;
      if (rose) changes.push_back({now.key, info->name, then.value, now.value});
      break;
    }
  }
  return changes;
}

}  // namespace cli
