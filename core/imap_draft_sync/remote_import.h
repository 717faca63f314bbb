// A remote draft of the Drafts mailbox merged into the local drafts: parsed
// and checked against its proof, then, in one transaction, a link refresh
// (unchanged), an apply over a clean local draft, a content conflict that
// keeps both sides, or a new local draft; every import records its UID in
// the walk's evidence (`imap_draft_scan_seen`).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/blob_store.h"
#include "core/imap_client/draft_source.h"
#include "core/imap_draft_sync/scan_records.h"
#include "core/provider/provider_kind.h"

namespace pimo::db {
class Connection;
}

namespace pimo::imap_draft_sync {

inline constexpr std::string_view kMessageIdAmbiguous = "IMAP_DRAFT_MESSAGE_ID_AMBIGUOUS";
inline constexpr std::string_view kRawHashMismatch = "IMAP_DRAFT_RAW_HASH_MISMATCH";

// The failure code of a draft parse failure.
std::string_view parse_failure_code(draft_mime::PartExtractionError error);

// Parses the proof's source (attachments go into `store`) with the
// position's synthetic Message-ID as the fallback, and checks the parsed raw
// hash against the proof's. The remote, with its spooled source, is
// released in every case. A failure code on failure.
std::expected<ParsedImapRemote, std::string> parse_imap_remote(
    imap_client::ImapDraftRemote remote, std::string_view mailbox, std::uint32_t uid_validity,
    const blob_store::StoreContext& store = blob_store::default_context());


// Points the draft at the remote's position and raw hash; nothing else.
std::expected<void, std::string> refresh_imap_draft_identity_in_connection(
    db::Connection& conn, std::string_view account_id, provider::ProviderKind kind, std::string_view draft_id,
    std::string_view mailbox, std::uint32_t uid_validity, std::uint32_t uid, std::string_view raw_hash,
    std::int64_t now);

// Replaces a clean draft's content with the remote's, as a new synced
// revision at the remote's position.
std::expected<void, std::string> apply_imap_remote_in_connection(db::Connection& conn, std::string_view account_id,
                                                                 provider::ProviderKind kind,
                                                                 std::string_view draft_id,
                                                                 const ImapDraftScan& scan,
                                                                 const ParsedImapRemote& remote, std::int64_t now);

// The import of one parsed remote, in one immediate transaction; true when
// a local draft was inserted, changed or conflicted.
std::expected<bool, std::string> ingest_imap_remote_in_connection(db::Connection& conn, std::string_view account_id,
                                                                  provider::ProviderKind kind,
                                                                  const ImapDraftScan& scan,
                                                                  const ParsedImapRemote& remote, std::int64_t now);

// The import of a remote whose position already holds a draft of exactly
// that raw hash, without parsing it: the link refresh and the evidence in
// one transaction. False (nothing written) when the position holds no such
// draft, so the remote must be parsed and imported.
std::expected<bool, std::string> refresh_unchanged_imap_remote_in_connection(
    db::Connection& conn, std::string_view account_id, provider::ProviderKind kind, const ImapDraftScan& scan,
    std::uint32_t uid, std::string_view raw_hash, std::int64_t now);

}  // namespace pimo::imap_draft_sync
