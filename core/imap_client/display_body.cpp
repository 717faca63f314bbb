/*
 * Fetches one message body through up to three phases, each on its own session. display_phase
 * collects the text parts; when the message has none, raw_source_phase reads the source in pieces,
 * and one particular size error from it leads to whole_message_phase. Other errors end the fetch
 * without trying the next phase. The phases log out only after success; on failure they return
 * early and leave the session to be released with `opened`.
 */
#include "core/imap_client/display_body.h"

#include <limits>

#include "core/imap_client/attachment_limits.h"
#include "core/imap_client/body_fetch.h"
#include "core/imap_client/content_fetch.h"
#include "core/imap_client/deadlines.h"
#include "core/imap_client/draft_source.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/step_commands.h"

namespace pimo::imap_client {
namespace {

using Body = ImapResult<FetchedImapBody>;

ImapError incomplete(std::string m) { return {std::move(m), ImapErrorKind::IncompleteSnapshot}; }

// Reads one display part in ranges; a size mismatch or a refused first
// range of a small part is fetched again whole.
asio::awaitable<ImapResult<std::string>> read_display_part(Session& s, std::uint32_t uid,
                                                           const DisplayPartMetadata& part) {
  using Out = ImapResult<std::string>;
  auto requested = RequestedSection::parse(part.section);
  if (!requested) co_return fail<std::string>(requested.error());
  const std::uint64_t declared = part.size_bytes;
  // A declared size of 1,500,000 bytes allows the whole-part fallback, 3,000,000 does not.
  const bool may_fetch_whole = declared <= kDisplayPartFallbackBytes;
  const ImapError ignored = ImapError::protocol("IMAP server ignored bounded partial display-body request");
  std::string bytes;
  // The declared size comes from the server, but read_display_parts has already bounded the sum of
  // all parts, so this reservation is bounded too.
  bytes.reserve(declared);
  std::uint64_t total = 0;
  bool whole = false;
  while (true) {
    // `total` is both the number of bytes kept and the offset of the next range. With 1 MiB
    // ranges, a part declared as 2,500,000 bytes arrives as 1,048,576, 1,048,576 and 402,848.
    auto piece = co_await fetch_partial_body(s, uid, *requested, total);
    if (!piece) {
      if (exceeded_literal_cap(piece.error())) co_return fail<std::string>(ignored);
      // Falling back on a refusal is limited to offset 0; once some bytes have been accepted, a
      // later error fails the part.
      if (total == 0 && may_fetch_whole && can_retry_full_after_partial_error(piece.error())) {
        whole = true;
        break;
      }
      co_return fail<std::string>(piece.error());
    }
    if (!*piece) co_return fail<std::string>(incomplete("UID FETCH omitted display body for UID " + std::to_string(uid)));
    const std::uint64_t length = (*piece)->size();
    // More bytes than one range asks for means the server didn't honour the partial request, so
    // the answer can't be placed at its offset.
    if (length > kBodyRangeBytes) co_return fail<std::string>(ignored);
    bool mismatch = false;
    if (length > 0) {
      if (total > std::numeric_limits<std::uint64_t>::max() - length)
        co_return fail<std::string>(ImapError::protocol("IMAP display-body size overflow"));
      if (total + length > declared) {
        mismatch = true;
      } else {
        bytes.append(**piece);
        total += length;
        // A short range that reaches the declared size ends the part. After a full one the loop
        // asks once more: a part of exactly 1,048,576 bytes ends when the second range comes back
        // empty, which shows that nothing follows the declared end.
        if (total == declared && length < kBodyRangeBytes) break;
        continue;
      }
    } else if (total == declared) {
      // Also the way out for a part declared as 0 bytes, on its first empty range.
      break;
    } else {
      // The data ran out before the declared size was reached.
      mismatch = true;
    }
    if (mismatch) {
      if (!may_fetch_whole)
        co_return fail<std::string>(incomplete("IMAP display BODYSTRUCTURE size mismatch exceeds fallback limit"));
      whole = true;
      break;
    }
  }
  if (!whole) co_return Out(std::move(bytes));
  // The ranges gathered so far are discarded, because the whole part is read again from its start.
  co_return co_await fetch_full_display_body_bounded(s, uid, *requested, kContentFetchDeadline);
}

}  // namespace

asio::awaitable<ImapResult<std::optional<FetchedDisplayParts>>> read_display_parts(Session& s, std::uint32_t uid) {
  using Out = ImapResult<std::optional<FetchedDisplayParts>>;
  // The structure comes first so that the number of parts and their declared sizes can be refused
  // before any part is downloaded.
  auto structure = co_await fetch_attachment_bodystructure(s, uid);
  if (!structure) co_return Out(std::unexpected(structure.error()));
  const auto& parts = structure->display_parts;
  if (parts.size() > kDisplayPartLimit)
    co_return Out(std::unexpected(ImapError::protocol("IMAP message has too many displayable parts")));
  std::uint64_t declared = 0;
  for (const auto& p : parts) declared += p.size_bytes;  // at most 32 u32 values: no overflow
  if (declared > kDisplayBodyLimitBytes)
    co_return Out(std::unexpected(ImapError::protocol("display body exceeds 32 MiB encoded transfer limit")));
  auto size = co_await fetch_rfc822_size(s, uid);
  if (!size) co_return Out(std::unexpected(size.error()));
  // An empty optional means that the message has nothing to display, which is not an error;
  // fetch_display_body takes it as the signal to read the raw source.
  if (parts.empty()) co_return Out(std::nullopt);
  FetchedImapBody::DisplayParts out;
  out.rfc822_size = *size;
  std::uint64_t fetched = 0;
  for (const auto& p : parts) {
    auto bytes = co_await read_display_part(s, uid, p);
    if (!bytes) co_return Out(std::unexpected(bytes.error()));
    fetched += bytes->size();
    // The declared sum alone is not enough: a part fetched again whole may be longer than
    // declared, so the bytes received are counted as well.
    if (fetched > kDisplayBodyLimitBytes)
      co_return Out(std::unexpected(ImapError::protocol("IMAP display body exceeds aggregate transfer limit")));
    out.parts.push_back({p.mime_type, std::move(*bytes), p.charset, p.transfer_encoding});
  }
  out.attachments = std::move(structure->attachments);
  co_return Out(std::move(out));
}

namespace {

asio::awaitable<ImapResult<std::optional<FetchedImapBody::DisplayParts>>> display_phase(
    const ImapConnectionRequest& connection, const std::string& mailbox, std::uint32_t uid_validity,
    std::uint32_t uid) {
  using Out = ImapResult<std::optional<FetchedImapBody::DisplayParts>>;
  auto opened = co_await open_cached_mailbox(connection, mailbox, uid_validity, "SELECT display-body mailbox");
  if (!opened) co_return Out(std::unexpected(opened.error()));
  auto* s = opened->session.get();
  // The closure is kept in a named variable because the coroutine reads its captures from it; a
  // temporary would be gone before the first resumption finished with them.
  auto work = [s, uid]() -> asio::awaitable<Out> { co_return co_await read_display_parts(*s, uid); };
  // The awaited value is itself a result holding an optional, so three cases are told apart below:
  // the deadline passed, the read failed, or it succeeded with or without parts.
  auto done = co_await deadlines::with_deadline<Out>(std::optional<deadlines::Duration>(kContentFetchDeadline), work());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network("UID FETCH display body timed out")));
  if (!*done.value) co_return Out(std::unexpected(done.value->error()));
  // `s` points into the session moved away here, so this has to follow the last use of `s`.
  co_await logout_best_effort(std::move(*opened));
  co_return std::move(*done.value);
}

asio::awaitable<ImapResult<std::string>> raw_source_phase(const ImapConnectionRequest& connection,
                                                          const std::string& mailbox, std::uint32_t uid_validity,
                                                          std::uint32_t uid) {
  using Out = ImapResult<std::string>;
  auto opened = co_await open_cached_mailbox(connection, mailbox, uid_validity, "SELECT full-body mailbox");
  if (!opened) co_return Out(std::unexpected(opened.error()));
  std::string source;
  auto* into = &source;
  // The pieces are appended in the order they are delivered. If the read fails or times out, the
  // partly filled `source` is dropped with this frame.
  const RawPieceSink sink = [into](std::string_view bytes) -> ImapResult<void> {
    into->append(bytes);
    return {};
  };
  auto* s = opened->session.get();
  const auto* k = &sink;
  auto work = [s, uid, k]() -> asio::awaitable<ImapResult<std::uint64_t>> {
    co_return co_await read_raw_source(*s, uid, *k);
  };
  auto done = co_await deadlines::with_deadline<ImapResult<std::uint64_t>>(
      std::optional<deadlines::Duration>(kContentFetchDeadline), work());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network("UID FETCH partial raw source timed out")));
  if (!*done.value) co_return Out(std::unexpected(done.value->error()));
  co_await logout_best_effort(std::move(*opened));
  co_return Out(std::move(source));
}

asio::awaitable<ImapResult<std::string>> whole_message_phase(const ImapConnectionRequest& connection,
                                                             const std::string& mailbox, std::uint32_t uid_validity,
                                                             std::uint32_t uid) {
  using Out = ImapResult<std::string>;
  auto opened = co_await open_cached_mailbox(connection, mailbox, uid_validity, "SELECT attachment mailbox");
  if (!opened) co_return Out(std::unexpected(opened.error()));
  // The cap refuses a longer answer when it is announced.
  auto body = co_await fetch_full_body(*opened->session, uid, kContentFetchDeadline, kAttachmentCeilingBytes);
  if (!body) {
    // The cap error is replaced by one that names the attachment limit; other errors pass through
    // unchanged.
    if (exceeded_literal_cap(body.error())) co_return Out(std::unexpected(ImapError::protocol("attachment exceeds 100 MiB")));
    co_return Out(std::unexpected(body.error()));
  }
  if (!*body) co_return Out(std::unexpected(ImapError::protocol("empty RFC822 source for UID " + std::to_string(uid))));
  // The size is tested again on the bytes received, and a refusal returns before the logout.
  auto bounded = clamp_attachment_size(std::move(**body));
  if (!bounded) co_return bounded;
  co_await logout_best_effort(std::move(*opened));
  co_return bounded;
}

Body raw_body(std::string bytes) {
  // An empty source becomes an error, so callers never receive a raw body of zero bytes.
  if (bytes.empty()) return Body(std::unexpected(incomplete("IMAP body materialization returned an empty source")));
  return Body(FetchedImapBody{FetchedImapBody::RawSource{std::move(bytes)}});
}

}  // namespace

asio::awaitable<ImapResult<FetchedImapBody>> fetch_display_body(ImapConnectionRequest connection,
                                                                std::string mailbox, std::uint32_t uid_validity,
                                                                std::uint32_t uid) {
  // The phases take the connection and mailbox by reference; both are parameters of this
  // coroutine, so they stay alive across every await below.
  auto display = co_await display_phase(connection, mailbox, uid_validity, uid);
  if (!display) co_return Body(std::unexpected(display.error()));
  // The outer result has been checked above, so this tests the optional inside it: parts were
  // found and no further phase is needed.
  if (*display) co_return Body(FetchedImapBody{std::move(**display)});
  auto raw = co_await raw_source_phase(connection, mailbox, uid_validity, uid);
  if (raw) co_return raw_body(std::move(*raw));
  const auto& e = raw.error();
  // Both the error kind and its text must match. The word "RFC822.SIZE" is therefore part of the
  // contract with read_raw_source: rewording that message would turn this fallback off without a
  // compile error.
  if (e.kind != ImapErrorKind::TargetChanged || e.message.find("RFC822.SIZE") == std::string::npos)
    co_return Body(std::unexpected(e));
  auto whole = co_await whole_message_phase(connection, mailbox, uid_validity, uid);
  if (!whole) co_return Body(std::unexpected(whole.error()));
  co_return raw_body(std::move(*whole));
}

}  // namespace pimo::imap_client
