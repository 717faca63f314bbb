// The invoice library's commands: listing, search and the detail of one
// invoice (this file), corrections, bulk edits and the trash
// (core/invoice/corrections.cpp). Each handler checks its parameters, runs
// one store operation on the blocking pool, emits "invoices.changed" after a
// change and answers the reply envelope.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"
#include "core/invoice/library.h"

namespace pimo::db {
class Connection;
}

namespace pimo::invoice::commands {

using Envelope = handler_support::CoreResponseEnvelope;

// Registers invoice_blob_present (with a fresh cache) on the connection.
std::expected<void, std::string> register_original_health(db::Connection& conn);

using library::parse_cursor;

// ---------------------------------------------------------------------------
// Detail

// Originals larger than this are never listed.
inline constexpr std::uint64_t kMaxDocumentBytes = 20'971'520;

// The columns of one live invoice, in query order.
struct InvoiceDetailRow {
  std::string invoice_id, scope_id, provider_kind, status, currency;
  std::int64_t amount_total_minor = 0;
  std::optional<std::int64_t> amount_tax_minor, amount_excl_tax_minor, tax_rate_bp;
  std::int64_t system_flags = 0;
  std::optional<std::int64_t> issued_at_ms;
  std::optional<std::string> issuer, issuer_tax_id, buyer, buyer_tax_id, invoice_number, invoice_code, check_code,
      external_ref, ocr_engine;
  std::optional<std::int64_t> confidence;
  std::optional<std::string> tags, notes;
  std::int64_t created_at_ms = 0, updated_at_ms = 0;
  std::optional<std::int64_t> deleted_at_ms;
  std::optional<std::string> source_ref, blob_sha256;

  // The detail record without "sourceKinds", "originalHealth" and "sources".
  nlohmann::json to_json(const nlohmann::json& remote_original, const nlohmann::json& documents,
                         const nlohmann::json& line_items, const nlohmann::json& linked_void) const;
};

// The live invoice (blob_sha256 only when catalogued with a size above 0).
std::expected<std::optional<InvoiceDetailRow>, std::string> query_detail(db::Connection& conn,
                                                                         std::string_view invoice_id);
// The catalogued documents of the invoice, best first, each re-verified on
// disk (streamed and re-hashed); a document that fails is left out and its
// original's re-fetch recorded.
std::expected<nlohmann::json, std::string> query_documents(db::Connection& conn, std::string_view invoice_id,
                                                           std::int64_t now_ms);
std::expected<nlohmann::json, std::string> query_line_items(db::Connection& conn, std::string_view invoice_id);
// The void object, or null.
std::expected<nlohmann::json, std::string> query_linked_void(db::Connection& conn, std::string_view invoice_id);
// The source reference column turned into its seven-member object, or null.
nlohmann::json normalized_source_ref(const std::optional<std::string>& source_ref);

// The whole detail record; none when no live invoice has the id.
std::expected<std::optional<nlohmann::json>, std::string> load_detail(db::Connection& conn,
                                                                      std::string_view invoice_id,
                                                                      std::int64_t now_ms);

// ---------------------------------------------------------------------------
// Corrections and the trash (corrections.cpp)

// A three-state member: absent, null or a value.
template <class T>
struct Patched {
  bool present = false;
  std::optional<T> value;  // none: set the column to NULL
  static Patched absent() { return {}; }
  static Patched null() { return {true, std::nullopt}; }
  static Patched of(T v) { return {true, std::move(v)}; }
  bool operator==(const Patched&) const = default;
};

struct InvoicePatch {
  std::optional<std::int64_t> amount_total_minor;
  std::optional<std::string> status;
  Patched<std::string> notes, tags;
  std::optional<std::string> currency;
  Patched<std::int64_t> amount_tax_minor, amount_excl_tax_minor, tax_rate_bp, issued_at_ms;
  Patched<std::string> issuer, issuer_tax_id, buyer, buyer_tax_id, invoice_number, invoice_code, check_code;
  bool fields_changed = false;
  // The status to write: the patch's, else "inbox" after a field change.
  std::optional<std::string> effective_status;
};

std::expected<Patched<std::int64_t>, std::string> nullable_i64_patch(const nlohmann::json& patch,
                                                                     std::string_view member);
std::expected<Patched<std::string>, std::string> nullable_string_patch(const nlohmann::json& patch,
                                                                       std::string_view member);
// The patch of "invoices.update"; the failure is the refusal's message.
std::expected<InvoicePatch, std::string> parse_patch(const nlohmann::json& patch);

// The patch of "invoices.bulkUpdate": status, notes and tags only.
struct BulkPatch {
  std::optional<std::string> status;
  Patched<std::string> notes, tags;
};
std::expected<BulkPatch, std::string> parse_bulk_patch(const nlohmann::json& patch);
inline constexpr std::size_t kMaxBulkIds = 500;

// What a correction does to system_flags: "(flags & ~clear) | set", or
// nothing. Status "reviewed" clears needs-review (and amount-missing when a
// total is given) and marks a field change as corrected; otherwise a given
// total clears amount-missing and a field change sets needs-review and
// corrected.
struct FlagMasks {
  std::int64_t clear = 0;
  std::int64_t set = 0;
  bool operator==(const FlagMasks&) const = default;
};
std::optional<FlagMasks> correction_flag_masks(std::string_view effective_status, bool amount_given,
                                               bool fields_changed);

// The invoice's scope, or none when no live invoice has the id; the
// invoice's full-text row is rewritten with the change.
std::expected<std::optional<std::string>, std::string> apply_patch(db::Connection& conn, std::string_view invoice_id,
                                                                   const InvoicePatch& patch, std::int64_t now_ms);
// (scope, id) of every updated invoice in request order, in one transaction.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> bulk_update(
    db::Connection& conn, const std::vector<std::string>& invoice_ids, const BulkPatch& patch, std::int64_t now_ms);

// Above this many changed invoices a bulk update announces one change per
// scope instead of one per invoice, so the event channel never overflows.
inline constexpr std::size_t kMaxBulkEvents = 64;
// The "invoices.changed" events of a bulk update's result: (scope, id) each,
// or (scope, "") once per scope in order of first appearance.
std::vector<std::pair<std::string, std::string>> bulk_events(
    const std::vector<std::pair<std::string, std::string>>& updated);

std::expected<std::optional<std::string>, std::string> soft_delete(db::Connection& conn, std::string_view invoice_id,
                                                                   std::int64_t now_ms);
std::expected<std::optional<std::string>, std::string> restore(db::Connection& conn, std::string_view invoice_id,
                                                               std::int64_t now_ms);
std::expected<nlohmann::json, std::string> list_trash(db::Connection& conn, std::string_view scope_id,
                                                      std::int64_t limit);

// ---------------------------------------------------------------------------
// Handlers of the router

boost::asio::awaitable<Envelope> handle_list(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_search(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_get(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_update(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_bulk_update(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_delete(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_restore(const nlohmann::json& params);
boost::asio::awaitable<Envelope> handle_list_trash(const nlohmann::json& params);

// Shared by the handlers.
Envelope invalid_args(std::string message);
Envelope db_error(std::string text);
std::int64_t now_ms();
// Reads "invoiceId" (a non-empty string, used as sent) into `out`; the
// refusal when it is missing, not a string or empty.
std::optional<Envelope> check_invoice_id(const nlohmann::json& params, std::string& out);

}  // namespace pimo::invoice::commands
