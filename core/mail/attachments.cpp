/*
 * Serves an attachment from its stored blob when that still verifies, then tries to repair the
 * blob, and only then downloads it from Gmail or IMAP. The row read at the start steers the whole
 * request: its digest selects the cached path, and its provider fields locate the remote bytes.
 * Repaired and downloaded blobs go through the same check before the row is linked to them, so a
 * failure on the way leaves the row as it was. File work and the IMAP fetch run on blocking
 * workers, row access goes through the database helper, and the coroutines only wait for them.
 */
#include "core/mail/attachments.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "core/account.h"
#include "core/account_oauth.h"
#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/endpoints.h"
#include "core/gmail_read.h"
#include "core/gmail_status.h"
#include "core/handler_support.h"
#include "core/http_client.h"
#include "core/imap_client/attachment_decoding.h"
#include "core/imap_client/content_fetch.h"
#include "core/logging.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/staged_fetch.h"
#include "core/sync_imap/credentials.h"
#include "core/text.h"

namespace pimo::mail::attachments {

namespace asio = boost::asio;
using errors::DomainCode;
using errors::ErrorEnvelope;

namespace {

// lookup_attachment_meta reads these columns by position, 0 to 9, so a change of order here must
// be made there too. The inner join means an attachment whose message row is absent counts as not
// found.
constexpr std::string_view kLookupSql =
    "SELECT a.filename, a.mime_type, a.size_bytes, a.gmail_attachment_id, a.blob_sha256,\n"
    "       a.imap_body_section,\n"
    "       m.imap_mailbox, m.imap_uid, m.imap_uidvalidity,\n"
    "       a.content_transfer_encoding\n"
    "FROM mail_attachments a\n"
    "JOIN mail_messages m\n"
    "  ON m.message_id = a.message_id AND m.account_id = a.account_id\n"
    "WHERE a.attachment_id = ?1 AND a.account_id = ?2 AND a.message_id = ?3";

// The size is written together with the digest because the next request checks the blob against
// both; updating one alone would make the cached blob fail.
constexpr std::string_view kLinkSql =
    "UPDATE mail_attachments\n"
    "SET blob_sha256 = ?1, size_bytes = ?2\n"
    "WHERE attachment_id = ?3 AND account_id = ?4 AND message_id = ?5";

constexpr std::string_view kRefetchWarning =
    "cached attachment is missing or does not match its declared format — re-fetching";

ErrorEnvelope error(DomainCode code, std::string_view provider_code, std::int32_t status,
                    std::optional<std::string> message) {
  return errors::build_error(code, std::string(provider_code), status, std::move(message));
}

std::string raw_param(const nlohmann::json& params, std::string_view key) {
  return handler_support::read_raw_string(params, key).value_or("");
}

// Whitespace alone counts as missing, so a column holding "  " is refused before it can be trimmed
// to an empty mailbox or section.
bool blank(const std::optional<std::string>& value) {
  return !value || text::trim_unicode(*value).empty();
}

// A plain cast of a value above the signed maximum could turn negative. The clamped value is still
// far above the attachment limit, so verification refuses it.
std::int64_t clamp_size(std::uint64_t size) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::int64_t>::max()));
}

// The row's stored blob rewritten into its declared format, stored anew.
std::expected<blob_store::StoredBlob, std::string> repair_stored_blob(const AttachmentMeta& meta) {
  // The caller must have seen a digest in the row, since it is dereferenced here without a test.
  const auto& ctx = blob_store::default_context();
  auto path = blob_store::path_for(ctx, *meta.blob_sha256);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // The error_code overload reports a missing file as a failed repair instead of throwing.
  const auto size = std::filesystem::file_size(*path, ec);
  if (ec) return std::unexpected("stat stored attachment: " + ec.message());
  // Only a blob within the attachment limit is read into memory.
  if (size > kAttachmentSizeLimit) return std::unexpected(std::string(blob_store::size_limit_error));
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::unexpected(std::string("open stored attachment"));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // A file that has become shorter than the size just taken fails this read, so a partly filled
  // buffer is never repaired.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    return std::unexpected(std::string("read stored attachment"));
  }
  std::optional<std::string_view> encoding;
  // This is a view into meta's string, which outlives the call below.
  if (meta.content_transfer_encoding) encoding = *meta.content_transfer_encoding;
  auto repaired = normalize_imap_attachment_bytes(std::move(bytes), encoding, meta.mime_type, meta.filename);
  if (!repaired) return std::unexpected(repaired.error());
  auto digest = blob_store::store(ctx, *repaired);
  if (!digest) return std::unexpected(digest.error());
  // The size is that of the repaired bytes, because decoding changes it: a stored body of 400
  // unpadded base64 characters becomes 300 bytes, and the row must later say 300.
  return blob_store::StoredBlob{*digest, repaired->size()};
}

asio::awaitable<std::expected<blob_store::StoredBlob, ErrorEnvelope>> download_gmail(std::string account_id,
                                                                                     std::string message_id,
                                                                                     AttachmentMeta meta) {
  // The sign is tested before the cast below; -1 cast to unsigned would be enormous and be
  // reported as too large instead of as bad metadata. These checks also spare a token request for
  // a row that cannot be served.
  if (meta.size_bytes < 0) {
    co_return std::unexpected(error(DomainCode::Internal, "GMAIL_ATTACHMENT_METADATA_INVALID", 409,
                                    "Gmail attachment metadata contained a negative size"));
  }
  if (static_cast<std::uint64_t>(meta.size_bytes) > kAttachmentSizeLimit) {
    co_return std::unexpected(error(DomainCode::ResourceAttachmentTooLarge, "GMAIL_ATTACHMENT_TOO_LARGE", 413,
                                    "Gmail attachment exceeds the supported size limit"));
  }
  if (!meta.gmail_attachment_id || meta.gmail_attachment_id->empty()) {
    co_return std::unexpected(error(DomainCode::Internal, "MISSING_GMAIL_ATTACHMENT_ID", 500,
                                    "mail_attachments.gmail_attachment_id is empty for this account's row"));
  }
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return std::unexpected(std::move(token.error()));

  http_client::Request request;
  request.url = endpoints::gmail_api_origin() + "/gmail/v1/users/me/messages/" + http_client::path_segment(message_id) +
                "/attachments/" + http_client::path_segment(*meta.gmail_attachment_id);
  http_client::use_streaming_download_policy(request);
  auto stream = co_await gmail_read::authorized_stream(std::move(request), account_id, std::move(*token));
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  // The status is settled before the body is read, so the body of an error answer is not decoded
  // as attachment data.
  const long status = (*stream)->head().status;
  if (status < 200 || status > 299) co_return std::unexpected(gmail_read_http_rejected(status));

  // The row's size goes in as the expected size, beside separate limits for decoded bytes and for
  // the whole answer. The second must be larger since Gmail sends the data as base64: 104,857,600
  // bytes take 139,810,136 padded characters, which fits within 139,875,669.
  auto stored = co_await gmail_data_stream::download(gmail_data_stream::response_body(**stream),
                                                     static_cast<std::uint64_t>(meta.size_bytes),
                                                     kAttachmentSizeLimit, kGmailAttachmentResponseLimit);
  if (!stored) co_return std::unexpected(map_gmail_attachment_stream_error(stored.error()));
  co_return std::move(*stored);
}

// The outcome of the IMAP fetch task, in the order of precedence.
struct ImapFetchOutcome {
  // fetch_imap_blocking fills exactly one of the three fields. download_imap tests both failures
  // before it dereferences the blob.
  std::optional<std::string> local_failure;
  std::optional<imap_client::ImapError> fetch_failure;
  std::optional<blob_store::StoredBlob> blob;
};

// Runs on a blocking worker. The row must already have passed the checks of download_imap: the
// optionals are dereferenced untested, and the casts to 32 bits keep the value only within the
// checked range.
ImapFetchOutcome fetch_imap_blocking(const sync_imap::ImapCredentials& credentials, const AttachmentMeta& meta) {
  imap_client::AttachmentFetchRequest request;
  request.connection = sync_imap::connection_request(credentials);
  request.mailbox = std::string(text::trim_unicode(*meta.imap_mailbox));
  request.uid = static_cast<std::uint32_t>(*meta.imap_uid);
  request.uid_validity = static_cast<std::uint32_t>(*meta.imap_uidvalidity);
  request.section = std::string(text::trim_unicode(*meta.imap_body_section));

  // These two carry out of the callback what its bool result cannot: the server's error and the
  // decoder's cause. The callback captures them by reference, so they must outlive the staging
  // call below.
  std::optional<imap_client::ImapResult<std::uint64_t>> fetched;
  std::optional<std::string> decoder_cause;
  runtime::StagedFetch fetch;
  fetch.failure_message = "IMAP attachment provider stream failed";
  fetch.limit = kAttachmentSizeLimit;
  fetch.run = [&](runtime::StagingSink& out) -> asio::awaitable<bool> {
    imap_client::AttachmentDecodingSink sink(out, meta.filename, meta.mime_type);
    // The request is copied so that the pointer to the sink, a local of this coroutine, stays out
    // of the outer request. The sink lives until the awaited fetch has ended.
    imap_client::AttachmentFetchRequest r = request;
    r.sink = &sink;
    fetched = co_await imap_client::fetch_attachment(std::move(r));
    // Must be read after the fetch and before the callback returns, because the sink is destroyed
    // with it.
    decoder_cause = sink.failure_detail;
    co_return fetched->has_value();
  };
  auto blob = runtime::fetch_into_staging_blob(blob_store::default_context(), fetch);

  ImapFetchOutcome outcome;
  // The decoder's cause comes first, so when the fetch reports an error as well, the reply names
  // the decoding or writing problem rather than the server.
  if (decoder_cause) {
    outcome.local_failure = std::move(decoder_cause);
  } else if (fetched && !*fetched) {
    outcome.fetch_failure = fetched->error();
  } else if (!fetched) {
    // The callback never got as far as storing a fetch result. The staging error explains why; the
    // fixed message covers a staging call that still reported success.
    outcome.local_failure = blob ? std::string(fetch.failure_message) : blob.error();
  } else if (!blob) {
    // The server delivered everything but the blob could not be completed, so this is a local
    // failure.
    outcome.local_failure = blob.error();
  } else {
    outcome.blob = std::move(*blob);
  }
  return outcome;
}

asio::awaitable<std::expected<blob_store::StoredBlob, ErrorEnvelope>> download_imap(std::string account_id,
                                                                                    AttachmentMeta meta) {
  // Gaps that a full sync can fill share one code and status 409; the text tells which column is
  // concerned.
  auto incomplete = [](std::string text) {
    return std::unexpected(error(DomainCode::Internal, "IMAP_ATTACHMENT_METADATA_INCOMPLETE", 409, std::move(text)));
  };
  if (blank(meta.imap_body_section)) co_return incomplete("Missing imap_body_section — run a full mail sync for this account.");
  if (blank(meta.imap_mailbox)) co_return incomplete("Missing imap_mailbox — run a full mail sync for this account.");
  if (!meta.imap_uid) co_return incomplete("Missing imap_uid — run a full mail sync for this account.");
  if (*meta.imap_uid < 1) co_return incomplete("Invalid imap_uid — run a full mail sync for this account.");
  // Zero is treated as missing, so 0 yields 409 here, while -5 or 4,294,967,296 passes on to the
  // range check below and yields 500.
  if (!meta.imap_uidvalidity || *meta.imap_uidvalidity == 0) {
    co_return incomplete("Missing imap_uidvalidity — run a full mail sync for this message.");
  }
  constexpr std::int64_t kU32Max = 4'294'967'295;
  // The lower bound was tested above, so only the upper one remains: 4,294,967,295 is accepted and
  // 4,294,967,296 is refused.
  if (*meta.imap_uid > kU32Max) {
    co_return std::unexpected(error(DomainCode::Internal, "IMAP_UID_OUT_OF_RANGE", 500, "imap_uid does not fit u32"));
  }
  if (*meta.imap_uidvalidity < 0 || *meta.imap_uidvalidity > kU32Max) {
    co_return std::unexpected(
        error(DomainCode::Internal, "IMAP_UIDVALIDITY_OUT_OF_RANGE", 500, "imap_uidvalidity does not fit u32"));
  }

  auto resolve = [account_id]() { return sync_imap::resolve_credentials(account_id); };
  std::optional<std::expected<sync_imap::ImapCredentials, sync_types::SyncError>> credentials;
  try {
    credentials.emplace(co_await runtime::spawn_blocking(resolve));
  } catch (const boost::system::system_error&) {
    throw;  // the request itself was dropped
  } catch (const std::exception& e) {
    co_return std::unexpected(error(DomainCode::Internal, "IMAP_CREDENTIALS_JOIN", 500,
                                    "resolve IMAP credentials task join: " + std::string(e.what())));
  }
  // The optional is filled once the task has returned. A failure inside it is answered with 401
  // whatever its cause, and the debug text keeps the detail.
  if (!*credentials) {
    co_return std::unexpected(
        error(DomainCode::AuthProviderDenied, "IMAP_CREDENTIALS", 401, (*credentials).error().debug_message()));
  }

  // The closure owns the credentials and a copy of the row, so the references taken by
  // fetch_imap_blocking point into the closure and not into this coroutine's locals.
  auto task = [creds = std::move(**credentials), meta]() { return fetch_imap_blocking(creds, meta); };
  ImapFetchOutcome outcome;
  try {
    outcome = co_await runtime::spawn_blocking(task);
  } catch (const boost::system::system_error&) {
    throw;
  } catch (const std::exception& e) {
    co_return std::unexpected(error(DomainCode::Internal, "IMAP_ATTACHMENT_DECODE", 500,
                                    "attachment decode task join: " + std::string(e.what())));
  }
  // The order matters: local failures are classified by their text, server failures by their kind
  // first, and the blob exists only when neither is set.
  if (outcome.local_failure) co_return std::unexpected(map_imap_attachment_local_error(*outcome.local_failure));
  if (outcome.fetch_failure) co_return std::unexpected(map_imap_fetch_err(*outcome.fetch_failure));
  co_return std::move(*outcome.blob);
}

// The row linked to a checked blob; the success reply.
asio::awaitable<AttachmentResult> link(std::string account_id, std::string message_id, std::string attachment_id,
                                       const AttachmentMeta& meta, blob_store::StoredBlob blob) {
  // meta is a reference held across the wait below, so the caller must keep it alive;
  // get_attachment does so by awaiting this coroutine with its own local. The size comes from the
  // blob, not from the row, and goes into both the update and the reply.
  const std::int64_t size = clamp_size(blob.size_bytes);
  auto op = [digest = blob.sha256, size, attachment_id, account_id, message_id](db::Connection& conn) {
    return link_attachment_blob_in_connection(conn, digest, size, attachment_id, account_id, message_id);
  };
  auto linked = co_await db::spawn_db(op);
  if (!linked) {
    co_return std::unexpected(error(DomainCode::Internal, "ATTACHMENT_BLOB_LINK_FAILED", 500, linked.error()));
  }
  co_return success_payload(blob.sha256, meta.filename, meta.mime_type, size);
}

// Verification yields only yes or no, so one message has to cover digest, size and format.
ErrorEnvelope validation_failed() {
  return error(DomainCode::Internal, "ATTACHMENT_BLOB_VALIDATION_FAILED", 502,
               "downloaded attachment failed digest, size or format validation");
}

}  // namespace

std::expected<std::optional<AttachmentMeta>, std::string> lookup_attachment_meta(db::Connection& conn,
                                                                                 std::string_view account_id,
                                                                                 std::string_view message_id,
                                                                                 std::string_view attachment_id) {
  auto failed = [](const db::DbError& e) { return std::unexpected("attachment lookup failed: " + e.text()); };
  auto stmt = conn.prepare_cached(kLookupSql);
  if (!stmt) return failed(stmt.error());
  // The order follows the placeholders, attachment first, and differs from the parameter order of
  // this function. All three are strings, so a swap would compile and simply match nothing.
  stmt->bind_all(attachment_id, account_id, message_id);
  auto row = stmt->step();
  if (!row) return failed(row.error());
  // An absent row is a successful lookup with an empty value, which lets the caller answer 404
  // instead of 500.
  if (!*row) return std::optional<AttachmentMeta>();
  // These three columns fill plain fields, which have no way to express NULL; the remaining ones
  // are optional.
  if (stmt->is_null(0) || stmt->is_null(1) || stmt->is_null(2)) {
    return std::unexpected(std::string("attachment lookup failed: a required column is NULL"));
  }
  AttachmentMeta meta;
  meta.filename = stmt->text_at(0);
  meta.mime_type = stmt->text_at(1);
  meta.size_bytes = stmt->int64_at(2);
  meta.gmail_attachment_id = stmt->optional_text_at(3);
  meta.blob_sha256 = stmt->optional_text_at(4);
  meta.imap_body_section = stmt->optional_text_at(5);
  meta.imap_mailbox = stmt->optional_text_at(6);
  meta.imap_uid = stmt->optional_int64_at(7);
  meta.imap_uidvalidity = stmt->optional_int64_at(8);
  meta.content_transfer_encoding = stmt->optional_text_at(9);
  return std::optional<AttachmentMeta>(std::move(meta));
}

std::expected<void, std::string> link_attachment_blob_in_connection(db::Connection& conn, std::string_view sha256,
                                                                    std::int64_t size_bytes,
                                                                    std::string_view attachment_id,
                                                                    std::string_view account_id,
                                                                    std::string_view message_id) {
  auto changed = conn.execute(kLinkSql, sha256, size_bytes, attachment_id, account_id, message_id);
  if (!changed) return std::unexpected("update attachment blob link: " + changed.error().text());
  // Zero rows means the row no longer matches, for instance because it was deleted during a long
  // download. The request then fails although the blob is already in the store.
  if (*changed != 1) {
    return std::unexpected("update attachment blob link matched " + std::to_string(*changed) + " rows instead of one");
  }
  return {};
}

nlohmann::json success_payload(std::string_view sha256, std::string_view filename, std::string_view mime_type,
                               std::int64_t size_bytes) {
  nlohmann::json out = nlohmann::json::object();
  out["filename"] = std::string(filename);
  out["mimeType"] = std::string(mime_type);
  out["sha256"] = std::string(sha256);
  out["sizeBytes"] = size_bytes;
  out["url"] = blob_store::blob_reference(sha256, mime_type, filename);
  return out;
}

asio::awaitable<bool> verify_attachment_blob(std::string sha256, std::string filename, std::string mime_type,
                                             std::int64_t declared_size) {
  // Rejecting negative sizes first keeps the casts here and in the closure from turning them into
  // huge values.
  if (declared_size < 0 || static_cast<std::uint64_t>(declared_size) > kAttachmentSizeLimit) co_return false;
  auto check = [sha256, filename, mime_type, declared_size]() -> bool {
    const auto& ctx = blob_store::default_context();
    const auto size = static_cast<std::uint64_t>(declared_size);
    auto opened = blob_store::open_referenced_blob(ctx, sha256, size, kAttachmentSizeLimit);
    if (!opened) return false;
    // The opened blob is moved into the digest check, which is why the format test further down
    // opens the file again by path.
    auto verified = blob_store::verify_referenced_blob(std::move(*opened), sha256, size);
    if (!verified) return false;
    // Without a testable format, size and digest alone decide.
    if (!expected_document_format(filename, mime_type)) return true;
    auto path = blob_store::path_for(ctx, sha256);
    if (!path) return false;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return false;
    std::string prefix(kFormatPrefixBytes, '\0');
    in.read(prefix.data(), static_cast<std::streamsize>(prefix.size()));
    // A file shorter than the prefix sets the end and fail bits but not the bad bit, so it is no
    // error here.
    if (in.bad()) return false;
    // Trims the buffer to what was read: a file of 10 bytes is tested as 10 bytes, not as 10
    // followed by 54 zero bytes.
    prefix.resize(static_cast<std::size_t>(in.gcount()));
    return bytes_match_attachment(prefix, filename, mime_type).matches;
  };
  try {
    co_return co_await runtime::spawn_blocking(check);
  } catch (const boost::system::system_error&) {
    throw;
  } catch (const std::exception&) {
    // A check that could not run counts as failed. For a cached blob this leads to repair or
    // download, for a new one to the validation error.
    co_return false;
  }
}

ErrorEnvelope map_imap_fetch_err(const imap_client::ImapError& e) {
  using imap_client::ImapErrorKind;
  const std::string text = e.display();
  // The kind decides first; the kinds left to the default are told apart by their text.
  switch (e.kind) {
    case ImapErrorKind::Network:
    case ImapErrorKind::IncompleteSnapshot:
      return error(DomainCode::NetworkTimeout, "IMAP_ATTACHMENT_NETWORK", 503, text);
    case ImapErrorKind::AuthDenied:
    case ImapErrorKind::ImapDisabled:
      return error(DomainCode::AuthProviderDenied, "IMAP_ATTACHMENT_AUTH", 401, text);
    default:
      break;
  }
  // The match is case-sensitive and depends on the wording of the IMAP client, so rewording an
  // error there can change the status sent here. A text holding both phrases is reported as too
  // large.
  if (text.find("exceeds") != std::string::npos) {
    return error(DomainCode::ResourceAttachmentTooLarge, "IMAP_ATTACHMENT_TOO_LARGE", 413, text);
  }
  if (text.find("UIDVALIDITY mismatch") != std::string::npos) {
    return error(DomainCode::Internal, "IMAP_STALE_UIDVALIDITY", 409, text);
  }
  return error(DomainCode::Internal, "IMAP_ATTACHMENT_FETCH", 502, text);
}

ErrorEnvelope map_imap_attachment_local_error(std::string text) {
  // Tested before the storage phrases, so "write attachment: supported size limit" would yield 413
  // and not 500.
  if (text.find("supported size limit") != std::string::npos) {
    return error(DomainCode::ResourceAttachmentTooLarge, "IMAP_ATTACHMENT_TOO_LARGE", 413, std::move(text));
  }
  static constexpr std::string_view kPersist[] = {
      "write attachment",  "write decoded attachment", "create blob staging", "flush generated blob",
      "sync generated blob", "blob target",            "blob fanout",         "content-addressed blob",
      "upsert attachment_blobs", "database connection", "BLOB_PERSIST_FAILED"};
  // One phrase anywhere in the text marks a storage failure: "create blob staging: no space" gives
  // 500. Text without any of them is blamed on the content and gives 502, so a new storage message
  // needs an entry in this list.
  for (std::string_view needle : kPersist) {
    if (text.find(needle) != std::string::npos) {
      return error(DomainCode::Internal, "BLOB_PERSIST_FAILED", 500, std::move(text));
    }
  }
  return error(DomainCode::Internal, "IMAP_ATTACHMENT_DECODE", 502, std::move(text));
}

ErrorEnvelope map_gmail_attachment_stream_error(gmail_data_stream::GmailMediaStreamError e) {
  using gmail_data_stream::GmailMediaStreamError;
  const std::string text(gmail_data_stream::error_text(e));
  switch (e) {
    case GmailMediaStreamError::Network:
      return error(DomainCode::NetworkTimeout, "GMAIL_ATTACHMENT_NETWORK", 503, text);
    case GmailMediaStreamError::TooLarge:
      return error(DomainCode::ResourceAttachmentTooLarge, "GMAIL_ATTACHMENT_TOO_LARGE", 413, text);
    case GmailMediaStreamError::InvalidData:
      return error(DomainCode::Internal, "GMAIL_ATTACHMENT_DECODE", 502, text);
    case GmailMediaStreamError::Persist:
      return error(DomainCode::Internal, "BLOB_PERSIST_FAILED", 500, text);
    case GmailMediaStreamError::SizeMismatch:
      return error(DomainCode::Internal, "GMAIL_ATTACHMENT_INCOMPLETE", 502, text);
  }
  // Reached only by a value that none of the cases names; it gets the same code as undecodable
  // data.
  return error(DomainCode::Internal, "GMAIL_ATTACHMENT_DECODE", 502, text);
}

asio::awaitable<AttachmentResult> get_attachment(nlohmann::json params) {
  const std::string account_id = raw_param(params, "accountId");
  const std::string message_id = raw_param(params, "messageId");
  const std::string attachment_id = raw_param(params, "attachmentId");
  // The values are not trimmed, so an identifier made of blanks passes this test and is left to
  // the lookup.
  if (account_id.empty() || message_id.empty() || attachment_id.empty()) {
    co_return std::unexpected(error(DomainCode::ValidationFailed, "INVALID_ARGS", 400,
                                    "accountId, messageId, attachmentId are all required"));
  }

  auto lookup = [account_id, message_id, attachment_id](db::Connection& conn) {
    return lookup_attachment_meta(conn, account_id, message_id, attachment_id);
  };
  auto found = co_await db::spawn_db(lookup);
  if (!found) co_return std::unexpected(error(DomainCode::Internal, "ATTACHMENT_LOOKUP_FAILED", 500, found.error()));
  if (!*found) {
    co_return std::unexpected(error(DomainCode::NotFound, "ATTACHMENT_NOT_FOUND", 404,
                                    "attachment does not exist for this account and message"));
  }
  const AttachmentMeta meta = std::move(**found);

  // A row without a digest has nothing cached and goes straight to the download.
  if (meta.blob_sha256) {
    const std::string& digest = *meta.blob_sha256;
    if (co_await verify_attachment_blob(digest, meta.filename, meta.mime_type, meta.size_bytes)) {
      co_return success_payload(digest, meta.filename, meta.mime_type, meta.size_bytes);
    }
    auto repair = [meta]() { return repair_stored_blob(meta); };
    std::optional<blob_store::StoredBlob> repaired;
    try {
      auto outcome = co_await runtime::spawn_blocking(repair);
      // A failed repair is not an error of the request: a returned failure and a caught exception
      // both leave the optional empty, and control falls through to the download.
      if (outcome) repaired = std::move(*outcome);
    } catch (const boost::system::system_error&) {
      throw;
    } catch (const std::exception&) {
    }
    // Once the repair has produced a blob, the request ends in this branch; a failed check is
    // answered with 502 and not followed by a download.
    if (repaired) {
      // A repaired blob passes the same check as a downloaded one.
      if (!co_await verify_attachment_blob(repaired->sha256, meta.filename, meta.mime_type,
                                           clamp_size(repaired->size_bytes))) {
        co_return std::unexpected(validation_failed());
      }
      co_return co_await link(account_id, message_id, attachment_id, meta, std::move(*repaired));
    }
    logging::logger("pimo::attachments").warn("{} sha={}", kRefetchWarning, digest);
  }

  const auto account = account::get_account(account_id);
  // A missing account and a provider name without a mapping both leave this empty and share one
  // error.
  const auto kind = account ? provider::from_wire(account->provider) : std::nullopt;
  if (!kind) {
    co_return std::unexpected(
        error(DomainCode::Internal, "UNKNOWN_PROVIDER", 500, "no provider mapping for this account"));
  }
  std::expected<blob_store::StoredBlob, ErrorEnvelope> downloaded;
  // Every kind other than Gmail takes the IMAP path, so a newly added provider kind would land
  // there too.
  if (*kind == provider::ProviderKind::Gmail) {
    downloaded = co_await download_gmail(account_id, message_id, meta);
  } else {
    downloaded = co_await download_imap(account_id, meta);
  }
  if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));

  // The blob is checked against its own size, not the row's, which may differ for IMAP. If the row
  // says 400 and decoding gives 300 bytes, the check uses 300 and the link then writes 300, so the
  // next request can pass on the cached path.
  if (!co_await verify_attachment_blob(downloaded->sha256, meta.filename, meta.mime_type,
                                       clamp_size(downloaded->size_bytes))) {
    co_return std::unexpected(validation_failed());
  }
  // Linking comes last, so the row never points to a blob from this request that has not passed
  // the check.
  co_return co_await link(account_id, message_id, attachment_id, meta, std::move(*downloaded));
}

}  // namespace pimo::mail::attachments
