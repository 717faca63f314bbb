/*
 * Counts the messages in each planned mailbox and probes which sync extensions a server offers.
 * For the census, the listed and the known mailboxes are merged into one plan, and a single
 * connection then runs STATUS for each entry, plus EXAMINE for the operational ones. The two
 * public coroutines put a deadline around the whole operation and turn ImapError into SyncError,
 * while the inner ones work with ImapResult. One failing mailbox fails the whole census; no
 * partial list is returned.
 */
#include "core/imap_client/census.h"

#include <algorithm>

#include "core/imap_client/deadlines.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/steps.h"
#include "core/text.h"

namespace pimo::imap_client {

using deadlines::Step;

namespace {

// Mailbox names and roles are compared without regard to ASCII case, so "INBOX" and "Inbox" count
// as the same mailbox.
bool same_text(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

ImapError bound_error() {
  return ImapError::protocol("IMAP census exceeds " + std::to_string(kCensusBound) + " selectable mailboxes");
}

// The pointer refers into the vector and is invalid after the next push_back, so callers must
// finish with it before adding an entry.
ImapMailboxCensusPlanEntry* find_planned(std::vector<ImapMailboxCensusPlanEntry>& plan, std::string_view name) {
  for (auto& e : plan)
    if (same_text(e.name, name)) return &e;
  return nullptr;
}

}  // namespace

ImapResult<std::vector<ImapMailboxCensusPlanEntry>> merge_census_mailboxes(
    const std::vector<ImapSearchMailbox>& listed, const std::vector<ImapSearchMailbox>& known) {
  std::vector<ImapMailboxCensusPlanEntry> plan;
  for (const auto& m : listed) {
    auto* planned = find_planned(plan, m.name);
    if (!planned) {
      plan.push_back({m.name, m.role, m.is_all, m.is_flagged, true, is_normalized_role(m.role)});
      // Checked after each new entry, so the 257th distinct mailbox ends the merge; repeated names
      // do not count.
      if (plan.size() > kCensusBound) return std::unexpected(bound_error());
      continue;
    }
    // A mailbox may be listed twice if the roles agree, if either role is "other", or if one is
    // "archive" and the opposite entry is the all-mail mailbox. "sent" followed by "trash" for one
    // name is an error.
    bool accepted = same_text(planned->role, m.role) || planned->role == "other" || m.role == "other" ||
                    (same_text(m.role, "archive") && planned->is_all) ||
                    (same_text(planned->role, "archive") && m.is_all);
    if (!accepted)
      return std::unexpected(ImapError::protocol("LIST assigned one selectable mailbox to conflicting logical roles"));
    // The earlier entry survives unless its role is "other" or the new one is more specific about
    // all-mail. An "archive" entry without is_all, followed by an "all" entry with it, is replaced
    // and ends with the role "all".
    bool keeps = planned->role != "other" && (!m.is_all || planned->is_all) &&
                 !(same_text(m.role, "all") && same_text(planned->role, "archive"));
    if (keeps) {
      planned->is_all = planned->is_all || m.is_all;
      planned->is_flagged = planned->is_flagged || m.is_flagged;
    } else {
      planned->name = m.name;
      planned->role = m.role;
      planned->is_all = m.is_all;
      planned->is_flagged = planned->is_flagged || m.is_flagged;
      // Recomputed with the role, because the flag must describe the role now stored and not the
      // replaced one.
      planned->operational = is_normalized_role(m.role);
    }
  }
  for (const auto& k : known) {
    if (!is_normalized_role(k.role))
      return std::unexpected(ImapError::protocol("known operational mailbox has an invalid normalized role"));
    if (auto* planned = find_planned(plan, k.name)) {
      // An entry that is already operational must have the same role, except that a known
      // "archive" may sit on the all-mail mailbox. In that case the planned role is kept.
      if (planned->operational && planned->role != k.role && !(k.role == "archive" && planned->is_all))
        return std::unexpected(
            ImapError::protocol("known operational mailbox is assigned to conflicting logical roles"));
      // Only the placeholder role is overwritten; the name keeps the spelling from the listing.
      if (planned->role == "other") planned->role = k.role;
      planned->operational = true;
      continue;
    }
    // A known mailbox that the server did not list is still planned, with listed false, so it gets
    // counted or its failure is reported.
    plan.push_back({k.name, k.role, k.is_all, k.is_flagged, false, true});
  }
  // The known-only entries were added without a check, so the total is tested again. Exactly 256
  // entries pass.
  if (plan.size() > kCensusBound) return std::unexpected(bound_error());
  return plan;
}

// Reports what the server offers, not what is active; run_probe sets qresync_enabled afterwards.
ImapSyncCapabilities advertised_capabilities(const std::vector<std::string>& words) {
  ImapSyncCapabilities caps;
  auto has = [&words](std::string_view w) { return has_capability(words, w); };
  caps.imap4rev1 = has("IMAP4rev1");
  caps.idle = has("IDLE");
  caps.uidplus = has("UIDPLUS");
  caps.move = has("MOVE");
  caps.condstore = has("CONDSTORE");
  caps.enable = has("ENABLE");
  caps.qresync = has("QRESYNC");
  return caps;
}

namespace {

asio::awaitable<ImapResult<std::vector<ImapMailboxCensusEntry>>> run_census(const ImapConnectionRequest& request,
                                                                            const std::vector<ImapSearchMailbox>& known) {
  using Out = ImapResult<std::vector<ImapMailboxCensusEntry>>;
  auto listed = co_await list_searchable_mailboxes(request);
  if (!listed) co_return Out(std::unexpected(listed.error()));
  // The plan is settled before the counting connection is acquired, so conflicting roles or too
  // many mailboxes end the census first.
  auto plan = merge_census_mailboxes(*listed, known);
  if (!plan) co_return Out(std::unexpected(plan.error()));
  auto connection = co_await acquire_connection(request);
  if (!connection) co_return Out(std::unexpected(connection.error()));
  std::vector<ImapMailboxCensusEntry> entries;
  // Borrowed from the connection, which must therefore not be moved until the loop has ended.
  auto* session = connection->session.get();
  for (const auto& e : *plan) {
    auto status = co_await status_with_timeout(*session, e.name);
    if (!status) {
      (void)co_await logout_with_timeout(*connection, deadlines::duration(Step::Command));
      co_return Out(std::unexpected(status.error()));
    }
    // A STATUS answer without a message count is recorded as 0.
    ImapMailboxCensusEntry entry{e.role, std::nullopt, status->messages.value_or(0), e.is_all, e.listed, e.operational};
    if (e.operational) {
      std::optional<std::uint32_t> exists;
      std::string name = e.name;
      auto examine = [session, &name, &exists]() -> asio::awaitable<ClientResult<StatusResponse>> {
        // Keeps the EXISTS count that arrives while EXAMINE runs; if several arrive, the last one
        // wins. It writes through a reference, so the local must outlive the awaited command.
        auto reader = [&exists](Response& r) {
          if (auto* x = std::get_if<ExistsData>(&r)) {
            exists = x->count;
            return true;
          }
          return false;
        };
        co_return co_await session->run(CommandLine("EXAMINE").string(name), reader);
      };
      auto done = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(Step::Command, examine());
      // The deadline is checked before the value is read, since a timed-out command has no result
      // to look at.
      if (!done.completed()) co_return Out(std::unexpected(ImapError::network("EXAMINE operational mailbox timed out")));
      if (!*done.value)
        co_return Out(std::unexpected(command_error("EXAMINE operational mailbox", done.value->error())));
      // Stays empty when no EXISTS was seen, just as for mailboxes that are not operational.
      entry.examined_messages = exists;
    }
    entries.push_back(std::move(entry));
  }
  co_await logout_best_effort(std::move(*connection));
  co_return Out(std::move(entries));
}

asio::awaitable<ImapResult<ImapSyncCapabilities>> run_probe(const ImapConnectionRequest& request) {
  using Out = ImapResult<ImapSyncCapabilities>;
  auto connection = co_await acquire_connection(request);
  if (!connection) co_return Out(std::unexpected(connection.error()));
  auto* session = connection->session.get();
  // The coroutine reaches its captures through the lambda object, so the lambda is kept in a named
  // local that outlives the await.
  auto ask = [session]() -> asio::awaitable<ClientResult<std::vector<std::string>>> {
    co_return co_await request_capabilities(*session);
  };
  auto words = co_await deadlines::with_deadline<ClientResult<std::vector<std::string>>>(Step::Command, ask());
  if (!words.completed())
    co_return Out(std::unexpected(ImapError::network("CAPABILITY timed out during sync capability probe")));
  if (!*words.value) co_return Out(std::unexpected(command_error("CAPABILITY", words.value->error())));
  auto caps = advertised_capabilities(**words.value);
  // QRESYNC has to be switched on with ENABLE, so it is tried only when all three capabilities are
  // advertised; otherwise qresync_enabled stays false.
  if (caps.condstore && caps.enable && caps.qresync) {
    auto enabled = co_await enable_qresync(*session);
    if (!enabled) co_return Out(std::unexpected(enabled.error()));
    caps.qresync_enabled = *enabled;
  }
  co_await logout_best_effort(std::move(*connection));
  co_return Out(caps);
}

}  // namespace

asio::awaitable<SyncResult<std::vector<ImapMailboxCensusEntry>>> mailbox_census(
    ImapConnectionRequest request, std::vector<ImapSearchMailbox> known) {
  using Out = SyncResult<std::vector<ImapMailboxCensusEntry>>;
  // Request and known mailboxes are by-value parameters held in this coroutine's frame, which
  // makes it valid for the inner coroutine to use them by reference.
  auto op = [&request, &known]() -> asio::awaitable<ImapResult<std::vector<ImapMailboxCensusEntry>>> {
    co_return co_await run_census(request, known);
  };
  // This limit spans listing, connecting and every mailbox together, on top of the limits on
  // single commands inside.
  auto done = co_await deadlines::with_deadline<ImapResult<std::vector<ImapMailboxCensusEntry>>>(Step::Census, op());
  if (!done.completed()) co_return Out(std::unexpected(sync_types::SyncError::network("IMAP mailbox census timed out")));
  if (!*done.value) co_return Out(std::unexpected(to_sync_error(done.value->error())));
  co_return Out(std::move(**done.value));
}

asio::awaitable<SyncResult<ImapSyncCapabilities>> probe_capabilities(ImapConnectionRequest request) {
  using Out = SyncResult<ImapSyncCapabilities>;
  auto op = [&request]() -> asio::awaitable<ImapResult<ImapSyncCapabilities>> { co_return co_await run_probe(request); };
  auto done = co_await deadlines::with_deadline<ImapResult<ImapSyncCapabilities>>(Step::CapabilityProbe, op());
  if (!done.completed())
    co_return Out(std::unexpected(sync_types::SyncError::network("IMAP sync capability probe timed out")));
  if (!*done.value) co_return Out(std::unexpected(to_sync_error(done.value->error())));
  // The first dereference takes the result out of the deadline wrapper, the second takes the value
  // out of the result; both were checked above.
  co_return Out(**done.value);
}

}  // namespace pimo::imap_client
