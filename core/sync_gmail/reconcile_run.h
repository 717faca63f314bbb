// The driver of a Gmail reconciliation: one step of the account's run per
// call, chosen by the stored phase (one list page, one drain of at most 50
// due retries of the run, one history page, or the cut-over), with nothing
// kept in memory between calls; the start of a run from the profile's
// history id.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/sync_gmail/api.h"
#include "core/sync_gmail/reconciliation.h"
#include "core/sync_types.h"

namespace pimo::sync_gmail {

using ReconcileRunResult = std::expected<sync_types::SyncReport, sync_types::SyncError>;

inline constexpr int kReconcileListPageSize = 100;
inline constexpr int kReconcileHistoryPageSize = 500;

// The account's current history id from "users/me/profile".
boost::asio::awaitable<std::expected<std::string, sync_types::SyncError>> read_gmail_profile_history_id(
    const api::GmailApi& api, std::string access_token, api::ReceiveContext context = {});

// Begins a new run from the profile's history id (any earlier run of the
// account is discarded) and answers its state.
boost::asio::awaitable<std::expected<GmailReconcileState, sync_types::SyncError>> start_gmail_reconciliation(
    std::string account_id, const api::GmailApi& api, std::string access_token, api::ReceiveContext context = {});

// At most `page_budget` list pages of the run (below 1 counts as 1).
boost::asio::awaitable<ReconcileRunResult> run_gmail_reconcile_base_pages(std::string account_id,
                                                                          const api::GmailApi& api,
                                                                          std::string access_token, int page_budget,
                                                                          api::ReceiveContext context = {});
// At most `page_budget` history pages from the run's base history id; an
// expired base restarts the run and lists its first page.
boost::asio::awaitable<ReconcileRunResult> run_gmail_reconcile_history_pages(std::string account_id,
                                                                             const api::GmailApi& api,
                                                                             std::string access_token,
                                                                             int page_budget,
                                                                             api::ReceiveContext context = {});
boost::asio::awaitable<ReconcileRunResult> drain_gmail_reconcile_metadata_retries(std::string account_id,
                                                                                  const api::GmailApi& api,
                                                                                  std::string access_token,
                                                                                  api::ReceiveContext context = {});
boost::asio::awaitable<ReconcileRunResult> run_gmail_reconcile_cutover(std::string account_id,
                                                                       const api::GmailApi& api,
                                                                       std::string access_token,
                                                                       api::ReceiveContext context = {});

// One step of the account's run; the empty report without a run. The
// caller holds the account's sync lock.
boost::asio::awaitable<ReconcileRunResult> run_gmail_reconciliation_step(std::string account_id,
                                                                         const api::GmailApi& api,
                                                                         std::string access_token,
                                                                         api::ReceiveContext context = {});

}  // namespace pimo::sync_gmail
