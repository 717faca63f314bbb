#include "core/imap_client/body_fetch.h"

#include <limits>

#include "core/imap_client/attachment_limits.h"
#include "core/imap_client/deadlines.h"

namespace pimo::imap_client {
namespace {

ImapError incomplete(std::string m) { return {std::move(m), ImapErrorKind::IncompleteSnapshot}; }
ImapError target_changed(std::string m) { return {std::move(m), ImapErrorKind::TargetChanged}; }

// Whether an answer's BODY[...] item is the requested section: the same
// part numbers and no HEADER, TEXT or MIME suffix; for the whole message,
// no section at all.
bool belongs(const BodySection& b, const std::optional<RequestedSection>& section) {
  if (!section) return b.section.empty();
  if (b.section.empty()) return false;
  auto parts = parse_body_section_path(b.section);
  return parts && *parts == section->parts;
}

std::string origin_text(const std::optional<std::uint32_t>& origin) {
  return origin ? "Some(" + std::to_string(*origin) + ")" : std::string("None");
}

bool literal_over_cap(const ClientFailure& f) {
  return f.kind == ClientFailure::Kind::Parse && f.detail.find("bytes exceeds the limit of") != std::string::npos;
}

using Bytes = std::optional<std::string>;

// What tells one body-section fetch's answers apart: the texts of its
// failures, and the checks only some of them make.
struct SectionFetch {
  std::string_view label;             // "UID FETCH partial body"
  std::string_view duplicate;         // two matching sections in one answer
  std::string_view unexpected_uid;    // a matching section for another UID
  std::string_view more_than_once;    // a second answer with the section
  std::string_view closed_by_server;  // an untagged BYE
  // The origin every matching section must carry (ranged fetches).
  std::optional<std::uint64_t> origin;
  // A mailbox change (EXISTS, EXPUNGE, VANISHED) ends the fetch.
  bool fails_on_mailbox_change = false;
  // A literal over the cap is the bounded fetch's own failure.
  bool bounded = false;
};

// Sends the UID FETCH of `items` and reads its answers: the bytes of the one
// section that belongs to the request, or none when no answer carried it.
asio::awaitable<ImapResult<Bytes>> fetch_section(Session& s, std::uint32_t uid, const std::string& items,
                                                 const std::optional<RequestedSection>& wanted, ParseLimits limits,
                                                 const SectionFetch& rules) {
  using Out = ImapResult<Bytes>;
  const std::string label(rules.label);
  CommandLine line("UID");
  line.atom("FETCH").atom(std::to_string(uid)).raw(items);
  auto sent = co_await s.send(line, limits);
  if (!sent) co_return Out(std::unexpected(command_error(label, sent.error())));
  Bytes bytes;
  while (true) {
    auto r = co_await s.read_response(limits);
    if (!r) {
      if (rules.bounded && literal_over_cap(r.error()))
        co_return Out(std::unexpected(incomplete("IMAP full display body was empty or exceeded its bounded limit")));
      co_return Out(std::unexpected(ImapError::network(label + " response: " + r.error().cause())));
    }
    if (!*r) co_return Out(std::unexpected(ImapError::network(label + " connection closed")));
    auto& resp = **r;
    s.count(resp);
    if (rules.fails_on_mailbox_change &&
        (std::holds_alternative<ExistsData>(resp) || std::holds_alternative<ExpungeData>(resp) ||
         std::holds_alternative<VanishedData>(resp)))
      co_return Out(std::unexpected(incomplete("mailbox changed during body range retrieval")));
    if (auto* f = std::get_if<FetchData>(&resp)) {
      std::optional<std::string> found;
      for (auto& b : f->bodies) {
        if (!belongs(b, wanted)) continue;
        if (rules.origin && (!b.origin || *b.origin != *rules.origin))
          co_return Out(std::unexpected(ImapError::protocol("IMAP server returned body origin " + origin_text(b.origin) +
                                                            " for requested offset " + std::to_string(*rules.origin))));
        if (!b.data) continue;
        if (found) co_return Out(std::unexpected(incomplete(std::string(rules.duplicate))));
        found = std::move(*b.data);
      }
      if (!found) continue;
      if (!f->uid || *f->uid != uid) co_return Out(std::unexpected(target_changed(std::string(rules.unexpected_uid))));
      if (bytes) co_return Out(std::unexpected(incomplete(std::string(rules.more_than_once))));
      bytes = std::move(found);
      continue;
    }
    auto* st = std::get_if<StatusResponse>(&resp);
    if (!st) continue;
    if (!st->tag) {
      if (st->status == Status::Bye)
        co_return Out(std::unexpected(ImapError::network(label + " " + std::string(rules.closed_by_server))));
      continue;
    }
    if (*st->tag != *sent)
      co_return Out(std::unexpected(ImapError::protocol(label + " received an unexpected tagged completion")));
    if (st->status == Status::Ok) co_return Out(std::move(bytes));
    if (st->status == Status::No || st->status == Status::Bad)
      co_return Out(std::unexpected(ImapError::protocol(label + " was rejected")));
    co_return Out(std::unexpected(ImapError::protocol(label + " ended with an invalid status")));
  }
}

// The display-section fetch shared by both display fetches.
asio::awaitable<ImapResult<Bytes>> read_display(Session& s, std::uint32_t uid, const RequestedSection& section,
                                                std::uint64_t cap, bool bounded) {
  SectionFetch rules{.label = "UID FETCH full display body",
                     .duplicate = "UID FETCH returned duplicate full display sections",
                     .unexpected_uid = "UID FETCH returned a display body for an unexpected UID",
                     .more_than_once = "UID FETCH returned full display bytes more than once",
                     .closed_by_server = "connection closed by server",
                     .origin = std::nullopt,
                     .fails_on_mailbox_change = false,
                     .bounded = bounded};
  const std::string items = "(BODY.PEEK[" + section.text + "])";
  const std::optional<RequestedSection> wanted(section);
  co_return co_await fetch_section(s, uid, items, wanted, ParseLimits{cap, 1024 * 1024}, rules);
}

}  // namespace

bool exceeded_literal_cap(const ImapError& error) {
  return error.message.find("bytes exceeds the limit of") != std::string::npos;
}

ImapResult<RequestedSection> RequestedSection::parse(std::string_view text) {
  auto parts = parse_body_section_path(text);
  if (!parts) return std::unexpected(parts.error());
  // The path as sent is the numbers joined by dots (blanks around it dropped).
  std::string canonical;
  for (auto p : *parts) {
    if (!canonical.empty()) canonical.push_back('.');
    canonical += std::to_string(p);
  }
  return RequestedSection{std::move(canonical), std::move(*parts)};
}

asio::awaitable<ImapResult<std::optional<std::string>>> fetch_partial_body(Session& session, std::uint32_t uid,
                                                                           std::optional<RequestedSection> section,
                                                                           std::uint64_t offset) {
  using Out = ImapResult<Bytes>;
  if (offset > std::numeric_limits<std::uint32_t>::max())
    co_return Out(std::unexpected(ImapError::protocol("IMAP body range offset exceeds u32")));
  std::string items = "(BODY.PEEK[" + (section ? section->text : std::string()) + "]<" + std::to_string(offset) + "." +
                      std::to_string(kBodyRangeBytes) + ">)";
  SectionFetch rules{.label = "UID FETCH partial body",
                     .duplicate = "UID FETCH returned duplicate body sections",
                     .unexpected_uid = "UID FETCH returned body bytes for an unexpected UID",
                     .more_than_once = "UID FETCH returned body bytes more than once",
                     .closed_by_server = "session closed",
                     .origin = offset,
                     .fails_on_mailbox_change = true,
                     .bounded = false};
  co_return co_await fetch_section(session, uid, items, section, ParseLimits{kRangeLiteralCap, 1024 * 1024}, rules);
}

asio::awaitable<ImapResult<std::optional<std::string>>> fetch_full_body(Session& session, std::uint32_t uid,
                                                                        std::chrono::milliseconds limit,
                                                                        std::uint64_t literal_cap) {
  using Out = ImapResult<Bytes>;
  auto* s = &session;
  auto op = [s, uid, literal_cap]() -> asio::awaitable<Out> {
    ParseLimits limits{literal_cap, 1024 * 1024};
    CommandLine line("UID");
    line.atom("FETCH").atom(std::to_string(uid)).raw("(BODY.PEEK[])");
    auto sent = co_await s->send(line, limits);
    if (!sent) co_return Out(std::unexpected(command_error("UID FETCH BODY.PEEK[]", sent.error())));
    Bytes body;
    std::optional<ImapError> failure;
    auto reader = [&body, &failure, uid](Response& r) {
      auto* f = std::get_if<FetchData>(&r);
      if (!f) return false;
      if (failure) return true;
      for (auto& b : f->bodies) {
        if (!b.section.empty() || b.origin || !b.data) continue;
        if (!f->uid || *f->uid != uid) {
          failure = target_changed("UID FETCH returned a full body for an unexpected UID");
          return true;
        }
        if (body) {
          failure = incomplete("UID FETCH returned duplicate full message bodies");
          return true;
        }
        body = std::move(*b.data);
      }
      return true;
    };
    auto done = co_await s->complete(*sent, reader, limits);
    if (failure) co_return Out(std::unexpected(*failure));
    if (!done) co_return Out(std::unexpected(command_error("UID FETCH BODY.PEEK[] stream", done.error())));
    co_return Out(std::move(body));
  };
  auto done = co_await deadlines::with_deadline<Out>(std::optional<deadlines::Duration>(limit), op());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network("UID FETCH BODY.PEEK[] timed out")));
  co_return std::move(*done.value);
}

asio::awaitable<ImapResult<std::optional<std::string>>> fetch_full_display_body(
    Session& session, std::uint32_t uid, RequestedSection section, std::chrono::milliseconds limit,
    std::uint64_t literal_cap) {
  using Out = ImapResult<Bytes>;
  auto* s = &session;
  auto op = [s, uid, &section, literal_cap]() -> asio::awaitable<Out> {
    co_return co_await read_display(*s, uid, section, literal_cap, false);
  };
  auto done = co_await deadlines::with_deadline<Out>(std::optional<deadlines::Duration>(limit), op());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network("UID FETCH full display body timed out")));
  co_return std::move(*done.value);
}

asio::awaitable<ImapResult<std::string>> fetch_full_display_body_bounded(Session& session, std::uint32_t uid,
                                                                         RequestedSection section,
                                                                         std::chrono::milliseconds limit) {
  using Out = ImapResult<std::string>;
  auto* s = &session;
  auto op = [s, uid, &section]() -> asio::awaitable<ImapResult<Bytes>> {
    co_return co_await read_display(*s, uid, section, kBoundedDisplayBytes, true);
  };
  auto done = co_await deadlines::with_deadline<ImapResult<Bytes>>(std::optional<deadlines::Duration>(limit), op());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network("UID FETCH full display body timed out")));
  auto& got = *done.value;
  if (!got) co_return Out(std::unexpected(got.error()));
  if (!*got) co_return Out(std::unexpected(incomplete("UID FETCH omitted full display body")));
  if ((*got)->empty() || (*got)->size() > kBoundedDisplayBytes)
    co_return Out(std::unexpected(incomplete("IMAP full display body was empty or exceeded its bounded limit")));
  co_return Out(std::move(**got));
}

asio::awaitable<ImapResult<AttachmentStructure>> fetch_attachment_bodystructure(Session& session, std::uint32_t uid) {
  using Out = ImapResult<AttachmentStructure>;
  CommandLine line("UID");
  line.atom("FETCH").atom(std::to_string(uid)).raw("(UID BODYSTRUCTURE)");
  auto sent = co_await session.send(line);
  if (!sent) co_return Out(std::unexpected(command_error("UID FETCH attachment BODYSTRUCTURE", sent.error())));
  std::optional<AttachmentStructure> found;
  std::optional<ImapError> failure;
  auto reader = [&found, &failure, uid](Response& r) {
    auto* f = std::get_if<FetchData>(&r);
    if (!f) return false;
    if (failure || !f->uid || *f->uid != uid || !f->body_structure) return true;
    if (found) {
      failure = incomplete("UID FETCH returned duplicate BODYSTRUCTURE for attachment UID " + std::to_string(uid));
      return true;
    }
    AttachmentStructure a;
    walk_body_structure(*f->body_structure, "", a.attachments);
    find_display_parts(*f->body_structure, "", a.display_parts);
    found = std::move(a);
    return true;
  };
  auto done = co_await session.complete(*sent, reader, ParseLimits{});
  if (failure) co_return Out(std::unexpected(*failure));
  if (!done) co_return Out(std::unexpected(command_error("UID FETCH attachment BODYSTRUCTURE stream", done.error())));
  if (!found)
    co_return Out(std::unexpected(incomplete("UID FETCH omitted BODYSTRUCTURE for attachment UID " + std::to_string(uid))));
  co_return Out(std::move(*found));
}

}  // namespace pimo::imap_client
