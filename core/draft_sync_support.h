// The provider draft operations of the support tool, on the core created on
// the storage root:
//
//   pimo-core-cli ROOT gmail-drafts OPERATION REQUEST_JSON
//     list {"accountId","pageSize","pageToken"?,"query"?}, get and delete
//     {"accountId","draftId"}, upload {"accountId","target":"create"|
//     "update"|"send","draftId"?,"threadId"?, "sourcePath" or "blobSha256" +
//     "sizeBytes"}; a failure answers {"ok":false,"failure":{...}}.
//   pimo-core-cli ROOT draft-queue OPERATION REQUEST_JSON
//     claim, prepared, stage, submit, migrate, snapshot, sync-state,
//     complete-upsert, complete-delete, access-recovery, resume; a store
//     failure answers {"ok":false,"error":text}.
//
// Each answers one JSON line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pimo::draft_sync {

// None (with `usage_error` set) for an unknown operation or a request that
// does not fit.
std::optional<std::string> run_gmail_drafts_operation(std::string_view operation, std::string_view request_json,
                                                      std::string& usage_error);
std::optional<std::string> run_draft_queue_operation(std::string_view operation, std::string_view request_json,
                                                     std::string& usage_error);

}  // namespace pimo::draft_sync
