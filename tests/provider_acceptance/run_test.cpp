// The audit run's checks of scripted search pages, its census aggregation
// and its capability flags.
#include "core/provider_acceptance/run.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/errors.h"

namespace pimo::provider_acceptance {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using handler_support::CoreResponseEnvelope;

// Runs the audit's page loop, census sums and capability flags on data held in memory. page builds
// the data of one reply, ok wraps it as a success, and Script hands the replies out in order while
// keeping the parameters of each request. search_pages calls the function Script supplies until a
// page ends the search or a check fails, and the tests compare the code or the totals. The search
// budget is state outside the tests, so the one that overrides it must put it back.
json page(const std::vector<std::string>& threads, bool has_more, const json& next, const std::string& coverage = "providerComplete",
          const std::string& source = "imap") {
  // Starting from an explicit array makes a page without threads carry [] where a default json
  // value would be null.
  json items = json::array();
  for (const auto& t : threads) items.push_back({{"threadId", t}});
  return {{"items", items}, {"hasMore", has_more}, {"nextCursor", next},
          {"stats", {{"coverage", coverage}, {"source", source}}}};
}

// Answers the pages in order and records the parameters it was given.
struct Script {
  // Must hold one reply for each page the search will request, because the function takes the
  // front without looking whether there is one.
  std::deque<SearchPageOutcome> replies;
  std::vector<json> params;
  // The function points back to this Script, which therefore has to stay in place until the search
  // is over. The lambda is a coroutine, so its captured pointer lives in the function object, and
  // that too must outlive the call.
  SearchPageFunction function() {
    return [this](json p, std::chrono::steady_clock::duration) -> boost::asio::awaitable<SearchPageOutcome> {
      params.push_back(std::move(p));
      // Moved out before pop_front, which destroys the front element.
      auto next = std::move(replies.front());
      replies.pop_front();
      co_return next;
    };
  }
};

SearchPageOutcome ok(json data) { return handler_support::success(std::move(data)); }

// The page limit of 2 is what the parameter check further down expects to see as "limit".
Search search_of(std::uint64_t max_pages) {
  Search s;
  s.query = "subject:pages";
  s.page_limit = 2;
  s.max_pages = max_pages;
  return s;
}

TEST(AuditSearchPages, ScriptedPagesAndTheirCodes) {
  // A reply that claims success but carries no data, which must be refused and not read as an
  // empty page.
  CoreResponseEnvelope no_data;
  no_data.ok = true;
  // A case with a failure leaves pages and threads at 0, and those are then not compared.
  struct Case {
    std::string name;
    std::vector<SearchPageOutcome> replies;
    std::uint64_t max_pages;
    std::optional<AuditFailure> failure;
    std::uint64_t pages = 0;
    std::uint64_t threads = 0;
  };
  // The first case sees t1, t2 and then t2, t3: two pages but three distinct threads. A page with
  // more to come needs a cursor that is neither empty nor a repeat of an earlier one; a last page
  // needs exactly "", so null is refused as well. In the page limit case c1 and c2 differ, so the
  // cursors are fine and the limit of 2 stops the search while more is promised. With a limit of 0
  // the empty script shows that no page is requested.
  const std::vector<Case> cases = {
      {"two pages, a thread seen twice",
       {ok(page({"t1", "t2"}, true, "c1")), ok(page({"t2", "t3"}, false, ""))}, 5, std::nullopt, 2, 3},
      {"no items", {ok(page({}, false, ""))}, 1, std::nullopt, 1, 0},
      {"partial coverage", {ok(page({"t1"}, false, "", "partial"))}, 5, failure("SEARCH_PROVIDER_INCOMPLETE", true)},
      {"other source", {ok(page({"t1"}, false, "", "providerComplete", "gmail"))}, 5,
       failure("SEARCH_PROVIDER_INCOMPLETE", true)},
      {"repeated cursor", {ok(page({"t1"}, true, "c1")), ok(page({"t2"}, true, "c1"))}, 5,
       failure("SEARCH_CURSOR_INVALID")},
      {"empty cursor with more", {ok(page({"t1"}, true, ""))}, 5, failure("SEARCH_CURSOR_INVALID")},
      {"last page with a cursor", {ok(page({"t1"}, false, "x"))}, 5, failure("SEARCH_RESPONSE_INVALID")},
      {"last page with a null cursor", {ok(page({"t1"}, false, nullptr))}, 5, failure("SEARCH_RESPONSE_INVALID")},
      {"item without thread", {ok(json{{"items", json::array({json::object()})}, {"hasMore", false},
                                        {"nextCursor", ""}, {"stats", {{"coverage", "providerComplete"}, {"source", "imap"}}}})},
       5, failure("SEARCH_RESPONSE_INVALID")},
      {"no data", {no_data}, 5, failure("SEARCH_RESPONSE_INVALID")},
      {"page limit", {ok(page({"t1"}, true, "c1")), ok(page({"t2"}, true, "c2"))}, 2, failure("SEARCH_PAGE_LIMIT_REACHED")},
      {"no pages allowed", {}, 0, failure("SEARCH_PAGE_LIMIT_REACHED")},
      {"elapsed page", {SearchPageElapsed{}}, 5, failure("PROVIDER_NETWORK_FAILED", true)},
      {"error body", {handler_support::failure(errors::DomainCode::NotFound, "SEARCH_ACCOUNT_NOT_FOUND", 404, "gone")},
       5, failure("ACCOUNT_NOT_FOUND")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.replies.assign(c.replies.begin(), c.replies.end());
    // The "imap" given here is the source a page must report; page fills it in by default, and the
    // "other source" case fails by reporting "gmail".
    auto result = search_pages("acct", "imap", search_of(c.max_pages), script.function(), std::chrono::steady_clock::now());
    if (c.failure) {
      ASSERT_FALSE(result);
      // Compares the code and the retry flag together, so incomplete or elapsed pages must also
      // come back as retryable.
      EXPECT_EQ(result.error(), *c.failure);
    } else {
      ASSERT_TRUE(result) << result.error().code;
      EXPECT_EQ(result->pages, c.pages);
      EXPECT_EQ(result->visible_thread_count, c.threads);
    }
  }
}

TEST(AuditSearchPages, ParametersCarryTheCursorAndTheBudgetIsChecked) {
  Script script;
  script.replies = {ok(page({"t1"}, true, "c1")), ok(page({"t2"}, false, ""))};
  auto result = search_pages("acct", "imap", search_of(5), script.function(), std::chrono::steady_clock::now());
  ASSERT_TRUE(result);
  ASSERT_EQ(script.params.size(), 2u);
  // The first request carries a null cursor, not an empty string. The whole object is compared, so
  // an added parameter would fail here too.
  EXPECT_EQ(script.params[0], (json{{"accountId", "acct"}, {"cursor", nullptr}, {"limit", 2}, {"query", "subject:pages"}}));
  EXPECT_EQ(script.params[1]["cursor"], "c1");

  // A start mark past the budget ends the search before any page.
  set_search_budget_for_tests(50ms);
  Script late;
  // The start mark lies one second back against a budget of 50 ms, so the time is spent before the
  // first request. The script is empty and must not be called.
  auto spent = search_pages("acct", "imap", search_of(5), late.function(), std::chrono::steady_clock::now() - 1s);
  // Restored before the first ASSERT, because a failing ASSERT leaves the test at once and would
  // leave the short budget to the tests that run after it.
  set_search_budget_for_tests(std::nullopt);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error(), failure("PROVIDER_NETWORK_FAILED", true));
  EXPECT_TRUE(late.params.empty());
}

TEST(AuditCensus, EntriesGoToTheirRoleBuckets) {
  using imap_client::ImapMailboxCensusEntry;
  // The values after the role are the selected count (absent if the mailbox was not selected), the
  // STATUS count, the all-mail flag, whether it was advertised and whether it is operational.
  const std::vector<ImapMailboxCensusEntry> entries = {
      {"inbox", 10u, 10, false, true, true},
      {"archive", 7u, 8, true, true, true},  // all-mail authority wins over its role
      {"Inbox", std::nullopt, 3, false, true, false},
      {"junk", 2u, 2, false, false, true},
      {"sent", std::nullopt, 4, false, true, false},
  };
  auto summary = summarize_census(entries);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->selectable_mailbox_count, 5u);
  EXPECT_EQ(summary->advertised_selectable_mailbox_count, 4u);
  EXPECT_EQ(summary->unadvertised_operational_mailbox_count, 1u);
  EXPECT_EQ(summary->operational_mailbox_count, 3u);
  // Adds the STATUS count of all five entries: 10 + 8 + 3 + 2 + 4 = 27.
  EXPECT_EQ(summary->status_message_sum, 27u);
  // Adds the selected counts of the operational entries only: 10 + 7 + 2 = 19. The archive entry,
  // with 7 selected against 8 by STATUS, is the one mismatch.
  EXPECT_EQ(summary->selected_operational_message_sum, 19u);
  EXPECT_EQ(summary->status_mismatch_operational_mailbox_count, 1u);
  EXPECT_EQ(summary->maximum_mailbox_messages, 10u);
  EXPECT_EQ(summary->maximum_selected_operational_mailbox_messages, 10u);
  EXPECT_TRUE(summary->all_mail_authority_available);
  std::vector<std::string> roles;
  for (const auto& [role, bucket] : summary->roles) roles.push_back(role);
  // Only roles that received an entry have a bucket. "Inbox" is not "inbox", so it lands in
  // "other" along with "junk".
  EXPECT_EQ(roles, (std::vector<std::string>{"all", "inbox", "other", "sent"}));
  const auto& all = summary->roles.at("all");
  EXPECT_EQ(all.status_mismatch_operational_mailbox_count, 1u);
  EXPECT_EQ(all.maximum_selected_operational_mailbox_messages, 7u);
  const auto& other = summary->roles.at("other");
  EXPECT_EQ(other.mailbox_count, 2u);
  // Of the two entries in "other" only "junk" is operational: the STATUS sum is 3 + 2 = 5, but the
  // selected sum is just its 2.
  EXPECT_EQ(other.operational_mailbox_count, 1u);
  EXPECT_EQ(other.status_message_sum, 5u);
  EXPECT_EQ(other.selected_operational_message_sum, 2u);

  auto empty = summarize_census({});
  ASSERT_TRUE(empty);
  // No mailboxes is a valid census with every field at its default, not a failure.
  EXPECT_EQ(*empty, CensusSummary{});
}

TEST(AuditCapabilities, QresyncIsUsableOnlyWhenEveryPartIsThere) {
  imap_client::ImapSyncCapabilities all{true, true, true, true, true, true, true, true};
  const json flags = capability_flags_json(all);
  // Eight capabilities go in and nine flags come out, as qresyncUsable is worked out from the
  // others.
  EXPECT_EQ(flags.size(), 9u);
  EXPECT_EQ(flags["moveExtension"], true);
  EXPECT_EQ(flags["qresyncUsable"], true);
  // Clears one of the four needed capabilities at a time through a member pointer, each time on a
  // fresh copy, so that each is shown to be enough to make QRESYNC unusable.
  for (bool imap_client::ImapSyncCapabilities::*part :
       {&imap_client::ImapSyncCapabilities::condstore, &imap_client::ImapSyncCapabilities::enable,
        &imap_client::ImapSyncCapabilities::qresync, &imap_client::ImapSyncCapabilities::qresync_enabled}) {
    auto without = all;
    without.*part = false;
    EXPECT_EQ(capability_flags_json(without)["qresyncUsable"], false);
  }
  // IDLE is not one of the needed parts; this guards against a check that simply asks for all
  // capabilities.
  auto no_idle = all;
  no_idle.idle = false;
  EXPECT_EQ(capability_flags_json(no_idle)["qresyncUsable"], true);
}

}  // namespace
}  // namespace pimo::provider_acceptance
