/*
 * Sends SELECT or EXAMINE and gathers the mailbox values from the answer. select_reader supplies a
 * callback that fills a SelectAnswer from untagged data while the command runs; the coroutines
 * then look at the tagged completion for a HIGHESTMODSEQ, which replaces an earlier one.
 * select_for_step goes through run_step, whereas select_mailbox builds its texts and hands over to
 * select_mailbox_as, which sets the deadline itself.
 */
#include "core/imap_client/selection.h"

#include "core/imap_client/deadlines.h"

namespace pimo::imap_client {

namespace {
// Takes the untagged answers of a SELECT or EXAMINE into `answer`.
Session::DataReader select_reader(SelectAnswer& answer) {
  // Holds a reference to `answer`, which must outlive the reader; both callers keep it in their
  // coroutine frame. The result is true for answers it recognizes.
  return [&answer](Response& r) {
    if (auto* e = std::get_if<ExistsData>(&r)) {
      answer.exists = e->count;
      return true;
    }
    // "* OK [UIDVALIDITY 7]" stores 7. Tagged lines, codes without a number and other code names
    // are not taken.
    if (auto* st = std::get_if<StatusResponse>(&r); st && !st->tag && st->code && st->code->number) {
      const auto& c = *st->code;
      if (c.name == "UIDVALIDITY") answer.uid_validity = static_cast<std::uint32_t>(*c.number);
      else if (c.name == "UIDNEXT") answer.uid_next = static_cast<std::uint32_t>(*c.number);
      else if (c.name == "HIGHESTMODSEQ") answer.highest_modseq = *c.number;
      else return false;
      return true;
    }
    // Recognized as part of a normal SELECT answer, but their values are not kept.
    return std::holds_alternative<FlagsData>(r) || std::holds_alternative<RecentData>(r);
  };
}
}  // namespace

asio::awaitable<ImapResult<SelectAnswer>> select_for_step(Session& session, std::string mailbox, bool examine,
                                                          StepTexts texts) {
  using Out = ImapResult<SelectAnswer>;
  SelectAnswer answer;
  CommandLine line(examine ? "EXAMINE" : "SELECT");
  line.string(mailbox);
  const Session::DataReader reader = select_reader(answer);
  auto done = co_await run_step(session, std::move(line), reader, CommandLimits::standard(), std::move(texts));
  if (!done) co_return Out(std::unexpected(done.error()));
  if (const auto& code = done->code; code && code->number && code->name == "HIGHESTMODSEQ")
    answer.highest_modseq = *code->number;
  co_return Out(std::move(answer));
}

asio::awaitable<ImapResult<SelectAnswer>> select_mailbox(Session& session, std::string mailbox, bool condstore) {
  std::string suffix = condstore ? " (CONDSTORE)" : "";
  std::string timeout = "SELECT " + mailbox + suffix + " timed out";
  std::string step = "SELECT mailbox" + suffix;
  co_return co_await select_mailbox_as(session, mailbox, condstore, timeout, step);
}

asio::awaitable<ImapResult<SelectAnswer>> select_mailbox_as(Session& session, std::string mailbox, bool condstore,
                                                            std::string timeout_text, std::string step) {
  using Out = ImapResult<SelectAnswer>;
  auto* s = &session;
  SelectAnswer answer;
  // A coroutine lambda reads its captures from the closure object, so `op` must stay a named local
  // until the await below ends.
  auto op = [s, &mailbox, condstore, &answer]() -> asio::awaitable<ClientResult<StatusResponse>> {
    const Session::DataReader reader = select_reader(answer);
    CommandLine line("SELECT");
    line.string(mailbox);
    if (condstore) line.raw("(CONDSTORE)");
    co_return co_await s->run(line, reader);
  };
  auto done = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(deadlines::Step::Command, op());
  // Reported as Network, which makes relocation stop entirely; on other kinds it moves on to the
  // next mailbox.
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network(timeout_text)));
  if (!*done.value) co_return Out(std::unexpected(command_error(step, done.value->error())));
  if (const auto& code = done.value->value().code; code && code->number && code->name == "HIGHESTMODSEQ")
    answer.highest_modseq = *code->number;
  co_return Out(std::move(answer));
}

}  // namespace pimo::imap_client
