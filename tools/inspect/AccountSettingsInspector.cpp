/*
 * Drives an AccountSettingsModel by named text ops and reports its state and the ops' results as
 * JSON. Parsing hands each op to checkOp, which tests it against the tables of op shapes and
 * readable fields; runOp then indexes the arguments without testing them again, so a plan has to
 * come through that check. The Inspector builds the model over the core service, feeds it the
 * core's events and runs the ops on it. State carries over from op to op: those that work on an
 * account's health row need a reload first, and the alias sheet's steps need the sheet opened.
 */
#include "tools/inspect/AccountSettingsInspector.h"

#include <QtCore/QObject>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "PimoMac/accounts/AccountErrorMessages.h"
#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/client/EventStream.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/settings/AccountDetailForms.h"
#include "PimoMac/settings/AccountDetailState.h"
#include "PimoMac/settings/AccountsSettingsRows.h"
#include "PimoMac/settings/TencentAdminAliasesModel.h"
#include "PimoMac/support/Clock.h"

namespace pimo::ui {

namespace {

using ordered_json = nlohmann::ordered_json;

// An unset value becomes JSON null, so a reader can tell it from a text that is set but empty.
ordered_json text(const std::optional<QString>& value) { return value ? ordered_json(value->toStdString()) : ordered_json(); }
template <class Record>
ordered_json records(const std::vector<Record>& values) {
  // Made an array from the start: a default ordered_json is null, and an empty list would then
  // come out as null instead of [].
  ordered_json out = ordered_json::array();
  for (const auto& value : values) out.push_back(ordered_json(wire::encode(value)));
  return out;
}
template <class Record>
ordered_json recordsByAccount(const std::map<QString, std::vector<Record>>& values) {
  // The accounts come out in the map's key order, because ordered_json keeps the order of
  // insertion. With no accounts the result is {}, not null.
  ordered_json out = ordered_json::object();
  for (const auto& [account, list] : values) out[account.toStdString()] = records(list);
  return out;
}

ordered_json loadStateJson(const AccountSettingsLoadState& state) {
  // Indexed by the numeric value of the state's case, so the names have to stand in the order of
  // the enum and cover all of it.
  static const char* names[] = {"idle", "loading", "loaded", "failed"};
  ordered_json out = {{"case", names[static_cast<int>(state.which)]}};
  if (state.is(AccountSettingsLoadState::Case::failed)) out["message"] = state.message.toStdString();
  return out;
}

// The one list of fields that can be read by name. The dump op, its check in checkOp and
// accountSettingsValue all go through it, so a new row is enough to make a field available to the
// three of them.
const InspectorValueTable<AccountSettingsModel>& valueTable() {
  static const InspectorValueTable<AccountSettingsModel> table = {
      {"loadState", [](const AccountSettingsModel& m) { return loadStateJson(m.loadState()); }},
      {"accounts", [](const AccountSettingsModel& m) { return records(m.accounts()); }},
      {"cleanupStatus",
       [](const AccountSettingsModel& m) {
         return m.cleanupStatus() ? ordered_json(wire::encode(*m.cleanupStatus())) : ordered_json();
       }},
      {"identitiesByAccount", [](const AccountSettingsModel& m) { return recordsByAccount(m.identitiesByAccount()); }},
      {"identityCandidatesByAccount",
       [](const AccountSettingsModel& m) { return recordsByAccount(m.identityCandidatesByAccount()); }},
      {"identityDiscoveryMessages",
       [](const AccountSettingsModel& m) {
         ordered_json out = ordered_json::object();
         for (const auto& [account, note] : m.identityDiscoveryMessages()) out[account.toStdString()] = note.toStdString();
         return out;
       }},
      {"busyAccountID", [](const AccountSettingsModel& m) { return text(m.busyAccountID()); }},
      {"statusMessage", [](const AccountSettingsModel& m) { return text(m.statusMessage()); }},
      {"statusIsWarning", [](const AccountSettingsModel& m) { return ordered_json(m.statusIsWarning()); }},
      {"actionError", [](const AccountSettingsModel& m) { return text(m.actionError()); }},
  };
  return table;
}

// Argument counts of each op: least and most (SIZE_MAX: any).
const std::map<std::string, std::pair<std::size_t, std::size_t>>& opShapes() {
  // Both bounds are inclusive. Ops that take only certain counts between them are narrowed further
  // in checkOp: {2, 8} for reconnectAccount would let 5 arguments through. A name added here needs
  // a branch in runOp too, or the op does nothing and yields null.
  static const std::map<std::string, std::pair<std::size_t, std::size_t>> shapes = {
      {"reload", {0, 0}},
      {"event", {2, 2}},
      {"wait", {1, 1}},
      {"dump", {0, SIZE_MAX}},
      {"refreshAccount", {1, 1}},
      {"retryCleanup", {0, 0}},
      {"resolveDuplicate", {1, 1}},
      {"setDefaultAccount", {1, 1}},
      {"retryReceiveFailures", {1, 1}},
      {"retryMutations", {1, 1}},
      {"reconcileMutations", {1, 1}},
      {"rebuildCache", {1, 1}},
      {"removeAccount", {1, 2}},
      {"reconnectAccount", {2, 8}},
      {"reauthorizeGmail", {1, 1}},
      {"setDefaultComposeIdentity", {2, 2}},
      {"syncGmailSendAs", {1, 1}},
      {"removeIdentity", {2, 2}},
      {"verifySending", {3, 3}},
      {"discoverIdentities", {1, 1}},
      {"importTencentAdminAliases", {2, SIZE_MAX}},
      {"saveAccountDetail", {3, 3}},
      {"accountDetailRetry", {2, 2}},
      {"tencentAdminSheet", {1, 1}},
      {"tencentAdminPreview", {0, 2}},
      {"tencentAdminImport", {1, SIZE_MAX}},
      {"tencentAdminDisconnect", {0, 0}},
      {"reconnectSheet", {2, 8}},
      {"addFromAddress", {2, 3}},
      {"accountsPane", {0, 0}},
  };
  return shapes;
}

// The account sheet's retry buttons by name.
std::optional<SyncProblemAction> detailAction(const std::string& name) {
  static const std::map<std::string, SyncProblemAction> actions = {
      {"retryMailboxSync", SyncProblemAction::retryMailboxSync},
      {"retryMessageRecovery", SyncProblemAction::retryMessageRecovery},
      {"retryMailActions", SyncProblemAction::retryMailActions},
      {"checkMailServer", SyncProblemAction::checkMailServer}};
  // An unknown name gives no value, which checkOp turns into an error. That is why runOp can
  // dereference the result straight away.
  const auto found = actions.find(name);
  if (found == actions.end()) return std::nullopt;
  return found->second;
}

// Returns an empty string for an op that can run, otherwise the message for the user. The count is
// tested before anything else because the later tests read op.args[0] and op.args[1] directly.
std::string checkOp(const MailboxInspectorOp& op) {
  const auto shape = opShapes().find(op.name);
  if (shape == opShapes().end()) return "unknown op " + op.name;
  if (op.args.size() < shape->second.first || op.args.size() > shape->second.second)
    return op.name + ": wrong number of arguments";
  // Three to seven arguments fit the op's shape but would leave the server settings half given,
  // and runOp reads them only when there are exactly eight.
  if (op.name == "reconnectAccount" && op.args.size() != 2 && op.args.size() != 8)
    return "reconnectAccount: an id and a password, then all six server fields or none";
  if (op.name == "reconnectSheet" && op.args.size() != 2 && op.args.size() != 8)
    return "reconnectSheet: an id and a credential, then all six server fields or none";
  if (op.name == "removeAccount" && op.args.size() == 2 && op.args[1] != "purge")
    return "removeAccount: the second argument can only be purge";
  if (op.name == "verifySending" && op.args[0] != "sendTest" && op.args[0] != "check")
    return "verifySending: sendTest or check";
  // accept() tests the syntax without throwing, so the parse of the same text in runOp cannot
  // fail. Whether the payload suits the event is found out only when it is decoded there.
  if (op.name == "event" && !nlohmann::json::accept(op.args[1])) return "event: the payload is not JSON";
  if (op.name == "tencentAdminPreview" && op.args.size() == 1)
    return "tencentAdminPreview: a CorpID and a CorpSecret, or neither";
  if (op.name == "accountDetailRetry" && !detailAction(op.args[1]))
    return "accountDetailRetry: retryMailboxSync, retryMessageRecovery, retryMailActions or checkMailServer";
  // Without arguments the loop has nothing to test, and the op dumps every field.
  if (op.name == "dump")
    for (const auto& name : op.args)
      if (std::none_of(valueTable().begin(), valueTable().end(), [&](const auto& row) { return row.first == name; }))
        return "dump: no field named " + name;
  return {};
}

// Owns the model and all it stands on for one session. The order of the members matters: they are
// destroyed from the last to the first, so what others point to is declared before them.
class Inspector : public QObject {
 public:
  Inspector(std::shared_ptr<client::PimoCoreService> service, MailboxInspectorPlan plan)
      : service_(std::move(service)), plan_(std::move(plan)) {
    // The transport is chosen before any client is made, so with tracing on, the model's commands
    // and those sent through client_ both pass through the traced one.
    std::shared_ptr<client::CoreTransport> transport = service_;
    if (plan_.trace) transport = tracedTransport(service_);
    client::CoreAPIClient client(transport);
    client_ = std::make_unique<client::CoreAPIClient>(client);
    // The model gets a bare pointer to clock_, which therefore has to outlive it.
    model_ = std::make_unique<AccountSettingsModel>(
        AccountSettingsDependencies{.repository = std::make_shared<CoreAccountRepository>(client), .clock = &clock_});
  }

  Task<void> run() {
    // The event pump and the delivery to the model are set up before the first op, so events that
    // an op causes already have a way to the model. The session is ended only after the last op
    // has finished.
    service_->startEventPump(events_);
    auto deliver = [this](const wire::CoreEvent& event) { model_->handleCoreEvent(event); };
    pump_ = pumpInspectorEvents(events_, plan_.trace, deliver).handle();
    auto step = [this](const MailboxInspectorOp& op) { return runOp(op); };
    co_await runInspectorOps(plan_, step);
    co_await endInspectorSession(*service_);
  }

 private:

  // Callers await the model's operation inside the argument, so it has finished before this body
  // reads the model: the message, warning flag and error are those it left behind.
  ordered_json outcome(bool ok) const {
    return {{"ok", ok},
            {"statusMessage", text(model_->statusMessage())},
            {"statusIsWarning", model_->statusIsWarning()},
            {"actionError", text(model_->actionError())}};
  }

  // The alias sheet's model as the sheet shows it; the secret only as
  // whether the field is empty.
  ordered_json aliasSheetState() const {
    // Dereferenced without a test: runAliasSheetOp calls this only once a sheet exists.
    const TencentAdminAliasesModel& a = *aliases_;
    ordered_json selected = ordered_json::array();
    for (const QString& email : a.selected()) selected.push_back(email.toStdString());
    return {{"configured", a.configured()},   {"hasPreview", a.hasPreview()},
            {"aliases", records(a.aliases())}, {"selected", selected},
            {"message", text(a.message())},    {"errorMessage", text(a.errorMessage())},
            {"corpID", a.corpID().toStdString()}, {"corpSecretEmpty", a.corpSecret().isEmpty()}};
  }

  // The enterprise alias sheet's steps: opened ("status"), the preview
  // button (with typed credentials or none), Import with a choice, and
  // Disconnect (both fields emptied after it).
  Task<ordered_json> runAliasSheetOp(const MailboxInspectorOp& op) {
    const std::string& name = op.name;
    if (name == "tencentAdminSheet") {
      // Opening the sheet again replaces the model, so a choice or typed credentials from an
      // earlier sheet are gone. The new one works through model_ by a bare pointer.
      aliases_ = std::make_unique<TencentAdminAliasesModel>(QString::fromStdString(op.args[0]),
                                                            tencentAdminOperation(model_.get()));
      co_await aliases_->run(QStringLiteral("status"));
      co_return aliasSheetState();
    }
    if (!aliases_) co_return ordered_json{{"error", "no alias sheet (tencentAdminSheet first)"}};
    TencentAdminAliasesModel& a = *aliases_;
    if (name == "tencentAdminPreview") {
      // Without arguments the fields keep what they hold, so a second preview can reuse
      // credentials typed for the first. A single argument never gets here, as checkOp refuses it.
      if (op.args.size() == 2) {
        a.setCorpID(QString::fromStdString(op.args[0]));
        a.setCorpSecret(QString::fromStdString(op.args[1]));
      }
      co_await a.connectAndPreview();
    } else if (name == "tencentAdminImport") {
      TencentAdminSelection chosen;
      for (const std::string& email : op.args) chosen.insert(QString::fromStdString(email));
      // The choice is set before canImport() is asked, so the answer takes it into account. When
      // the model says no, nothing is sent and the op just returns the sheet's state.
      a.setSelected(chosen);
      if (a.canImport()) co_await a.run(QStringLiteral("import"));
    } else {
      // Only tencentAdminDisconnect is left for this branch. The fields are emptied after the call
      // has ended, so it still runs with what was typed.
      co_await a.run(QStringLiteral("disconnect"));
      a.setCorpSecret(QString());
      a.setCorpID(QString());
    }
    co_return aliasSheetState();
  }

  // The Accounts pane's rows as the pane builds them: the core's account
  // list beside the settings model's health rows.
  Task<ordered_json> accountsPaneRows() {
    // The account list is asked from the core on each call, while the health rows are whatever the
    // model holds at that moment. Without a reload before it, the two can be of different age.
    const wire::AccountListResponse listed = co_await client::commands::accountList(*client_, {});
    ordered_json out = ordered_json::array();
    for (const AccountRowItem& row : accountRowItems(listed.accounts, model_->accounts()))
      out.push_back({{"accountId", row.accountID.toStdString()},
                     {"name", row.name.toStdString()},
                     {"address", row.address.toStdString()},
                     {"initials", row.initials.toStdString()}});
    co_return out;
  }

  // Builds the account from the model's health row instead of asking the core, so it finds only
  // accounts the model has loaded.
  std::optional<wire::MailAccount> accountOf(const std::string& id) const {
    const auto row = model_->accountHealth(QString::fromStdString(id));
    if (!row) return std::nullopt;
    return mailAccountOf(*row);
  }

  // Runs one op and returns its JSON, null for an op with nothing to report. The op is taken by
  // reference and read again after suspensions, so it has to stay alive until the task ends.
  Task<ordered_json> runOp(const MailboxInspectorOp& op) {
    const std::string& name = op.name;
    const auto arg = [&](std::size_t i) { return QString::fromStdString(op.args[i]); };
    AccountSettingsModel& m = *model_;
    // Tested as a prefix, which takes the four sheet ops together. importTencentAdminAliases only
    // contains the word further on, so it passes by and reaches its own branch below.
    if (name.starts_with("tencentAdmin")) co_return co_await runAliasSheetOp(op);
    if (name == "accountsPane") co_return co_await accountsPaneRows();
    if (name == "reload") {
      co_await m.reload();
      co_return loadStateJson(m.loadState());
    }
    if (name == "event") {
      // Wraps the name and payload in a full event envelope and decodes it, so a made-up event
      // enters the model through the same handler as those from the pump.
      const auto event = wire::decode<wire::CoreEvent>(
          nlohmann::json{{"event", op.args[0]}, {"payload", nlohmann::json::parse(op.args[1])}, {"meta", {{"serverTs", 0}}}});
      if (!event) co_return ordered_json{{"error", "the event does not decode"}};
      m.handleCoreEvent(*event);
      co_return ordered_json();
    }
    if (name == "wait") {
      (void)co_await clock_.sleepFor(std::chrono::milliseconds(std::stoll(op.args[0])));
      co_return ordered_json();
    }
    if (name == "dump") {
      ordered_json out = ordered_json::object();
      // Walks the table, not the arguments, so the fields come out in table order: asking for
      // accounts and then loadState gives loadState first. A name given twice appears once.
      for (const auto& [valueName, read] : valueTable())
        if (op.args.empty() || std::find(op.args.begin(), op.args.end(), valueName) != op.args.end())
          out[valueName] = read(m);
      co_return out;
    }
    if (name == "refreshAccount") co_return outcome(co_await m.refreshAccount(arg(0)));
    if (name == "retryCleanup") co_return outcome(co_await m.retryCleanup());
    if (name == "resolveDuplicate") co_return outcome(co_await m.resolveDuplicate(arg(0)));
    if (name == "setDefaultAccount") co_return outcome(co_await m.setDefaultAccount(arg(0)));
    if (name == "retryReceiveFailures") co_return outcome(co_await m.retryReceiveFailures(arg(0)));
    if (name == "retryMutations") co_return outcome(co_await m.retryMutations(arg(0)));
    if (name == "reconcileMutations") co_return outcome(co_await m.reconcileMutations(arg(0)));
    if (name == "rebuildCache") co_return outcome(co_await m.rebuildCache(arg(0)));
    // Two arguments can only mean purge, since checkOp refuses any other second word.
    if (name == "removeAccount") co_return outcome(co_await m.removeAccount(arg(0), op.args.size() == 2));
    if (name == "reconnectAccount" || name == "reauthorizeGmail") {
      const auto account = accountOf(op.args[0]);
      if (!account) co_return ordered_json{{"error", "no health row for " + op.args[0] + " (reload first)"}};
      if (name == "reauthorizeGmail") co_return outcome(co_await m.reauthorizeGmail(*account));
      std::optional<CustomMailServerSettings> servers;
      // Arguments 2 to 4 are the IMAP host, port and security, and 5 to 7 the same for SMTP. With
      // only an id and a password, servers stays unset.
      if (op.args.size() == 8) {
        const auto imap = mailServerSecurity(arg(4));
        const auto smtp = mailServerSecurity(arg(7));
        if (!imap || !smtp) co_return ordered_json{{"error", "security is ssl or starttls"}};
        servers = CustomMailServerSettings{arg(2), std::stoll(op.args[3]), *imap, arg(5), std::stoll(op.args[6]), *smtp};
      }
      co_return outcome(co_await m.reconnectAccount(*account, servers, arg(1)));
    }
    if (name == "saveAccountDetail" || name == "accountDetailRetry") {
      // The account sheet's state over the model: its drafts from the
      // health row, then Save with a new name and window, or a retry.
      const auto account = accountOf(op.args[0]);
      if (!account) co_return ordered_json{{"error", "no health row for " + op.args[0] + " (reload first)"}};
      // The drafts start from the health row, so a retry or a save begins with the account's
      // present values and only the name and the window are replaced.
      AccountDetailState state(*account, m.accountHealth(arg(0)), {});
      if (name == "accountDetailRetry") co_return outcome(co_await state.perform(*detailAction(op.args[1]), m));
      state.setDisplayNameDraft(arg(1));
      state.setSyncWindowDays(std::stoll(op.args[2]));
      co_return outcome(co_await state.save(m));
    }
    if (name == "reconnectSheet") {
      // The reconnect sheet's form as typed, submitted when it can be.
      const auto account = accountOf(op.args[0]);
      if (!account) co_return ordered_json{{"error", "no health row for " + op.args[0] + " (reload first)"}};
      // Unlike reconnectAccount, this goes through the form: the ports stay text as typed, and the
      // form itself makes the server settings from them. With two arguments its server fields keep
      // their initial values.
      ReconnectForm form;
      form.credential = arg(1);
      if (op.args.size() == 8) {
        const auto imap = mailServerSecurity(arg(4));
        const auto smtp = mailServerSecurity(arg(7));
        if (!imap || !smtp) co_return ordered_json{{"error", "security is ssl or starttls"}};
        form.imapHost = arg(2);
        form.imapPort = arg(3);
        form.imapSecurity = *imap;
        form.smtpHost = arg(5);
        form.smtpPort = arg(6);
        form.smtpSecurity = *smtp;
      }
      // A form that cannot be submitted is reported as such, and the model is not called.
      if (!form.canSubmit(*account)) co_return ordered_json{{"canSubmit", false}};
      co_return outcome(co_await m.reconnectAccount(*account, form.serverSettings(*account), form.credential));
    }
    if (name == "addFromAddress") {
      // "Add From Address…": the empty editor, the address (and name) typed, Save.
      IdentityEditorForm form = IdentityEditorForm::newIdentity(QString());
      form.email = arg(1);
      if (op.args.size() == 3) form.displayName = arg(2);
      co_return outcome(co_await saveIdentity(m, arg(0), std::nullopt, form));
    }
    if (name == "setDefaultComposeIdentity") co_return outcome(co_await m.setDefaultComposeIdentity(arg(0), arg(1)));
    if (name == "syncGmailSendAs") co_return outcome(co_await m.syncGmailSendAs(arg(0)));
    if (name == "removeIdentity") co_return outcome(co_await m.removeIdentity(arg(0), arg(1)));
    // The flag is true for sendTest and false for check, the only two words checkOp lets through.
    if (name == "verifySending")
      co_return outcome(co_await m.verifySending(op.args[0] == "sendTest", arg(1), arg(2)));
    if (name == "discoverIdentities") {
      co_await m.discoverIdentities(arg(0));
      // Looking up an account without an entry yields an empty value, so an account with no
      // candidates gives [] and one with no note an empty text.
      co_return ordered_json{{"candidates", records(m.identityCandidatesByAccount()[arg(0)])},
                             {"note", m.identityDiscoveryMessages()[arg(0)].toStdString()},
                             {"actionError", text(m.actionError())}};
    }
    if (name == "importTencentAdminAliases") {
      wire::AccountIdentityTencentAdminRequest request;
      request.accountId = op.args[0];
      request.action = op.args[1];
      std::size_t next = 2;
      if (op.args.size() >= 4 && op.args[2].find('@') == std::string::npos) {
        request.corpId = op.args[2];
        request.corpSecret = op.args[3];
        next = 4;
      }
      // With no address left the field stays unset, which is not the same as sending an empty
      // list.
      if (next < op.args.size()) request.emails = std::vector<std::string>(op.args.begin() + next, op.args.end());
      // This call hands back the core's reply instead of a success flag, so a failure arrives as
      // an exception. It is turned into an error object here and does not leave runOp.
      try {
        const auto reply = co_await m.importTencentAdminAliases(std::move(request));
        co_return ordered_json(wire::encode(reply));
      } catch (...) {
        co_return ordered_json{{"error", accountErrorMessage(std::current_exception()).toStdString()}};
      }
    }
    // Reached only by a name without a branch above; checkOp has already refused names that are
    // not in opShapes.
    co_return ordered_json();
  }

  std::shared_ptr<client::PimoCoreService> service_;
  MailboxInspectorPlan plan_;
  QtClock clock_;
  client::EventStream events_;
  std::unique_ptr<client::CoreAPIClient> client_;
  std::unique_ptr<AccountSettingsModel> model_;
  // Null until tencentAdminSheet runs. Declared after model_ because its operation points into it.
  std::unique_ptr<TencentAdminAliasesModel> aliases_;
  // Declared last, so it is destroyed before the model and the event stream that the pump uses.
  TaskHandle pump_;
};

}  // namespace

// Reads a single field by the names that dump uses, from any model, without a session or an
// Inspector.
std::optional<nlohmann::ordered_json> accountSettingsValue(const AccountSettingsModel& model,
                                                           const std::string& name) {
  return inspectorValue(valueTable(), model, name);
}

// Passes checkOp along, so a wrong op is found while the arguments are parsed, before a core
// service or model is made for it.
std::optional<MailboxInspectorPlan> parseAccountSettingsInspectorPlan(const std::vector<std::string>& args,
                                                                      std::string& error) {
  return parseCheckedInspectorOps(args, error, "accounts", checkOp);
}

int runAccountSettingsInspector(int argc, char** argv, const MailboxInspectorPlan& plan) {
  return runInspectorMode<Inspector>(argc, argv, plan);
}

}  // namespace pimo::ui
