/*
 * Exports the untouched source of one message as an .eml blob. The handler checks its arguments,
 * reads the message's provider id and IMAP address from the database, and picks the Gmail or the
 * IMAP path by the account's provider. Both paths stream into the blob store under a size limit
 * and return either the stored blob or an error envelope, so the message never travels in the
 * response itself; the caller gets its hash, a file name and its size. Failures of each stage
 * carry their own provider code, which tells where an export stopped.
 */
#include "core/mail/raw.h"

#include <limits>

#include "core/account.h"
#include "core/account_oauth.h"
#include "core/db_spawn.h"
#include "core/endpoints.h"
#include "core/gmail_read.h"
#include "core/gmail_status.h"
#include "core/handler_support.h"
#include "core/http_client.h"
#include "core/imap_client/content_fetch.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/staged_fetch.h"
#include "core/sync_imap/credentials.h"

namespace pimo::mail::raw {

namespace asio = boost::asio;
using errors::DomainCode;
using errors::ErrorEnvelope;
using nlohmann::json;

namespace {

// Counted in characters of the input. Each gives one ASCII byte, so it also bounds the byte length
// of the result.
constexpr std::size_t kFilenameComponentLimit = 80;
constexpr std::string_view kImapPersistFailed = "IMAP raw source could not be persisted";

ErrorEnvelope envelope(DomainCode domain, std::string_view provider_code, std::int32_t code,
                       std::optional<std::string> message) {
  return errors::build_error(domain, std::string(provider_code), code, std::move(message));
}

bool is_integer_or_null(int type) { return type == SQLITE_INTEGER || type == SQLITE_NULL; }

// The failure class of an IMAP download, as the sync engine sees it.
DomainCode imap_fetch_domain(const imap_client::ImapError& error) {
  using Kind = sync_types::SyncError::Kind;
  // Without a default branch, compilers can warn when a new kind is added. The return after the
  // switch covers a value outside the enumeration.
  switch (imap_client::to_sync_error(error).kind()) {
    case Kind::Network:
    // Rate limiting is reported like a timeout, since both may pass on a later try.
    case Kind::RateLimited: return DomainCode::NetworkTimeout;
    case Kind::AuthDenied:
    case Kind::Other: return DomainCode::AuthProviderDenied;
    case Kind::HistoryGone:
    case Kind::Cancelled:
    case Kind::Db:
    case Kind::Parse: return DomainCode::Internal;
  }
  return DomainCode::Internal;
}

// The IMAP address of the lookup as 32-bit values, or the metadata
// envelope naming the first field that is missing or out of range.
struct ImapAddress {
  std::string mailbox;
  std::uint32_t uid = 0;
  std::uint32_t uid_validity = 0;
};

// Checks the stored address before anything contacts the server. The columns are 64-bit and may be
// NULL, whereas IMAP UIDs and UIDVALIDITY are non-zero 32-bit numbers.
std::expected<ImapAddress, ErrorEnvelope> imap_address(const RawMessageMeta& meta) {
  auto refused = [](std::string_view field) {
    return std::unexpected(envelope(DomainCode::Internal, "IMAP_RAW_METADATA", 409,
                                    "Missing or invalid " + std::string(field) +
                                        "; refresh this mailbox and try again."));
  };
  constexpr std::int64_t kMax = 4'294'967'295;
  // An absent value is not out of range; it is caught by the later test. So a uid of 4294967296 is
  // refused as imap_uid, while a uid of 0 or NULL gets the message that names both fields.
  auto out_of_range = [](const std::optional<std::int64_t>& v) { return v && (*v < 0 || *v > kMax); };
  if (!meta.imap_mailbox || meta.imap_mailbox->empty()) return refused("imap_mailbox");
  if (out_of_range(meta.imap_uid)) return refused("imap_uid");
  if (out_of_range(meta.imap_uidvalidity)) return refused("imap_uidvalidity");
  if (!meta.imap_uid || *meta.imap_uid == 0 || !meta.imap_uidvalidity || *meta.imap_uidvalidity == 0) {
    return refused("imap_uid or imap_uidvalidity");
  }
  // The casts lose nothing, because both values are now known to lie between 1 and 4294967295.
  return ImapAddress{*meta.imap_mailbox, static_cast<std::uint32_t>(*meta.imap_uid),
                     static_cast<std::uint32_t>(*meta.imap_uidvalidity)};
}

// Works in three steps: check the address, resolve credentials, download. Each of the last two
// runs on the blocking pool and can fail in two ways, by an exception from the job or by an error
// it returns, and the two get different provider codes.
asio::awaitable<std::expected<blob_store::StoredBlob, ErrorEnvelope>> export_imap(std::string account_id,
                                                                                  RawMessageMeta meta) {
  using Out = std::expected<blob_store::StoredBlob, ErrorEnvelope>;
  auto address = imap_address(meta);
  if (!address) co_return Out(std::unexpected(std::move(address.error())));

  auto resolve = [account_id]() { return sync_imap::resolve_credentials(account_id); };
  // The optional is empty only when the await threw, and that case returns before the value is
  // read.
  std::optional<std::expected<sync_imap::ImapCredentials, sync_types::SyncError>> credentials;
  std::exception_ptr resolve_failure;
  try {
    credentials = co_await runtime::spawn_blocking(resolve);
  } catch (...) {
    resolve_failure = std::current_exception();
  }
  if (resolve_failure) co_return Out(std::unexpected(internal_join("IMAP_RAW_CREDENTIALS_JOIN", resolve_failure)));
  if (!*credentials) {
    co_return Out(std::unexpected(envelope(DomainCode::AuthProviderDenied, "IMAP_RAW_CREDENTIALS", 401,
                                           credentials->error().debug_message())));
  }

  // The lambda owns its connection data and address, so the job on the blocking thread does not
  // depend on this coroutine's locals.
  auto fetch = [connection = sync_imap::connection_request(**credentials), address = std::move(*address)]() {
    return fetch_imap_raw_source(blob_store::default_context(), connection, address.mailbox, address.uid,
                                 address.uid_validity);
  };
  std::optional<std::expected<blob_store::StoredBlob, ImapRawFailure>> fetched;
  std::exception_ptr fetch_failure;
  try {
    fetched = co_await runtime::spawn_blocking(fetch);
  } catch (...) {
    fetch_failure = std::current_exception();
  }
  if (fetch_failure) co_return Out(std::unexpected(internal_join("IMAP_RAW_FETCH_JOIN", fetch_failure)));
  if (!*fetched) co_return Out(std::unexpected(imap_raw_failure_envelope(fetched->error())));
  co_return Out(std::move(**fetched));
}

// Opens the Gmail message in raw format and stores the decoded source while it arrives. Token and
// connection errors come as ready envelopes and are passed on; a status outside 200 to 299 is
// refused before any of the body is stored.
asio::awaitable<std::expected<blob_store::StoredBlob, ErrorEnvelope>> export_gmail(std::string account_id,
                                                                                   std::string provider_message_id) {
  using Out = std::expected<blob_store::StoredBlob, ErrorEnvelope>;
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return Out(std::unexpected(std::move(token.error())));
  http_client::Request request;
  request.url = endpoints::gmail_api_origin() + "/gmail/v1/users/me/messages/" +
                http_client::path_segment(provider_message_id) + "?format=raw";
  http_client::use_streaming_download_policy(request);
  auto opened = co_await gmail_read::authorized_stream(std::move(request), account_id, std::move(*token));
  if (!opened) co_return Out(std::unexpected(std::move(opened.error())));
  // The stream stays open in this frame for as long as the download reads it.
  http_client::BodyStream& stream = **opened;
  const long status = stream.head().status;
  if (status < 200 || status > 299) {
    co_return Out(std::unexpected(gmail_read_http_rejected(status)));
  }
  // Two limits are given because Gmail sends the source as base64 text inside JSON: 3 bytes of
  // mail take 4 characters, so the response is larger than the message it holds. No expected size
  // is passed.
  auto stored = co_await gmail_data_stream::download(gmail_data_stream::response_body(stream), std::nullopt,
                                                     kRawSourceLimit, kGmailRawResponseLimit);
  if (!stored) co_return Out(std::unexpected(map_gmail_raw_stream_error(stored.error())));
  // An empty source is treated as undecodable data and ends as GMAIL_RAW_DECODE with 502, rather
  // than as an empty .eml file.
  if (stored->size_bytes == 0) {
    co_return Out(std::unexpected(map_gmail_raw_stream_error(gmail_data_stream::GmailMediaStreamError::InvalidData)));
  }
  co_return Out(std::move(*stored));
}

}  // namespace

// Gives three outcomes: an error for a failed query or a column of the wrong type, an empty
// optional when the account has no such message, and the metadata otherwise. The handler turns the
// first into 500 and the second into 404. The provider id falls back to message_id when
// gmail_message_id is NULL or empty.
std::expected<std::optional<RawMessageMeta>, std::string> lookup_raw_message_meta(db::Connection& conn,
                                                                                  std::string_view account_id,
                                                                                  std::string_view message_id) {
  using Out = std::expected<std::optional<RawMessageMeta>, std::string>;
  constexpr std::string_view kContext = "raw source metadata lookup: ";
  auto stmt = conn.prepare_cached(
      "SELECT CASE WHEN COALESCE(gmail_message_id, '') = '' THEN message_id ELSE gmail_message_id END, "
      "imap_mailbox, imap_uid, imap_uidvalidity FROM mail_messages WHERE account_id = ?1 AND message_id = ?2");
  if (!stmt) return Out(std::unexpected(std::string(kContext) + stmt.error().text()));
  stmt->bind_all(account_id, message_id);
  auto row = stmt->step();
  if (!row) return Out(std::unexpected(std::string(kContext) + row.error().text()));
  if (!*row) return Out(std::optional<RawMessageMeta>());
  sqlite3_stmt* h = stmt->handle();
  // Types are checked on the raw column because SQLite would convert on read; a text uid, for
  // instance, would otherwise come back as some number and address the wrong message.
  if (sqlite3_column_type(h, 0) != SQLITE_TEXT) {
    return Out(std::unexpected(std::string(kContext) + "provider message id is not text"));
  }
  const int mailbox_type = sqlite3_column_type(h, 1);
  if (mailbox_type != SQLITE_TEXT && mailbox_type != SQLITE_NULL) {
    return Out(std::unexpected(std::string(kContext) + "imap_mailbox is not text"));
  }
  if (!is_integer_or_null(sqlite3_column_type(h, 2)) || !is_integer_or_null(sqlite3_column_type(h, 3))) {
    return Out(std::unexpected(std::string(kContext) + "imap_uid or imap_uidvalidity is not an integer"));
  }
  RawMessageMeta meta;
  meta.provider_message_id = stmt->text_at(0);
  meta.imap_mailbox = stmt->optional_text_at(1);
  meta.imap_uid = stmt->optional_int64_at(2);
  meta.imap_uidvalidity = stmt->optional_int64_at(3);
  return Out(std::move(meta));
}

// Keeps ASCII letters, digits and '-', and writes '_' for any other character, so path separators
// and dots cannot reach the file name. For 'a/b é' the result is 'a_b__': the two-byte é gives one
// '_', as its second byte is skipped.
std::string safe_filename_component(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < kFilenameComponentLimit; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Continuation bytes belong to the character already written.
    if ((byte & 0xC0) == 0x80) continue;
    const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-';
    out.push_back(keep ? static_cast<char>(byte) : '_');
    ++kept;
  }
  // Reached for empty text or text made only of continuation bytes.
  if (out.empty()) return "source";
  return out;
}

// Rethrows the stored exception to get at its message. The pointer must not be null, as
// std::rethrow_exception requires one that holds an exception. Anything not derived from
// std::exception has no text to read and gets a fixed one.
std::string join_failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string(runtime::kSpawnBlockingJoin) + e.what();
  } catch (...) {
    return std::string(runtime::kSpawnBlockingJoin) + "task panicked";
  }
}

ErrorEnvelope map_gmail_raw_stream_error(gmail_data_stream::GmailMediaStreamError kind) {
  using Kind = gmail_data_stream::GmailMediaStreamError;
  const std::string text(gmail_data_stream::error_text(kind));
  switch (kind) {
    case Kind::Network: return envelope(DomainCode::NetworkTimeout, "GMAIL_RAW_NETWORK", 503, text);
    case Kind::TooLarge: return envelope(DomainCode::ResourceAttachmentTooLarge, "RAW_SOURCE_TOO_LARGE", 413, text);
    case Kind::Persist: return envelope(DomainCode::Internal, "RAW_SOURCE_PERSIST", 500, text);
    // Damaged data and a size mismatch share the decode envelope below the switch, as does any
    // value outside the enumeration.
    case Kind::InvalidData:
    case Kind::SizeMismatch: break;
  }
  return envelope(DomainCode::Internal, "GMAIL_RAW_DECODE", 502, text);
}

ErrorEnvelope internal_join(std::string provider_code, const std::exception_ptr& failure) {
  return errors::build_error(DomainCode::Internal, std::move(provider_code), 500, join_failure_text(failure));
}

// Blocks until the download is stored or has failed, so callers run it on the blocking pool. Bytes
// go from the IMAP fetch through the writer into the staging sink. Since either side can stop the
// transfer, the two locals below record which one did, and the failure is labelled from them.
std::expected<blob_store::StoredBlob, ImapRawFailure> fetch_imap_raw_source(
    const blob_store::StoreContext& store, imap_client::ImapConnectionRequest connection, std::string mailbox,
    std::uint32_t uid, std::uint32_t uid_validity) {
  using Out = std::expected<blob_store::StoredBlob, ImapRawFailure>;
  std::optional<imap_client::ImapResult<std::uint64_t>> fetched;
  // When the sink refuses bytes, the IMAP fetch fails too. Without this flag a full disk or an
  // oversized message would be reported as a server error.
  bool writer_refused = false;
  runtime::StagedFetch fetch;
  fetch.failure_message = "IMAP raw source stream failed";
  fetch.limit = kRawSourceLimit;
  // Captures by reference, which holds because fetch_into_staging_blob finishes with the coroutine
  // before this function returns.
  fetch.run = [&](runtime::StagingSink& out) -> asio::awaitable<bool> {
    imap_client::RawSourceWriter writer;
    writer.write = [&out, &writer_refused](std::string_view bytes) -> std::expected<void, std::string> {
      if (out.write(bytes)) return {};
      writer_refused = true;
      return std::unexpected(out.error().value_or("staging sink stopped"));
    };
    imap_client::RawSourceRequest request;
    request.connection = connection;
    request.mailbox = mailbox;
    request.uid = uid;
    request.uid_validity = uid_validity;
    // The request keeps only a pointer; the writer lives in this coroutine's frame, which lasts
    // until the awaited fetch is done.
    request.writer = &writer;
    fetched = co_await imap_client::fetch_raw_source(std::move(request));
    co_return fetched->has_value();
  };
  auto blob = runtime::fetch_into_staging_blob(store, fetch);
  if (blob) return Out(std::move(*blob));
  ImapRawFailure failure;
  // Blames the server only if the fetch ran, failed, and was not stopped by the sink. Everything
  // else counts as a store failure, including a run that never reached the fetch and a complete
  // fetch whose blob could not be saved.
  if (fetched && !*fetched && !writer_refused) {
    failure.stage = ImapRawFailure::Stage::Fetch;
    failure.fetch = fetched->error();
  } else {
    failure.stage = ImapRawFailure::Stage::Store;
    failure.store_text = blob.error();
  }
  return Out(std::unexpected(std::move(failure)));
}

// Tells oversized messages apart by words in the error text, 'supported size limit' from the store
// and 'exceeds' from the fetch. Rewording those messages where they are made would turn a 413 into
// a 500 or 502. Store errors are replaced by a general sentence, while fetch errors keep their own
// text.
ErrorEnvelope imap_raw_failure_envelope(const ImapRawFailure& failure) {
  if (failure.stage == ImapRawFailure::Stage::Store) {
    if (failure.store_text.find("supported size limit") != std::string::npos) {
      return envelope(DomainCode::ResourceAttachmentTooLarge, "RAW_SOURCE_TOO_LARGE", 413,
                      std::string(kImapPersistFailed));
    }
    return envelope(DomainCode::Internal, "RAW_SOURCE_PERSIST", 500, std::string(kImapPersistFailed));
  }
  const std::string& text = failure.fetch.message;
  if (text.find("exceeds") != std::string::npos) {
    return envelope(DomainCode::ResourceAttachmentTooLarge, "RAW_SOURCE_TOO_LARGE", 413, text);
  }
  return envelope(imap_fetch_domain(failure.fetch), "IMAP_RAW_FETCH", 502, text);
}

// Goes from the cheap checks to the costly ones: arguments, stored metadata, account provider,
// then the download. Missing arguments become empty strings, so absent and blank ids are refused
// alike.
asio::awaitable<handler_support::CoreResponseEnvelope> handle_export_raw(const json& params) {
  const std::string account_id = handler_support::read_trimmed_string(params, "accountId").value_or("");
  const std::string message_id = handler_support::read_trimmed_string(params, "messageId").value_or("");
  if (account_id.empty() || message_id.empty()) {
    co_return handler_support::validation_failed("RAW_SOURCE_ARGS", "accountId and messageId are required");
  }
  auto lookup = [account_id, message_id](db::Connection& conn) {
    return lookup_raw_message_meta(conn, account_id, message_id);
  };
  // Starts as an error because the variable needs a value before the try block. An exception from
  // the database job is turned into the same kind of error, so both end as
  // RAW_SOURCE_LOOKUP_FAILED.
  std::expected<std::optional<RawMessageMeta>, std::string> found = std::unexpected(std::string());
  try {
    found = co_await db::spawn_db(lookup);
  } catch (const std::exception& e) {
    found = std::unexpected(std::string(runtime::kSpawnBlockingJoin) + e.what());
  }
  if (!found) {
    co_return handler_support::failure(DomainCode::Internal, "RAW_SOURCE_LOOKUP_FAILED", 500, found.error());
  }
  if (!*found) {
    co_return handler_support::failure(DomainCode::NotFound, "MESSAGE_NOT_FOUND", 404,
                                       "message does not exist for this account");
  }

  auto find = [account_id]() { return account::get_account(account_id); };
  auto account = co_await runtime::spawn_blocking(find);
  // Stays empty both for an account that is not registered and for a provider name that has no
  // mapping; the two share one error.
  std::optional<provider::ProviderKind> kind;
  if (account) kind = provider::from_wire(account->provider);
  if (!kind) {
    co_return handler_support::failure(DomainCode::Internal, "UNKNOWN_PROVIDER", 500,
                                       "no provider mapping for this account");
  }

  // A default-constructed expected would count as success with an empty blob, so it begins as an
  // error until one of the branches assigns it.
  std::expected<blob_store::StoredBlob, ErrorEnvelope> blob = std::unexpected(ErrorEnvelope{});
  if (*kind == provider::ProviderKind::Gmail) {
    blob = co_await export_gmail(account_id, (*found)->provider_message_id);
  } else {
    // Every provider other than Gmail is exported over IMAP. The metadata is moved out here, so it
    // must not be read afterwards.
    blob = co_await export_imap(account_id, std::move(**found));
  }
  if (!blob) co_return handler_support::failure(std::move(blob.error()));
  // The size is unsigned but is sent as a signed 64-bit number. Capping it first keeps a huge
  // value from turning negative in the cast.
  constexpr auto kMaxSize = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  co_return handler_support::success(json{{"sha256", blob->sha256},
                                          {"filename", "message-" + safe_filename_component(message_id) + ".eml"},
                                          {"mimeType", "message/rfc822"},
                                          {"sizeBytes", static_cast<std::int64_t>(std::min(blob->size_bytes, kMaxSize))}});
}

}  // namespace pimo::mail::raw
