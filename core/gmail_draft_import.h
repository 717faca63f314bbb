// The import of an account's Gmail drafts into the local drafts: the
// resumable scan checkpoint (draft_provider_scan_state), the evidence of
// what each generation saw (draft_provider_scan_seen), the reading of one
// remote draft, and the store steps that take it in: new drafts, remote
// edits, uploads that reached Gmail unrecorded, conflicts that keep both
// versions, and the absences proven at the end of a complete listing.
//
// Every *_in_connection step takes an open connection; the multi-statement
// ones hold one BEGIN IMMEDIATE transaction. A failure is a fixed label
// naming the step, ": " and the database's message, or the fixed text of a
// guard that found the scan changed.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/blob_store.h"
#include "core/gmail_drafts.h"

namespace pimo::db {
class Connection;
}  // namespace pimo::db

namespace pimo::gmail_draft_import {

inline constexpr std::string_view kProviderDraftIdTag = "pimo-provider-draft-id-v1";
// A completed generation is followed by the next one after this long.
inline constexpr std::int64_t kGenerationIntervalMs = 60'000;
// A failed page is listed again after this long.
inline constexpr std::int64_t kScanRetryMs = 60'000;
inline constexpr std::uint16_t kScanPageSize = 20;

// Lower-case hexadecimal SHA-256 of the tag, 0x00, the kind, 0x00 and the
// parts joined by 0x00: "remote" (draft id), "remote-draft" (account, draft
// id), "draft-conflict" (account, local draft id), "remote-conflict"
// (account, draft id, content hash).
std::string provider_draft_digest(std::string_view kind, std::initializer_list<std::string_view> parts);

// "<gmail.draft." + provider_draft_digest("remote", id) + "@" + the draft
// domain + ">": the Message-ID of a Gmail draft whose source has none.
std::string synthetic_message_id(std::string_view provider_draft_id);

// One remote draft ready for import.
struct GmailDraftRemote {
  std::string provider_draft_id;
  std::string provider_message_id;
  std::string remote_content_hash;
  std::string rfc_message_id;
  std::string recipients_to;
  std::string recipients_cc;
  std::string recipients_bcc;
  std::string subject;
  std::string body_text;
  std::string body_html;
  std::string attachments_json = "[]";
  std::optional<std::string> thread_id;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> from_address;
  std::int64_t internal_date_ms = 0;
  bool operator==(const GmailDraftRemote&) const = default;
};

// The bytes of a draft's "raw": base64url without padding, else with it.
std::optional<std::string> decode_raw(std::string_view raw);

// "internalDate" as a signed decimal (one optional sign); the fallback when
// it is absent, not a number, out of range or negative.
std::int64_t internal_date_or(const std::optional<std::string>& internal_date, std::int64_t fallback);

// Reads a fetched draft; the failure is a GMAIL_DRAFT_* code. Blocking: the
// attachments go into the blob store.
std::expected<GmailDraftRemote, std::string> parse_remote_resource(const gmail_drafts::GmailDraftResource& resource,
                                                                   std::int64_t fallback_date,
                                                                   const blob_store::StoreContext& ctx);
std::expected<GmailDraftRemote, std::string> parse_remote_resource(const gmail_drafts::GmailDraftResource& resource,
                                                                   std::int64_t fallback_date);

// Where a scan continues: not due, or the generation and the page token
// (none: the first page).
struct DraftScanCheckpoint {
  bool due = false;
  std::int64_t generation = 0;
  std::optional<std::string> page_token;
  static DraftScanCheckpoint not_due() { return {}; }
  bool operator==(const DraftScanCheckpoint&) const = default;
};

std::expected<DraftScanCheckpoint, std::string> ensure_scan_in_connection(db::Connection& conn,
                                                                          std::string_view account_id,
                                                                          std::int64_t now);
std::expected<void, std::string> checkpoint_page_in_connection(db::Connection& conn, std::string_view account_id,
                                                               std::int64_t generation,
                                                               std::string_view next_page_token, std::int64_t now);
// Whether local drafts changed.
std::expected<bool, std::string> ingest_remote_in_connection(db::Connection& conn, std::string_view account_id,
                                                             std::int64_t generation, const GmailDraftRemote& remote,
                                                             std::int64_t now);
// Provider draft ids of the account's linked drafts that the generation did
// not see, ascending.
std::expected<std::vector<std::string>, std::string> missing_linked_ids_in_connection(db::Connection& conn,
                                                                                      std::string_view account_id,
                                                                                      std::int64_t generation);
// Whether local drafts changed.
std::expected<bool, std::string> confirm_remote_absence_in_connection(db::Connection& conn,
                                                                      std::string_view account_id,
                                                                      std::string_view provider_draft_id,
                                                                      std::int64_t now);
std::expected<void, std::string> finish_scan_in_connection(db::Connection& conn, std::string_view account_id,
                                                           std::int64_t generation, std::int64_t now);
std::expected<void, std::string> record_scan_failure_in_connection(db::Connection& conn, std::string_view account_id,
                                                                   std::int64_t generation, std::string_view code,
                                                                   std::int64_t now);

// A listed draft whose linked draft (same account and provider draft id, in
// no conflict) already holds the listed message id needs no download: Gmail
// gives a draft a new message id whenever its content changes. The linked
// draft's content hash, recorded as seen by this generation; none when the
// draft has to be fetched.
std::expected<std::optional<std::string>, std::string> record_unchanged_in_connection(
    db::Connection& conn, std::string_view account_id, std::int64_t generation, std::string_view provider_draft_id,
    std::string_view provider_message_id, std::int64_t now);

// A failed scan page: the retry checkpoint, the account's scan error, its
// draft counts and the drafts-changed event. Never fails (warnings).
boost::asio::awaitable<void> record_failure(std::string account_id, std::int64_t generation, std::string code,
                                            std::int64_t now);

}  // namespace pimo::gmail_draft_import
