/*
 * Sends single commands and gathers their untagged answers through reader lambdas, which return
 * true for a response they took. A reader writes into a local of the enclosing coroutine, and that
 * local is used only once the command has completed without failure. request_capabilities sets no
 * deadline of its own, so capability_during wraps it in one. status_with_timeout and uid_search
 * merely build their command text and hand over to status_items and uid_search_line.
 * enable_qresync reads its responses by hand instead, because a NO or BAD there is a normal answer
 * and not an error.
 */
#include "core/imap_client/steps.h"

#include <algorithm>

#include "core/imap_client/deadlines.h"
#include "core/text.h"

namespace pimo::imap_client {

using deadlines::Step;

// Words from untagged answers and from the completion's code are appended to one list, so a word
// sent in both places appears twice. A server that sends neither gives an empty list, not an
// error.
asio::awaitable<ClientResult<std::vector<std::string>>> request_capabilities(Session& session) {
  using Out = ClientResult<std::vector<std::string>>;
  std::vector<std::string> words;
  auto reader = [&words](Response& r) {
    if (auto* c = std::get_if<CapabilityData>(&r)) {
      words.insert(words.end(), c->capabilities.begin(), c->capabilities.end());
      return true;
    }
    return false;
  };
  auto done = co_await session.run(CommandLine("CAPABILITY"), reader);
  if (!done) co_return Out(std::unexpected(done.error()));
  if (done->code && done->code->name == "CAPABILITY")
    words.insert(words.end(), done->code->list.begin(), done->code->list.end());
  co_return Out(std::move(words));
}

// Sending and reading each get a full command deadline, so the whole step can take up to twice
// that time. Errors are kept for a broken or confused session; a server that merely declines gives
// false.
asio::awaitable<ImapResult<bool>> enable_qresync(Session& session) {
  using Out = ImapResult<bool>;
  auto* s = &session;
  auto send = [s]() -> asio::awaitable<ClientResult<std::string>> {
    co_return co_await s->send(CommandLine("ENABLE").atom("QRESYNC"));
  };
  auto sent = co_await deadlines::with_deadline<ClientResult<std::string>>(Step::Command, send());
  if (!sent.completed()) co_return Out(std::unexpected(ImapError::network("ENABLE QRESYNC command timed out")));
  if (!*sent.value) co_return Out(std::unexpected(command_error("ENABLE QRESYNC", sent.value->error())));
  std::string tag = **sent.value;
  auto read = [s, &tag]() -> asio::awaitable<ImapResult<bool>> {
    // Set only by an untagged ENABLED answer that lists QRESYNC. "* ENABLED QRESYNC" followed by
    // the tagged OK gives true, while the tagged OK alone gives false.
    bool confirmed = false;
    while (true) {
      auto r = co_await s->read_response(ParseLimits{});
      if (!r) {
        const auto& f = r.error();
        if (f.kind == ClientFailure::Kind::Io)
          co_return ImapResult<bool>(std::unexpected(ImapError::network("ENABLE QRESYNC response connection lost")));
        co_return ImapResult<bool>(std::unexpected(ImapError::protocol("ENABLE QRESYNC failed: " + f.cause())));
      }
      // A successful read without a response means the connection ended, which is reported as a
      // network error like a failed read.
      if (!*r) co_return ImapResult<bool>(std::unexpected(ImapError::network("ENABLE QRESYNC connection closed")));
      auto& resp = **r;
      if (auto* e = std::get_if<EnabledData>(&resp)) {
        for (const auto& c : e->capabilities)
          if (text::ascii_iequals(c, "QRESYNC")) confirmed = true;
        continue;
      }
      auto* st = std::get_if<StatusResponse>(&resp);
      if (!st) continue;
      // An untagged status does not complete the command. BYE announces that the server is closing
      // the session, so waiting further is pointless; other untagged statuses are skipped.
      if (!st->tag) {
        if (st->status == Status::Bye)
          co_return ImapResult<bool>(std::unexpected(ImapError::network("ENABLE QRESYNC session closed")));
        continue;
      }
      // A completion with another tag means commands and answers are out of step on this session,
      // so nothing read after it could be matched to ENABLE.
      if (*st->tag != tag)
        co_return ImapResult<bool>(
            std::unexpected(ImapError::protocol("ENABLE QRESYNC received an unexpected tagged completion")));
      if (st->status == Status::Ok) co_return ImapResult<bool>(confirmed);
      if (st->status == Status::No || st->status == Status::Bad) co_return ImapResult<bool>(false);
      co_return ImapResult<bool>(std::unexpected(ImapError::protocol("ENABLE QRESYNC ended with an invalid status")));
    }
  };
  auto answered = co_await deadlines::with_deadline<ImapResult<bool>>(Step::Command, read());
  if (!answered.completed()) co_return Out(std::unexpected(ImapError::network("ENABLE QRESYNC response timed out")));
  // The reader already yields an ImapResult with its own error texts, so only the deadline layer
  // is removed here.
  co_return std::move(*answered.value);
}

// Whole words are compared, not prefixes: "uidplus" matches "UIDPLUS", but "UIDPLUS2" does not.
bool has_capability(const std::vector<std::string>& words, std::string_view atom) {
  return std::any_of(words.begin(), words.end(), [atom](const std::string& w) { return text::ascii_iequals(w, atom); });
}

asio::awaitable<ImapResult<void>> capability_during(Session& session, std::string step) {
  using Out = ImapResult<void>;
  auto* s = &session;
  auto op = [s]() -> asio::awaitable<ClientResult<std::vector<std::string>>> {
    co_return co_await request_capabilities(*s);
  };
  auto done = co_await deadlines::with_deadline<ClientResult<std::vector<std::string>>>(Step::Command, op());
  if (!done.completed())
    co_return Out(std::unexpected(ImapError::network("CAPABILITY timed out during " + std::string(step))));
  if (!*done.value)
    co_return Out(std::unexpected(command_error("CAPABILITY during " + std::string(step), done.value->error())));
  const auto& words = **done.value;
  // The separate error kind lets a caller tell a server without UIDPLUS from a failed or timed-out
  // CAPABILITY command.
  if (!has_capability(words, "UIDPLUS"))
    co_return Out(std::unexpected(ImapError{"safe Draft synchronization requires UIDPLUS", ImapErrorKind::UnsupportedMutation}));
  co_return Out{};
}

asio::awaitable<ImapResult<std::vector<std::uint32_t>>> uid_search_during(Session& session, std::uint32_t uid,
                                                                          std::string step) {
  using Out = ImapResult<std::vector<std::uint32_t>>;
  auto* s = &session;
  std::vector<std::uint32_t> found;
  auto op = [s, uid, &found]() -> asio::awaitable<ClientResult<StatusResponse>> {
    auto reader = [&found, uid](Response& r) {
      if (auto* d = std::get_if<SearchData>(&r)) {
        // Numbers other than the asked UID are dropped, so the result can be read as a plain
        // presence test. Asked for 42, answers of 42, 7 and 42 leave {42, 42} here and {42} after
        // the duplicates are removed below.
        for (auto n : d->numbers)
          if (n == uid) found.push_back(n);
        return true;
      }
      return false;
    };
    // For UID 42 this sends "UID SEARCH UID 42": the first UID asks for UIDs instead of sequence
    // numbers in the answer, the second is the search key.
    co_return co_await s->run(CommandLine("UID").atom("SEARCH").raw("UID " + std::to_string(uid)), reader,
                              CommandLimits::with_literal(64 * 1024, kSearchLineCap));
  };
  auto done = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(Step::Command, op());
  if (!done.completed())
    co_return Out(std::unexpected(ImapError::network("UID SEARCH timed out during " + std::string(step))));
  if (!*done.value)
    co_return Out(std::unexpected(command_error("UID SEARCH during " + std::string(step), done.value->error())));
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  co_return Out(std::move(found));
}

asio::awaitable<ImapResult<StatusData>> status_with_timeout(Session& session, std::string mailbox) {
  // Only the time-out text names the mailbox; other failures carry the fixed step name below.
  std::string timeout = "STATUS " + mailbox + " timed out";
  const std::string items = "(MESSAGES UNSEEN UIDNEXT UIDVALIDITY)";
  const std::string step = "STATUS mailbox";
  co_return co_await status_items(session, mailbox, items, timeout, step);
}

asio::awaitable<ImapResult<StatusData>> status_items(Session& session, std::string mailbox, std::string items,
                                                     std::string timeout_text, std::string step) {
  using Out = ImapResult<StatusData>;
  auto* s = &session;
  std::optional<StatusData> status;
  auto op = [s, &mailbox, &items, &status]() -> asio::awaitable<ClientResult<StatusResponse>> {
    auto reader = [&status](Response& r) {
      if (auto* d = std::get_if<StatusData>(&r)) {
        // If several STATUS answers arrive, the last one replaces those before it.
        status = std::move(*d);
        return true;
      }
      return false;
    };
    // The mailbox is passed as an IMAP string, but `items` goes in raw, so the caller supplies the
    // parentheses around the list.
    co_return co_await s->run(CommandLine("STATUS").string(mailbox).raw(items), reader);
  };
  auto done = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(Step::Command, op());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network(timeout_text)));
  if (!*done.value) co_return Out(std::unexpected(command_error(step, done.value->error())));
  // A completed command without a STATUS answer still succeeds, with a default StatusData in which
  // only the mailbox is filled in. Callers cannot take success as proof that the server reported
  // any item.
  if (!status) {
    status.emplace();
    status->mailbox = mailbox;
  }
  co_return Out(std::move(*status));
}

asio::awaitable<ImapResult<std::vector<std::uint32_t>>> uid_search(Session& session, std::string criteria,
                                                                   std::chrono::milliseconds limit,
                                                                   std::string timeout_text, std::string step,
                                                                   std::function<void()> activity) {
  CommandLine line("UID");
  // The criteria are added raw and must already be valid search syntax; criteria that need
  // literals go through uid_search_line.
  line.atom("SEARCH").raw(criteria);
  co_return co_await uid_search_line(session, std::move(line), limit, std::move(timeout_text), std::move(step),
                                     std::move(activity));
}

asio::awaitable<ImapResult<std::vector<std::uint32_t>>> uid_search_line(Session& session, CommandLine line,
                                                                        std::chrono::milliseconds limit,
                                                                        std::string timeout_text, std::string step,
                                                                        std::function<void()> activity) {
  using Out = ImapResult<std::vector<std::uint32_t>>;
  auto* s = &session;
  std::vector<std::uint32_t> found;
  auto op = [s, &line, &found, &activity]() -> asio::awaitable<ClientResult<StatusResponse>> {
    auto reader = [&found, &activity](Response& r) {
      if (auto* d = std::get_if<SearchData>(&r)) {
        // Several SEARCH answers are joined in arrival order. Unlike uid_search_during, nothing is
        // sorted, filtered or made unique, so callers that need a set must do that themselves. No
        // match gives an empty list.
        found.insert(found.end(), d->numbers.begin(), d->numbers.end());
        // Calling an empty std::function throws, hence the test. The callback runs inside the
        // reader, so time spent in it delays the reading of further answers.
        if (activity) activity();
        return true;
      }
      return false;
    };
    // A SEARCH answer puts all its numbers on one line, which grows with the mailbox, so
    // kSearchLineCap is passed as the line limit.
    co_return co_await s->run(line, reader, CommandLimits::with_literal(64 * 1024, kSearchLineCap));
  };
  auto done = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(std::optional(limit), op());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network(timeout_text)));
  if (!*done.value) co_return Out(std::unexpected(command_error(step, done.value->error())));
  co_return Out(std::move(found));
}

}  // namespace pimo::imap_client
