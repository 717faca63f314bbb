// The local copy of each account's provider labels (mail_labels) and the
// label list answered from it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/handler_support_fwd.h"
#include "core/gmail_read.h"
#include "core/record.h"

namespace pimo::mail {

// One label handed to the upsert.
struct LabelUpsert {
  std::string label_id;
  std::string name;
  std::string color;       // empty when the provider gave none
  std::string label_type;  // "user" when the provider gave none
};

// Every stored label (all-accounts flag), else the labels of the first id of
// `account_ids` (the empty id when there is none); label type descending,
// then name ascending, in byte order.
std::expected<std::vector<nlohmann::json>, std::string> list_stored_labels(db::Connection& conn, bool all_accounts,
                                                                           const std::vector<std::string>& account_ids);
// Writes each label; a label that fails is skipped.
void upsert_stored_labels(db::Connection& conn, const std::string& account_id, const std::vector<LabelUpsert>& labels,
                          std::int64_t updated_at_ms);

namespace labels {

// {"accountId","id","name","color","type"} of a list row.
std::expected<nlohmann::json, std::string> label_row_to_json(const db::Statement& row);

// The answer of the Gmail interface's users/me/labels (the label resource
// itself is `GmailLabel`).
struct GmailLabelsResponse {
  std::optional<std::vector<GmailLabel>> labels;
  bool operator==(const GmailLabelsResponse&) const = default;
};
const record::Schema<GmailLabelsResponse>& record_schema(record::Tag<GmailLabelsResponse>);

// The whole answer body: one object, a repeated key refused, nothing but
// white space after it.
record::Result<GmailLabelsResponse> read_gmail_labels_response(std::string_view body);

// Provider labels as upserts: type "user" and colour "" when absent.
std::vector<LabelUpsert> to_upserts(const std::vector<GmailLabel>& labels);

// Stores the provider's labels of an account on the blocking pool, stamped
// with the time now.
boost::asio::awaitable<void> upsert_provider_labels(std::string account_id, std::vector<GmailLabel> labels);

// Refreshes the stored labels of an account from Gmail's label list; the
// failure text when the account has no token, the request fails or the
// answer is refused or malformed (nothing is stored then).
boost::asio::awaitable<std::optional<std::string>> refresh_provider_labels(std::string account_id);

// The label list read on the blocking pool.
boost::asio::awaitable<std::expected<std::vector<nlohmann::json>, std::string>> list_cached_labels(
    bool all_accounts, std::vector<std::string> account_ids);

// Removes the label row of the account; failures are dropped (the next
// label list shows what is stored).
void delete_label_in_connection(db::Connection& conn, const std::string& account_id, const std::string& label_id);
// The same on the blocking pool.
boost::asio::awaitable<void> delete_label_row(std::string account_id, std::string label_id);

// "mail.applyLabel", "mail.createLabel", "mail.deleteLabel".
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_apply_label(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_create_label(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_delete_label(const nlohmann::json& params);

}  // namespace labels

// The label record of a create answer: one object, a repeated key refused,
// nothing but white space after it.
record::Result<labels::GmailLabel> decode_label_request_json(std::string_view body);

}  // namespace pimo::mail
