#include "core/imap_client/mailbox_pages.h"

#include <algorithm>
#include <set>

#include "core/imap_client/deadlines.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/metadata_fetch.h"
#include "core/imap_client/selection.h"
#include "core/imap_client/steps.h"

namespace pimo::imap_client {
namespace {

using Out = ImapResult<MailboxWindow>;
constexpr std::chrono::milliseconds kSearchDeadline{30'000};
constexpr std::size_t kHistoryWindows = 4;
constexpr std::size_t kLargeMailboxCap = 25'000;

std::chrono::milliseconds command_deadline() { return deadlines::duration(deadlines::Step::Command); }

}  // namespace

asio::awaitable<ImapResult<MailboxWindow>> fetch_newest_mailbox_window(HeldSession& held,
                                                                      MailboxWindowRequest request) {
  if (auto opened = co_await ensure_held_session(held, request.connection); !opened)
    co_return Out(std::unexpected(opened.error()));
  // Every failure after the session came drops it: the next step opens a
  // new one.
  auto fail = [&held](ImapError e) {
    drop_held_session(held);
    return Out(std::unexpected(std::move(e)));
  };
  auto& session = *held.connection.session;
  session.unsolicited().clear();
  auto status = co_await status_with_timeout(session, request.mailbox);
  if (!status) co_return fail(status.error());
  auto selected = co_await select_mailbox(session, request.mailbox, false);
  if (!selected) co_return fail(selected.error());
  auto state = mailbox_state_from_status_and_select(request.mailbox, *status, *selected, std::nullopt);
  if (!state) co_return fail(state.error());
  const std::string search_timeout = "UID SEARCH timed out";
  const std::string search_step = "UID SEARCH";
  auto found = co_await uid_search(session, request.criteria, command_deadline(), search_timeout, search_step);
  if (!found) co_return fail(found.error());
  std::set<std::uint32_t> unique(found->begin(), found->end());
  std::vector<std::uint32_t> kept(unique.begin(), unique.end());
  if (kept.size() > request.limit) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(request.limit));
  MailboxWindow window;
  window.state = *state;
  if (kept.empty()) co_return Out(std::move(window));
  std::optional<ProgressTarget> progress = ProgressTarget{request.account_id, kept.size()};
  auto fetched = co_await fetch_metadata_chunks(session, kept, request.items, kMetadataFetchDeadline, progress);
  if (!fetched) co_return fail(fetched.error());
  if (auto covered = ensure_fetch_covered(kept, *fetched, "mailbox window"); !covered) co_return fail(covered.error());
  if (auto closed = co_await close_read_only_stream(held.connection); !closed) co_return fail(closed.error());
  window.messages = std::move(*fetched);
  co_return Out(std::move(window));
}

asio::awaitable<ImapResult<MailboxWindow>> fetch_newest_mailbox_window(MailboxWindowRequest request) {
  HeldSession held;
  auto window = co_await fetch_newest_mailbox_window(held, std::move(request));
  co_await end_held_session(held);
  co_return window;
}

std::optional<UidWindow> history_window(std::uint32_t high, std::size_t index) {
  if (high == 0 || index >= kHistoryWindows) return std::nullopt;
  std::uint32_t width = (std::uint32_t{4096} << (2 * std::min<std::size_t>(index, 2))) - 1;
  UidWindow w;
  w.high = high;
  w.low = high > width ? high - width : 1;
  return w;
}

asio::awaitable<ImapResult<HistoryPage>> fetch_mailbox_before_uid(HistoryPageRequest request) {
  using PageOut = ImapResult<HistoryPage>;
  std::size_t limit = std::max<std::size_t>(request.limit, 1);
  auto connection = co_await acquire_connection(request.connection);
  if (!connection) co_return PageOut(std::unexpected(connection.error()));
  auto& session = *connection->session;
  auto selected = co_await select_mailbox(session, request.mailbox, false);
  if (!selected) co_return PageOut(std::unexpected(selected.error()));
  HistoryPage page;
  page.uid_validity = selected->uid_validity.value_or(0);
  page.exists = selected->exists;
  bool cursor_too_low = request.cursor && *request.cursor < 2;
  if (page.exists == 0 || cursor_too_low) {
    co_await logout_best_effort(std::move(*connection));
    co_return PageOut(std::move(page));
  }

  const std::string timeout = "historical UID SEARCH timed out";
  const std::string step = "historical UID SEARCH";
  std::vector<std::uint32_t> uids;
  bool more = false;
  std::optional<std::uint32_t> window_cursor;
  std::size_t small_cap = limit > kLargeMailboxCap / 20 ? kLargeMailboxCap : limit * 20;
  if (!request.cursor || page.exists <= small_cap) {
    std::string criteria = request.cursor ? "UID 1:" + std::to_string(*request.cursor - 1) : "ALL";
    auto found = co_await uid_search(session, criteria, kSearchDeadline, timeout, step);
    if (!found) co_return PageOut(std::unexpected(found.error()));
    if (request.cursor) std::erase_if(*found, [&](std::uint32_t uid) { return uid == 0 || uid >= *request.cursor; });
    auto chosen = newest_uid_page(std::move(*found), limit);
    chosen.uids.erase(std::unique(chosen.uids.begin(), chosen.uids.end()), chosen.uids.end());
    uids = std::move(chosen.uids);
    more = chosen.more;
  } else {
    std::set<std::uint32_t> taken;
    std::uint32_t high = *request.cursor - 1;
    for (std::size_t i = 0; i < kHistoryWindows; ++i) {
      auto w = history_window(high, i);
      if (!w) break;
      std::string criteria = "UID " + std::to_string(w->low) + ":" + std::to_string(w->high);
      auto found = co_await uid_search(session, criteria, kSearchDeadline, timeout, step);
      if (!found) co_return PageOut(std::unexpected(found.error()));
      std::sort(found->begin(), found->end(), std::greater<>());
      for (auto uid : *found) {
        if (taken.size() >= limit) break;
        if (uid >= w->low && uid <= w->high) taken.insert(uid);
      }
      if (taken.size() >= limit) {
        more = *taken.begin() > 1;
        break;
      }
      if (w->low == 1) break;
      if (i + 1 == kHistoryWindows) {
        more = true;
        window_cursor = w->low;
        break;
      }
      high = w->low - 1;
    }
    uids.assign(taken.begin(), taken.end());
  }
  if (more) {
    if (window_cursor) {
      page.has_more = true;
      page.next_cursor = window_cursor;
    } else if (!uids.empty() && uids.front() > 1) {
      page.has_more = true;
      page.next_cursor = uids.front();
    }
  }
  if (uids.empty()) {
    co_await logout_best_effort(std::move(*connection));
    co_return PageOut(std::move(page));
  }

  std::optional<ProgressTarget> progress = ProgressTarget{request.account_id, uids.size()};
  auto fetched = co_await fetch_metadata_chunks(session, uids, request.items, kMetadataFetchDeadline, progress);
  ImapResult<void> usable = fetched ? ensure_fetch_covered(uids, *fetched, "historical mailbox page")
                                    : ImapResult<void>(std::unexpected(fetched.error()));
  if (usable) {
    auto closed = co_await finish_read_only_stream(std::move(*connection));
    if (!closed) co_return PageOut(std::unexpected(closed.error()));
    page.messages = std::move(*fetched);
    co_return PageOut(std::move(page));
  }
  (void)co_await logout_with_timeout(*connection, command_deadline());
  // The recovery pages take the lane again.
  connection->session.reset();
  connection->lane.reset();
  MetadataRecoveryRequest recovery;
  recovery.connection = request.connection;
  recovery.account_id = request.account_id;
  recovery.mailbox = request.mailbox;
  recovery.expected_uid_validity = page.uid_validity;
  recovery.uids = uids;
  recovery.items = request.items;
  recovery.form = RecoveryPageForm::WithProgress;
  recovery.allow_deferral = request.allow_deferral;
  auto recovered = co_await recover_metadata_uid_fetches(std::move(recovery));
  if (!recovered) co_return PageOut(std::unexpected(recovered.error()));
  page.messages = std::move(recovered->messages);
  page.reduced_uids = std::move(recovered->fallback_uids);
  page.unavailable_uids = std::move(recovered->failed_singletons);
  page.deferred_uids = std::move(recovered->deferred_uids);
  co_return PageOut(std::move(page));
}

}  // namespace pimo::imap_client
