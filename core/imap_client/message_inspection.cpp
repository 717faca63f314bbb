/*
 * Turns a JSON inspection request into a callable that runs one IMAP operation and answers in
 * JSON. message_operation reads the fields and returns a closure without connecting; running the
 * closure blocks until the coroutine behind it ends. The message and range operations go through
 * on_selected, which opens, selects and ends their session, while the manifest operation manages
 * its own. Message bodies are reduced to a length and a hash.
 */
#include "core/imap_client/message_inspection.h"

#include "core/blob_store.h"
#include "core/imap_client/body_fetch.h"
#include "core/imap_client/deadlines.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/fetched_message.h"
#include "core/imap_client/identity.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/manifest.h"
#include "core/imap_client/selection.h"
#include "core/runtime.h"
#include "core/sync_types.h"

namespace pimo::imap_client {
namespace {

using json = nlohmann::json;

// BODY.PEEK reads the headers without setting the Seen flag, so an inspection does not change what
// it reports.
constexpr const char* kMessageItems =
    "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (DATE FROM SUBJECT MESSAGE-ID TO CC)] "
    "BODYSTRUCTURE)";


// Stays empty when the server returns nothing for the UID, which counts as success and is answered
// as JSON null.
struct MessageView {
  std::optional<FetchedMessage> message;
  std::vector<DisplayPartMetadata> display_parts;
};

// Runs `work` on a selected mailbox and ends the session (best effort on
// success, dropped on failure).
template <class T, class Work>
asio::awaitable<ImapResult<T>> on_selected(ImapConnectionRequest request, std::string mailbox, Work work) {
  // The parameters are taken by value and live in this coroutine's frame. That matters for work:
  // when it is a coroutine lambda, its captures must outlast every suspension.
  auto connection = co_await acquire_connection(request);
  if (!connection) co_return ImapResult<T>(std::unexpected(connection.error()));
  auto selected = co_await select_mailbox(*connection->session, mailbox, false);
  if (!selected) co_return ImapResult<T>(std::unexpected(selected.error()));
  auto r = co_await work(*connection->session);
  // The result is already complete here, so a failing logout cannot change it.
  if (r) co_await logout_best_effort(std::move(*connection));
  co_return r;
}

asio::awaitable<ImapResult<MessageView>> fetch_message_view(Session& session, std::uint32_t uid) {
  using Out = ImapResult<MessageView>;
  auto* s = &session;
  MessageView view;
  // Writes into view by reference, so view and op must both outlive the await on the deadline
  // below.
  auto op = [s, uid, &view]() -> asio::awaitable<ClientResult<StatusResponse>> {
    auto reader = [&view, uid](Response& r) {
      auto* f = std::get_if<FetchData>(&r);
      if (!f) return false;
      // The first FETCH response for the wanted UID fills the view. Later ones cannot overwrite it
      // or append its display parts twice.
      if (f->uid && *f->uid == uid && !view.message) {
        view.message = build_fetched_message(*f);
        // The empty string is the section prefix of the root, below which the part numbers are
        // built.
        if (f->body_structure) find_display_parts(*f->body_structure, "", view.display_parts);
      }
      // FETCH data for other messages, which a server may send unasked, is also taken as handled
      // and then ignored.
      return true;
    };
    CommandLine line("UID");
    line.atom("FETCH").atom(std::to_string(uid)).raw(kMessageItems);
    co_return co_await s->run(line, reader, CommandLimits::with_literal(kHeaderLiteralCap));
  };
  auto done = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(deadlines::Step::Command, op());
  // A passed deadline is a network error; a completed command that failed keeps its own error
  // through command_error.
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network("UID FETCH message timed out")));
  if (!*done.value) co_return Out(std::unexpected(command_error("UID FETCH message", done.value->error())));
  co_return Out(std::move(view));
}

json message_value(const MessageView& v) {
  // A missing message becomes null, so a caller can tell it from an error.
  if (!v.message) return nullptr;
  const auto& m = *v.message;
  json attachments = json::array();
  for (const auto& a : m.attachments)
    attachments.push_back({{"filename", a.filename},
                           {"mimeType", a.mime_type},
                           {"section", a.section},
                           {"sizeBytes", a.size_bytes},
                           {"transferEncoding", a.transfer_encoding}});
  // Optional values are wrapped in json on both sides of each choice, because the two branches
  // need a common type. An absent charset thus appears as null and its key is still present.
  json display = json::array();
  for (const auto& d : v.display_parts)
    display.push_back({{"charset", d.charset ? json(*d.charset) : json(nullptr)},
                       {"mimeType", d.mime_type},
                       {"section", d.section},
                       {"sizeBytes", d.size_bytes},
                       {"transferEncoding", d.transfer_encoding}});
  // The identity is computed from the raw headers and the size. It is null when no hash can be
  // formed from them.
  auto identity = immutable_message_identity_hash(m.raw, m.rfc822_size);
  return {{"attachments", attachments},
          {"bodyFetched", m.body_fetched},
          {"displayParts", display},
          {"flagged", m.flagged},
          {"identity", identity ? json(*identity) : json(nullptr)},
          {"internalDate", m.internal_date ? json(*m.internal_date) : json(nullptr)},
          {"rfc822Size", m.rfc822_size ? json(*m.rfc822_size) : json(nullptr)},
          {"seen", m.seen},
          {"uid", m.uid}};
}

// modseq and highestModseq are null when the manifest has no value for them, so the set of keys is
// the same for every server.
json manifest_value(const RemoteImapManifest& m) {
  json states = json::array();
  for (const auto& s : m.states)
    states.push_back({{"flagged", s.flagged},
                      {"modseq", s.modseq ? json(*s.modseq) : json(nullptr)},
                      {"seen", s.seen},
                      {"uid", s.uid}});
  return {{"highestModseq", m.highest_modseq ? json(*m.highest_modseq) : json(nullptr)},
          {"nextUid", m.next_uid},
          {"selectExists", m.select_exists},
          {"states", states},
          {"statusMessages", m.status_messages},
          {"uidCount", m.uid_count},
          {"uidValidity", m.uid_validity},
          {"unseen", m.unseen}};
}

template <class T>
T run_async(std::function<asio::awaitable<T>()> body) {
  // Blocks the calling thread until the coroutine has finished. This is why the callers below may
  // pass lambdas that capture their locals by reference.
  return runtime::run_blocking_future<T>(std::move(body));
}

}  // namespace

// Reads through a signed 64-bit number so that values outside the range are refused instead of
// wrapped: 4294967295 passes, while -1 and 4294967296 throw. A value that is not a number throws
// from the JSON library.
std::uint32_t inspection_u32(const json& value) {
  auto n = value.get<std::int64_t>();
  if (n < 0 || n > 0xFFFFFFFFll) throw std::out_of_range("not an unsigned 32-bit number");
  return static_cast<std::uint32_t>(n);
}

// Both overloads give the same three keys, so a reader can handle IMAP and sync errors alike.
json inspection_error(const ImapError& e) {
  return {{"display", e.display()}, {"kind", std::string(kind_name(e.kind))}, {"message", e.message}};
}

json inspection_error(const sync_types::SyncError& e) {
  using K = sync_types::SyncError::Kind;
  // The start value covers a kind that no case matches. The switch has no default branch, which
  // lets a compiler warn when a new kind is not listed.
  std::string_view kind = "Other";
  switch (e.kind()) {
    case K::Network: kind = "Network"; break;
    case K::AuthDenied: kind = "AuthDenied"; break;
    case K::RateLimited: kind = "RateLimited"; break;
    case K::HistoryGone: kind = "HistoryGone"; break;
    case K::Cancelled: kind = "Cancelled"; break;
    case K::Db: kind = "Db"; break;
    case K::Parse: kind = "Parse"; break;
    case K::Other: kind = "Other"; break;
  }
  return {{"display", e.debug_message()}, {"kind", std::string(kind)}, {"message", e.payload()}};
}

// Must list the same names that message_operation handles. That function treats every name other
// than "manifest" and "message" as a range request, so a caller has to ask here first.
bool is_message_operation(std::string_view operation) {
  return operation == "message" || operation == "range" || operation == "manifest";
}

std::optional<std::function<InspectionAnswer()>> message_operation(std::string_view operation, const json& request,
                                                                   ImapConnectionRequest connection,
                                                                   std::string& usage_error) {
  // The try block covers reading the fields. An exception thrown later, while the returned closure
  // runs, is not turned into a usage error here.
  try {
    if (operation == "manifest") {
      std::string mailbox = request.at("mailbox").get<std::string>();
      auto max = request.at("maxMessages").get<std::uint32_t>();
      // The closure owns copies of its inputs, so it can run after the request and the connection
      // argument are gone.
      return [connection, mailbox, max]() {
        auto r = run_async<ImapResult<RemoteImapManifest>>(
            [&]() { return fetch_remote_manifest(connection, mailbox, max); });
        return answer_of(r, manifest_value);
      };
    }
    std::string mailbox = request.at("mailbox").get<std::string>();
    auto uid = request.at("uid").get<std::uint32_t>();
    if (operation == "message") {
      // The inner lambdas borrow from this closure, which stays alive because run_async waits for
      // them to finish.
      return [connection, mailbox, uid]() {
        auto work = [uid](Session& s) { return fetch_message_view(s, uid); };
        auto r = run_async<ImapResult<MessageView>>(
            [&]() { return on_selected<MessageView>(connection, mailbox, work); });
        return answer_of(r, message_value);
      };
    }
    std::optional<std::string> section;
    // The key has to be present, since at() throws without it. A null value means no particular
    // section.
    if (!request.at("section").is_null()) section = request.at("section").get<std::string>();
    auto offset = request.at("offset").get<std::uint64_t>();
    return [connection, mailbox, uid, section, offset]() {
      using Bytes = std::optional<std::string>;
      auto work = [uid, section, offset](Session& s) -> asio::awaitable<ImapResult<Bytes>> {
        std::optional<RequestedSection> wanted;
        if (section) {
          // Parsed when the operation runs, after the mailbox is selected. A malformed section is
          // therefore answered as an IMAP error and not as a usage error.
          auto parsed = RequestedSection::parse(*section);
          if (!parsed) co_return ImapResult<Bytes>(std::unexpected(parsed.error()));
          wanted = std::move(*parsed);
        }
        co_return co_await fetch_partial_body(s, uid, std::move(wanted), offset);
      };
      auto r = run_async<ImapResult<Bytes>>([&]() { return on_selected<Bytes>(connection, mailbox, work); });
      // Answers null when the fetch returned no bytes. Otherwise the length and the SHA-256 let
      // two reads be compared without putting mail content in the output.
      return answer_of(r, [](const Bytes& b) -> json {
        if (!b) return nullptr;
        return {{"length", b->size()}, {"sha256", blob_store::sha256_hex(*b)}};
      });
    };
  } catch (const std::exception& e) {
    // Written on failure alone; on success the caller's string is left untouched.
    usage_error = std::string("invalid ") + std::string(operation) + " request: " + e.what();
    return std::nullopt;
  }
}

}  // namespace pimo::imap_client
