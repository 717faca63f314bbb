// Which search answers "search.query": the provider kind against the
// cursor's source, the local fallback of a failed first page with its
// warning, the header-search retry, and the errors of later pages; with
// fake runners in place of the store and the providers.
#include "core/handler_support.h"
#include "core/search_routing.h"

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/environment.h"
#include "core/runtime.h"
#include "support/log_capture.h"

namespace pimo::search {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using provider::ProviderKind;
using sync_types::SyncError;
using Calls = std::vector<std::string>;

// YYYY-MM-DD of the wall clock `days` ago.
std::string routing_days_ago(int days) {
  // Works from the current clock because the header retry accepts only a recent date window, so
  // fixed dates in the table would stop matching as time passes. The LL suffix makes the product
  // of days and seconds 64-bit.
  const std::time_t t = static_cast<std::time_t>(environment::now_millis() / 1000 - days * 86'400LL);
  std::tm tm{};
  // Uses UTC, as the date parser does, so the text names the day that the parser will read back.
  gmtime_r(&t, &tm);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
  return out;
}

// The member fake marks a page as coming from a fake provider, and outcome() uses it to tell a
// remote answer from a local one.
RemoteReply fake_page(const char* source) { return json{{"fake", source}}; }
// The failure that can start the header retry. It is recognised by its variant together with its
// text: a parse failure with the same text gets a different warning in the last test.
SyncError ignored() { return SyncError::other(std::string(kImapIgnoredCriterion)); }
RemoteReply fail(SyncError e) { return std::unexpected(std::move(e)); }

// Scripts the answers of one search and records which runners were called and in what order. The
// runners keep a pointer to this object, so it has to stay in place and outlive each search that
// uses them.
struct Fake {
  // nullopt plays an account that no longer exists.
  std::optional<ProviderKind> kind = ProviderKind::Custom;
  std::vector<RemoteReply> gmail;  // answers in call order
  std::vector<RemoteReply> imap;
  // When set, the local runner fails with this text in place of returning an empty result.
  std::optional<std::string> local_failure;
  Calls calls;

  SearchRunners runners() {
    SearchRunners r;
    // Looking up the kind is not recorded, so a row that is refused before any search expects an
    // empty list of calls.
    r.provider_kind = [this](std::string) -> asio::awaitable<std::optional<ProviderKind>> { co_return kind; };
    r.gmail = [this](SearchRequest, SearchFilters, std::optional<std::string> token,
                     std::chrono::steady_clock::time_point) -> asio::awaitable<RemoteReply> {
      // The page token becomes part of the entry, so gmail p2 proves that the cursor's token
      // reached the runner, while a plain gmail means a first page.
      calls.push_back("gmail" + (token ? " " + *token : std::string()));
      // Copies the front reply before it is erased, since a reference to it would dangle. With no
      // scripted reply left, the call succeeds with a fake page.
      RemoteReply next = gmail.empty() ? fake_page("gmail") : gmail.front();
      if (!gmail.empty()) gmail.erase(gmail.begin());
      co_return next;
    };
    r.imap = [this](SearchRequest, SearchFilters, std::optional<ImapSearchPosition> position, bool header,
                    std::chrono::steady_clock::time_point) -> asio::awaitable<RemoteReply> {
      // Records the mailbox index and the header mode, for example imap @2 header for a later page
      // of a header search. The plain search and its retry thus appear as two different entries.
      calls.push_back(std::string("imap") + (position ? " @" + std::to_string(position->mailbox_index) : "") +
                      (header ? " header" : ""));
      RemoteReply next = imap.empty() ? fake_page("imap") : imap.front();
      if (!imap.empty()) imap.erase(imap.begin());
      co_return next;
    };
    r.local = [this](SearchRequest) -> asio::awaitable<std::expected<LocalSearchResult, std::string>> {
      // Noted before the failure is considered, so a failing local search still shows up in the
      // calls.
      calls.push_back("local");
      if (local_failure) co_return std::unexpected(*local_failure);
      co_return LocalSearchResult{};
    };
    return r;
  }
};

// "local WARNING", "remote SOURCE" or "error CODE STATUS MESSAGE".
std::string outcome(const handler_support::CoreResponseEnvelope& reply) {
  // Looks at the error first, because data is dereferenced below without a check.
  if (!reply.ok) {
    const auto& e = *reply.error;
    return "error " + e.provider_code.value_or("") + " " + std::to_string(e.http_or_proto_code.value_or(0)) + " " +
           e.debug_message.value_or("");
  }
  const json& data = *reply.data;
  if (data.contains("fake")) return "remote " + data["fake"].get<std::string>();
  // The local answers expected in these tests carry a warning code, so it is read without a
  // fallback value.
  return "local " + data["stats"]["warningCode"].get<std::string>();
}

// none stands for a first page, and the others for a later page whose cursor came from that
// source.
enum class Cursor { none, local, gmail, imap, imap_headers };

SearchCursorPosition position_of(Cursor cursor) {
  switch (cursor) {
    case Cursor::local:
      return LocalSearchPosition{9, "t9"};
    case Cursor::gmail:
      return GmailSearchPosition{"p2"};
    case Cursor::imap:
      return ImapSearchPosition{1, 50, 7, std::string(64, 'd'), false};
    default:
      // Also reached for none, which the caller avoids by making no cursor in that case. The index
      // 2 and the set flag differ from the plain IMAP position, so the recorded call shows which
      // of the two was used.
      return ImapSearchPosition{2, 50, 7, std::string(64, 'd'), true};
  }
}

// Checks two things for each row: the answer and the exact sequence of calls. The sequence catches
// a needless retry or a fallback that the answer alone would not show.
TEST(SearchRouting, ProviderKindAgainstCursorSource) {
  // Has both a header key and a recent lower date bound, which together permit the header retry
  // after an ignored criterion.
  const std::string recent = "from:ann after:" + routing_days_ago(30);
  struct Case {
    const char* name;
    std::optional<ProviderKind> kind;
    Cursor cursor;
    std::string query;
    // Replies for consecutive calls. An empty list means that each call succeeds.
    std::vector<RemoteReply> gmail;
    std::vector<RemoteReply> imap;
    Calls calls;
    std::string want;
  };
  // The rows using this prefix expect no calls at all: a cursor of the wrong source is refused
  // before any search runs.
  const std::string mismatch = "error SEARCH_CURSOR_MISMATCH 400 ";
  // A failed first page falls back to the local search with a warning, while a failed later page
  // returns its error and calls nothing else. A local cursor stays with the local search for every
  // provider kind tried here. An ignored criterion leads to the header retry only for a first page
  // with header keys, no free text and a recent date: from:ann after a day 30 days back is
  // retried, the same query 400 days back is not.
  const Case cases[] = {
      {"gmail first page", ProviderKind::Gmail, Cursor::none, "invoice", {}, {}, {"gmail"}, "remote gmail"},
      {"gmail label", ProviderKind::Gmail, Cursor::none, "label:Work", {}, {}, {"gmail"}, "remote gmail"},
      {"gmail failure falls back", ProviderKind::Gmail, Cursor::none, "invoice", {fail(SyncError::network("down"))}, {},
       {"gmail", "local"}, "local REMOTE_SEARCH_UNAVAILABLE"},
      {"gmail later page", ProviderKind::Gmail, Cursor::gmail, "invoice", {}, {}, {"gmail p2"}, "remote gmail"},
      {"gmail later page fails", ProviderKind::Gmail, Cursor::gmail, "invoice", {fail(SyncError::network("down"))}, {},
       {"gmail p2"}, "error SEARCH_PROVIDER_NETWORK_FAILED 504 Remote search could not reach the provider"},
      {"gmail token expired", ProviderKind::Gmail, Cursor::gmail, "invoice", {fail(SyncError::history_gone())}, {},
       {"gmail p2"}, "error SEARCH_PROVIDER_CURSOR_EXPIRED 409 The provider search cursor expired; restart the search"},
      {"gmail with an imap cursor", ProviderKind::Gmail, Cursor::imap, "invoice", {}, {}, {},
       mismatch + "search cursor belongs to a different provider"},
      {"gmail with a local cursor", ProviderKind::Gmail, Cursor::local, "invoice", {}, {}, {"local"},
       "local LOCAL_SEARCH_ONLY"},
      {"microsoft", ProviderKind::Microsoft, Cursor::none, "\"\"", {}, {}, {"local"},
       "local PROVIDER_SEARCH_UNSUPPORTED"},
      {"microsoft local cursor", ProviderKind::Microsoft, Cursor::local, "x", {}, {}, {"local"},
       "local LOCAL_SEARCH_ONLY"},
      {"microsoft gmail cursor", ProviderKind::Microsoft, Cursor::gmail, "x", {}, {}, {},
       mismatch + "provider search cursor is not supported for this account"},
      {"microsoft imap cursor", ProviderKind::Microsoft, Cursor::imap, "x", {}, {}, {},
       mismatch + "provider search cursor is not supported for this account"},
      {"imap first page", ProviderKind::Custom, Cursor::none, "invoice", {}, {}, {"imap"}, "remote imap"},
      {"another imap kind", ProviderKind::Netease163, Cursor::none, "invoice", {}, {}, {"imap"}, "remote imap"},
      {"imap local cursor", ProviderKind::Qq, Cursor::local, "label:Work", {}, {}, {"local"},
       "local LOCAL_SEARCH_ONLY"},
      {"imap label", ProviderKind::Custom, Cursor::none, "label:Work", {}, {}, {"local"},
       "local PROVIDER_SEARCH_UNSUPPORTED"},
      {"imap date it cannot write", ProviderKind::ICloud, Cursor::none, "after:2024-3-05", {}, {}, {"local"},
       "local PROVIDER_SEARCH_UNSUPPORTED"},
      {"imap label with an imap cursor", ProviderKind::Custom, Cursor::imap, "label:Work", {}, {}, {},
       mismatch + "search cursor cannot continue a query unsupported by this provider"},
      {"imap label with a gmail cursor", ProviderKind::Custom, Cursor::gmail, "label:Work", {}, {}, {},
       mismatch + "search cursor cannot continue a query unsupported by this provider"},
      {"imap with a gmail cursor", ProviderKind::Custom, Cursor::gmail, "invoice", {}, {}, {},
       mismatch + "search cursor belongs to a different provider"},
      {"imap later page", ProviderKind::Custom, Cursor::imap, "invoice", {}, {}, {"imap @1"}, "remote imap"},
      {"imap later header page", ProviderKind::Custom, Cursor::imap_headers, recent, {}, {}, {"imap @2 header"},
       "remote imap"},
      {"imap later page fails", ProviderKind::Custom, Cursor::imap, "invoice", {}, {fail(SyncError::rate_limited())},
       {"imap @1"}, "error SEARCH_PROVIDER_RATE_LIMITED 429 Remote search is temporarily rate limited"},
      {"imap later page ignored", ProviderKind::Custom, Cursor::imap, recent, {}, {fail(ignored())}, {"imap @1"},
       "error SEARCH_PROVIDER_RESPONSE_INVALID 502 Remote search returned an invalid response"},
      {"ignored free text", ProviderKind::Custom, Cursor::none, "invoice", {}, {fail(ignored())}, {"imap", "local"},
       "local REMOTE_SEARCH_UNRELIABLE"},
      {"ignored flags only", ProviderKind::Custom, Cursor::none, "is:unread", {}, {fail(ignored())}, {"imap", "local"},
       "local REMOTE_SEARCH_UNRELIABLE"},
      {"ignored header without dates", ProviderKind::Custom, Cursor::none, "from:ann", {}, {fail(ignored())},
       {"imap", "local"}, "local REMOTE_HEADER_SEARCH_NEEDS_DATE_RANGE"},
      {"ignored header, free text too", ProviderKind::Custom, Cursor::none, "subject:x y", {}, {fail(ignored())},
       {"imap", "local"}, "local REMOTE_SEARCH_UNRELIABLE"},
      {"header retry answers", ProviderKind::Custom, Cursor::none, recent, {}, {fail(ignored())}, {"imap", "imap header"},
       "remote imap"},
      {"header retry at its bound", ProviderKind::Custom, Cursor::none, recent, {},
       {fail(ignored()), fail(SyncError::other(std::string(kHeaderSearchBoundExceeded)))}, {"imap", "imap header", "local"},
       "local REMOTE_HEADER_SEARCH_SCOPE_TOO_LARGE"},
      {"header retry unreachable", ProviderKind::Custom, Cursor::none, recent, {},
       {fail(ignored()), fail(SyncError::network("x"))}, {"imap", "imap header", "local"}, "local REMOTE_SEARCH_UNAVAILABLE"},
      {"header window too old", ProviderKind::Custom, Cursor::none, "from:ann after:" + routing_days_ago(400), {},
       {fail(ignored())}, {"imap", "local"}, "local REMOTE_HEADER_SEARCH_NEEDS_DATE_RANGE"},
      {"imap store failure", ProviderKind::Custom, Cursor::none, "invoice", {}, {fail(SyncError::db("disk"))},
       {"imap", "local"}, "local REMOTE_SEARCH_UNAVAILABLE"},
      {"missing mailbox", ProviderKind::Custom, Cursor::none, "in:nosuch invoice", {},
       {fail(SyncError::other("requested IMAP search mailbox is unavailable"))}, {"imap", "local"},
       "local REMOTE_SEARCH_UNAVAILABLE"},
      {"account gone", std::nullopt, Cursor::gmail, "x", {}, {}, {},
       "error SEARCH_ACCOUNT_NOT_FOUND 404 Search account no longer exists"},
  };
  for (const auto& c : cases) {
    Fake fake;
    fake.kind = c.kind;
    fake.gmail = c.gmail;
    // Copied into the fake, because the runner removes replies from its own list while the table
    // is const.
    fake.imap = c.imap;
    SearchRequest request;
    request.account_id = "acc";
    request.query = c.query;
    // query_with takes a request that is already parsed, so the filters are filled in by hand
    // here. value() throws if a row's query does not parse.
    request.filters = parse_search_filters(c.query).value();
    request.limit = 10;
    // The digest is made from the row's own account and query, so a mismatch in the table can come
    // only from the source or the kind of query.
    if (c.cursor != Cursor::none) request.cursor = make_cursor("acc", c.query, position_of(c.cursor));
    const SearchRunners runners = fake.runners();
    // The lambda captures by reference. That holds because the call blocks until the reply is
    // there, so the runners and the request outlive the coroutine.
    auto reply = runtime::run_blocking_future<handler_support::CoreResponseEnvelope>(
        [&]() -> asio::awaitable<handler_support::CoreResponseEnvelope> {
          co_return co_await query_with(runners, request, std::chrono::steady_clock::now());
        });
    EXPECT_EQ(outcome(reply), c.want) << c.name;
    // Compares order as well as content: a header retry that fails has to read imap, imap header,
    // local.
    EXPECT_EQ(fake.calls, c.calls) << c.name;
  }
}

// The fallback lines name the account, the failure's class and the warning,
// never the query.
TEST(SearchRouting, FallbackLogLinesLeaveTheQueryOut) {
  struct Case {
    std::optional<ProviderKind> kind;
    const char* query;
    // A provider that failed is logged as a warning, while a query that the provider cannot
    // express is only information.
    spdlog::level::level_enum level;
    std::string line;
  } cases[] = {
      {ProviderKind::Gmail, "secretword", spdlog::level::warn,
       "remote Gmail search unavailable; using visible local-only coverage account_id=acc error_class=network "
       "warning_code=REMOTE_SEARCH_UNAVAILABLE"},
      {ProviderKind::Custom, "secretword", spdlog::level::warn,
       "remote IMAP search unavailable; using visible local-only coverage account_id=acc "
       "error_class=providerProtocol warning_code=REMOTE_SEARCH_UNRELIABLE"},
      {ProviderKind::Custom, "label:secretword", spdlog::level::info,
       "remote IMAP search does not support this query; using visible local-only coverage account_id=acc "
       "warning_code=PROVIDER_SEARCH_UNSUPPORTED"},
  };
  for (const auto& c : cases) {
    // Created anew in each round and before the search, so the line count below covers this row
    // alone.
    test::LogCapture logs;
    Fake fake;
    fake.kind = c.kind;
    // The failure's own text holds the secret word too, so logging the provider's message would be
    // caught as well as logging the query.
    fake.gmail = {fail(SyncError::network("secretword"))};
    fake.imap = {fail(ignored())};
    SearchRequest request;
    request.account_id = "acc";
    request.query = c.query;
    request.limit = 5;
    const SearchRunners runners = fake.runners();
    auto reply = runtime::run_blocking_future<handler_support::CoreResponseEnvelope>(
        [&]() -> asio::awaitable<handler_support::CoreResponseEnvelope> {
          co_return co_await query_with(runners, request, std::chrono::steady_clock::now());
        });
    // The fallback still counts as a success for the caller, with the failure visible only in the
    // warning and the log.
    EXPECT_TRUE(reply.ok);
    const auto lines = logs.matching("pimo::search", "remote ");
    // Stops unless there is exactly one line, since the next checks index the first element.
    ASSERT_EQ(lines.size(), 1u) << c.line;
    EXPECT_EQ(lines[0].message, c.line);
    EXPECT_EQ(lines[0].level, c.level);
    // Goes through every captured event and not just the fallback line, so a leak in any other
    // captured message fails too.
    for (const auto& e : logs.events()) EXPECT_EQ(e.message.find("secretword"), std::string::npos) << e.message;
  }
}

TEST(SearchRouting, LocalFailureIsInternal) {
  Fake fake;
  // This kind goes straight to the local search, so there is no remote failure behind the error
  // and nothing further to fall back to.
  fake.kind = ProviderKind::Microsoft;
  fake.local_failure = "count mail search: no such table";
  SearchRequest request;
  request.account_id = "acc";
  request.query = "x";
  request.limit = 5;
  const SearchRunners runners = fake.runners();
  auto reply = runtime::run_blocking_future<handler_support::CoreResponseEnvelope>(
      [&]() -> asio::awaitable<handler_support::CoreResponseEnvelope> {
        co_return co_await query_with(runners, request, std::chrono::steady_clock::now());
      });
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error->domain_code, "INTERNAL");
  // The store's message is passed on unchanged, in contrast to provider failures, which are
  // replaced by fixed texts.
  EXPECT_EQ(outcome(reply), "error SEARCH_LOCAL_QUERY_FAILED 500 count mail search: no such table");
}

// Calls the two mapping functions directly, which also covers failures that the routing table does
// not script, such as a cancelled search.
TEST(SearchRouting, FailureLabelsAndWarnings) {
  // A header query without dates and without free text. For these filters an ignored criterion
  // asks for a date range, whereas free text would give the unreliable warning.
  const auto from = parse_search_filters("from:ann").value();
  struct Case {
    SyncError failure;
    const char* label;
    const char* warning;
  } cases[] = {
      {SyncError::network("x"), "network", "REMOTE_SEARCH_UNAVAILABLE"},
      {SyncError::auth_denied("x"), "auth", "REMOTE_SEARCH_UNAVAILABLE"},
      {SyncError::rate_limited(), "rateLimited", "REMOTE_SEARCH_UNAVAILABLE"},
      {SyncError::history_gone(), "providerCursor", "REMOTE_SEARCH_UNAVAILABLE"},
      {SyncError::cancelled(), "cancelled", "REMOTE_SEARCH_UNAVAILABLE"},
      {SyncError::db("x"), "database", "REMOTE_SEARCH_UNAVAILABLE"},
      {SyncError::parse(std::string(kImapIgnoredCriterion)), "providerResponse", "REMOTE_SEARCH_UNAVAILABLE"},
      {ignored(), "providerProtocol", "REMOTE_HEADER_SEARCH_NEEDS_DATE_RANGE"},
      {SyncError::other(std::string(kHeaderSearchBoundExceeded)), "providerProtocol",
       "REMOTE_HEADER_SEARCH_SCOPE_TOO_LARGE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remote_failure_label(c.failure), c.label) << c.failure.debug_message();
    // The warning depends on variant and text together: the ignored-criterion text inside a parse
    // failure gives only REMOTE_SEARCH_UNAVAILABLE, while inside an other failure it gives the
    // date range warning.
    EXPECT_EQ(imap_fallback_warning(c.failure, from), c.warning) << c.failure.debug_message();
  }
}

}  // namespace
}  // namespace pimo::search
