/*
 * Gathers the codec tables of the record families into one name-sorted index and runs the codecs
 * over JSON text. The index is built on first use and shared by lookup and listing. The text
 * functions take a codec the caller already holds, parse first, then hand the value to the codec's
 * function pointers, passing failures on as WireError values.
 */
#include "PimoMac/wire/WireRegistry.h"

#include <algorithm>
#include <vector>

namespace pimo::wire {

// The families' tables, each in its own source file.
std::span<const RecordCodec> coreEnvelopeCodecs();
std::span<const RecordCodec> accountRecordCodecs();
std::span<const RecordCodec> accountCommandCodecs();
std::span<const RecordCodec> mailRecordCodecs();
std::span<const RecordCodec> mailReadingCommandCodecs();
std::span<const RecordCodec> mailChangeCommandCodecs();
std::span<const RecordCodec> identityRecordCodecs();
std::span<const RecordCodec> searchRecordCodecs();
std::span<const RecordCodec> draftRecordCodecs();
std::span<const RecordCodec> outboxRecordCodecs();
std::span<const RecordCodec> invoiceRecordCodecs();
std::span<const RecordCodec> invoiceCommandCodecs();

namespace {

const std::vector<const RecordCodec*>& sortedRecords() {
  // Built once, even with concurrent first callers. The pointers aim into the families' tables, so
  // those must live as long as the program.
  static const std::vector<const RecordCodec*> records = [] {
    std::vector<const RecordCodec*> out;
    for (const auto family :
         {coreEnvelopeCodecs(), accountRecordCodecs(), accountCommandCodecs(), mailRecordCodecs(),
          mailReadingCommandCodecs(), mailChangeCommandCodecs(), identityRecordCodecs(), searchRecordCodecs(),
          draftRecordCodecs(), outboxRecordCodecs(), invoiceRecordCodecs(), invoiceCommandCodecs()})
      for (const RecordCodec& codec : family) out.push_back(&codec);
    // recordByName's binary search relies on this order.
    std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
    return out;
  }();
  return records;
}

// The false turns off exceptions, so bad text comes back as a discarded value.
std::expected<nlohmann::json, WireError> parse(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected(WireError{WireErrorKind::syntax, {}});
  return parsed;
}

}  // namespace

const RecordCodec* recordByName(std::string_view name) {
  const auto& records = sortedRecords();
  const auto it = std::lower_bound(records.begin(), records.end(), name,
                                   [](const RecordCodec* codec, std::string_view key) { return codec->name < key; });
  // lower_bound stops at the first name not below the key: with "A" and "C", "B" lands on "C",
  // hence the equality test.
  return it != records.end() && (*it)->name == name ? *it : nullptr;
}

std::span<const RecordCodec* const> allRecords() { return sortedRecords(); }

std::expected<std::string, WireError> reencodeText(const RecordCodec& codec, std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto encoded = codec.reencode(*parsed);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  return detail::dumpCompact(*encoded);
}

// Both texts are parsed before either is decoded, so a syntax error in the second is reported
// ahead of a decoding error in the first.
std::expected<bool, WireError> equalTexts(const RecordCodec& codec, std::string_view first, std::string_view second) {
  auto a = parse(first);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = parse(second);
  if (!b) return std::unexpected(std::move(b.error()));
  return codec.equal(*a, *b);
}

std::string errorText(const WireError& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["error"] = errorJson(error);
  return detail::dumpCompact(out);
}

}  // namespace pimo::wire
