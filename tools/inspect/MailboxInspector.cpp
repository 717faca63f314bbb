/*
 * Runs a MailboxModel over the core service from command-line ops, and holds plumbing that the
 * invoice mode shares. Arguments are split into ops and checked as a whole; a session then starts
 * the event pump, awaits the ops in order, prints a JSON line after each and shuts the service
 * down. The toJson overloads and the value table turn model properties into JSON for dump and
 * wait-for, while ops of other families are passed to their own helpers. The elapsed times on the
 * lines come from one timer, which has to be started before the first line that shows a time.
 */
#include "tools/inspect/MailboxInspector.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>

#include <algorithm>
#include <concepts>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <type_traits>
#include <utility>

#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/mail/CoreMailRepository.h"
#include "tools/inspect/MailboxInspectorActions.h"
#include "tools/inspect/MailboxInspectorDetail.h"
#include "tools/inspect/MailboxInspectorLocalPolicies.h"
#include "PimoMac/mail/MailboxModel.h"
#include "tools/inspect/MailboxSearchInspector.h"
#include "PimoMac/client/EventStream.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/Clock.h"

namespace pimo::ui {

namespace {

using ordered_json = nlohmann::ordered_json;

// --- Values as JSON ------------------------------------------------------------

template <class T>
ordered_json toJson(const std::optional<T>& value);
template <class T>
ordered_json toJson(const std::vector<T>& list);
template <class V>
ordered_json toJson(const std::map<QString, V>& map);

ordered_json toJson(const QString& text) { return text.toStdString(); }
ordered_json toJson(bool flag) { return flag; }
ordered_json toJson(std::int64_t number) { return number; }
// std::int64_t and long long are distinct types where the first is long. Without an exact match,
// an integer would convert equally well to bool and to the remaining integer type, and the call
// would be ambiguous.
ordered_json toJson(long long number) { return number; }
ordered_json toJson(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toStdString(); }
ordered_json toJson(const QUrl& url) { return url.toString().toStdString(); }
ordered_json toJson(const QDateTime& at) { return at.toUTC().toString(Qt::ISODateWithMs).toStdString(); }

// Takes any class that wire::encode accepts. The constraint removes this template from overload
// resolution for other types, so they reach the overloads written for them or fail to compile at
// the call.
template <class Record>
  requires std::is_class_v<Record> && requires(const Record& r) { wire::encode(r); }
ordered_json toJson(const Record& record) {
  return ordered_json(wire::encode(record));
}

ordered_json toJson(const MailboxLoadState& state) {
  // No default label, so a compiler can warn about a state that is added and not handled; the null
  // after the switch covers a value outside the listed ones. The receive health below is built the
  // same way.
  switch (state.which()) {
    case MailboxLoadState::Case::idle: return "idle";
    case MailboxLoadState::Case::loading: return "loading";
    case MailboxLoadState::Case::loaded: return "loaded";
    case MailboxLoadState::Case::failed: return ordered_json{{"failed", state.message().toStdString()}};
  }
  return nullptr;
}

ordered_json toJson(MailboxReceiveHealthState state) {
  switch (state) {
    case MailboxReceiveHealthState::unknown: return "unknown";
    case MailboxReceiveHealthState::loading: return "loading";
    case MailboxReceiveHealthState::loaded: return "loaded";
    case MailboxReceiveHealthState::unavailable: return "unavailable";
  }
  return nullptr;
}

ordered_json toJson(MailSearchScope scope) { return mailSearchScopeRawValue(scope).toStdString(); }

ordered_json toJson(const TaskHandle& task) {
  // The order matters: a task that was cancelled and has since finished still reads "cancelled".
  // No task at all gives null, so a script can wait for any of the four answers.
  if (!task) return nullptr;
  if (task.isCancelled()) return "cancelled";
  return task.isFinished() ? "finished" : "running";
}

// The container templates below call toJson on their elements. Argument-dependent lookup does not
// look into an unnamed namespace, so an overload is found there only if it is declared before the
// template; without these lines a list of selections would not find its overload. A new type with
// its own overload that is used inside a container belongs here too.
ordered_json toJson(const MailThreadSelection& selection);
ordered_json toJson(const ScopedMailSearchResult& hit);
ordered_json toJson(const SnoozedMailPreview& preview);
ordered_json toJson(const MailboxPendingSingleUndo& undo);
ordered_json toJson(const MailboxBatchUndoOperation& operation);
ordered_json toJson(const MailAccountActivity& activity);
ordered_json toJson(const AttachmentSaveBatchRef& batch) { return attachmentBatchJson(batch); }

template <class T>
ordered_json toJson(const std::optional<T>& value) {
  return value ? toJson(*value) : ordered_json();
}

template <class T>
ordered_json toJson(const std::vector<T>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& item : list) out.push_back(toJson(item));
  return out;
}

ordered_json toJson(const QStringList& list) {
  ordered_json out = ordered_json::array();
  for (const auto& item : list) out.push_back(item.toStdString());
  return out;
}

// Hash order can differ between runs, so the members are sorted first. wait-for compares whole
// JSON values, which means a script has to list a set's members in this sorted order.
ordered_json toJson(const QSet<QString>& set) {
  QStringList sorted(set.begin(), set.end());
  std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return pimo::textLess(a, b); });
  return toJson(sorted);
}

template <class V>
ordered_json toJson(const std::map<QString, V>& map) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, value] : map) out[key.toStdString()] = toJson(value);
  return out;
}

ordered_json toJson(const MailThreadSelection& selection) {
  return {{"accountID", selection.accountID.toStdString()},
          {"threadID", selection.threadID.toStdString()},
          {"unread", toJson(selection.unread)},
          {"starred", toJson(selection.starred)}};
}

ordered_json toJson(const ScopedMailSearchResult& hit) {
  return {{"accountID", hit.accountID.toStdString()}, {"result", toJson(hit.result)}};
}

ordered_json toJson(const SnoozedMailPreview& preview) {
  return {{"id", preview.id().toStdString()},
          {"accountLabel", preview.accountLabel.toStdString()},
          {"sender", toJson(preview.sender)},
          {"subject", toJson(preview.subject)},
          {"wakeDate", toJson(preview.reminder.wakeDate)}};
}

ordered_json toJson(const MailboxPendingSingleUndo& undo) {
  return {{"accountID", undo.accountID.toStdString()}, {"threadID", undo.threadID.toStdString()},
          {"method", undo.method.toStdString()},       {"sourceFolder", undo.sourceFolder.toStdString()},
          {"title", undo.title.toStdString()}};
}

ordered_json toJson(const MailboxBatchUndoOperation& operation) {
  return {{"action", operation.action.coreActionName().toStdString()},
          {"labelID", toJson(operation.action.labelID())},
          {"selections", toJson(operation.selections)},
          {"sourceFolder", operation.sourceFolder.toStdString()}};
}

ordered_json toJson(const MailAccountActivity& activity) {
  return {{"accountId", activity.id().toStdString()},
          {"health", toJson(activity.health)},
          {"syncStatusSummary", toJson(activity.syncStatusSummary())},
          {"reconnectStatusText", toJson(activity.reconnectStatusText())},
          {"canRetrySync", activity.canRetrySync()},
          {"needsGmailSignIn", activity.needsGmailSignIn()}};
}

using ValueReader = std::function<ordered_json(const MailboxModel&)>;

const std::vector<std::pair<std::string, ValueReader>>& valueTable() {
// The macro writes the name once for both the key and the call, so the two cannot drift apart. The
// type the getter returns picks the toJson overload; a property of a new type needs an overload
// above before its row compiles.
#define PIMO_MAILBOX_VALUE(name) {#name, [](const MailboxModel& m) { return toJson(m.name()); }}
  static const std::vector<std::pair<std::string, ValueReader>> table = {
      PIMO_MAILBOX_VALUE(mailboxRequestID),
      PIMO_MAILBOX_VALUE(detailRequestID),
      PIMO_MAILBOX_VALUE(searchRequestID),
      PIMO_MAILBOX_VALUE(detailLoadTask),
      PIMO_MAILBOX_VALUE(latestBodyLoadTask),
      PIMO_MAILBOX_VALUE(autoReadTask),
      PIMO_MAILBOX_VALUE(loadState),
      PIMO_MAILBOX_VALUE(accounts),
      PIMO_MAILBOX_VALUE(duplicateAccountConflicts),
      PIMO_MAILBOX_VALUE(folderStats),
      PIMO_MAILBOX_VALUE(folderStatsByAccount),
      PIMO_MAILBOX_VALUE(labelsByAccount),
      PIMO_MAILBOX_VALUE(selectedAccountID),
      PIMO_MAILBOX_VALUE(selectedFolder),
      PIMO_MAILBOX_VALUE(threads),
      // How many rows are shown: what a script waits for while a reload
      // may still replace a page.
      {"threadCount", [](const MailboxModel& m) { return ordered_json(m.threads().size()); }},
      PIMO_MAILBOX_VALUE(isRefreshing),
      PIMO_MAILBOX_VALUE(nextThreadCursor),
      PIMO_MAILBOX_VALUE(threadResumeCursor),
      PIMO_MAILBOX_VALUE(hasMoreThreads),
      PIMO_MAILBOX_VALUE(isLoadingMoreThreads),
      PIMO_MAILBOX_VALUE(loadMoreErrorMessage),
      PIMO_MAILBOX_VALUE(remoteHasMoreByAccount),
      PIMO_MAILBOX_VALUE(snoozedMail),
      PIMO_MAILBOX_VALUE(isLoadingSnoozedMail),
      PIMO_MAILBOX_VALUE(selectedThreadID),
      PIMO_MAILBOX_VALUE(selectedThreadAccountID),
      PIMO_MAILBOX_VALUE(selectedThreadSelectionIDs),
      PIMO_MAILBOX_VALUE(threadDetail),
      PIMO_MAILBOX_VALUE(isLoadingDetail),
      PIMO_MAILBOX_VALUE(detailErrorMessage),
      PIMO_MAILBOX_VALUE(hasMoreThreadMessages),
      PIMO_MAILBOX_VALUE(isLoadingEarlierThreadMessages),
      PIMO_MAILBOX_VALUE(nextThreadMessageOffset),
      PIMO_MAILBOX_VALUE(loadingMessageBodyIDs),
      PIMO_MAILBOX_VALUE(messageBodyErrorByID),
      PIMO_MAILBOX_VALUE(notificationMessageID),
      PIMO_MAILBOX_VALUE(notificationNavigationID),
      PIMO_MAILBOX_VALUE(isFetchingNewMail),
      PIMO_MAILBOX_VALUE(activeSyncAccountIDs),
      PIMO_MAILBOX_VALUE(mailSyncStatusMessage),
      PIMO_MAILBOX_VALUE(mailSyncStatusIsError),
      PIMO_MAILBOX_VALUE(mailSyncStatusIsRecovering),
      PIMO_MAILBOX_VALUE(mailSyncStatusIsWarning),
      PIMO_MAILBOX_VALUE(mailSyncFailedAccountIDs),
      PIMO_MAILBOX_VALUE(mailSyncFailureStartedMs),
      PIMO_MAILBOX_VALUE(receiveHealthState),
      PIMO_MAILBOX_VALUE(accountHealthByID),
      PIMO_MAILBOX_VALUE(isRetryingReceiveFailures),
      PIMO_MAILBOX_VALUE(receiveFailureActionMessage),
      PIMO_MAILBOX_VALUE(searchText),
      PIMO_MAILBOX_VALUE(searchScope),
      PIMO_MAILBOX_VALUE(searchResults),
      PIMO_MAILBOX_VALUE(isSearching),
      PIMO_MAILBOX_VALUE(isLoadingMoreSearchResults),
      PIMO_MAILBOX_VALUE(hasMoreSearchResults),
      PIMO_MAILBOX_VALUE(searchNextCursorByAccount),
      PIMO_MAILBOX_VALUE(searchAccountsWithMore),
      PIMO_MAILBOX_VALUE(savedSearchError),
      PIMO_MAILBOX_VALUE(searchErrorMessage),
      PIMO_MAILBOX_VALUE(searchCoverageMessage),
      PIMO_MAILBOX_VALUE(searchBodyIndexAccountIDs),
      PIMO_MAILBOX_VALUE(isIndexingSearchBodies),
      PIMO_MAILBOX_VALUE(isSearchBodyIndexComplete),
      PIMO_MAILBOX_VALUE(searchBodyIndexStatusMessage),
      PIMO_MAILBOX_VALUE(searchBodyIndexErrorMessage),
      PIMO_MAILBOX_VALUE(isPerformingThreadAction),
      PIMO_MAILBOX_VALUE(threadActionMessage),
      PIMO_MAILBOX_VALUE(pendingSingleUndo),
      PIMO_MAILBOX_VALUE(pendingBatchUndo),
      PIMO_MAILBOX_VALUE(isManagingLabels),
      PIMO_MAILBOX_VALUE(labelActionMessage),
      PIMO_MAILBOX_VALUE(emptyingTrashAccountID),
      PIMO_MAILBOX_VALUE(trashActionMessage),
      PIMO_MAILBOX_VALUE(savingAttachmentID),
      PIMO_MAILBOX_VALUE(attachmentStatusMessage),
      PIMO_MAILBOX_VALUE(attachmentBatch),
      PIMO_MAILBOX_VALUE(lastSavedAttachmentURL),
      PIMO_MAILBOX_VALUE(rawSourceText),
      PIMO_MAILBOX_VALUE(rawSourceMessageID),
      // Derived values.
      PIMO_MAILBOX_VALUE(activeSelectionAccountID),
      PIMO_MAILBOX_VALUE(selectedThreadKey),
      PIMO_MAILBOX_VALUE(selectedThreadSummary),
      PIMO_MAILBOX_VALUE(selectedThreadSelections),
      PIMO_MAILBOX_VALUE(selectedThreadIsUnread),
      PIMO_MAILBOX_VALUE(selectedThreadIsStarred),
      PIMO_MAILBOX_VALUE(hasSearchQuery),
      PIMO_MAILBOX_VALUE(selectedFolderTitle),
      PIMO_MAILBOX_VALUE(selectedFolderDisplayName),
      PIMO_MAILBOX_VALUE(batchLabelAccountID),
      PIMO_MAILBOX_VALUE(firstAccountNeedingGmailSignIn),
      PIMO_MAILBOX_VALUE(unreadInboxCountsByAccount),
      PIMO_MAILBOX_VALUE(accountsInScope),
      PIMO_MAILBOX_VALUE(supportedAccountIDsInScope),
      PIMO_MAILBOX_VALUE(remoteHistoryAccountIDs),
      PIMO_MAILBOX_VALUE(virtualFolderFilter),
      PIMO_MAILBOX_VALUE(effectiveFolder),
      PIMO_MAILBOX_VALUE(accountActivities),
      PIMO_MAILBOX_VALUE(syncHealthSummary),
      PIMO_MAILBOX_VALUE(pendingReceiveFailuresInScope),
      PIMO_MAILBOX_VALUE(blockedReceiveFailuresInScope),
      PIMO_MAILBOX_VALUE(isSyncingMailboxInScope),
      PIMO_MAILBOX_VALUE(historyRetryAccountIDs),
      PIMO_MAILBOX_VALUE(undoActionTitle),
  };
#undef PIMO_MAILBOX_VALUE
  return table;
}

// --- Ops -------------------------------------------------------------------------

struct OpShape {
  std::size_t minArgs;
  std::size_t maxArgs;  // SIZE_MAX: any number
};

// The ops that runOp carries out itself; other families bring their own checks. An op listed here
// without a branch in runOp would pass and answer null, having done nothing.
const std::map<std::string, OpShape>& opShapes() {
  static const std::map<std::string, OpShape> shapes = {
      {"load", {1, 1}},          {"reload-accounts", {0, 0}}, {"reload", {2, 2}},
      {"fetch-new-mail", {0, 0}}, {"event", {2, 2}},           {"select-folder", {1, 1}},
      {"select-account", {1, 1}}, {"select-all", {1, 1}},      {"select-thread", {1, 1}},
      {"update-selection", {0, SIZE_MAX}}, {"reset-detail", {0, 0}}, {"wait", {1, 1}},
      {"wait-for", {3, 3}},       {"dump", {0, SIZE_MAX}},
  };
  return shapes;
}

bool isFlag(const std::string& text) { return text == "true" || text == "false"; }

// Gives the complaint, or an empty text when op may run. The families are asked in the same order
// as in runOp, so an op is checked by the family that will run it. Tests after the count check may
// index op.args up to the least count, and runOp depends on them where it converts an argument or
// dereferences a lookup.
std::string checkOp(const MailboxInspectorOp& op) {
  if (isMailboxDetailOp(op.name)) return checkMailboxDetailOp(op);
  if (isMailboxActionOp(op.name)) return checkMailboxActionOp(op);
  if (isMailboxLocalPolicyOp(op.name)) return checkMailboxLocalPolicyOp(op);
  if (auto extra = attachmentInspectorOpShapes().find(op.name); extra != attachmentInspectorOpShapes().end()) {
    if (op.args.size() < extra->second.first || op.args.size() > extra->second.second)
      return op.name + ": wrong number of arguments";
    return {};
  }
  if (isMailboxSearchOp(op.name)) return checkMailboxSearchOp(op);
  auto shape = opShapes().find(op.name);
  if (shape == opShapes().end()) return "unknown op " + op.name;
  if (op.args.size() < shape->second.minArgs || op.args.size() > shape->second.maxArgs)
    return op.name + ": wrong number of arguments";
  if ((op.name == "load" || op.name == "reload") &&
      !std::all_of(op.args.begin(), op.args.end(), isFlag))
    return op.name + ": flags are true or false";
  if (op.name == "wait") {
    const auto& ms = op.args[0];
    // At most nine digits, so the largest value is 999999999 ms, about eleven and a half days, and
    // std::stoll in runOp can neither fail nor overflow. A sign, a space or an empty text is
    // refused.
    if (ms.empty() || ms.size() > 9 || !std::all_of(ms.begin(), ms.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return "wait: milliseconds are a number";
  }
  if (op.name == "wait-for") {
    if (std::none_of(valueTable().begin(), valueTable().end(), [&](const auto& row) { return row.first == op.args[0]; }))
      return "wait-for: no value named " + op.args[0];
    // Tested now because runOp parses the same text with exceptions on. A text value needs its own
    // quotes: "loaded" with the quotes is JSON, the bare word loaded is refused.
    if (nlohmann::json::parse(op.args[1], nullptr, false).is_discarded()) return "wait-for: the value is JSON";
    const auto& ms = op.args[2];
    if (ms.empty() || ms.size() > 9 || !std::all_of(ms.begin(), ms.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return "wait-for: milliseconds are a number";
  }
  if (op.name == "event") {
    auto payload = nlohmann::json::parse(op.args[1], nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) return "event: the payload is a JSON object";
  }
  if (op.name == "dump") {
    for (const auto& name : op.args)
      if (std::none_of(valueTable().begin(), valueTable().end(), [&](const auto& row) { return row.first == name; }))
        return "dump: no value named " + name;
  }
  return {};
}

class Inspector : public QObject {
 public:
  Inspector(std::shared_ptr<client::PimoCoreService> service, MailboxInspectorPlan plan)
      : service_(std::move(service)), plan_(std::move(plan)) {
    // For --trace the model's transport is wrapped; service_ stays the plain service for the event
    // pump and the shutdown. Both repositories are built from one client, so a trace shows the
    // commands of both.
    std::shared_ptr<client::CoreTransport> transport = service_;
    if (plan_.trace) transport = tracedTransport(service_);
    client::CoreAPIClient client(transport);
    model_ = std::make_unique<MailboxModel>(CoreMailRepository(client), CoreAccountRepository(client),
                                            std::make_shared<CoreAttachmentExporter>(), clock_);
    installInspectorOpener();
  }

  Task<void> run() {
    // The order is service pump, coroutine that hands events to the model, ops, shutdown. Since
    // the coroutine runs beside the ops, an event can change the model while an op is awaited, and
    // wait-for can observe that change.
    service_->startEventPump(events_);
    auto deliver = [this](const wire::CoreEvent& event) { model_->handleCoreEvent(event); };
    pump_ = pumpInspectorEvents(events_, plan_.trace, deliver).handle();
    auto step = [this](const MailboxInspectorOp& op) { return runOp(op); };
    co_await runInspectorOps(plan_, step);
    co_await endInspectorSession(*service_);
  }

 private:

  // Looks among the threads now listed and returns a copy. The copy matters: the caller awaits
  // selectThread with it, and the list it came from may be replaced before that ends. Account and
  // thread id make the key together.
  std::optional<wire::MailThreadSummary> listedThread(const QString& key) const {
    for (const auto& summary : model_->threads())
      if (mailThreadKey(QString::fromStdString(summary.accountId), QString::fromStdString(summary.threadId)) == key)
        return summary;
    return std::nullopt;
  }

  Task<ordered_json> runOp(const MailboxInspectorOp& op) {
    MailboxModel& m = *model_;
    const auto arg = [&](std::size_t i) { return QString::fromStdString(op.args[i]); };
    const auto flag = [&](std::size_t i) { return op.args[i] == "true"; };
    const std::string& name = op.name;
    if (isMailboxDetailOp(name)) co_return co_await runMailboxDetailOp(m, op);
    if (isMailboxActionOp(name)) co_return co_await runMailboxActionOp(m, op);
    if (isMailboxLocalPolicyOp(name)) co_return co_await runMailboxLocalPolicyOp(m, op);
    if (attachmentInspectorOpShapes().contains(name)) co_return co_await runAttachmentInspectorOp(m, op);
    if (isMailboxSearchOp(name)) co_return co_await runMailboxSearchOp(m, op);
    if (name == "load") {
      co_await m.loadAccounts(flag(0));
    } else if (name == "reload-accounts") {
      co_await m.reloadAccounts();
    } else if (name == "reload") {
      co_await m.reloadThreads(flag(0), flag(1));
    } else if (name == "fetch-new-mail") {
      co_await m.fetchNewMail();
    } else if (name == "event") {
      // Builds the envelope for the decoder around the given payload, with a server time of 0. A
      // payload that passes checkOp can still fail to decode; that becomes the op's result, and
      // the plan goes on.
      nlohmann::json text = {{"event", op.args[0]},
                             {"payload", nlohmann::json::parse(op.args[1])},
                             {"meta", {{"serverTs", 0}}}};
      auto event = wire::decode<wire::CoreEvent>(text);
      if (!event) co_return ordered_json{{"error", "the payload does not decode"}};
      m.handleCoreEvent(*event);
    } else if (name == "select-folder") {
      co_await m.selectFolder(arg(0));
    } else if (name == "select-account") {
      co_await m.selectAccount(arg(0));
    } else if (name == "select-all") {
      co_await m.selectAllAccountsFolder(arg(0));
    } else if (name == "select-thread") {
      const QString key = arg(0);
      // The list is tried first and the search results second, so a thread in both is opened as a
      // listed one. The hit is copied out of the results before the await. If several results have
      // the key, the last one is used, and with no match the model is left as it was.
      if (auto summary = listedThread(key)) {
        co_await m.selectThread(*summary);
      } else {
        std::optional<ScopedMailSearchResult> hit;
        for (const auto& result : m.searchResults())
          if (result.id() == key) hit = result;
        if (!hit) co_return ordered_json{{"error", "no listed thread has this key"}};
        co_await m.openThread(*hit);
      }
    } else if (name == "update-selection") {
      QSet<QString> keys;
      for (std::size_t i = 0; i < op.args.size(); ++i) keys.insert(arg(i));
      co_await m.updateThreadSelection(keys);
    } else if (name == "reset-detail") {
      m.resetThreadDetail();
    } else if (name == "wait") {
      (void)co_await clock_.sleepFor(std::chrono::milliseconds(std::stoll(op.args[0])));
    } else if (name == "wait-for") {
      // Until the value equals the given JSON, or the limit passes (then
      // the op's result says so and the plan goes on).
      const auto wanted = nlohmann::ordered_json::parse(op.args[1]);
      QElapsedTimer waited;
      waited.start();
      const std::int64_t limit = std::stoll(op.args[2]);
      // The value is read before the limit is tested, so a limit of 0 still looks once, and a
      // value that matches is not reported as a timeout. Reads are at least 50 ms apart: with a
      // limit of 120 they fall at about 0, 50, 100 and 150, and the last one gives up. Objects
      // compare member by member in order, so the given JSON must list members as dump prints
      // them.
      while (*mailboxValue(m, op.args[0]) != wanted) {
        if (waited.elapsed() >= limit) co_return ordered_json{{"timedOut", true}};
        (void)co_await clock_.sleepFor(std::chrono::milliseconds(50));
      }
    } else if (name == "dump") {
      ordered_json out = ordered_json::object();
      if (op.args.empty()) {
        for (const auto& [valueName, read] : valueTable()) out[valueName] = read(m);
      } else {
        // Named values come in the order asked for, unlike the full dump, which follows the table.
        // The dereference rests on checkOp having accepted the name.
        for (const auto& valueName : op.args) out[valueName] = *mailboxValue(m, valueName);
      }
      co_return out;
    }
    co_return ordered_json();
  }

  // Destruction runs from the bottom up, so the pump handle and the model go before the event
  // stream, the clock and the service. Keep model_ below clock_ and events_.
  std::shared_ptr<client::PimoCoreService> service_;
  MailboxInspectorPlan plan_;
  QtClock clock_;
  client::EventStream events_;
  std::unique_ptr<MailboxModel> model_;
  TaskHandle pump_;
};

}  // namespace

// Milliseconds since the mode began.
namespace {
// Shared by the lines that show "ms". A QElapsedTimer that was not started gives no meaningful
// time, so startInspectorClock has to run before the first such line.
QElapsedTimer& startTime() {
  static QElapsedTimer timer;
  return timer;
}

// The mode's own view of what goes to the core.
class TracingTransport : public client::CoreTransport {
 public:
  explicit TracingTransport(std::shared_ptr<client::CoreTransport> inner) : inner_(std::move(inner)) {}
  // A task of its own: the client starts it from the coding pool, and the
  // line is printed on the application's thread.
  Task<QByteArray> send(std::string method, QByteArray params) override {
    // Printed before the command goes out, so the time is that of sending and the line is there
    // even if the send fails; it also has to come before the moves below, which may empty method
    // and params. The parameters are JSON text already and are set in unquoted, while the method
    // name goes through dump() to be quoted.
    printInspectorLine("{\"sent\":" + nlohmann::json(method).dump() +
                       ",\"params\":" + redactedParameters(params.toStdString()) +
                       ",\"ms\":" + std::to_string(inspectorElapsedMs()) + "}");
    co_return co_await inner_->send(std::move(method), std::move(params));
  }

 private:
  std::shared_ptr<client::CoreTransport> inner_;
};
}  // namespace

namespace {
// Replaces every credential member, at any depth; whether one was there.
bool redact(nlohmann::ordered_json& value) {
  // changed stands on the right of || in the calls below, so the recursion runs for all elements;
  // the other way round it would stop after the first hit and leave the later ones as they were.
  bool changed = false;
  if (value.is_array())
    for (auto& element : value) changed = redact(element) || changed;
  if (!value.is_object()) return changed;
  for (auto& [key, member] : value.items()) {
    // Names are compared exactly, at whatever depth they stand. A match is replaced whole, even if
    // it is an object: {"a":{"password":"x"}} becomes {"a":{"password":"<redacted>"}}. Null stays
    // null, so a trace still shows that no value was sent.
    if (key == "password" || key == "corpSecret" || key == "authCode") {
      if (member.is_null()) continue;
      member = "<redacted>";
      changed = true;
    } else {
      changed = redact(member) || changed;
    }
  }
  return changed;
}
}  // namespace

std::string redactedParameters(const std::string& params) {
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(params, nullptr, false);
  if (value.is_discarded() || !redact(value)) return params;
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void startInspectorClock() { startTime().start(); }
std::int64_t inspectorElapsedMs() { return startTime().elapsed(); }

void printInspectorLine(const std::string& line) {
  // stdout is normally fully buffered when it is a pipe, so the flush is what lets a reading
  // script see the line at once. The text must hold no newline of its own, as the output carries
  // one JSON value per line.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::shared_ptr<client::CoreTransport> tracedTransport(std::shared_ptr<client::CoreTransport> inner) {
  return std::make_shared<TracingTransport>(std::move(inner));
}

// Gives null after printing why, in the same {"error":{"case","description"}} shape for both kinds
// of failure, so a caller has to test the pointer before use. Other exceptions pass through.
std::shared_ptr<client::PimoCoreService> startInspectorCoreService() {
  try {
    return client::PimoCoreService::create();
  } catch (const client::PimoCoreServiceError& e) {
    printInspectorLine(ordered_json{{"error", {{"case", std::string(client::PimoCoreServiceError::caseName(e.which()))},
                                              {"description", e.description().toStdString()}}}}
                           .dump());
  } catch (const std::system_error& e) {
    printInspectorLine(ordered_json{{"error", {{"case", "fileSystem"}, {"description", e.what()}}}}.dump());
  }
  return nullptr;
}

Task<void> pumpInspectorEvents(client::EventStream& events, bool trace,
                               std::function<void(const wire::CoreEvent&)> deliver) {
  // Runs until the stream reports its end with none. events is held by reference and must outlive
  // this coroutine, while deliver is taken by value and lives in its frame. The trace line is
  // printed before the model sees the event, so it stands ahead of commands the model sends in
  // answer.
  while (true) {
    std::optional<wire::CoreEvent> event = co_await events.next();
    if (!event) break;
    if (trace) {
      ordered_json line = {
          {"event", event->event}, {"payload", wire::encode(*event)["payload"]}, {"ms", inspectorElapsedMs()}};
      printInspectorLine(line.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    }
    deliver(*event);
  }
}

Task<void> runInspectorOps(const MailboxInspectorPlan& plan,
                           std::function<Task<nlohmann::ordered_json>(const MailboxInspectorOp&)> runOp) {
  // One op at a time: the next does not start before the last has finished. "ms" is read after the
  // await, so it is the time at which the op ended.
  for (const auto& op : plan.ops) {
    ordered_json result = co_await runOp(op);
    ordered_json line = {{"op", op.name}, {"ms", inspectorElapsedMs()}, {"result", std::move(result)}};
    // An indent of -1 keeps the value on one line, and the replace handler puts U+FFFD for invalid
    // UTF-8, where the default handler would throw.
    printInspectorLine(line.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  }
}

Task<void> endInspectorSession(client::PimoCoreService& service) {
  // The service is prepared, then released, and exit comes last because the awaits may need the
  // event loop to resume them. exit(0) asks the loop to return 0; it does not end the process by
  // itself.
  co_await service.prepareForTermination();
  co_await service.releaseAfterTermination();
  QCoreApplication::exit(0);
}

std::optional<MailboxInspectorPlan> parseCheckedInspectorOps(
    const std::vector<std::string>& args, std::string& error, const std::string& mode,
    const std::function<std::string(const MailboxInspectorOp&)>& check) {
  auto plan = parseInspectorOps(args, error, mode);
  if (!plan) return std::nullopt;
  // All ops are checked before any is run, so a mistake in the last one stops the first from
  // having an effect. error holds the first complaint, and is empty when the plan is returned.
  for (const auto& op : plan->ops) {
    error = check(op);
    if (!error.empty()) return std::nullopt;
  }
  return plan;
}

// Splits the words at --: load true -- wait 50 gives load with [true] and wait with [50]. open
// says whether current has its name yet, which tells a name from an argument. --trace counts as an
// option in first place alone; further on it is taken as an op name or an argument.
std::optional<MailboxInspectorPlan> parseInspectorOps(const std::vector<std::string>& args, std::string& error,
                                                      const std::string& mode) {
  MailboxInspectorPlan plan;
  std::size_t i = 0;
  if (i < args.size() && args[i] == "--trace") {
    plan.trace = true;
    ++i;
  }
  MailboxInspectorOp current;
  bool open = false;
  for (; i < args.size(); ++i) {
    if (args[i] == "--") {
      if (!open) {
        error = "an empty op before --";
        return std::nullopt;
      }
      plan.ops.push_back(std::move(current));
      // A moved-from op has unspecified contents, so it is reset before the next one is collected.
      current = {};
      open = false;
    } else if (!open) {
      current.name = args[i];
      open = true;
    } else {
      current.args.push_back(args[i]);
    }
  }
  // The last op has no -- after it and is added here; a -- at the very end adds nothing.
  if (open) plan.ops.push_back(std::move(current));
  if (plan.ops.empty()) {
    error = mode + " needs at least one op";
    return std::nullopt;
  }
  return plan;
}

const std::vector<std::string>& mailboxValueNames() {
  static const std::vector<std::string> names = inspectorValueNames(valueTable());
  return names;
}

std::optional<nlohmann::ordered_json> mailboxValue(const MailboxModel& model, const std::string& name) {
  return inspectorValue(valueTable(), model, name);
}

std::optional<MailboxInspectorPlan> parseMailboxInspectorPlan(const std::vector<std::string>& args, std::string& error) {
  return parseCheckedInspectorOps(args, error, "mailbox", checkOp);
}

int runMailboxInspector(int argc, char** argv, const MailboxInspectorPlan& plan) {
  return runInspectorMode<Inspector>(argc, argv, plan);
}

}  // namespace pimo::ui
