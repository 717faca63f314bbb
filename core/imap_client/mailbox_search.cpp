/*
 * Serves one page of a mailbox search by running SELECT, the negative controls, the real UID
 * SEARCH and a metadata fetch in that order on one connection. Both entry points check the
 * criteria first and then share search_on, which differs for them in whether the session outlives
 * the page. A caller walks a large result by passing next_max_uid back as max_uid, so each page
 * searches below the previous one. When the metadata fetch fails or leaves a UID out, the page's
 * UIDs go through a recovery that runs without this session.
 */
#include "core/imap_client/mailbox_search.h"

#include <algorithm>
#include <chrono>

#include "core/imap_client/endings.h"
#include "core/imap_client/held_session.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/metadata_fetch.h"
#include "core/imap_client/selection.h"
#include "core/imap_client/snapshot.h"
#include "core/imap_client/steps.h"
#include "core/text.h"

namespace pimo::imap_client {
namespace {

using Page = ImapResult<MailboxSearchPage>;
// Applies to each UID SEARCH separately, so a request with two negative controls may spend up to
// three of these on searching.
constexpr std::chrono::milliseconds kSearchStepDeadline{30'000};
constexpr std::chrono::milliseconds kFaultLogout{30'000};

// Wraps an error as a page result, which keeps the co_return lines in the coroutines short.
Page failed(ImapError e) { return Page(std::unexpected(std::move(e))); }

// Refuses criteria that would end the command line early.
std::optional<ImapError> validate_criteria(const MailboxSearchRequest& request) {
  // The main criteria and the negative controls are both sent as UID SEARCH text, so they get the
  // same check but name different steps in their errors.
  if (text::holds_line_break_or_nul(request.criteria))
    return ImapError::protocol("mail search UID SEARCH failed: validate: search criteria hold a CR, LF or NUL character");
  for (const auto& control : request.negative_controls)
    if (text::holds_line_break_or_nul(control))
      return ImapError::protocol(
          "mail search negative control failed: validate: negative control holds a CR, LF or NUL character");
  return std::nullopt;
}

}  // namespace

// Blank criteria with max_uid 8 give "ALL UID 1:8". A missing or zero max_uid adds no upper bound.
std::string search_criteria_text(std::string_view criteria, std::optional<std::uint32_t> max_uid) {
  std::string out(text::trim_unicode(criteria));
  if (out.empty()) out = "ALL";
  if (max_uid && *max_uid != 0) out += " UID 1:" + std::to_string(*max_uid);
  return out;
}

namespace {

// The page on an open connection. `keep`: the session stays open for the
// caller's next step when the page succeeds (a failure closes it); else the
// session ends with the page, after a NOOP that proves it. `selected`: the UIDVALIDITY of the mailbox
// when the session has it selected already and its controls passed there.
asio::awaitable<Page> search_on(ImapConnection& connection, MailboxSearchRequest request, bool keep,
                                std::optional<std::uint32_t> selected_validity = std::nullopt) {
  auto& session = *connection.session;
  MailboxSearchPage page;
  // A known UIDVALIDITY stands for a finished SELECT and passed controls, so both steps are
  // skipped together.
  if (selected_validity) {
    page.uid_validity = *selected_validity;
  } else {
    const std::string select_timeout = "SELECT search mailbox timed out";
    const std::string select_step = "SELECT search mailbox";
    auto selected = co_await select_mailbox_as(session, request.mailbox, false, select_timeout, select_step);
    if (!selected) co_return failed(selected.error());
    page.uid_validity = selected->uid_validity.value_or(0);
  }
  // Zero also stands for a SELECT answer without UIDVALIDITY. Without the value a caller could not
  // tell that its cursor belongs to renumbered UIDs, so no page is given.
  if (page.uid_validity == 0) co_return failed(ImapError::protocol("search mailbox omitted UIDVALIDITY"));

  const std::string control_timeout = "mail search negative control timed out";
  const std::string control_step = "mail search negative control";
  const std::vector<std::string> no_controls;
  // Both operands are lvalues, so the choice binds to one of the two vectors without copying it.
  for (const auto& control : selected_validity ? no_controls : request.negative_controls) {
    auto found = co_await uid_search(session, control, kSearchStepDeadline, control_timeout, control_step);
    if (!found) co_return failed(found.error());
    // A control is written to match nothing. A hit means the server dropped the text condition,
    // and the real search would then return unrelated messages as matches.
    if (!found->empty()) {
      (void)co_await logout_with_timeout(connection, kFaultLogout);
      co_return failed(ImapError::protocol("IMAP server ignored a textual search criterion"));
    }
  }

  const std::string criteria = search_criteria_text(request.criteria, request.max_uid);
  const std::string search_timeout = "mail search UID SEARCH timed out";
  const std::string search_step = "mail search UID SEARCH";
  auto found = co_await uid_search(session, criteria, kSearchStepDeadline, search_timeout, search_step);
  if (!found) co_return failed(found.error());
  std::vector<std::uint32_t> uids = std::move(*found);
  // The paging below needs ascending, unique UIDs: the newest are cut from the end, and a
  // duplicate would take up a place on the page.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  // Exactly 250,000 unique matches still pass.
  if (uids.size() > kSearchResultBound) {
    co_await logout_best_effort(std::move(connection));
    co_return failed(ImapError::protocol("mail search exceeded the " + std::to_string(kSearchResultBound) +
                                         "-UID safety bound"));
  }
  // Counted before the list is cut to one page. It covers the matches up to max_uid, so it shrinks
  // as a caller moves down through the pages.
  page.total_matches = uids.size();
  if (uids.empty()) {
    if (!keep) co_await logout_best_effort(std::move(connection));
    co_return Page(std::move(page));
  }
  // A limit of 0 becomes 1 and a limit of 500 becomes 100.
  const std::size_t size = std::clamp<std::size_t>(request.limit, 1, kSearchPageMax);
  const bool more = uids.size() > size;
  // With matches 3, 7, 9, 12 and a page size of 2, this keeps 9 and 12. The cursor becomes 8, and
  // the next search over 1:8 finds 3 and 7.
  if (more) uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(size));
  // The subtraction cannot wrap, because at least one smaller unique UID was just erased.
  if (more) page.next_max_uid = uids.front() - 1;

  const std::optional<ProgressTarget> no_progress;
  auto fetched = co_await fetch_metadata_chunks(session, uids, request.fetch_items, kMetadataFetchDeadline, no_progress);
  // A fetch can succeed and still skip a UID, so coverage is checked separately. Both kinds of
  // failure lead to the recovery below.
  ImapResult<void> usable = fetched ? ensure_fetch_covered(uids, *fetched, "mail search page")
                                    : ImapResult<void>(std::unexpected(fetched.error()));
  if (usable) {
    // A kept session is proven again by its next step (the held session's
    // NOOP before it); one that ends with the page ends with its own.
    if (!keep) {
      // The messages are handed out after the session has ended properly; a failure here fails the
      // page although the metadata has arrived.
      if (auto closed = co_await finish_read_only_stream(std::move(connection)); !closed) co_return failed(closed.error());
    }
    page.messages = std::move(*fetched);
    co_return Page(std::move(page));
  }
  (void)co_await logout_with_timeout(connection, kFaultLogout);
  // The recovery pages take the lane again.
  connection.session.reset();
  // The session is released before the lane, so the lane is not given up while this session still
  // exists.
  connection.lane.reset();
  auto recovery = in_place_recovery(request.connection, request.mailbox, page.uid_validity, uids, request.fetch_items);
  auto recovered = co_await recover_metadata_uid_fetches(std::move(recovery));
  if (!recovered) co_return failed(recovered.error());
  // One UID that fails even alone fails the whole page. A returned cursor would move the caller
  // past that message without reporting it.
  if (!recovered->failed_singletons.empty())
    co_return failed({"UID FETCH omitted requested content in mail search page; cursor withheld",
                      ImapErrorKind::IncompleteSnapshot});
  page.messages = std::move(recovered->messages);
  page.fallback_uids = std::move(recovered->fallback_uids);
  co_return Page(std::move(page));
}

}  // namespace

asio::awaitable<ImapResult<MailboxSearchPage>> fetch_mailbox_search_page(MailboxSearchRequest request) {
  // Checked before a connection is acquired, so refused criteria cost no lane or login.
  if (auto refused = validate_criteria(request)) co_return failed(*refused);
  auto connection = co_await acquire_connection(request.connection);
  if (!connection) co_return failed(connection.error());
  co_return co_await search_on(*connection, std::move(request), false);
}

asio::awaitable<ImapResult<MailboxSearchPage>> fetch_mailbox_search_page(HeldSession& held,
                                                                         MailboxSearchRequest request) {
  if (auto refused = validate_criteria(request)) co_return failed(*refused);
  if (auto opened = co_await ensure_held_session(held, request.connection); !opened) co_return failed(opened.error());
  std::optional<std::uint32_t> selected;
  // Compared after ensure_held_session, which may have opened a new session. A selection made
  // under another generation is ignored, and SELECT and the controls run again.
  if (request.selected && request.selected->generation == held.generation) selected = request.selected->uid_validity;
  auto page = co_await search_on(held.connection, std::move(request), true, selected);
  // After a failure the state of the session is uncertain, so the next step must start from a
  // newly opened one.
  if (!page) drop_held_session(held);
  co_return page;
}

}  // namespace pimo::imap_client
