/*
 * Streams an attachment section or a raw message from the server into a caller's sink. Both public
 * fetches check their target, open the mailbox under the cached UIDVALIDITY, and run the transfer
 * under one deadline. The transfer learns the announced size first, then asks for ranges at the
 * offset already received and checks each piece before handing it on. If the first range is
 * refused, a small enough body is fetched whole instead. Pieces reach the sink as they arrive, so
 * after an error it may hold a partial body; only a successful result means the content is
 * complete.
 */
#include "core/imap_client/content_fetch.h"

#include <algorithm>
#include <limits>

#include "core/imap_client/attachment_decoding.h"
#include "core/imap_client/attachment_limits.h"
#include "core/imap_client/body_fetch.h"
#include "core/imap_client/deadlines.h"
#include "core/imap_client/draft_source.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/mutations.h"
#include "core/imap_client/selection.h"
#include "core/imap_client/step_commands.h"

namespace pimo::imap_client {
namespace {

using Count = ImapResult<std::uint64_t>;

// For answers that are missing or end too early.
ImapError incomplete(std::string m) { return {std::move(m), ImapErrorKind::IncompleteSnapshot}; }
// For content that no longer agrees with what was announced or cached.
ImapError target_changed(std::string m) { return {std::move(m), ImapErrorKind::TargetChanged}; }

// Whole mebibytes by integer division: 20'971'520 gives 20, and a remainder would be dropped.
std::string mib_limit_text(std::uint64_t limit) {
  return "attachment exceeds " + std::to_string(limit / 1'048'576) + " MiB encoded transfer limit";
}

// The attachment's transfer: ranges of the section, or the whole section.
asio::awaitable<Count> stream_attachment(Session& s, const AttachmentFetchRequest& request,
                                         const RequestedSection& requested) {
  // The structure is read from the server at the start of each transfer, since the size and the
  // transfer encoding found there drive the checks and the decoding that follow.
  const std::uint32_t uid = request.uid;
  auto structure = co_await fetch_attachment_bodystructure(s, uid);
  if (!structure) co_return fail<std::uint64_t>(structure.error());
  // Sections are matched as exact text, so the request must use the same spelling as the
  // structure, such as "1.2".
  auto part = std::find_if(structure->attachments.begin(), structure->attachments.end(),
                           [&](const FetchedAttachmentMetadata& a) { return a.section == request.section; });
  if (part == structure->attachments.end())
    co_return fail<std::uint64_t>(target_changed("attachment section " + request.section +
                                                 " is no longer present for UID " + std::to_string(uid)));
  const std::uint64_t size = part->size_bytes;
  // The limit depends on the transfer encoding and applies to encoded bytes. Testing it here
  // refuses an oversized attachment before any of its body is requested.
  const std::uint64_t limit = max_imap_attachment_wire_bytes(part->transfer_encoding);
  if (size > limit) co_return fail<std::uint64_t>(ImapError::protocol(mib_limit_text(limit)));

  auto& sink = *request.sink;
  std::uint64_t total = 0;
  bool whole = false;
  // The bytes received so far are also the next offset. A size of 2'500'000 is read at offsets 0,
  // 1'048'576 and 2'097'152, the last piece having 402'848 bytes. A shorter piece just moves the
  // next offset less. A size of 0 skips the loop and returns 0 without touching the sink.
  while (total < size) {
    auto piece = co_await fetch_partial_body(s, uid, requested, total);
    if (!piece) {
      if (exceeded_literal_cap(piece.error()))
        co_return fail<std::uint64_t>(ImapError::protocol("IMAP server ignored bounded partial attachment request"));
      // Fallback is allowed only before the first byte. Later the sink would already hold decoded
      // data, and a whole body would repeat it.
      if (total == 0 && size <= kAttachmentFallbackBytes && can_retry_full_after_partial_error(piece.error())) {
        whole = true;
        break;
      }
      co_return fail<std::uint64_t>(piece.error());
    }
    // The outer result carries a command error; an empty inner value means the command succeeded
    // but brought no body.
    if (!*piece)
      co_return fail<std::uint64_t>(incomplete("UID FETCH omitted body for UID " + std::to_string(uid) + " section " +
                                               request.section));
    const std::uint64_t length = (*piece)->size();
    if (length > kBodyRangeBytes)
      co_return fail<std::uint64_t>(ImapError::protocol("IMAP server ignored bounded partial attachment request"));
    // An empty piece would leave the offset unchanged and make the loop ask for the same range
    // forever.
    if (length == 0)
      co_return fail<std::uint64_t>(incomplete("IMAP attachment body ended before BODYSTRUCTURE size"));
    // Compared by subtraction before adding, so the test itself cannot overflow.
    if (total > std::numeric_limits<std::uint64_t>::max() - length)
      co_return fail<std::uint64_t>(ImapError::protocol("IMAP attachment transfer size overflow"));
    total += length;
    if (total > limit) co_return fail<std::uint64_t>(ImapError::protocol(mib_limit_text(limit)));
    // Runs before decoding, so bytes beyond the announced size do not reach the sink.
    if (total > size)
      co_return fail<std::uint64_t>(target_changed("IMAP attachment body exceeded its BODYSTRUCTURE size"));
    if (auto written = decode_stream_chunk(sink, *part, **piece); !written)
      co_return fail<std::uint64_t>(written.error());
  }
  if (!whole) {
    if (total != size)
      co_return fail<std::uint64_t>(incomplete("IMAP attachment body did not match its BODYSTRUCTURE size"));
    // Counts bytes as transferred, before decoding, so it can differ from the size of the decoded
    // file.
    co_return Count(total);
  }

  // The smaller of the encoding's limit and the fallback limit caps the whole body.
  const std::uint64_t bound = std::min(limit, kAttachmentFallbackBytes);
  const ImapError bounded = target_changed("IMAP full attachment body was empty or exceeded its bounded limit");
  auto body = co_await fetch_full_display_body(s, uid, requested, kContentFetchDeadline, bound);
  // A body refused for its announced length and one found too long afterwards report the same
  // error; other failures pass through unchanged.
  if (!body) co_return fail<std::uint64_t>(exceeded_literal_cap(body.error()) ? bounded : body.error());
  if (!*body)
    co_return fail<std::uint64_t>(incomplete("UID FETCH omitted full attachment body for UID " + std::to_string(uid)));
  const std::uint64_t length = (*body)->size();
  if (length < 1 || length > bound) co_return fail<std::uint64_t>(bounded);
  if (auto written = decode_stream_chunk(sink, *part, **body); !written)
    co_return fail<std::uint64_t>(written.error());
  co_return Count(length);
}

}  // namespace

// Acquires a connection and selects the mailbox, handing it over only if the cached UIDs still
// apply.
asio::awaitable<ImapResult<ImapConnection>> open_cached_mailbox(ImapConnectionRequest connection, std::string mailbox,
                                                                std::uint32_t uid_validity, std::string select_step) {
  using Out = ImapResult<ImapConnection>;
  auto opened = co_await acquire_connection(connection);
  if (!opened) co_return Out(std::unexpected(opened.error()));
  const std::string timeout = "SELECT " + mailbox + " timed out";
  auto selected = co_await select_mailbox_as(*opened->session, mailbox, false, timeout, select_step);
  if (!selected) co_return Out(std::unexpected(selected.error()));  // dropped without LOGOUT
  const std::uint32_t server = selected->uid_validity.value_or(0);
  // A UID names the same message only while UIDVALIDITY is unchanged. Without this test, a cached
  // UID could fetch the content of a different message.
  if (server != uid_validity) {
    (void)co_await logout_with_timeout(*opened, kMismatchLogout);
    co_return Out(std::unexpected(uid_validity_mismatch(server, uid_validity)));
  }
  co_return Out(std::move(*opened));
}

// Passes the message bytes on unchanged, in order. The caller must have selected the mailbox and
// has to supply a deadline.
asio::awaitable<ImapResult<std::uint64_t>> read_raw_source(Session& session, std::uint32_t uid,
                                                           const RawPieceSink& sink) {
  auto declared = co_await fetch_rfc822_size(session, uid);
  if (!declared) co_return fail<std::uint64_t>(declared.error());
  const std::uint64_t size = *declared;
  if (size == 0) co_return fail<std::uint64_t>(incomplete("IMAP raw source has an empty RFC822.SIZE"));
  // Strictly greater, so a message of exactly 104'857'600 bytes is still accepted.
  if (size > kRawSourceLimitBytes) co_return fail<std::uint64_t>(ImapError::protocol("raw message exceeds 100 MiB"));
  const ImapError ignored = ImapError::protocol("IMAP server ignored bounded partial raw-source request");
  std::uint64_t total = 0;
  while (total < size) {
    // Left empty to request the message itself instead of one of its sections.
    const std::optional<RequestedSection> whole_message;
    auto piece = co_await fetch_partial_body(session, uid, whole_message, total);
    if (!piece) {
      if (exceeded_literal_cap(piece.error())) co_return fail<std::uint64_t>(ignored);
      // Leaves the loop with total still 0, which is how the code below recognises the fallback.
      // No other exit looks like that, because size is above 0 and an empty piece is an error.
      if (total == 0 && size <= kRawSourceFallbackBytes && can_retry_full_after_partial_error(piece.error())) break;
      co_return fail<std::uint64_t>(piece.error());
    }
    if (!*piece) co_return fail<std::uint64_t>(incomplete("UID FETCH omitted raw source for UID " + std::to_string(uid)));
    const std::uint64_t length = (*piece)->size();
    if (length > kBodyRangeBytes) co_return fail<std::uint64_t>(ignored);
    if (length == 0) co_return fail<std::uint64_t>(incomplete("IMAP raw source ended before RFC822.SIZE"));
    if (total > std::numeric_limits<std::uint64_t>::max() - length)
      co_return fail<std::uint64_t>(ImapError::protocol("IMAP raw-source size overflow"));
    total += length;
    if (total > size) co_return fail<std::uint64_t>(target_changed("IMAP raw source exceeded its RFC822.SIZE"));
    // The sink sees a piece only after its length and the running total have passed. An error from
    // the sink ends the transfer at once.
    if (auto taken = sink(**piece); !taken) co_return fail<std::uint64_t>(taken.error());
  }
  if (total > 0) {
    if (total != size) co_return fail<std::uint64_t>(incomplete("IMAP raw source did not match RFC822.SIZE"));
    co_return Count(total);
  }
  // The first range was refused: the whole message, capped when announced.
  const ImapError mismatch = target_changed("IMAP full raw source did not match RFC822.SIZE");
  auto body = co_await fetch_full_body(session, uid, kContentFetchDeadline, kRawSourceFallbackBytes);
  if (!body) co_return fail<std::uint64_t>(exceeded_literal_cap(body.error()) ? mismatch : body.error());
  if (!*body)
    co_return fail<std::uint64_t>(incomplete("UID FETCH omitted full raw source for UID " + std::to_string(uid)));
  // The whole body is checked against the announced size before the sink receives it in a single
  // call.
  if (!full_source_matches_provider_proof(**body, size)) co_return fail<std::uint64_t>(mismatch);
  if (auto taken = sink(**body); !taken) co_return fail<std::uint64_t>(taken.error());
  co_return Count(size);
}

asio::awaitable<ImapResult<std::uint64_t>> fetch_attachment(AttachmentFetchRequest request) {
  // Refused before a connection is opened, as there would be nowhere to put the data.
  if (!request.sink) co_return fail<std::uint64_t>(ImapError::protocol("attachment fetch has no decoding sink"));
  auto opened = co_await open_cached_mailbox(request.connection, request.mailbox, request.uid_validity,
                                             "SELECT body mailbox");
  if (!opened) co_return fail<std::uint64_t>(opened.error());
  auto requested = RequestedSection::parse(request.section);
  if (!requested) co_return fail<std::uint64_t>(requested.error());
  // The pointers refer to locals of this coroutine, which stays suspended while the transfer runs,
  // so they remain valid throughout.
  auto* s = opened->session.get();
  const auto* r = &request;
  const auto* sec = &*requested;
  // A coroutine lambda reads its captures from the closure object, not from its own frame. The
  // closure therefore has a name and outlives the await; calling a temporary in an earlier
  // statement would leave the captures dangling.
  auto work = [s, r, sec]() -> asio::awaitable<Count> { co_return co_await stream_attachment(*s, *r, *sec); };
  auto done = co_await deadlines::with_deadline<Count>(std::optional<deadlines::Duration>(kContentFetchDeadline), work());
  // When the deadline passes there is no value to look at, so this test must come before
  // done.value is dereferenced.
  if (!done.completed()) co_return fail<std::uint64_t>(ImapError::network("UID FETCH partial body timed out"));
  if (!*done.value) co_return std::move(*done.value);  // dropped without LOGOUT
  // The content has arrived by now, so the outcome of LOGOUT does not alter the result.
  co_await logout_best_effort(std::move(*opened));
  co_return std::move(*done.value);
}

// Works like the attachment fetch, but adapts the caller's writer to the sink that the raw
// transfer expects.
asio::awaitable<ImapResult<std::uint64_t>> fetch_raw_source(RawSourceRequest request) {
  if (!request.writer) co_return fail<std::uint64_t>(ImapError::protocol("raw source fetch has no writer"));
  auto opened = co_await open_cached_mailbox(request.connection, request.mailbox, request.uid_validity,
                                             "SELECT full-body mailbox");
  if (!opened) co_return fail<std::uint64_t>(opened.error());
  auto* writer = request.writer;
  const RawPieceSink sink = [writer](std::string_view bytes) -> ImapResult<void> {
    if (auto taken = writer->write(bytes); !taken) {
      // The writer's own error text is kept in the writer, while the returned error has fixed
      // wording. A caller can tell a local write failure from a server error by checking this
      // field.
      writer->failure = "write raw source blob: " + taken.error();
      return std::unexpected(ImapError::protocol("raw source blob writer stopped"));
    }
    return {};
  };
  auto* s = opened->session.get();
  const std::uint32_t uid = request.uid;
  // The sink is passed by pointer and must stay in this frame until the transfer ends.
  const auto* k = &sink;
  auto work = [s, uid, k]() -> asio::awaitable<Count> { co_return co_await read_raw_source(*s, uid, *k); };
  auto done = co_await deadlines::with_deadline<Count>(std::optional<deadlines::Duration>(kContentFetchDeadline), work());
  if (!done.completed()) co_return fail<std::uint64_t>(ImapError::network("UID FETCH partial raw source timed out"));
  // An error skips LOGOUT, and the connection is dropped when this coroutine's locals are
  // destroyed.
  if (!*done.value) co_return std::move(*done.value);
  co_await logout_best_effort(std::move(*opened));
  co_return std::move(*done.value);
}

}  // namespace pimo::imap_client
