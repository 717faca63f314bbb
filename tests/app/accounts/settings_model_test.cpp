// The Accounts settings model over a scripted transport and a manual clock:
// the error texts, the reload and its identities, the debounced health
// refresh, the one action runner and the notices of every action.
#include <QtTest/QtTest>

#include <set>
#include <stdexcept>

#include "PimoMac/accounts/AccountErrorMessages.h"
#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/accounts/SendingIdentityStatus.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
namespace wire = pimo::wire;
using namespace std::chrono_literals;
using pimo::test::drainEvents;
using pimo::test::ScriptedTransport;
using pimo::test::mailbox::decoded;
using pimo::test::mailbox::finish;
using pimo::test::mailbox::settle;
using json = nlohmann::json;

namespace {

// What a person reads for a core failure of no known kind.
const QString kInternal =
    QStringLiteral("Something went wrong in Pimo. Try again; if it keeps happening, quit and reopen Pimo.");

// An account.health row of a custom account.
json healthRow(const std::string& id, json overrides = json::object()) {
  // emplace leaves an existing key alone, so a provider given in the overrides wins over "custom".
  overrides.emplace("provider", "custom");
  return pimo::test::mailbox::healthRow(id, std::move(overrides));
}

json cleanup(int pending = 0) {
  return {{"available", true}, {"pendingTaskCount", pending}, {"failedTaskCount", 0}, {"pendingSteps", json::array()}};
}

// The number of rows also decides how many identity lists a reload asks for, so replies for those
// have to be queued to match.
json healthReply(json rows) { return {{"accounts", std::move(rows)}, {"cleanup", cleanup()}}; }

// Only the owner, the address and the id vary. The tests depend on the address most, since
// suggestions are dropped by comparing it with theirs.
json identity(const std::string& accountID, const std::string& email, const std::string& id) {
  return {{"identityId", id}, {"accountId", accountID}, {"email", email}, {"isPrimary", false},
          {"isDefaultCompose", false}, {"source", "manual"}, {"createdAtMs", 0}, {"updatedAtMs", 0}};
}

json identities(json list) { return {{"identities", std::move(list)}}; }

json candidate(const std::string& email) {
  return {{"email", email}, {"evidence", json::array({"delivery"})}, {"messageCount", 1}, {"lastSeenAtMs", 0}};
}

json okRefresh(const std::string& id = "A") { return {{"reports", json::array({{{"accountId", id}, {"ok", true}}})}}; }
// The text stands in the report itself, so it is what the person should read in place of the
// general sentence for a failed sync.
json failedRefresh(const std::string& id, const std::string& text) {
  return {{"reports", json::array({{{"accountId", id}, {"ok", false}, {"error", text}}})}};
}

// The domain gives the kind of error and the provider code the exact case. Without a provider code
// the key is left out entirely, not sent as null. The debug text is there to show that it doesn't
// reach the person.
json coreError(const std::string& domain, std::optional<std::string> provider = std::nullopt,
               const std::string& debug = "core said no") {
  json e = {{"domainCode", domain}, {"debugMessage", debug}};
  if (provider) e["providerCode"] = *provider;
  return e;
}

// The three counts that pick the notice are parameters; the others stay fixed so that a row
// differs only in what it tests.
json mutations(int pending, int conflicted, int failed) {
  return {{"accountId", "A"},          {"refreshed", true},           {"confirmed", 0},      {"retryable", 0},
          {"pendingCount", pending},   {"conflictedCount", conflicted}, {"failedCount", failed}};
}

// The two flags give the three removal notices used below: nothing pending, pending with a retry
// scheduled, and pending without one.
json removed(bool pending, bool scheduled) {
  return {{"accountId", "A"},          {"removed", true},          {"purged", false},
          {"purgeSummary", json::object()}, {"keychainCleanupWarnings", json::array()},
          {"cleanupPending", pending}, {"cleanupAttemptCount", 0}, {"cleanupPendingSteps", json::array()},
          {"cleanupRetryScheduled", scheduled}, {"eventHint", "account.removed"}};
}

json addedAccount(const std::string& id, const std::string& provider) {
  return {{"accountId", id}, {"provider", provider}, {"identity", "ann@gmail.com"}, {"authType", "oauth"},
          {"eventHint", "account.added"}};
}

json mailAccount(const std::string& id, const std::string& provider, const std::string& identity) {
  return {{"accountId", id},       {"provider", provider},
          {"identity", identity},   {"authType", "password"},
          {"oauth", {{"refreshTokenPresent", false}}}, {"createdAtMs", 0},
          {"updatedAtMs", 0}};
}

// Going through the decoder gives the model an event of the same shape as one from the core,
// including payloads with a missing or wrongly typed accountId.
wire::CoreEvent coreEvent(const std::string& name, json payload = json::object()) {
  return decoded<wire::CoreEvent>({{"event", name}, {"payload", std::move(payload)}, {"meta", {{"serverTs", 0}}}});
}

// The browser: answers the redirect the test gives when the sign-in opens it.
class ScriptedBrowser : public WebAuthenticating {
 public:
  // Port 40123 has to agree with the redirectUri of the scripted "account.oauthStart" reply in
  // reauthorizeGmail.
  Task<QUrl> prepareLoopback(QString) override { co_return QUrl("http://127.0.0.1:40123/callback"); }
  // The state the scripted "account.oauthStart" issues.
  Task<QUrl> authorize(QUrl) override { co_return QUrl("http://127.0.0.1:40123/callback?code=the-code&state=s-1"); }
  void cancel() override { ++cancels; }
  int cancels = 0;
};

// The scripted transport, except that the identity list of the accounts
// named in `failingLists` fails.
class ListRouting : public pimo::client::CoreTransport {
 public:
  // The inner transport is shared with the test, which goes on queueing replies and reading
  // requests there.
  explicit ListRouting(std::shared_ptr<ScriptedTransport> inner) : inner_(std::move(inner)) {}
  std::set<std::string> failingLists;
  Task<QByteArray> send(std::string method, QByteArray params) override {
    // The failure is decided before anything is forwarded, so such a request neither uses up a
    // queued reply nor shows up in the inner transport's record. Parameters without an accountId
    // read as an empty string and are passed on.
    if (method == "account.identities.list" &&
        failingLists.contains(json::parse(params.toStdString()).value("accountId", "")))
      co_return ScriptedTransport::errorReply({{"domainCode", "NOT_FOUND"}});
    // The arguments are moved only here, after the check above has read them.
    co_return co_await inner_->send(std::move(method), std::move(params));
  }

 private:
  std::shared_ptr<ScriptedTransport> inner_;
};

// One model with everything it depends on. Members are destroyed in reverse order, so the model
// goes before the clock and the counter it points to. For the same reason a Rig has to stay where
// it was built: the model keeps the clock's address, and the callback captures this.
struct Rig {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<ListRouting> routing = std::make_shared<ListRouting>(transport);
  ManualClock clock;
  int accountsChanged = 0;
  // Run inside onAccountsChanged, while the action still holds its key.
  std::function<void()> duringCallback;
  std::unique_ptr<AccountSettingsModel> model;

  Rig() {
    // Built in the constructor body, when all the members it refers to exist. The repository talks
    // to the routing wrapper, not directly to the scripted transport.
    model = std::make_unique<AccountSettingsModel>(AccountSettingsDependencies{
        .repository = std::make_shared<CoreAccountRepository>(pimo::client::CoreAPIClient(routing)),
        .authenticator = std::make_shared<ScriptedBrowser>(),
        .gmailRedirectURI = "http://127.0.0.1/callback",
        .onAccountsChanged = [this]() -> Task<void> {
          // Counted before the hook runs, so a hook that looks at the counter already sees this
          // call. The hook may be empty, which is the normal case.
          ++accountsChanged;
          if (duringCallback) duringCallback();
          co_return;
        },
        .clock = &clock});
  }
  void reply(const std::string& method, const json& data) {
    transport->queueReply(method, ScriptedTransport::okReply(data));
  }
  void fail(const std::string& method, const json& error) {
    transport->queueReply(method, ScriptedTransport::errorReply(error));
  }
  // What a successful action's reload asks: the health, then one list per row.
  void replyReload(json rows = json::array({healthRow("A")})) {
    // Two rows queue one health reply and two lists; an empty array queues the health alone, as
    // after the last account is removed.
    reply("account.health", healthReply(rows));
    for (std::size_t i = 0; i < rows.size(); ++i) reply("account.identities.list", identities(json::array()));
  }
  // Parsed afresh at each call, in sending order, so an index means the nth request of that method
  // alone.
  std::vector<json> sent(const std::string& method) const {
    std::vector<json> out;
    for (const auto& s : transport->sent())
      if (s.method == method) out.push_back(json::parse(s.params.toStdString()));
    return out;
  }
  std::size_t count(const std::string& method) const { return sent(method).size(); }
  // Used where the exact sequence matters, including that no further request was sent.
  QStringList methods() const {
    QStringList out;
    for (const auto& s : transport->sent()) out << QString::fromStdString(s.method);
    return out;
  }
  // Brings the model to the state in which events are acted on. A failed comparison here leaves
  // only this helper, so the calling test runs on with the failure recorded.
  void loaded() {
    replyReload();
    finish(model->reload());
    QCOMPARE(model->loadState(), AccountSettingsLoadState::loaded());
  }
};

// Takes the whole way from the wire JSON through the decoder to the text, so that the decoding of
// the two codes is covered too.
QString errorOf(const json& error) {
  return accountErrorMessage(std::make_exception_ptr(
      wire::CoreAPIError::coreError(decoded<wire::CoreErrorBody>(error))));
}

}  // namespace

// Each slot makes its own Rig, and the table tests make one per row or block, so no queued reply
// or notice carries over.
class SettingsModelTest : public QObject {
  Q_OBJECT

  Q_SLOT void errorMessages() {
    struct Row {
      const char* code;
      const char* text;
    };
    const Row rows[] = {
        {"ACCOUNT_HAS_PENDING_WORK",
         "This account still has drafts, Outbox items, or pending server changes. Finish or discard that work before "
         "removing the account."},
        {"GMAIL_REQUIRED_SCOPE_MISSING",
         "Google did not grant all Gmail permissions Pimo needs. Reauthorize and enable every requested Gmail "
         "permission on the consent screen."},
        {"GMAIL_REAUTH_ACCOUNT_MISMATCH",
         "Google authorized a different account. Sign in with the Gmail address selected in Pimo."},
        {"GMAIL_DOMAIN_POLICY_DENIED",
         "Your Google Workspace administrator blocks Gmail access for Pimo. Ask the administrator to allow the app, "
         "then try again."},
        {"GMAIL_API_UNAVAILABLE", "The Gmail API is unavailable for Pimo's Google OAuth configuration."},
        {"GMAIL_REFRESH_TOKEN_MISSING",
         "Google did not grant durable offline access. Reauthorize, keep every requested permission enabled, and "
         "complete the consent screen."},
        {"GMAIL_MAILBOX_ACCESS_DENIED",
         "Google completed sign-in but still denied mailbox access. Review the requested permissions or your "
         "Workspace policy, then reauthorize."},
    };
    for (const Row& row : rows) {
      // "ANY" is no known kind, so the text can only have come from the provider code.
      QCOMPARE(errorOf(coreError("ANY", row.code)), QString(row.text));
      // Letter case matters; an unknown or missing code falls back to the
      // text of the error's kind (its domain code; one this program does
      // not know reads as an internal failure), never the code itself.
      QCOMPARE(errorOf(coreError("ANY", QString(row.code).toLower().toStdString())), kInternal);
      // The same string as a domain code, with no provider code beside it, isn't looked up in this
      // table.
      QCOMPARE(errorOf(coreError(row.code)), kInternal);
    }
    QCOMPARE(errorOf(coreError("X", "SOMETHING_ELSE")), kInternal);
    // With an unknown provider code the domain still counts: NOT_FOUND has its own text, where "X"
    // above ended at the internal one.
    QCOMPARE(errorOf(coreError("NOT_FOUND", "SOMETHING_ELSE")),
             QString("That item is no longer there. It may have been removed or moved."));

    QCOMPARE(accountErrorMessage(std::make_exception_ptr(AccountRepositoryError::failures({"one", "two"}))),
             QString("one\ntwo"));
    QCOMPARE(accountErrorMessage(std::make_exception_ptr(AccountSettingsError::reauthorizedAccountMismatch())),
             QString("The reauthorized Gmail account did not match the account selected in Pimo."));
    QCOMPARE(accountErrorMessage(std::make_exception_ptr(AccountRepositoryError::unavailable())),
             QString("Account management is unavailable for this repository."));
    QCOMPARE(accountErrorMessage(std::make_exception_ptr(AccountSetupError::invalidAuthorizationResponse())),
             QString("Google returned an invalid OAuth state or no authorization code."));
    // An exception from outside the program's own error types is shown by its what() text.
    QCOMPARE(accountErrorMessage(std::make_exception_ptr(std::runtime_error("plain"))), QString("plain"));

    // Only white space gives no value rather than an empty string.
    QCOMPARE(nonEmptyTrimmed(" \t\n\r "), std::nullopt);
    // Trimming touches the ends alone; the three spaces inside stay.
    QCOMPARE(nonEmptyTrimmed("  two   words \n"), std::optional<QString>("two   words"));
  }

  Q_SLOT void sendingStatusLabels() {
    const std::pair<const char*, const char*> rows[] = {
        {"accountAddress", "Account address"},
        {"providerVerified", "Confirmed by provider"},
        {"deliveryVerified", "Received From address verified"},
        {"awaitingDelivery", "Awaiting received test message"},
        {"restricted", "Sending address was replaced"},
        {"receiveOnly", "Receive only"},
        {"ReceiveOnly", "Sending not verified"},
        {"ProviderVerified", "Sending not verified"},
        {"unverified", "Sending not verified"},
        {"providerVerified ", "Sending not verified"},
        {"", "Sending not verified"},
    };
    // The status is matched exactly. A capital letter, a trailing space and the empty string all
    // end at the same cautious label, so an unknown status is never shown as verified.
    for (const auto& [status, label] : rows) QCOMPARE(sendingIdentityStatusLabel(status), QString(label));
  }

  Q_SLOT void reloadAndIdentities() {
    Rig rig;
    auto& m = *rig.model;
    // A gets one address that its identity list will also hold, in other letter case, and one that
    // is new. B gets a single suggestion, and its list will fail.
    m.setIdentityCandidatesByAccount(
        {{"A", {decoded<wire::IdentityCandidate>(candidate("Ann@Pimo.Test")),
                decoded<wire::IdentityCandidate>(candidate("new@pimo.test"))}},
         {"B", {decoded<wire::IdentityCandidate>(candidate("b@pimo.test"))}}});
    m.setActionError("earlier");
    // The gate holds back the health reply, which keeps the first reload running long enough to
    // look at the loading state and start a second one.
    auto gate = rig.transport->makeGate();
    rig.transport->queueReply("account.health",
                              ScriptedTransport::okReply(healthReply(json::array({healthRow("A"), healthRow("B")}))),
                              gate);
    // One list reply is enough for two accounts, because the request for B is answered by the
    // routing and doesn't reach this queue.
    rig.reply("account.identities.list", identities(json::array({identity("A", "ann@pimo.test", "i1")})));
    rig.routing->failingLists = {"B"};
    Task<void> first = m.reload();
    // No event has been processed since the call, so the state must change before reload first
    // waits.
    QCOMPARE(m.loadState(), AccountSettingsLoadState::loading());
    // A reload while one runs returns at once and sends nothing.
    Task<void> second = m.reload();
    QVERIFY(second.isFinished());
    QVERIFY(pimo::test::waitUntil([&] { return rig.count("account.health") == 1; }));
    // Gives a request wrongly sent by the second reload time to arrive before the count is read
    // again.
    settle();
    QCOMPARE(rig.count("account.health"), std::size_t(1));
    gate->open();
    finish(std::move(first));
    QCOMPARE(m.loadState(), AccountSettingsLoadState::loaded());
    QCOMPARE(m.accounts().size(), std::size_t(2));
    QVERIFY(m.cleanupStatus().has_value());
    // The successful reload also takes away the error set before it began.
    QCOMPARE(m.actionError(), std::nullopt);
    // A failed list leaves its account out, silently.
    const auto lists = m.identitiesByAccount();
    QCOMPARE(lists.size(), std::size_t(1));
    QCOMPARE(lists.at("A").size(), std::size_t(1));
    // Suggestions that are already identities go, whatever their case.
    const auto candidates = m.identityCandidatesByAccount();
    QCOMPARE(candidates.at("A").size(), std::size_t(1));
    QCOMPARE(candidates.at("A")[0].email, std::string("new@pimo.test"));
    // With no identity list for B there is nothing to compare with, so its suggestion stays.
    QCOMPARE(candidates.at("B").size(), std::size_t(1));

    QVERIFY(m.accountHealth("A").has_value());
    // Account ids are compared with their letter case.
    QCOMPARE(m.accountHealth("a"), std::nullopt);
    QCOMPARE(m.accountHealth("C"), std::nullopt);

    // A failed reload keeps what was shown.
    rig.fail("account.health", coreError("STORAGE", std::nullopt, "disk gone"));
    finish(m.reload());
    // The kind STORAGE isn't among the known ones here, so the general text shows and "disk gone"
    // stays out of it.
    QCOMPARE(m.loadState(), AccountSettingsLoadState::failed(kInternal));
    QCOMPARE(m.accounts().size(), std::size_t(2));
  }

  Q_SLOT void debouncedHealthRefresh() {
    Rig rig;
    auto& m = *rig.model;
    // Nothing before the first successful reload.
    m.handleCoreEvent(coreEvent("mail.syncStateChanged", {{"accountId", "A"}}));
    // 200 ms is longer than the 150 ms delay, so the event was dropped and not merely waiting.
    rig.clock.advance(200ms);
    settle();
    QCOMPARE(rig.count("account.health"), std::size_t(0));

    // An event while the first reload waits for its rows: those rows may
    // predate it, so one refresh follows the reload, 150 ms after it ends.
    auto gate = rig.transport->makeGate();
    rig.transport->queueReply("account.health", ScriptedTransport::okReply(healthReply(json::array({healthRow("A")}))),
                              gate);
    rig.reply("account.identities.list", identities(json::array()));
    Task<void> first = m.reload();
    // The event must come after the health request has gone out; before that, the reply could
    // still include its change.
    QVERIFY(pimo::test::waitUntil([&] { return rig.count("account.health") == 1; }));
    m.handleCoreEvent(coreEvent("mail.syncStateChanged", {{"accountId", "A"}}));
    gate->open();
    finish(std::move(first));
    QCOMPARE(m.loadState(), AccountSettingsLoadState::loaded());
    // Queued only after the reload has ended, so this reply belongs to the refresh, and its second
    // row shows that the refresh was applied.
    rig.reply("account.health", healthReply(json::array({healthRow("A"), healthRow("B")})));
    rig.clock.advance(150ms);
    settle();
    // One request from the reload and one from the refresh that followed it.
    QCOMPARE(rig.count("account.health"), std::size_t(2));
    QCOMPARE(m.accounts().size(), std::size_t(2));
    // A reload without such an event is followed by none.
    rig.loaded();
    rig.clock.advance(500ms);
    settle();
    QCOMPARE(rig.count("account.health"), std::size_t(3));

    // Three events 50 ms apart: one request, 150 ms after the third.
    for (int i = 0; i < 3; ++i) {
      // The events fall at 0, 50 and 100 ms and the loop ends at 150. Each one restarts the delay,
      // so the request is due at 100 + 150 = 250 ms.
      m.handleCoreEvent(coreEvent("mail.syncStateChanged", {{"accountId", "A"}}));
      rig.clock.advance(50ms);
      drainEvents();
    }
    rig.reply("account.health", healthReply(json::array({healthRow("A"), healthRow("B")})));
    // This reaches 249 ms, one short of the due time; the next step of 1 ms reaches 250 and sends
    // the request.
    rig.clock.advance(99ms);
    settle();
    QCOMPARE(rig.count("account.health"), std::size_t(3));
    rig.clock.advance(1ms);
    settle();
    QCOMPARE(rig.count("account.health"), std::size_t(4));
    // Index 3 is the fourth health request. Its empty parameters ask for all accounts, not just
    // the one the events named.
    QCOMPARE(rig.sent("account.health")[3], json::object());
    QCOMPARE(m.accounts().size(), std::size_t(2));
    // The two lists are those of the two full reloads, one account each.
    QCOMPARE(rig.count("account.identities.list"), std::size_t(2));  // the refresh lists nothing

    // Events that do not name an account, or are not about accounts.
    const wire::CoreEvent ignored[] = {
        coreEvent("mail.syncStateChanged"),
        coreEvent("mail.syncStateChanged", {{"accountId", 7}}),
        coreEvent("mail.syncStateChanged", {{"accountId", ""}}),
        coreEvent("mail.threadsChanged", {{"accountId", "A"}}),
    };
    // The first three lack a usable account id: absent, a number, and empty. The fourth names an
    // account, but its event isn't one that changes the health.
    for (const auto& e : ignored) m.handleCoreEvent(e);
    rig.clock.advance(500ms);
    settle();
    QCOMPARE(rig.count("account.health"), std::size_t(4));

    // The cleanup ledger's event counts with an empty payload; a failed
    // refresh changes nothing.
    m.handleCoreEvent(coreEvent("account.cleanupChanged"));
    rig.fail("account.health", coreError("BUSY"));
    rig.clock.advance(150ms);
    settle();
    QCOMPARE(rig.count("account.health"), std::size_t(5));
    QCOMPARE(m.accounts().size(), std::size_t(2));
    // A background refresh that fails leaves the state at loaded, whereas a failed reload that was
    // asked for sets it to failed.
    QCOMPARE(m.loadState(), AccountSettingsLoadState::loaded());

    // A model that goes away with a refresh pending ends it quietly.
    m.handleCoreEvent(coreEvent("account.authInvalidated", {{"accountId", "A"}}));
    // The wait is still held by the clock when the model is destroyed. The clock outlives it, so
    // advancing past 150 ms shows that the wait no longer reaches the model or sends anything.
    rig.model.reset();
    rig.clock.advance(200ms);
    settle();
    QCOMPARE(rig.count("account.health"), std::size_t(5));
  }

  Q_SLOT void theRunner() {
    Rig rig;
    auto& m = *rig.model;
    rig.loaded();
    // Success, with the callback and the reload inside the busy key: an
    // action started from the callback is refused.
    rig.reply("mail.refresh", okRefresh());
    rig.replyReload();
    std::optional<bool> nested;
    std::optional<QString> keyDuringCallback;
    rig.duringCallback = [&] {
      // Read inside the callback, since by the time finish returns the key has been cleared.
      keyDuringCallback = m.busyAccountID();
      Task<bool> second = m.rebuildCache("A");
      // Taking the result is allowed only once the task has finished. If the refusal had to wait,
      // nested would stay empty and differ from false.
      nested = second.isFinished() ? std::optional(second.takeResult()) : std::nullopt;
    };
    QVERIFY(finish(m.refreshAccount("A")));
    QCOMPARE(keyDuringCallback, std::optional<QString>("A"));
    QCOMPARE(nested, std::optional(false));
    // The refusal comes before the repository is called, so no request was made.
    QCOMPARE(rig.count("account.rebuildCache"), std::size_t(0));
    QCOMPARE(m.statusMessage(), std::optional<QString>("Mailbox synchronization completed."));
    QCOMPARE(m.busyAccountID(), std::nullopt);
    QCOMPARE(rig.accountsChanged, 1);
    // A refresh started by the person covers every folder and asks for the bootstrap, unlike the
    // one after a receive retry, which sends bootstrap as false.
    QCOMPARE(rig.sent("mail.refresh")[0], json({{"accountId", "A"}, {"bootstrap", true}, {"inboxOnly", false}}));
    // Cleared because later actions run the callback too, and this one would start another rebuild
    // each time.
    rig.duringCallback = nullptr;

    // While one runs, a second answers false and changes nothing.
    auto gate = rig.transport->makeGate();
    rig.transport->queueReply("account.setDefault",
                              ScriptedTransport::okReply({{"accountId", "A"}, {"defaultSender", true}}), gate);
    Task<bool> running = m.setDefaultAccount("A");
    // The key is taken before the action first waits, so there is no moment in which a second
    // action could slip in.
    QCOMPARE(m.busyAccountID(), std::optional<QString>("A"));
    // The notice of the refresh is gone as soon as the next action starts, not only when it ends.
    QCOMPARE(m.statusMessage(), std::nullopt);
    Task<bool> refused = m.removeAccount("B", false);
    QVERIFY(refused.isFinished());
    QVERIFY(!refused.takeResult());
    // Discovery obeys the same busy key. It has no result to answer with, so it just ends at once.
    Task<void> refusedDiscovery = m.discoverIdentities("B");
    QVERIFY(refusedDiscovery.isFinished());
    QCOMPARE(m.busyAccountID(), std::optional<QString>("A"));
    // A refusal sets no error, so the running action's display isn't disturbed.
    QCOMPARE(m.actionError(), std::nullopt);
    QCOMPARE(rig.count("account.remove"), std::size_t(0));
    // The reload's replies have to be queued before the gate opens, as the action goes straight on
    // to ask for them.
    rig.replyReload();
    gate->open();
    QVERIFY(finish(std::move(running)));
    QCOMPARE(m.statusMessage(), std::optional<QString>("Default sending account updated."));

    // A failure clears the earlier notice and sets only the error: no
    // callback, no reload.
    const std::size_t healthBefore = rig.count("account.health");
    // No reload is queued here, since a failed action doesn't ask for one.
    rig.fail("account.remove", coreError("ACCOUNT_HAS_PENDING_WORK", "ACCOUNT_HAS_PENDING_WORK"));
    QVERIFY(!finish(m.removeAccount("A", true)));
    QCOMPARE(m.statusMessage(), std::nullopt);
    QVERIFY(!m.statusIsWarning());
    QCOMPARE(m.actionError(),
             std::optional<QString>("This account still has drafts, Outbox items, or pending server changes. Finish "
                                    "or discard that work before removing the account."));
    QCOMPARE(m.busyAccountID(), std::nullopt);
    // The two calls are from the refresh and the default account; the failed removal adds none.
    QCOMPARE(rig.accountsChanged, 2);
    QCOMPARE(rig.count("account.health"), healthBefore);
    // The second argument of removeAccount travels as purgeMailData.
    QCOMPARE(rig.sent("account.remove")[0], json({{"accountId", "A"}, {"purgeMailData", true}}));

    // The next successful reload clears the error.
    rig.replyReload();
    finish(m.reload());
    QCOMPARE(m.actionError(), std::nullopt);
  }

  Q_SLOT void noticesOfEveryAction() {
    struct Row {
      QString name;
      std::function<void(Rig&)> script;
      std::function<Task<bool>(AccountSettingsModel&)> act;
      bool ok;
      QString notice;  // statusMessage, or actionError when !ok
      bool warning;
    };
    // Makes an action out of a method that takes only an account id, always called with "A".
    // Methods with other parameters get their own lambda.
    auto A = [](auto method) { return [method](AccountSettingsModel& m) { return (m.*method)("A"); }; };
    const std::vector<Row> rows = {
        {"refresh fails with two texts", [](Rig& r) {
           // A's own text and the general sentence for B are joined as in the repository's check;
           // one failed report is enough to fail the action.
           r.reply("mail.refresh", {{"reports", json::array({{{"accountId", "A"}, {"ok", false}, {"error", "one"}},
                                                             {{"accountId", "B"}, {"ok", false}}})}});
         }, A(&AccountSettingsModel::refreshAccount), false, "one\nInitial mailbox sync failed for B.", false},
        {"cleanup with tasks left", [](Rig& r) {
           // The remaining count of 2 turns a successful retry into a warning with the number in
           // it.
           r.reply("account.retryCleanup", {{"completedTaskCount", 1}, {"remainingTaskCount", 2},
                                            {"cleanup", cleanup(2)}, {"eventHint", "account.cleanupChanged"}});
           r.replyReload();
         }, [](AccountSettingsModel& m) { return m.retryCleanup(); }, true,
         "2 account cleanup tasks still need attention.", true},
        {"cleanup done", [](Rig& r) {
           r.reply("account.retryCleanup", {{"completedTaskCount", 1}, {"remainingTaskCount", 0},
                                            {"cleanup", cleanup()}, {"eventHint", "account.cleanupChanged"}});
           r.replyReload();
         }, [](AccountSettingsModel& m) { return m.retryCleanup(); }, true, "Account cleanup completed.", false},
        {"duplicate", [](Rig& r) {
           r.reply("account.resolveDuplicate", {{"accountId", "A"}, {"activeAccountId", "A"}, {"changed", true},
                                                {"remainingConflict", false}, {"eventHint", "account.duplicateResolved"}});
           r.replyReload();
         }, A(&AccountSettingsModel::resolveDuplicate), true, "Active account record updated.", false},
        {"mutations to review", [](Rig& r) {
           // Conflicted and failed are added, 1 + 2 = 3, and the 5 pending ones aren't mentioned:
           // changes that need a person come before those that will be retried.
           r.reply("mail.retryMutations", mutations(5, 1, 2));
           r.replyReload();
         }, A(&AccountSettingsModel::retryMutations), true, "3 server changes still need review.", false},
        {"mutations queued", [](Rig& r) {
           // With nothing conflicted or failed, the pending count is the one shown.
           r.reply("mail.retryMutations", mutations(5, 0, 0));
           r.replyReload();
         }, A(&AccountSettingsModel::retryMutations), true, "5 server changes remain queued for retry.", false},
        {"mutations confirmed", [](Rig& r) {
           r.reply("mail.retryMutations", mutations(0, 0, 0));
           r.replyReload();
         }, A(&AccountSettingsModel::retryMutations), true, "Pending server changes confirmed.", false},
        {"reconcile to review", [](Rig& r) {
           // The counts are weighed as for the retry, only with other words: 3 again, and the 5
           // pending are left out.
           r.reply("mail.reconcileMutations", mutations(5, 1, 2));
           r.replyReload();
         }, A(&AccountSettingsModel::reconcileMutations), true, "Server state refreshed. 3 changes still need review.",
         false},
        {"reconcile pending", [](Rig& r) {
           // With 4 pending and none conflicted or failed, the notice falls through to the pending
           // count.
           r.reply("mail.reconcileMutations", mutations(4, 0, 0));
           r.replyReload();
         }, A(&AccountSettingsModel::reconcileMutations), true, "Server state refreshed. 4 changes are still pending.",
         false},
        {"reconcile clean", [](Rig& r) {
           r.reply("mail.reconcileMutations", mutations(0, 0, 0));
           r.replyReload();
         }, A(&AccountSettingsModel::reconcileMutations), true, "Mailbox state refreshed from the server.", false},
        {"rebuild", [](Rig& r) {
           r.reply("account.rebuildCache", {{"accountId", "A"}, {"status", "rebuilding"}, {"deleted", json::object()}});
           r.replyReload();
         }, A(&AccountSettingsModel::rebuildCache), true, "Local mail cache is rebuilding.", false},
        {"removed", [](Rig& r) {
           r.reply("account.remove", removed(false, false));
           // The only account is gone, so the reload answers with no rows and asks for no identity
           // list.
           r.replyReload(json::array());
         }, [](AccountSettingsModel& m) { return m.removeAccount("A", false); }, true, "Account removed.", false},
        {"removed, cleanup scheduled", [](Rig& r) {
           // Pending cleanup makes the notice a warning even though the removal succeeded; the
           // second flag decides whether it promises an automatic retry.
           r.reply("account.remove", removed(true, true));
           r.replyReload(json::array());
         }, [](AccountSettingsModel& m) { return m.removeAccount("A", false); }, true,
         "Account removed. Pimo will retry unfinished local cleanup automatically; you can also retry it in Accounts "
         "settings.", true},
        {"removed, cleanup pending", [](Rig& r) {
           // Without a scheduled retry the text must send the person to the settings, as nothing
           // else is promised.
           r.reply("account.remove", removed(true, false));
           r.replyReload(json::array());
         }, [](AccountSettingsModel& m) { return m.removeAccount("A", false); }, true,
         "Account removed, but local cleanup is still pending. Retry it in Accounts settings.", true},
        {"recovery done", [](Rig& r) {
           r.reply("mail.retryReceiveFailures", {{"accountId", "A"}, {"resetCount", 1}, {"pendingCount", 0},
                                                 {"blockedCount", 0}});
           r.reply("mail.refresh", okRefresh());
           // The repository's retry already sends one refresh of its own, so a second reply is
           // queued beside it.
           r.reply("mail.refresh", okRefresh());
           // This health reply answers a question about A alone, asked before the usual reload,
           // which has its own replies after it.
           r.reply("account.health", healthReply(json::array({healthRow("A")})));
           r.replyReload();
         }, A(&AccountSettingsModel::retryReceiveFailures), true, "Message recovery completed.", false},
        {"recovery blocked", [](Rig& r) {
           r.reply("mail.retryReceiveFailures", {{"accountId", "A"}, {"resetCount", 1}, {"pendingCount", 0},
                                                 {"blockedCount", 1}});
           r.reply("mail.refresh", okRefresh());
           r.reply("mail.refresh", okRefresh());
           // One blocked message in the health row, with both refreshes fine, still makes the
           // action fail. No reload follows a failure, so none is queued.
           r.reply("account.health", healthReply(json::array({healthRow("A", {{"blockedReceiveFailureCount", 1}})})));
         }, A(&AccountSettingsModel::retryReceiveFailures), false, "Some messages still need recovery.", false},
        {"custom reconnect without servers", [](Rig&) {},
         [](AccountSettingsModel& m) {
           // The provider is recognized as custom despite its capitals. Custom accounts need
           // servers, so this ends in an error without a scripted reply.
           return m.reconnectAccount(decoded<wire::MailAccount>(mailAccount("A", "CUSTOM", "a@pimo.test")),
                                     std::nullopt, "pw");
         }, false, "Account management is unavailable for this repository.", false},
        {"default identity", [](Rig& r) {
           r.reply("account.identities.setDefaultCompose", {{"identity", identity("A", "a@pimo.test", "i1")}});
           r.replyReload();
         }, [](AccountSettingsModel& m) { return m.setDefaultComposeIdentity("i1", "A"); }, true,
         "Default From address updated.", false},
        {"send-as", [](Rig& r) {
           // The counts of the report don't appear in the notice; it is the same whatever was
           // added or removed.
           r.reply("account.identities.syncGmailSendAs",
                   {{"accountId", "A"}, {"report", {{"added", 1}, {"updated", 0}, {"removed", 0}, {"skipped", 0}}}});
           r.replyReload();
         }, A(&AccountSettingsModel::syncGmailSendAs), true, "Gmail Send mail as addresses synchronized.", false},
        {"identity removed", [](Rig& r) {
           r.reply("account.identities.remove", {{"ok", true}, {"identityId", "i1"}});
           r.replyReload();
         }, [](AccountSettingsModel& m) { return m.removeIdentity("i1", "A"); }, true, "Sending identity removed.",
         false},
        {"send test", [](Rig& r) {
           // The returned status becomes the notice through the same labels as in
           // sendingStatusLabels.
           r.reply("account.identities.verifySending", {{"identityId", "i1"}, {"status", "awaitingDelivery"}});
           r.replyReload();
         }, [](AccountSettingsModel& m) { return m.verifySending(true, "A", "i1"); }, true,
         "Awaiting received test message", false},
        {"check", [](Rig& r) {
           // Checking needs fresh mail, so a refresh comes before the question about the address.
           r.reply("mail.refresh", okRefresh());
           // "restricted" is bad news for the person but a completed check, so the action succeeds
           // and gives no warning.
           r.reply("account.identities.verifySending", {{"identityId", "i1"}, {"status", "restricted"}});
           r.replyReload();
         }, [](AccountSettingsModel& m) { return m.verifySending(false, "A", "i1"); }, true,
         "Sending address was replaced", false},
        {"check whose refresh fails", [](Rig& r) { r.reply("mail.refresh", failedRefresh("A", "IMAP down")); },
         [](AccountSettingsModel& m) { return m.verifySending(false, "A", "i1"); }, false, "IMAP down", false},
    };
    for (const Row& row : rows) {
      Rig rig;
      auto& m = *rig.model;
      // Old values are planted in all three fields, so each row also proves that an action clears
      // what it doesn't set.
      m.setStatusMessage("an earlier notice");
      m.setStatusIsWarning(true);
      m.setActionError("an earlier error");
      // Replies go in before the action starts; a row that needs none leaves the script empty.
      row.script(rig);
      const bool ok = finish(row.act(m));
      QVERIFY2(ok == row.ok, qPrintable(row.name));
      if (row.ok) {
        QVERIFY2(m.statusMessage() == std::optional(row.notice), qPrintable(row.name + ": " + m.statusMessage().value_or("none")));
        QVERIFY2(m.actionError() == std::nullopt, qPrintable(row.name));
        // One call for each success and none for a failure, whichever action ran.
        QVERIFY2(rig.accountsChanged == 1, qPrintable(row.name));
      } else {
        QVERIFY2(m.actionError() == std::optional(row.notice), qPrintable(row.name + ": " + m.actionError().value_or("none")));
        QVERIFY2(m.statusMessage() == std::nullopt, qPrintable(row.name));
        QVERIFY2(rig.accountsChanged == 0, qPrintable(row.name));
      }
      // Checked on failures too: the planted warning must be gone even where there is no notice
      // left for it to belong to.
      QVERIFY2(m.statusIsWarning() == row.warning, qPrintable(row.name));
      QVERIFY2(m.busyAccountID() == std::nullopt, qPrintable(row.name));
      // The failed refresh must stop the action before it asks about the address, or the answer
      // would rest on old mail.
      if (row.name == "check whose refresh fails") QCOMPARE(rig.count("account.identities.verifySending"), std::size_t(0));
      // Sending a test message needs no new mail, so no refresh is made.
      if (row.name == "send test") QCOMPARE(rig.count("mail.refresh"), std::size_t(0));
      // Only the inbox is fetched here, as against every folder in refreshAccount.
      if (row.name == "check")
        QCOMPARE(rig.sent("mail.refresh")[0], json({{"accountId", "A"}, {"bootstrap", true}, {"inboxOnly", true}}));
      // The first health request names the account; the one of a reload has empty parameters.
      if (row.name == "recovery done")
        QCOMPARE(rig.sent("account.health")[0], json({{"accountId", "A"}}));
    }
  }

  Q_SLOT void reconnect() {
    Rig rig;
    auto& m = *rig.model;
    rig.reply("account.add", addedAccount("A", "qq"));
    rig.replyReload();
    // A provider with a preset needs no servers, so none are given.
    QVERIFY(finish(m.reconnectAccount(decoded<wire::MailAccount>(mailAccount("A", "qq", "ann@qq.com")), std::nullopt,
                                      " code ")));
    // The password is sent with its outer spaces. Comparing the whole object also shows that no
    // server fields are sent along.
    QCOMPARE(rig.sent("account.add")[0], json({{"provider", "qq"}, {"identity", "ann@qq.com"}, {"password", " code "}}));
    // Reconnecting only saves and reloads; it doesn't fetch mail.
    QCOMPARE(rig.count("mail.refresh"), std::size_t(0));
    QCOMPARE(m.statusMessage(), std::optional<QString>("Mail server settings verified and saved."));

    rig.reply("account.add", addedAccount("A", "custom"));
    rig.replyReload();
    const CustomMailServerSettings servers{"imap.pimo.test", 993, MailServerSecurity::ssl,
                                           "smtp.pimo.test", 587, MailServerSecurity::starttls};
    // The stored provider is "Custom", but the request carries "custom", the form the raw lookup
    // accepts.
    QVERIFY(finish(m.reconnectAccount(decoded<wire::MailAccount>(mailAccount("A", "Custom", "a@pimo.test")), servers,
                                      "pw")));
    // Index 1, since the reconnect above sent the first addition.
    const json custom = rig.sent("account.add")[1];
    QCOMPARE(custom["provider"], json("custom"));
    QCOMPARE(custom["smtpSecurity"], json("starttls"));
    QCOMPARE(custom["password"], json("pw"));
  }

  Q_SLOT void reauthorizeGmail() {
    const auto gmail = decoded<wire::MailAccount>(mailAccount("G", "gmail", "ann@gmail.com"));
    // The state and the redirect have to agree with what ScriptedBrowser answers, as the sign-in
    // takes its code from that address.
    const json started = {{"provider", "gmail"}, {"identity", "ann@gmail.com"},
                          {"authUrl", "https://accounts.google.test/o/oauth2/auth?x=1"}, {"state", "s-1"},
                          {"redirectUri", "http://127.0.0.1:40123/callback"}, {"expiresInMs", 600000},
                          {"eventHint", "account.oauthStarted"}};
    {
      // Another Google account signed in: the mismatch text, no refresh.
      Rig rig;
      rig.reply("account.oauthStart", started);
      // The reply's account id is what gets compared with the selected one, so the mismatch shows
      // only after the addition has been made.
      rig.reply("account.add", addedAccount("OTHER", "gmail"));
      QVERIFY(!finish(rig.model->reauthorizeGmail(gmail)));
      QCOMPARE(rig.model->actionError(),
               std::optional<QString>("The reauthorized Gmail account did not match the account selected in Pimo."));
      QCOMPARE(rig.count("mail.refresh"), std::size_t(0));
      // The key is given back on this failure as well, or every later action would be refused.
      QCOMPARE(rig.model->busyAccountID(), std::nullopt);
      // The sign-in is started for the selected account, so the request names it.
      QCOMPARE(rig.sent("account.oauthStart")[0]["accountId"], json("G"));
    }
    {
      // The refresh fails: still a success, with the warning.
      Rig rig;
      rig.reply("account.oauthStart", started);
      rig.reply("account.add", addedAccount("G", "gmail"));
      // By now the new authorization is stored, so this failure can't undo it; its text is added
      // to the notice instead of becoming the error.
      rig.reply("mail.refresh", failedRefresh("G", "Gmail said 503"));
      rig.replyReload();
      QVERIFY(finish(rig.model->reauthorizeGmail(gmail)));
      QCOMPARE(rig.model->statusMessage(),
               std::optional<QString>(
                   "Gmail authorization was updated, but mailbox synchronization still needs attention: Gmail said 503"));
      QVERIFY(rig.model->statusIsWarning());
      QCOMPARE(rig.model->actionError(), std::nullopt);
      // The callback and the reload run as for any success, despite the warning.
      QCOMPARE(rig.accountsChanged, 1);
      // The code comes out of the query of the address the browser returned.
      QCOMPARE(rig.sent("account.add")[0]["authCode"], json("the-code"));
    }
    {
      Rig rig;
      rig.reply("account.oauthStart", started);
      rig.reply("account.add", addedAccount("G", "gmail"));
      // The report must name "G", the account under test, where the helper's default would be "A".
      rig.reply("mail.refresh", okRefresh("G"));
      rig.replyReload();
      QVERIFY(finish(rig.model->reauthorizeGmail(gmail)));
      QCOMPARE(rig.model->statusMessage(),
               std::optional<QString>("Gmail authorization and mailbox synchronization completed."));
      QVERIFY(!rig.model->statusIsWarning());
    }
  }

  Q_SLOT void identityDiscovery() {
    Rig rig;
    auto& m = *rig.model;
    // Discovery doesn't go through the clearing that other actions do, so this notice has to
    // survive both calls below.
    m.setStatusMessage("Account removed.");
    m.setActionError("earlier");
    rig.fail("account.identities.discover", coreError("STORE", std::nullopt, "no cache"));
    finish(m.discoverIdentities("A"));
    // The error is shown by its kind; "no cache" stays out of the text.
    QCOMPARE(m.actionError(), std::optional<QString>(kInternal));
    QCOMPARE(m.statusMessage(), std::optional<QString>("Account removed."));
    QCOMPARE(m.busyAccountID(), std::nullopt);

    // A truncated scan names the number of messages in the text, grouped as 2,000, so the person
    // knows that older mail wasn't looked at.
    rig.reply("account.identities.discover",
              {{"candidates", json::array({candidate("x@pimo.test")})}, {"scannedMessageCount", 2000}, {"truncated", true}});
    finish(m.discoverIdentities("A"));
    QCOMPARE(m.identityCandidatesByAccount().at("A").size(), std::size_t(1));
    QCOMPARE(m.identityDiscoveryMessages().at("A"),
             QString("Checked the latest 2,000 cached messages. Unused aliases may not be found."));
    QCOMPARE(m.statusMessage(), std::optional<QString>("Account removed."));
    // The successful run removes the error left by the failed one.
    QCOMPARE(m.actionError(), std::nullopt);
    // Discovery only suggests addresses and changes no account, so it makes no callback and needs
    // no reload replies.
    QCOMPARE(rig.accountsChanged, 0);

    rig.reply("account.identities.discover",
              {{"candidates", json::array()}, {"scannedMessageCount", 3}, {"truncated", false}});
    finish(m.discoverIdentities("A"));
    // An untruncated scan replaces the earlier message with the general caution, even when it
    // found nothing.
    QCOMPARE(m.identityDiscoveryMessages().at("A"),
             QString("Suggestions come from cached mail and may include group or forwarded addresses. Confirm each "
                     "address before adding it."));
  }

  Q_SLOT void tencentAdministration() {
    // The same reply serves preview and import. Its importedCount is 1 in both cases, so what the
    // model does next must depend on the requested action.
    const json response = {{"supported", true}, {"configured", true},
                           {"aliases", json::array({{{"email", "Sales@corp.test"}, {"alreadyAdded", false}}})},
                           {"importedCount", 1}};
    // Only the action varies, so a difference between the blocks below comes from it alone.
    auto request = [](const char* action) {
      wire::AccountIdentityTencentAdminRequest r;
      r.accountId = "A";
      r.action = action;
      r.corpId = "corp";
      r.corpSecret = "the-secret";
      r.emails = std::vector<std::string>{"sales@corp.test"};
      return r;
    };
    {
      Rig rig;
      rig.reply("account.identities.tencentAdmin", response);
      const auto answer = finish(rig.model->importTencentAdminAliases(request("preview")));
      QCOMPARE(answer.importedCount, 1);
      // A preview is that one request: no list is fetched afterwards.
      QCOMPARE(rig.methods(), QStringList{"account.identities.tencentAdmin"});
      // The secret reaches the core unchanged; hiding it is not the model's part.
      QCOMPARE(rig.sent("account.identities.tencentAdmin")[0]["corpSecret"], json("the-secret"));
      QCOMPARE(rig.accountsChanged, 0);
    }
    {
      // Import: the list, the pruned suggestions and the callback.
      Rig rig;
      // One suggestion matches the imported address except for letter case, and the other must be
      // left.
      rig.model->setIdentityCandidatesByAccount({{"A", {decoded<wire::IdentityCandidate>(candidate("SALES@corp.test")),
                                                        decoded<wire::IdentityCandidate>(candidate("x@corp.test"))}}});
      rig.reply("account.identities.tencentAdmin", response);
      rig.reply("account.identities.list", identities(json::array({identity("A", "sales@corp.test", "i9")})));
      finish(rig.model->importTencentAdminAliases(request("import")));
      // No "account.health" in the sequence: an import fetches the identities of its own account
      // instead of running the full reload of the other actions.
      QCOMPARE(rig.methods(), (QStringList{"account.identities.tencentAdmin", "account.identities.list"}));
      QCOMPARE(rig.accountsChanged, 1);
      QCOMPARE(rig.model->identitiesByAccount().at("A").size(), std::size_t(1));
      QCOMPARE(rig.model->identityCandidatesByAccount().at("A").size(), std::size_t(1));
      QCOMPARE(rig.model->identityCandidatesByAccount().at("A")[0].email, std::string("x@corp.test"));
      QCOMPARE(rig.model->busyAccountID(), std::nullopt);
      // The answer goes back to the caller, which can report it, so no notice is set here.
      QCOMPARE(rig.model->statusMessage(), std::nullopt);
    }
    {
      // A failed list after the import is silent.
      Rig rig;
      rig.reply("account.identities.tencentAdmin", response);
      rig.fail("account.identities.list", coreError("GONE"));
      finish(rig.model->importTencentAdminAliases(request("import")));
      QCOMPARE(rig.count("account.identities.list"), std::size_t(1));
      // The import itself succeeded, so the callback runs even though the list afterwards failed.
      QCOMPARE(rig.accountsChanged, 1);
      // The account gets no entry at all, which differs from an entry with an empty list.
      QVERIFY(rig.model->identitiesByAccount().empty());
    }
    {
      // The core's failure reaches the caller; nothing else happens.
      Rig rig;
      rig.fail("account.identities.tencentAdmin", coreError("TENCENT_ADMIN", std::nullopt, "bad secret"));
      // The task is kept so that the wait and the taking of its result are apart; the exception
      // comes only from takeResult.
      Task<wire::AccountIdentityTencentAdminResponse> task = rig.model->importTencentAdminAliases(request("import"));
      QVERIFY(pimo::test::waitUntil([&] { return task.isFinished(); }));
      // The error arrives with its original type, where the actions that return a bool turn theirs
      // into a text and false.
      QVERIFY_THROWS_EXCEPTION(wire::CoreAPIError, task.takeResult());
      QCOMPARE(rig.accountsChanged, 0);
      // The failure comes before both the list and the callback, so neither has happened.
      QCOMPARE(rig.count("account.identities.list"), std::size_t(0));
    }
  }
};

// The class with Q_OBJECT is defined in this source file, so its generated .moc has to be included
// after it.
PIMO_APP_TEST(SettingsModelTest)
#include "settings_model_test.moc"
