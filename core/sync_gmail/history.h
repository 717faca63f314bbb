// The incremental (history) sync of a Gmail account: the retry drain, the
// history pages since the stored history id, one metadata fetch of every
// added or relabelled message, deletions and metadata written in one
// transaction, the account checkpoint and the change events; the hand-over
// to the reconciliation when the history has expired. Also the merge rule
// of two sync reports and the pieces of a history page the reconciliation
// replay shares.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/db.h"
#include "core/gmail_read.h"
#include "core/sync_gmail/api.h"
#include "core/sync_gmail/metadata.h"
#include "core/sync_gmail/upsert.h"
#include "core/sync_types.h"

namespace pimo::sync_gmail {

// The ids a history page names, record by record in page order.
struct GmailHistoryIds {
  std::vector<std::string> added;
  std::vector<std::string> deleted;
  std::vector<std::string> label_changed;
  bool empty() const { return added.empty() && deleted.empty() && label_changed.empty(); }
};
void collect_history_ids(const GmailHistoryResponse& page, GmailHistoryIds& ids);
// Ascending by bytes, repeats removed.
void sort_unique_ids(std::vector<std::string>& ids);

// "users/me/history?startHistoryId=<id>&historyTypes=messageAdded&historyTypes=messageDeleted
// &historyTypes=labelAdded&historyTypes=labelRemoved&maxResults=500[&pageToken=<token>]", both values
// percent-encoded.
std::string gmail_history_path(std::string_view start_history_id, const std::optional<std::string>& page_token);

// Folds `other` into `base`: counts added, targets appended, bootstrapped if
// either, and the base's warning kept (the other's only when it has none).
void merge_sync_report(sync_types::SyncReport& base, const sync_types::SyncReport& other);

// Deletions, the rebuild of their threads and the batch (source kind
// "history") in one transaction of its own; `removed` of the outcome counts
// the deleted rows too.
std::expected<MetadataPersistOutcome, std::string> persist_gmail_history_changes(
    db::Connection& conn, std::string_view account_id, const std::vector<std::string>& deleted_ids,
    const metadata::GmailMetadataBatch& batch);

// One incremental pass from `start_history_id`; the caller holds the
// account's sync lock and frames the run.
boost::asio::awaitable<std::expected<sync_types::SyncReport, sync_types::SyncError>> incremental_sync_inner(
    std::string account_id, std::string start_history_id, api::ReceiveContext context = {});

}  // namespace pimo::sync_gmail
