// A message's complete source exported as a blob ("mail.exportRaw"): where
// the source can be fetched, the Gmail and IMAP downloads straight into the
// blob store, the safe file name and the envelopes of failed downloads and
// tasks.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/errors.h"
#include "core/handler_support_fwd.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/opening.h"
#include "core/mail/gmail_data_stream.h"

namespace pimo::mail::raw {

// Largest raw source (inclusive), and largest Gmail answer carrying it
// base64url-encoded inside JSON.
inline constexpr std::uint64_t kRawSourceLimit = 104'857'600;
inline constexpr std::uint64_t kGmailRawResponseLimit = 139'875'669;

struct RawMessageMeta {
  // The Gmail message id when one is stored, else the store's message id.
  std::string provider_message_id;
  std::optional<std::string> imap_mailbox;
  std::optional<std::int64_t> imap_uid;
  std::optional<std::int64_t> imap_uidvalidity;
  bool operator==(const RawMessageMeta&) const = default;
};

// None when the account has no such message; a failure reads
// "raw source metadata lookup: " and the cause (a column of the wrong type
// included).
std::expected<std::optional<RawMessageMeta>, std::string> lookup_raw_message_meta(db::Connection& conn,
                                                                                  std::string_view account_id,
                                                                                  std::string_view message_id);

// ASCII letters, digits and "-" kept, every other character (Unicode
// scalar value) one "_", at most 80 characters; "source" for an empty text.
std::string safe_filename_component(std::string_view text);

// The envelope of a failed Gmail download of the source.
errors::ErrorEnvelope map_gmail_raw_stream_error(gmail_data_stream::GmailMediaStreamError kind);

// "spawn_blocking join: " and the text of a blocking task's failure.
std::string join_failure_text(const std::exception_ptr& failure);
// INTERNAL, `provider_code`, 500, the join failure's text.
errors::ErrorEnvelope internal_join(std::string provider_code, const std::exception_ptr& failure);

// Why an IMAP download gave no blob: the server side, or the store.
struct ImapRawFailure {
  enum class Stage : std::uint8_t { Fetch, Store };
  Stage stage = Stage::Fetch;
  imap_client::ImapError fetch;  // Fetch
  std::string store_text;        // Store
};

// Blocking. Opens a session, selects `mailbox` and proves its UIDVALIDITY
// before any byte is kept, then streams the source of `uid` (at most
// kRawSourceLimit bytes) through a staging file into the blob store; the
// source is never held whole. A failure leaves no staging file.
std::expected<blob_store::StoredBlob, ImapRawFailure> fetch_imap_raw_source(
    const blob_store::StoreContext& store, imap_client::ImapConnectionRequest connection, std::string mailbox,
    std::uint32_t uid, std::uint32_t uid_validity);

// The envelope of a failed IMAP download.
errors::ErrorEnvelope imap_raw_failure_envelope(const ImapRawFailure& failure);

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_export_raw(const nlohmann::json& params);

}  // namespace pimo::mail::raw
