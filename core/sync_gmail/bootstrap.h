// The first synchronisation of a Gmail account, and the passes that resume
// it: the history id from the profile, one Inbox page of 20 (within the
// sync window), its metadata stored with the listing's resume point, the
// Inbox counts, and once the Inbox listing is complete the first page of
// Sent, Trash, Drafts and Spam.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/sync_gmail/api.h"
#include "core/sync_gmail/checkpoints.h"
#include "core/sync_gmail/run_steps.h"

namespace pimo::sync_gmail {

inline constexpr int kBootstrapPageSize = 20;
inline constexpr int kBackfillPageSize = 20;

// Lists the first page of one system label and stores it with the folder's
// cursor.
boost::asio::awaitable<StepOutcome> backfill_gmail_label(std::string account_id, const api::GmailApi& api,
                                                         std::string access_token, std::string label_id,
                                                         std::string folder_key, api::ReceiveContext context = {});
// Sent, Trash, Drafts, Spam in that order; the folders that failed.
boost::asio::awaitable<std::vector<GmailFolderFailure>> backfill_gmail_folders(std::string account_id,
                                                                                const api::GmailApi& api,
                                                                                std::string access_token,
                                                                                api::ReceiveContext context = {});

boost::asio::awaitable<RunResult> bootstrap_sync_inner(std::string account_id, std::int64_t sync_window_days,
                                                       bool backfill, api::ReceiveContext context = {});

}  // namespace pimo::sync_gmail
