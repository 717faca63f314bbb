/*
 * Turns an operation name and its JSON request into a closure that runs the operation later and
 * returns a JSON answer. content_operation reads the request fields up front and copies them into
 * the closure, so a bad request is reported before any network or store work begins. Searches and
 * bodies pass through run_async and a formatter such as body_value. Downloads open the blob store,
 * stream through a staging sink, and end in staged_answer, which weighs the fetch's result against
 * the store's. Bodies are reported as lengths and hashes, not as content.
 */
#include "core/imap_client/content_inspection.h"

#include <algorithm>

#include "core/blob_store.h"
#include "core/imap_client/attachment_decoding.h"
#include "core/imap_client/content_fetch.h"
#include "core/imap_client/display_body.h"
#include "core/imap_client/mailbox_search.h"
#include "core/imap_client/metadata_fetch.h"
#include "core/runtime.h"
#include "core/staged_fetch.h"
#include "core/storage_paths.h"

namespace pimo::imap_client {
namespace {

using json = nlohmann::json;

// Each name needs its handling in content_operation as well, where "raw" is what remains after the
// other three have been tested.
constexpr std::string_view kOperations[] = {"attachment", "raw", "body", "search"};

// The process's blob store at `root`, its catalog in the mail database
// below the same root (this tool runs one operation per process).
std::expected<blob_store::StoreContext, std::string> store_at(const std::filesystem::path& root) {
  storage_paths::Overrides paths;
  paths.mail_db_path = storage_paths::paths_below(root).mail_db_path;
  paths.blob_root = root;
  storage_paths::configure(paths);
  const auto& ctx = blob_store::default_context();
  // The default context is shared by the process, so one opened earlier for a different root is
  // refused here instead of receiving this request's blobs.
  if (ctx.root != root) return std::unexpected(std::string("blob store is already open elsewhere"));
  return ctx;
}

InspectionAnswer failure_answer(const ImapError& e) {
  InspectionAnswer a;
  a.error = inspection_error(e);
  return a;
}

// A staged download: the fetch's own failure first, then the store's.
InspectionAnswer staged_answer(const std::expected<blob_store::StoredBlob, std::string>& blob,
                               const std::optional<ImapResult<std::uint64_t>>& fetched, const char* count_key) {
  // `fetched` stays empty until the download callback has an answer. A failed fetch is reported
  // with its own error, which says more than the general failure message given to the staged
  // fetch.
  if (fetched && !*fetched) return failure_answer(fetched->error());
  // Reached when the fetch succeeded or never answered, so the remaining failure is classed as
  // local storage.
  if (!blob) return failure_answer({blob.error(), ImapErrorKind::LocalStorage});
  InspectionAnswer a;
  a.ok = true;
  a.result = {{"blob", {{"sha256", blob->sha256}, {"size", blob->size_bytes}}},
              {count_key, fetched ? json(**fetched) : json(nullptr)}};
  return a;
}

InspectionAnswer attachment(AttachmentFetchRequest request, const std::filesystem::path& root) {
  std::optional<ImapResult<std::uint64_t>> fetched;
  runtime::StagedFetch fetch;
  fetch.failure_message = "IMAP attachment provider stream failed";
  // Both captures are references to values of this function, which stays on the stack until
  // fetch_into_staging_blob has returned. `fetched` carries the byte count or the detailed error
  // out, because the callback itself can return no more than a bool.
  fetch.run = [&request, &fetched](runtime::StagingSink& out) -> asio::awaitable<bool> {
    // The decoding sink sits between the fetch and `out`, so the blob's size can differ from the
    // "encodedBytes" count that the fetch returns.
    AttachmentDecodingSink sink(out);
    // The sink lives in this coroutine's frame, so its address goes into a copy of the request and
    // the captured one never holds a dangling pointer.
    AttachmentFetchRequest r = request;
    r.sink = &sink;
    fetched = co_await fetch_attachment(std::move(r));
    co_return fetched->has_value();
  };
  auto store = store_at(root);
  // Until this point the callback has only been set up; a store that can't be opened ends the
  // operation before anything is fetched.
  if (!store) return failure_answer({store.error(), ImapErrorKind::LocalStorage});
  auto blob = runtime::fetch_into_staging_blob(*store, fetch);
  return staged_answer(blob, fetched, "encodedBytes");
}

InspectionAnswer raw(RawSourceRequest request, const std::filesystem::path& root) {
  std::optional<ImapResult<std::uint64_t>> fetched;
  runtime::StagedFetch fetch;
  fetch.failure_message = "IMAP raw source stream failed";
  fetch.run = [&request, &fetched](runtime::StagingSink& out) -> asio::awaitable<bool> {
    RawSourceWriter writer;
    // Adapts the sink's bool to the error type the writer expects: a refused write passes on the
    // sink's own text, or a general one when it has none.
    writer.write = [&out](std::string_view bytes) -> std::expected<void, std::string> {
      if (out.write(bytes)) return {};
      return std::unexpected(out.error().value_or("staging sink stopped"));
    };
    RawSourceRequest r = request;
    r.writer = &writer;
    fetched = co_await fetch_raw_source(std::move(r));
    co_return fetched->has_value();
  };
  auto store = store_at(root);
  if (!store) return failure_answer({store.error(), ImapErrorKind::LocalStorage});
  auto blob = runtime::fetch_into_staging_blob(*store, fetch);
  return staged_answer(blob, fetched, "bytes");
}

json attachment_list(const std::vector<FetchedAttachmentMetadata>& list) {
  json out = json::array();
  for (const auto& a : list)
    out.push_back({{"filename", a.filename},
                   {"mimeType", a.mime_type},
                   {"section", a.section},
                   {"sizeBytes", a.size_bytes},
                   {"transferEncoding", a.transfer_encoding}});
  return out;
}

// The variant has two alternatives, so once the raw source is ruled out the std::get below finds
// the display parts. Part lengths and hashes are taken over the bytes as sent, before transfer
// decoding.
json body_value(const FetchedImapBody& body) {
  if (const auto* raw = std::get_if<FetchedImapBody::RawSource>(&body.content))
    return {{"kind", "rawSource"}, {"length", raw->bytes.size()}, {"sha256", blob_store::sha256_hex(raw->bytes)}};
  const auto& d = std::get<FetchedImapBody::DisplayParts>(body.content);
  json parts = json::array();
  for (const auto& p : d.parts)
    parts.push_back({{"charset", p.charset ? json(*p.charset) : json(nullptr)},
                     {"length", p.bytes.size()},
                     {"mimeType", p.mime_type},
                     {"sha256", blob_store::sha256_hex(p.bytes)},
                     {"transferEncoding", p.transfer_encoding}});
  return {{"attachments", attachment_list(d.attachments)},
          {"kind", "displayParts"},
          {"parts", parts},
          {"rfc822Size", d.rfc822_size}};
}

json search_value(const MailboxSearchPage& page) {
  std::vector<std::uint32_t> uids;
  for (const auto& m : page.messages) uids.push_back(m.uid);
  // The page's own order is given up for ascending UIDs: messages 9, 3, 7 are listed as 3, 7, 9.
  std::sort(uids.begin(), uids.end());
  return {{"fallbackUids", page.fallback_uids},
          {"nextMaxUid", page.next_max_uid ? json(*page.next_max_uid) : json(nullptr)},
          {"totalMatches", page.total_matches},
          {"uidValidity", page.uid_validity},
          {"uids", uids}};
}

template <class T>
T run_async(std::function<asio::awaitable<T>()> body) {
  return runtime::run_blocking_future<T>(std::move(body));
}

}  // namespace

bool is_content_operation(std::string_view operation) {
  return std::find(std::begin(kOperations), std::end(kOperations), operation) != std::end(kOperations);
}

std::optional<std::function<InspectionAnswer()>> content_operation(std::string_view operation,
                                                                   const nlohmann::json& request,
                                                                   ImapConnectionRequest connection,
                                                                   std::filesystem::path storage_root,
                                                                   std::string& usage_error) {
  // at() throws for a missing field and get() for a wrong type; value() falls back to its default
  // for a missing field but still throws for a wrong type. The handler below turns these
  // exceptions into `usage_error`.
  try {
    if (operation == "search") {
      MailboxSearchRequest r;
      r.connection = connection;
      r.mailbox = request.at("mailbox").get<std::string>();
      r.criteria = request.value("criteria", std::string());
      r.negative_controls = request.value("negativeControls", std::vector<std::string>{});
      // An absent maxUid and an explicit null both leave max_uid unset. The contains() test has to
      // come first, because operator[] on a const object requires the key to exist.
      if (request.contains("maxUid") && !request["maxUid"].is_null()) r.max_uid = inspection_u32(request["maxUid"]);
      const auto limit = request.value("limit", std::int64_t{50});
      // A negative limit becomes 0 before the cast, since -1 converted to size_t would be the
      // largest possible value. A missing limit gives 50.
      r.limit = limit < 0 ? 0 : static_cast<std::size_t>(limit);
      r.fetch_items = request.value("items", std::string(kSyncMetadataItems));
      return [r]() {
        auto page = run_async<ImapResult<MailboxSearchPage>>([&r]() { return fetch_mailbox_search_page(r); });
        return answer_of(page, search_value);
      };
    }
    const auto mailbox = request.at("mailbox").get<std::string>();
    const auto uid = inspection_u32(request.at("uid"));
    const auto validity = inspection_u32(request.at("uidValidity"));
    // Handled ahead of the storage root test because a body writes no blob and so needs no root.
    if (operation == "body") {
      return [connection, mailbox, uid, validity]() {
        // UIDVALIDITY goes before the UID in this call, while the request structs below take the
        // UID first. Both have the same type, so a swap would compile.
        auto body = run_async<ImapResult<FetchedImapBody>>(
            [&]() { return fetch_display_body(connection, mailbox, validity, uid); });
        return answer_of(body, body_value);
      };
    }
    if (storage_root.empty()) {
      usage_error = std::string(operation) + " needs a storage root for its blob";
      return std::nullopt;
    }
    if (operation == "attachment") {
      // The null sink is filled in by attachment() when the download runs.
      AttachmentFetchRequest r{connection, mailbox, uid, validity, request.at("section").get<std::string>(), nullptr};
      return [r, storage_root]() { return attachment(r, storage_root); };
    }
    // No test of the name here: whatever gets past the branches above is treated as "raw", so a
    // new operation needs a branch before this line.
    RawSourceRequest r{connection, mailbox, uid, validity, nullptr};
    return [r, storage_root]() { return raw(r, storage_root); };
  } catch (const std::exception& e) {
    usage_error = std::string("invalid ") + std::string(operation) + " request: " + e.what();
    return std::nullopt;
  }
}

}  // namespace pimo::imap_client
