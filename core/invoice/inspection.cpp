#include "core/invoice/inspection.h"

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/invoice/classifier.h"
#include "core/invoice/documents.h"
#include "core/invoice/extractor/registry.h"
#include "core/invoice/money.h"
#include "core/invoice/rules.h"
#include "core/record.h"

namespace pimo::invoice {
namespace {

using json = nlohmann::json;
using Answer = std::expected<json, std::string>;

// Archives read whole for "unpack": beyond any archive worth opening.
constexpr std::size_t kMaxArchiveBytes = 268'435'456;

std::string text_member(const json& request, const char* key) {
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The raw text of one member of the request object (for strict readers
// that must see repeated keys); none when absent.
std::optional<std::string> raw_member(std::string_view request, std::string_view wanted) {
  record::Reader r(request);
  if (!r.begin_object()) return std::nullopt;
  std::optional<std::string> found;
  while (true) {
    std::string_view key;
    bool more = false;
    if (!r.next_key(key, more) || !more) return found;
    const bool match = key == wanted;
    std::string_view raw;
    if (!r.skip_value(&raw)) return std::nullopt;
    if (match) found = std::string(raw);
  }
}

Answer format_op(const json& request) {
  auto bytes = documents::read_bounded(text_member(request, "path"), documents::kMaxDocumentBytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto kind = documents::format(*bytes);
  return json{{"format", kind ? json(*kind) : json(nullptr)}, {"mime", documents::mime(kind.value_or(""), *bytes)}};
}

Answer unpack_op(const json& request) {
  auto bytes = documents::read_bounded(text_member(request, "path"), kMaxArchiveBytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto members = documents::unpack_zip(*bytes);
  if (!members) return std::unexpected(members.error());
  json list = json::array();
  for (const auto& m : *members) list.push_back({{"name", m.name}, {"format", m.format}, {"sizeBytes", m.bytes.size()}});
  return json{{"members", list}};
}

Answer decode_xml_op(const json& request) {
  auto bytes = documents::read_bounded(text_member(request, "path"), documents::kMaxDocumentBytes + 1);
  if (!bytes) return std::unexpected(bytes.error());
  auto text = documents::decode_xml_text(*bytes);
  if (!text) return std::unexpected(text.error());
  return json{{"text", *text}};
}

Answer money_op(const json& request) {
  auto currency = money::Currency::from_iso4217(text_member(request, "currency"));
  if (!currency) return std::unexpected("invalid currency code `" + currency.error() + "`");
  auto amount = money::Money::from_decimal_str(text_member(request, "amount"), *currency);
  if (!amount) return std::unexpected(amount.error().message());
  return json{{"minor", amount->minor}, {"currency", amount->currency.to_iso4217()}};
}

Answer registry_op() {
  json ids = json::array();
  for (const auto& e : extractor::registry::standard_registry()) ids.push_back(e->id());
  return json{{"extractors", ids}};
}

Answer rule_patch_op(std::string_view request) {
  auto raw = raw_member(request, "patch");
  if (!raw) return std::unexpected(std::string("patch is required"));
  auto patch = rules::parse_patch(std::string_view(*raw));
  if (!patch) return std::unexpected(patch.error());
  return json{{"match", json::parse(patch->match_json)},
              {"action", json::parse(patch->action_json)},
              {"priority", patch->priority},
              {"enabled", patch->enabled}};
}

Answer rule_match_op(std::string_view request_text, const json& request) {
  auto raw = raw_member(request_text, "match");
  if (!raw) return std::unexpected(std::string("match is required"));
  auto match = record::read<rules::RuleMatch>(*raw);
  if (!match) return std::unexpected("match: " + match.error().text());
  if (auto valid = match->validate(); !valid) return std::unexpected(valid.error());
  const json candidate = request.value("candidate", json::object());
  if (!candidate.is_object()) return std::unexpected(std::string("candidate must be an object"));
  auto optional_text = [&](const char* key) -> std::optional<std::string> {
    auto it = candidate.find(key);
    if (it == candidate.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  rules::RuleCandidate c;
  c.provider_kind = optional_text("providerKind").value_or("");
  c.currency = optional_text("currency").value_or("");
  if (auto it = candidate.find("amountTotalMinor"); it != candidate.end() && it->is_number_integer())
    c.amount_total_minor = it->get<std::int64_t>();
  c.issuer = optional_text("issuer");
  c.buyer = optional_text("buyer");
  c.notes = optional_text("notes");
  c.tags = optional_text("tags");
  return json{{"matches", rules::matches_predicate(c, *match)}};
}

Answer suggest_op(const json& request) {
  const auto invoice_id = text_member(request, "invoiceId");
  if (invoice_id.empty()) return std::unexpected(std::string("invoiceId is required"));
  std::size_t limit = 3;
  if (auto it = request.find("limit"); it != request.end() && it->is_number_unsigned()) limit = it->get<std::size_t>();
  auto conn = db::conn();
  if (!conn) return std::unexpected(conn.error());
  auto target = classifier::load_target(**conn, invoice_id);
  if (!target) return std::unexpected(target.error());
  json list = json::array();
  if (*target) {
    auto corpus = classifier::load_corpus(**conn, (*target)->scope_id, invoice_id);
    if (!corpus) return std::unexpected(corpus.error());
    for (const auto& s : classifier::suggest(**target, *corpus, limit)) list.push_back(s.to_json());
  }
  return json{{"suggestions", list}};
}

}  // namespace

bool invoice_operation_needs_core(std::string_view operation) { return operation == "suggest"; }

std::optional<std::string> run_invoice_operation(std::string_view operation, std::string_view request_json,
                                                 std::string& usage_error) {
  const json request = json::parse(request_json, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    usage_error = "the request is not a JSON object";
    return std::nullopt;
  }
  Answer answer;
  if (operation == "format") answer = format_op(request);
  else if (operation == "unpack") answer = unpack_op(request);
  else if (operation == "decodeXml") answer = decode_xml_op(request);
  else if (operation == "money") answer = money_op(request);
  else if (operation == "registry") answer = registry_op();
  else if (operation == "rulePatch") answer = rule_patch_op(request_json);
  else if (operation == "ruleMatch") answer = rule_match_op(request_json, request);
  else if (operation == "suggest") answer = suggest_op(request);
  else {
    usage_error = "unknown operation " + std::string(operation);
    return std::nullopt;
  }
  const json line = answer ? json{{"ok", true}, {"result", *answer}}
                           : json{{"ok", false}, {"error", {{"message", answer.error()}}}};
  return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace pimo::invoice
