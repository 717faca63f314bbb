// The Drafts operations of the "imap" inspection command of the command-line
// tool, one per operation of the production transport:
//   draft-inspect           {"connection","writable"}
//   draft-scan-window       {"connection","mailbox","uidValidity","firstUid","lastUid"}
//   draft-probe-message-id  {"connection","mailbox","uidValidity","minUid","messageId"}
//   draft-probe-uid         {"connection","mailbox","uidValidity","uid"}
//   draft-append            {"connection","mailbox","uidValidity","blob":{"sha256","size"},
//                            "messageId","contentHash"}
//   draft-remove            {"connection","mailbox","uidValidity","uid","messageId","contentHash"}
// A proof is answered as {"uid","size","rawHash","messageId"}; the errors of
// the two writes add "outcomeUnknown", and those of draft-remove
// "sourceAbsent".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pimo::imap_draft_sync {

bool is_draft_operation(std::string_view operation);

// Answered as imap_client::run_inspection answers; proofs are spooled into,
// and appended blobs read from, the blob store at `storage_root`. None (with
// `usage_error`) for a request that cannot be read.
std::optional<std::string> run_draft_inspection(std::string_view operation, std::string_view request_json,
                                                const std::filesystem::path& storage_root, std::string& usage_error);

}  // namespace pimo::imap_draft_sync
