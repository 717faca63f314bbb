// Every record by its name, for code that meets records as text: the
// inspection tool, the command catalogue, the golden tests.
//
//   const RecordCodec* codec = wire::recordByName("ListThreadsRequest");
//   auto text = wire::reencodeText(*codec, R"({"folder":"inbox","limit":20})");
//   // {"accountId":null,"folder":"inbox","limit":20}
//
// A family of records lists its codecs in its own source file, one line a
// record:
//
//   std::span<const RecordCodec> mailRecordCodecs() {
//     static constexpr RecordCodec codecs[] = {codecFor<MailAddress>("MailAddress"), ...};
//     return codecs;
//   }
//
// and WireRegistry.cpp names the family's function once.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/WireCoding.h"

namespace pimo::wire {

struct RecordCodec {
  std::string_view name{};
  // Decodes one value as the record and encodes the record again.
  std::expected<nlohmann::ordered_json, WireError> (*reencode)(const nlohmann::json& value);
  // Decodes both values and compares the records.
  std::expected<bool, WireError> (*equal)(const nlohmann::json& first, const nlohmann::json& second);
  // Reads one text straight into the record (readText): none where that
  // leaves the text to the parsed route, else whether parsing and decoding
  // the text gives the same record.
  std::optional<bool> (*readsAsParsed)(std::string_view text);
};

template <class T>
constexpr RecordCodec codecFor(std::string_view name) {
  return RecordCodec{
      name,
      [](const nlohmann::json& value) -> std::expected<nlohmann::ordered_json, WireError> {
        auto decoded = decode<T>(value);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        return encode(*decoded);
      },
      [](const nlohmann::json& first, const nlohmann::json& second) -> std::expected<bool, WireError> {
        auto a = decode<T>(first);
        if (!a) return std::unexpected(std::move(a.error()));
        auto b = decode<T>(second);
        if (!b) return std::unexpected(std::move(b.error()));
        return *a == *b;
      },
      [](std::string_view text) -> std::optional<bool> {
        auto straight = readText<T>(text);
        if (!straight) return std::nullopt;
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_discarded()) return false;
        auto decoded = decode<T>(std::move(parsed));
        return decoded && *decoded == *straight;
      }};
}

// Null for a name no record has.
const RecordCodec* recordByName(std::string_view name);
// Every record, by name.
std::span<const RecordCodec* const> allRecords();

// Over text: one JSON text in, the record's compact text out. Text that is
// not JSON fails with kind `syntax`.
std::expected<std::string, WireError> reencodeText(const RecordCodec& codec, std::string_view text);
std::expected<bool, WireError> equalTexts(const RecordCodec& codec, std::string_view first, std::string_view second);
// {"error":{"kind":"missing","path":"limit"}}
std::string errorText(const WireError& error);

}  // namespace pimo::wire
