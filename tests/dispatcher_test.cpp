/*
 * Drives commands through the dispatch entry and checks the reply text, the accounts held while a
 * handler runs and the lookups made for objects that belong to an account. A dispatch parses its
 * parameter text, collects account ids from the parameters, an owner lookup or a Gmail fallback,
 * admits them with account_lifecycle and then asks the routers in order. FakeServices replaces the
 * lookups and the router, and its Recorder reads the activity counts from inside the handler,
 * while the guards are still held. Those counts are shared by the whole process, so the admission
 * tests use different account ids.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sqlite3.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/account_lifecycle.h"
#include "core/db.h"
#include "core/handler_support.h"
#include "core/runtime.h"

namespace pimo::dispatcher {
namespace {

namespace asio = boost::asio;
using handler_support::CoreResponseEnvelope;
using nlohmann::json;

// Uses the default services. The lambda refers to this function's parameters, which outlive it
// because the call blocks until the reply is there.
std::string run(std::string method, std::string params) {
  return runtime::run_blocking_future<std::string>(
      [&]() -> asio::awaitable<std::string> { co_return co_await invoke(method, params); });
}

// Same blocking call with the given services; a test that passes a fake must keep that fake alive
// until this returns.
std::string run(std::string method, std::string params, const Services& services) {
  return runtime::run_blocking_future<std::string>(
      [&]() -> asio::awaitable<std::string> { co_return co_await invoke(method, params, services); });
}

// Replies are compared as whole text, so the order of the fields and the absence of spaces are
// part of what the tests fix.
constexpr const char* kUnknownMethod =
    R"({"ok":false,"data":null,"error":{"domainCode":"UNKNOWN_METHOD","providerCode":"UNKNOWN_METHOD","httpOrProtoCode":404,"retryable":false,"displayKey":"error.internal","debugMessage":"Unsupported method"}})";
constexpr const char* kRemovalInProgress =
    R"({"ok":false,"data":null,"error":{"domainCode":"VALIDATION_FAILED","providerCode":"ACCOUNT_REMOVAL_IN_PROGRESS","httpOrProtoCode":409,"retryable":false,"displayKey":"error.validation.failed","debugMessage":"This account is being removed; no new work can be accepted."}})";

// A router that accepts every method and notes what the handler saw: the
// parameters and the accounts admitted while it ran.
struct Recorder {
  std::vector<std::string> watched;  // account ids whose activity counts are read
  int calls = 0;
  json params;
  // Activity counts in the order of watched, from the latest call; each new call replaces them.
  std::vector<std::uint64_t> active;

  // The returned function keeps a pointer to this Recorder, so the Recorder must neither move nor
  // be destroyed while the services that hold it are in use.
  RouterFn router() {
    return [this](const std::string&, const json& p) -> asio::awaitable<RouteResult> {
      ++calls;
      params = p;
      active.clear();
      // Counts are kept under "account:" plus the id. Reading them here shows what is admitted
      // during the handler; after the dispatch they have dropped again.
      for (const auto& id : watched) active.push_back(account_lifecycle::active_activities("account:" + id));
      co_return handler_support::success(json{{"handled", true}});
    };
  }
};

struct FakeServices {
  std::vector<std::string> gmail_ids;
  std::function<OwnerLookupResult(IndirectOwner, const std::string&)> owner;
  std::vector<std::pair<IndirectOwner, std::string>> lookups;
  Recorder recorder;

  // The functions capture this, so the fake must stay in place as long as the result is used. In
  // return, a test may change owner, gmail_ids or watched after this call and the next dispatch
  // sees the change.
  Services services() {
    Services s;
    s.owner_lookup = [this](IndirectOwner kind, std::string id) -> asio::awaitable<OwnerLookupResult> {
      // Noted before owner runs, so a lookup that fails or throws is recorded too.
      lookups.emplace_back(kind, id);
      if (!owner) co_return std::optional<std::string>{};
      co_return owner(kind, id);
    };
    s.gmail_account_ids = [this] { return gmail_ids; };
    s.routers = {recorder.router()};
    return s;
  }
};

TEST(DispatcherInvoke, UnknownMethodAnswersTheFixedReply) {
  EXPECT_EQ(run("nosuch.method", "{}"), kUnknownMethod);
  // Names are matched whole and case-sensitively.
  EXPECT_EQ(run("SYNC.startInitial", "{}"), kUnknownMethod);
  // A known name with one more letter is unknown: a prefix match is not enough, even when the
  // parameters would name an account.
  EXPECT_EQ(run("sync.startInitialX", "{}"), kUnknownMethod);
  EXPECT_EQ(run("search.indexBodyRangeX", R"({"accountId":"a"})"), kUnknownMethod);
}

TEST(DispatcherInvoke, ResumeAfterSystemRecoveryAcceptsOnlyAnEmptyObject) {
  EXPECT_EQ(run("sync.resumeAfterSystemRecovery", "{}"),
            R"({"ok":true,"data":{"enabledAccountCount":0,"eventHint":"sync.recoveryRequested","workerSignalCount":0},"error":null})");
  const std::string invalid =
      R"({"ok":false,"data":null,"error":{"domainCode":"VALIDATION_FAILED","providerCode":"SYNC_RECOVERY_REQUEST_INVALID","httpOrProtoCode":400,"retryable":false,"displayKey":"error.validation.failed","debugMessage":"sync.resumeAfterSystemRecovery accepts an empty object."}})";
  // Two of these are JSON of another type, and "not json" and the empty text arrive as null.
  // Neither is taken for an empty object, so a missing parameter text is refused as well.
  for (const char* params : {R"({"x":1})", "null", "[]", "not json", ""}) {
    EXPECT_EQ(run("sync.resumeAfterSystemRecovery", params), invalid) << params;
  }
}

TEST(DispatcherInvoke, StartInitialAnswersSortedKeys) {
  auto reply = json::parse(run("sync.startInitial", R"({"accountId":"  acc-1 "})"));
  ASSERT_TRUE(reply["ok"].get<bool>());
  auto text = reply["data"].dump();
  // The data object keeps its keys sorted, so the positions in the dumped text rise from accountId
  // to eventHint to taskId.
  EXPECT_LT(text.find("accountId"), text.find("eventHint"));
  EXPECT_LT(text.find("eventHint"), text.find("taskId"));
  EXPECT_EQ(reply["data"]["accountId"], "  acc-1 ");  // taken as it is
  EXPECT_EQ(reply["data"]["eventHint"], "sync.progress");
  EXPECT_TRUE(reply["data"]["taskId"].get<std::string>().starts_with("sync_"));
  // Text that is not JSON reaches the handler as null: no account.
  auto garbled = json::parse(run("sync.startInitial", "{\"accountId\":"));
  EXPECT_EQ(garbled["data"]["accountId"], "");
}

TEST(DispatcherInvoke, ParamsThatAreNotJsonReachTheHandlerAsNull) {
  FakeServices fake;
  auto services = fake.services();
  // A byte-order mark is not JSON either, whatever follows it.
  for (const char* text : {"", "not json", "{\"a\":1} x", "{\"a\":1,}", "\xff", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF"}) {
    // A default json value is already null. Starting from a string makes the check fail if the
    // router was never called.
    fake.recorder.params = json("unset");
    run("any.method", text, services);
    EXPECT_TRUE(fake.recorder.params.is_null()) << text;
  }
  // White space around the value, line ends included, is still valid JSON, unlike the trailing "x"
  // above.
  run("any.method", " {\"a\":[1]}\r\n\t ", services);
  EXPECT_EQ(fake.recorder.params, json::parse(R"({"a":[1]})"));
}

TEST(DispatcherParams, NestingIsLimitedTo128Levels) {
  // Builds arrays inside each other: nested(2) gives "[[]]".
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_params(nested(128)).is_array());
  EXPECT_TRUE(parse_params(nested(129)).is_null());
  // Objects and arrays count together: one object around 127 arrays makes 128 levels and passes,
  // one around 128 makes 129 and yields null.
  EXPECT_TRUE(parse_params(R"({"a":)" + nested(127) + "}").is_object());
  EXPECT_TRUE(parse_params(R"({"a":)" + nested(128) + "}").is_null());
}

// The envelope keeps the order ok, data, error, while keys inside data are sorted, so b and a come
// out as a and b. In "\xc3\x28" the first byte opens a two-byte character that the second cannot
// finish; only the first is replaced, and the "(" stays.
TEST(DispatcherReply, WritesDeclaredOrderAndReplacesTextThatIsNotUtf8) {
  EXPECT_EQ(kSerializeFailureReply.size(), 243u);
  EXPECT_EQ(write_reply(handler_support::success(json{{"b", 1}, {"a", nullptr}})),
            R"({"ok":true,"data":{"a":null,"b":1},"error":null})");
  // Bytes that are not UTF-8 are written as U+FFFD, in data and in errors.
  EXPECT_EQ(write_reply(handler_support::success(json{{"a", std::string("\xc3\x28")}})),
            "{\"ok\":true,\"data\":{\"a\":\"\xef\xbf\xbd(\"},\"error\":null}");
  auto bad_error = handler_support::failure(errors::DomainCode::Internal, "X", 500, std::string("bad \xff"));
  // The parser rejects invalid UTF-8, so reading the reply back already proves that the stray byte
  // was replaced.
  auto written = json::parse(write_reply(bad_error));
  EXPECT_EQ(written["error"]["debugMessage"], "bad \xef\xbf\xbd");
  EXPECT_EQ(written["error"]["providerCode"], "X");
}

TEST(DispatcherRouting, RoutersAreAskedInOrderUntilOneAccepts) {
  std::vector<std::string> asked;
  auto router = [&](std::string name, std::string owns) -> RouterFn {
    // The name and the owned method are copied into the router, because the factory's parameters
    // are gone by the time a dispatch calls it. The asked list is shared by reference to record
    // the order across routers.
    return [&asked, name, owns](const std::string& method, const json&) -> asio::awaitable<RouteResult> {
      asked.push_back(name);
      if (method != owns) co_return std::nullopt;
      co_return handler_support::success(json{{"by", name}});
    };
  };
  Services services;
  services.owner_lookup = [](IndirectOwner, std::string) -> asio::awaitable<OwnerLookupResult> {
    co_return std::optional<std::string>{};
  };
  services.gmail_account_ids = [] { return std::vector<std::string>{}; };
  // The second and third routers both own "b.x". The reply must come from the second, and the
  // third must not be asked at all.
  services.routers = {router("first", "a.x"), router("second", "b.x"), router("third", "b.x")};
  EXPECT_EQ(run("b.x", "{}", services), R"({"ok":true,"data":{"by":"second"},"error":null})");
  EXPECT_EQ(asked, (std::vector<std::string>{"first", "second"}));
  asked.clear();
  EXPECT_EQ(run("c.x", "{}", services), kUnknownMethod);
  // With no owner for "c.x", each of the three routers declines with nullopt before the
  // unknown-method reply is given.
  EXPECT_EQ(asked.size(), 3u);
}

TEST(DispatcherRouting, HandlerFailuresPassThroughAndExceptionsBecomeReplies) {
  Services services = default_services();
  services.routers = {[](const std::string& method, const json&) -> asio::awaitable<RouteResult> {
    // Thrown inside the coroutine, this reaches the dispatcher where it awaits the router. The
    // dispatcher turns it into a failure reply that carries the exception's text, so nothing
    // escapes to the caller.
    if (method == "fail.throw") throw std::runtime_error("boom");
    co_return handler_support::failure(errors::DomainCode::NotFound, "OUTBOX_NOT_FOUND", 404, "gone");
  }};
  EXPECT_EQ(
      run("fail.reply", "{}", services),
      R"({"ok":false,"data":null,"error":{"domainCode":"NOT_FOUND","providerCode":"OUTBOX_NOT_FOUND","httpOrProtoCode":404,"retryable":false,"displayKey":"error.notFound","debugMessage":"gone"}})");
  auto thrown = json::parse(run("fail.throw", "{}", services));
  EXPECT_EQ(thrown["error"]["providerCode"], "DISPATCHER_HANDLER_FAILED");
  EXPECT_EQ(thrown["error"]["debugMessage"], "command handler failed: boom");
}

TEST(DispatcherAdmission, AccountIdsAreTrimmedDedupedAndHeldForTheHandler) {
  FakeServices fake;
  fake.recorder.watched = {"adm-a", "adm-b", "adm-c"};
  auto services = fake.services();
  // Both spellings of adm-b trim to one id, U+3000 being white space here, so its count is 1 and
  // not 2. The number, the null and the blank strings are skipped, and the numeric accountId adds
  // nothing: adm-a 1, adm-b 1, adm-c 0.
  run("account.update", R"({"accountIds":["adm-b"," adm-b\u3000",7,"","  ",null,"adm-a"],"accountId":5})", services);
  EXPECT_EQ(fake.recorder.active, (std::vector<std::uint64_t>{1, 1, 0}));
  // The types are swapped here: accountIds is a string instead of an array and is ignored, so
  // adm-a stays at 0 and only adm-c is held.
  run("account.update", R"({"accountId":" adm-c ","accountIds":"adm-a"})", services);
  EXPECT_EQ(fake.recorder.active, (std::vector<std::uint64_t>{0, 0, 1}));
  // Everything is released when the dispatch ends.
  for (const auto& id : fake.recorder.watched) EXPECT_EQ(account_lifecycle::active_activities("account:" + id), 0u);
}

TEST(DispatcherAdmission, AccountBeingRemovedRefusesNewWorkButNotItsRemoval) {
  FakeServices fake;
  fake.recorder.watched = {"rm-a", "rm-z"};
  auto services = fake.services();
  // The account counts as being removed for as long as this object lives; the reset further down
  // ends that.
  auto retirement = account_lifecycle::begin_account_retirement("rm-z", "gmail", "z@example.com");
  ASSERT_TRUE(retirement);

  EXPECT_EQ(run("account.update", R"({"accountId":"rm-z"})", services), kRemovalInProgress);
  // "rm-a" sorts first and is admitted, then released when "rm-z" refuses.
  EXPECT_EQ(run("mail.listThreads", R"({"accountIds":["rm-z","rm-a"]})", services), kRemovalInProgress);
  // Both refusals came before routing, so no handler has run yet.
  EXPECT_EQ(fake.recorder.calls, 0);
  EXPECT_EQ(account_lifecycle::active_activities("account:rm-a"), 0u);

  for (const char* method : {"account.remove", "account.retryCleanup"}) {
    EXPECT_EQ(run(method, R"({"accountId":"rm-z"})", services), R"({"ok":true,"data":{"handled":true},"error":null})");
  }
  EXPECT_EQ(fake.recorder.calls, 2);
  // The removal commands run without taking any activity for the account, so its count is 0 even
  // inside the handler.
  EXPECT_EQ(fake.recorder.active, (std::vector<std::uint64_t>{0, 0}));

  // Once the retirement is gone the same command is admitted again, and rm-z is held once while
  // the handler runs.
  retirement.reset();
  run("account.update", R"({"accountId":"rm-z"})", services);
  EXPECT_EQ(fake.recorder.active, (std::vector<std::uint64_t>{0, 1}));
}

TEST(DispatcherAdmission, MailAndSendFallBackToTheFirstGmailAccount) {
  FakeServices fake;
  fake.gmail_ids = {"fb-g1", "fb-g2"};
  fake.recorder.watched = {"fb-g1", "fb-g2"};
  auto services = fake.services();
  struct Case {
    const char* method;
    const char* params;
    // Expected count for fb-g1, the first Gmail account, while the handler runs: 1 when the
    // fallback applied, otherwise 0.
    std::uint64_t first_admitted;
  };
  const Case cases[] = {
      {"mail.listThreads", "not json", 1},
      {"send.submit", "{}", 1},
      {"send.submit", R"({"accountId":"  "})", 1},
      {"search.query", "{}", 0},           // neither "mail." nor "send."
      {"drafts.list", "{}", 0},
      {"send.undo", R"({"queueId":"q-none"})", 0},  // owner kind without owner: no fallback
      {"mail.listThreads", R"({"accountId":"fb-g2"})", 0},
  };
  for (const auto& c : cases) {
    // The fallback needs a "mail." or "send." method and no usable account id. Unreadable
    // parameters and a blank id both count as none, while a named account such as fb-g2 is used
    // instead of the first one.
    run(c.method, c.params, services);
    EXPECT_EQ(fake.recorder.active.at(0), c.first_admitted) << c.method << " " << c.params;
  }
}

TEST(DispatcherAdmission, UnknownMailMethodIsAdmittedBeforeItIsRefused) {
  FakeServices fake;
  fake.gmail_ids = {"unk-g1"};
  Services services = fake.services();
  // Without routers every method is unknown, so a different reply can only come from the steps
  // before routing.
  services.routers.clear();
  EXPECT_EQ(run("mail.noSuchThing", "{}", services), kUnknownMethod);
  // The fallback picks unk-g1, which is now being removed. The same unknown command is therefore
  // refused by admission and never gets as far as the unknown-method reply.
  auto retirement = account_lifecycle::begin_account_retirement("unk-g1", "gmail", "u@example.com");
  EXPECT_EQ(run("mail.noSuchThing", "{}", services), kRemovalInProgress);
}

TEST(DispatcherAdmission, OwnerLookupAdmitsTheOwningAccount) {
  FakeServices fake;
  fake.recorder.watched = {"own-a", "own-b", "own-pad"};
  // Covers the four results of a lookup: an owner, no owner, an error returned as a value and an
  // exception.
  fake.owner = [](IndirectOwner kind, const std::string& id) -> OwnerLookupResult {
    if (kind == IndirectOwner::Draft && id == "d1") return std::optional<std::string>("own-b");
    if (kind == IndirectOwner::Identity && id == "i1") return std::optional<std::string>(" own-pad ");
    if (id == "broken") return std::unexpected(std::string("resolve Outbox account ownership: disk I/O error"));
    if (id == "throws") throw std::runtime_error("pool shut down");
    return std::optional<std::string>{};
  };
  auto services = fake.services();

  // The draft id is trimmed before the lookup, and the owner found is added to the account named
  // in the parameters: own-a and own-b are both held during the handler.
  run("drafts.get", R"({"draftId":" d1 ","accountId":"own-a"})", services);
  ASSERT_EQ(fake.lookups.size(), 1u);
  EXPECT_EQ(fake.lookups[0], std::make_pair(IndirectOwner::Draft, std::string("d1")));
  EXPECT_EQ(fake.recorder.active, (std::vector<std::uint64_t>{1, 1, 0}));

  // The stored owner id is admitted under its trimmed key.
  run("account.identities.update", R"({"identityId":"i1"})", services);
  EXPECT_EQ(fake.recorder.active, (std::vector<std::uint64_t>{0, 0, 1}));
  EXPECT_EQ(account_lifecycle::active_activities("account:own-pad"), 0u);

  // A blank id, an id that is not a string and a method without an owner kind each skip the
  // lookup. All three commands still go on to the router.
  fake.lookups.clear();
  run("drafts.get", R"({"draftId":"   "})", services);
  run("drafts.get", R"({"draftId":12})", services);
  run("drafts.list", R"({"draftId":"d1"})", services);
  EXPECT_TRUE(fake.lookups.empty());

  EXPECT_EQ(
      run("send.retry", R"({"queueId":"broken"})", services),
      R"({"ok":false,"data":null,"error":{"domainCode":"LOCAL_DB_LOCKED","providerCode":"ACCOUNT_ACTIVITY_LOOKUP_FAILED","httpOrProtoCode":500,"retryable":false,"displayKey":"error.local.dbLocked","debugMessage":"resolve Outbox account ownership: disk I/O error"}})");
  // An exception in the lookup gives the same provider code as a returned error, but its text
  // comes after the runtime's prefix for failed blocking work.
  auto thrown = json::parse(run("send.retry", R"({"queueId":"throws"})", services));
  EXPECT_EQ(thrown["error"]["providerCode"], "ACCOUNT_ACTIVITY_LOOKUP_FAILED");
  EXPECT_EQ(thrown["error"]["debugMessage"],
            std::string(runtime::kSpawnBlockingJoin) + "pool shut down");
  // Five calls are d1, i1 and the three commands without a lookup; the two send.retry commands add
  // none.
  EXPECT_EQ(fake.recorder.calls, 5);  // failed lookups never reach a router
}

TEST(DispatcherOwners, SelectorMatchesWholeMethodNames) {
  struct Case {
    const char* method;
    std::optional<IndirectOwner> kind;
    const char* key;
  };
  const Case cases[] = {
      {"send.undo", IndirectOwner::Outbox, "queueId"},
      {"send.resolveUnknown", IndirectOwner::Outbox, "queueId"},
      {"drafts.resolveConflict", IndirectOwner::Draft, "draftId"},
      {"drafts.upsert", IndirectOwner::Draft, "draftId"},
      {"account.identities.setDefaultCompose", IndirectOwner::Identity, "identityId"},
      {"account.identities.add", std::nullopt, ""},
      {"send.undoX", std::nullopt, ""},
      {"Send.undo", std::nullopt, ""},
      {"drafts.list", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = indirect_owner_selector(c.method);
    // Stops the test on a mismatch, so the expected kind below is read only when it is set.
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.method;
    if (got) {
      EXPECT_EQ(got->kind, *c.kind) << c.method;
      EXPECT_EQ(got->key, c.key) << c.method;
    }
  }
}

TEST(DispatcherOwners, LookupStatementsReadTheOwner) {
  auto opened = db::Connection::open(":memory:");
  ASSERT_TRUE(opened);
  db::Connection& db = **opened;
  // Asked before the tables exist, to get SQLite's own message behind the prefix that names the
  // kind of object.
  EXPECT_EQ(indirect_account_id_in_connection(db, IndirectOwner::Outbox, "q1"),
            OwnerLookupResult(std::unexpected(std::string("resolve Outbox account ownership: no such table: send_queue"))));
  // The account_id columns of send_queue and account_identities have no type, so the 42 stored for
  // i1 stays an integer. A TEXT column would turn it into '42', and the column type error expected
  // below would not occur.
  ASSERT_TRUE(db.exec("CREATE TABLE send_queue (queue_id TEXT, account_id);"
                      "CREATE TABLE composer_drafts (draft_id TEXT, account_id TEXT, provider_account_id TEXT);"
                      "CREATE TABLE account_identities (identity_id TEXT, account_id);"
                      "INSERT INTO send_queue VALUES ('q1', 'acc-1');"
                      "INSERT INTO composer_drafts VALUES ('d1', NULL, 'acc-p'), ('d2', NULL, NULL), ('d3', 'acc-3', 'x');"
                      "INSERT INTO account_identities VALUES ('i1', 42), ('i2', ' acc-2 ');"));
  using R = OwnerLookupResult;
  auto owner = [](const char* id) { return R(std::optional<std::string>(id)); };
  const R none = R(std::optional<std::string>{});
  EXPECT_EQ(indirect_account_id_in_connection(db, IndirectOwner::Outbox, "q1"), owner("acc-1"));
  // A missing row gives the same answer as a row without an owner, not an error.
  EXPECT_EQ(indirect_account_id_in_connection(db, IndirectOwner::Outbox, "q2"), none);
  // For drafts account_id comes first and provider_account_id fills in when it is NULL: d1 yields
  // acc-p, d2 has neither and yields no owner, and d3 yields acc-3 although its provider column
  // holds 'x'.
  EXPECT_EQ(indirect_account_id_in_connection(db, IndirectOwner::Draft, "d1"), owner("acc-p"));
  EXPECT_EQ(indirect_account_id_in_connection(db, IndirectOwner::Draft, "d2"), none);
  EXPECT_EQ(indirect_account_id_in_connection(db, IndirectOwner::Draft, "d3"), owner("acc-3"));
  // The stored text comes back with its spaces; trimming is left to admission.
  EXPECT_EQ(indirect_account_id_in_connection(db, IndirectOwner::Identity, "i2"), owner(" acc-2 "));
  EXPECT_EQ(indirect_account_id_in_connection(db, IndirectOwner::Identity, "i1"),
            R(std::unexpected(std::string(
                "resolve sender identity account ownership: Invalid column type Integer at index: 0, name: account_id"))));
  // The id is bound, never spliced into the statement.
  EXPECT_EQ(indirect_account_id_in_connection(db, IndirectOwner::Outbox, "q1' OR '1'='1"), none);
}

}  // namespace
}  // namespace pimo::dispatcher

namespace pimo::dispatcher {
namespace {

// Checks that the guards belong to the coroutine itself: destroying a suspended dispatch must
// release them although it never reaches its end.
TEST(DispatcherAdmission, DroppedDispatchReleasesItsGuards) {
  bool waiting = false;
  Services services = default_services();
  services.routers = {[&waiting](const std::string&, const json&) -> asio::awaitable<RouteResult> {
    // The timer runs on the test's own io_context and is far from due, so the handler is still
    // suspended when that context is destroyed.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    waiting = true;
    co_await timer.async_wait(asio::use_awaitable);
    co_return handler_support::success(json::object());
  }};
  {
    // Declared after waiting and services, in an inner block, so it is destroyed first. Its
    // destruction drops the pending timer wait and with it the suspended coroutine.
    asio::io_context ctx;
    asio::co_spawn(ctx, invoke("account.update", R"({"accountId":"drop-a"})", services), asio::detached);
    while (!waiting) ctx.run_one();
    // Read from outside while the handler waits: the account stays held across the suspension.
    EXPECT_EQ(account_lifecycle::active_activities("account:drop-a"), 1u);
  }  // the caller goes away: the dispatch is dropped at its wait
  EXPECT_EQ(account_lifecycle::active_activities("account:drop-a"), 0u);
}

}  // namespace
}  // namespace pimo::dispatcher
