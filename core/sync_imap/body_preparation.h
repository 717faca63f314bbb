// The sync engine's side of a body fetched on demand: the fetched display
// parts or raw source turned into the text and HTML bodies, attachments and
// size that the store keeps, and the failures of a fetch attempt as
// diagnostic codes, content-safe log lines and sync errors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/imap_client/body_parts.h"
#include "core/imap_client/display_body.h"
#include "core/imap_client/errors.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

// Decoded display text of all parts together.
inline constexpr std::uint64_t kDecodedDisplayBodyLimitBytes = 16'777'216;
// Charset and transfer-encoding values of a display part.
inline constexpr std::size_t kDisplayMetadataLimitBytes = 128;
// Attempts of one on-demand body fetch.
inline constexpr std::uint64_t kImapBodyMaxAttempts = 2;

struct MaterializedImapBody {
  // Whether an SPF, DKIM or DMARC result of the message's
  // Authentication-Results fields failed; only from a raw source with such
  // fields.
  std::optional<bool> remote_content_auth_concern;
  std::string body_text;
  std::string body_html;
  std::vector<imap_client::FetchedAttachmentMetadata> attachments;
  std::uint32_t rfc822_size = 0;
  bool operator==(const MaterializedImapBody&) const = default;
};

// Fails on the first unusable part with a fixed text and keeps nothing.
std::expected<MaterializedImapBody, std::string> prepare_materialized_imap_body(
    const imap_client::FetchedImapBody& fetched);

// The final failure of a body fetch as the sync error the caller answers.
sync_types::SyncError map_imap_body_error(const imap_client::ImapError& error);

// The diagnostic code of a failed attempt ("UIDVALIDITY_MISMATCH",
// "NETWORK", ...): by the failure text where it tells, else by the kind.
std::string_view imap_body_failure_code(const imap_client::ImapError& error);

// Records a failed attempt in the sync runtime diagnostics (phase "body")
// and logs it on "pimo::mail::body" by kind and code; never the error text.
void log_imap_body_fetch_error(const imap_client::ImapError& error, std::uint64_t attempt, bool retryable);

}  // namespace pimo::sync_imap
