// The golden fixtures of the wire records (tests/fixtures/app-wire/, written
// by tests/app/wire/capture_core_replies.py from the core's own replies) and
// the comparison of a record encoded again with what the core wrote.
#pragma once

#include <QtCore/QString>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/WireCoding.h"

namespace pimo::test {

std::filesystem::path wireFixturesDir();
// Every fixture file, by name.
std::vector<std::filesystem::path> wireFixtureFiles();
// One fixture ("mail.listThreads"), keys in file order.
nlohmann::ordered_json wireFixture(const std::string& method);

// Where `ours` (a record encoded again) departs from `core` (the value the
// core wrote), or none: the same members and values, except that a member
// the core wrote as null may be left out. Gives the path of the first
// difference ("items[0].labelIds") and what differs.
std::optional<std::string> wireDisagreement(const nlohmann::json& core, const nlohmann::json& ours);

// Decodes a record from JSON text (the text must be JSON).
template <class T>
std::expected<T, wire::WireError> decodeText(std::string_view text) {
  return wire::decode<T>(nlohmann::json::parse(text));
}
// "missing at \"limit\"", for test messages.
QString describe(const wire::WireError& error);
// `input` decoded as the registry's `record` and encoded again: the compact
// text, or how it failed (describe()).
QString recoded(const QString& record, const QString& input);
// A QTest table of recoded() cases: the columns "record", "input" and
// "expected" (the text, or the failure), and the check of the current row.
void addRecodeColumns();
void checkRecoded();

}  // namespace pimo::test
