#include "tools/inspect/ComposerInspector.h"

#include <QtCore/QObject>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/mail/CoreMailRepository.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/client/EventStream.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/Clock.h"

namespace pimo::ui {

namespace {

using ordered_json = nlohmann::ordered_json;

ordered_json text(const QString& value) { return value.toStdString(); }
ordered_json text(const std::optional<QString>& value) { return value ? text(*value) : ordered_json(); }
ordered_json list(const QStringList& values) {
  ordered_json out = ordered_json::array();
  for (const QString& value : values) out.push_back(value.toStdString());
  return out;
}
template <class Record>
ordered_json records(const std::vector<Record>& values) {
  ordered_json out = ordered_json::array();
  for (const auto& value : values) out.push_back(ordered_json(wire::encode(value)));
  return out;
}

ordered_json stateJson(const ComposerState& state) {
  ordered_json out = {{"case", composerStateName(state)}};
  if (const auto* failed = std::get_if<composer_state::Failed>(&state)) out["message"] = failed->message.toStdString();
  if (const auto* scheduled = std::get_if<composer_state::Scheduled>(&state))
    out["atMs"] = scheduled->at.toMSecsSinceEpoch();
  return out;
}

using Reader = std::function<ordered_json(const ComposerModel&)>;

const std::vector<std::pair<std::string, Reader>>& valueTable() {
  static const std::vector<std::pair<std::string, Reader>> table = {
      {"id", [](const ComposerModel& c) { return text(c.id().toString(QUuid::WithoutBraces)); }},
      {"draftId", [](const ComposerModel& c) { return text(c.draftId()); }},
      {"accountId", [](const ComposerModel& c) { return text(c.accountId()); }},
      {"toText", [](const ComposerModel& c) { return text(c.toText()); }},
      {"ccText", [](const ComposerModel& c) { return text(c.ccText()); }},
      {"bccText", [](const ComposerModel& c) { return text(c.bccText()); }},
      {"subject", [](const ComposerModel& c) { return text(c.subject()); }},
      {"body", [](const ComposerModel& c) { return text(c.body()); }},
      {"bodyHTML", [](const ComposerModel& c) { return text(c.bodyHTML()); }},
      {"attachments", [](const ComposerModel& c) { return records(c.attachments()); }},
      {"identities", [](const ComposerModel& c) { return records(c.identities()); }},
      {"identityError", [](const ComposerModel& c) { return text(c.identityError()); }},
      {"state", [](const ComposerModel& c) { return stateJson(c.state()); }},
      {"statusMessage", [](const ComposerModel& c) { return text(c.statusMessage()); }},
      {"lastSavedAt",
       [](const ComposerModel& c) {
         return c.lastSavedAt() ? ordered_json(c.lastSavedAt()->toMSecsSinceEpoch()) : ordered_json();
       }},
      {"draftSyncState", [](const ComposerModel& c) { return text(c.draftSyncState()); }},
      {"conflictRole", [](const ComposerModel& c) { return text(c.conflictRole()); }},
      {"conflictKind", [](const ComposerModel& c) { return text(c.conflictKind()); }},
      {"didSend", [](const ComposerModel& c) { return ordered_json(c.didSend()); }},
      {"didDiscard", [](const ComposerModel& c) { return ordered_json(c.didDiscard()); }},
      {"scheduledQueueID", [](const ComposerModel& c) { return text(c.scheduledQueueID()); }},
      {"isCloseSaveFailurePresented", [](const ComposerModel& c) { return ordered_json(c.isCloseSaveFailurePresented()); }},
      {"threadId", [](const ComposerModel& c) { return text(c.threadId()); }},
      {"inReplyToMessageId", [](const ComposerModel& c) { return text(c.inReplyToMessageId()); }},
      {"inReplyToRFCMessageId", [](const ComposerModel& c) { return text(c.inReplyToRFCMessageId()); }},
      {"sourceUnknownQueueId", [](const ComposerModel& c) { return text(c.sourceUnknownQueueId()); }},
      {"fromIdentityId", [](const ComposerModel& c) { return text(c.fromIdentityId()); }},
      {"replyIdentityAddresses",
       [](const ComposerModel& c) {
         ordered_json out = ordered_json::array();
         for (const QStringList& group : c.replyIdentityAddresses()) out.push_back(list(group));
         return out;
       }},
      {"isReply", [](const ComposerModel& c) { return ordered_json(c.isReply()); }},
      {"identitySelectionMessage", [](const ComposerModel& c) { return text(c.identitySelectionMessage()); }},
      {"requiresIdentitySelection", [](const ComposerModel& c) { return ordered_json(c.requiresIdentitySelection()); }},
      {"localRevision", [](const ComposerModel& c) { return ordered_json(c.localRevision()); }},
      {"idempotencyKey", [](const ComposerModel& c) { return text(c.idempotencyKey()); }},
      {"failedQueueId", [](const ComposerModel& c) { return text(c.failedQueueId()); }},
      {"deliveryUnknownQueueId", [](const ComposerModel& c) { return text(c.deliveryUnknownQueueId()); }},
      {"wasRestoredFromDraft", [](const ComposerModel& c) { return ordered_json(c.wasRestoredFromDraft()); }},
      {"appliedSignatureBlock", [](const ComposerModel& c) { return text(c.appliedSignatureBlock()); }},
      {"isDirty", [](const ComposerModel& c) { return ordered_json(c.isDirty()); }},
      {"editGeneration", [](const ComposerModel& c) { return ordered_json(c.editGeneration()); }},
      {"isSaveInFlight", [](const ComposerModel& c) { return ordered_json(c.isSaveInFlight()); }},
      {"isSendInFlight", [](const ComposerModel& c) { return ordered_json(c.isSendInFlight()); }},
      {"saveWaiters", [](const ComposerModel& c) { return ordered_json(c.saveWaiterCount()); }},
      {"windowTitle", [](const ComposerModel& c) { return text(c.windowTitle()); }},
      {"canSend", [](const ComposerModel& c) { return ordered_json(c.canSend()); }},
      {"invalidRecipients", [](const ComposerModel& c) { return list(c.invalidRecipients()); }},
      {"invalidRecipientsMessage", [](const ComposerModel& c) { return text(c.invalidRecipientsMessage()); }},
      {"conflictDescription", [](const ComposerModel& c) { return text(c.conflictDescription()); }},
      {"saveStatusText", [](const ComposerModel& c) { return text(c.saveStatusText()); }},
  };
  return table;
}

// Argument counts of each op: least and most (SIZE_MAX: any).
const std::map<std::string, std::pair<std::size_t, std::size_t>>& opShapes() {
  static const std::map<std::string, std::pair<std::size_t, std::size_t>> shapes = {
      {"new", {1, 1}},           {"mailto", {2, 2}},           {"reply", {1, 1}},
      {"reply-all", {1, 1}},     {"forward", {1, 1}},          {"open-draft", {1, 1}},
      {"set", {2, 2}},           {"type", {3, 3}},             {"load-identities", {0, 0}},
      {"select-identity", {1, 1}}, {"attach", {1, SIZE_MAX}},  {"remove-attachment", {1, 1}},
      {"save", {0, 0}},          {"save-before-close", {0, 0}}, {"center-inline-reply", {1, 1}},
      {"center-has-unsaved", {0, 0}}, {"center-save-all", {0, 0}}, {"wait", {1, 1}},
      {"dump", {0, SIZE_MAX}},     {"review", {0, 0}},           {"send", {0, 4}},
      {"cancel-scheduled", {0, 0}}, {"discard", {0, 0}},        {"center-reload", {0, 1}},
      {"center-overview", {0, 0}}, {"center-undo", {1, 1}},     {"center-retry", {1, 1}},
      {"center-cancel", {1, 1}},   {"center-reconcile", {1, 1}}, {"center-replace", {1, 1}},
      {"center-resolve", {2, 2}},  {"event", {2, 2}},
  };
  return shapes;
}

// send's arguments: when, whether the duplicate risk is confirmed, and the
// review accepted (a fingerprint, or the current one).
struct SendArgs {
  std::optional<std::int64_t> inMs;
  bool confirm = false;
  std::optional<std::string> accept;
  bool acceptCurrent = false;
};

std::optional<SendArgs> parseSendArgs(const std::vector<std::string>& args) {
  SendArgs out;
  std::size_t i = 0;
  if (i < args.size() && args[i] == "none") {
    ++i;
  } else if (i < args.size() && !args[i].empty() &&
             std::all_of(args[i].begin(), args[i].end(), [](char c) { return c >= '0' && c <= '9'; })) {
    out.inMs = std::stoll(args[i]);
    ++i;
  }
  if (i < args.size() && args[i] == "confirm") {
    out.confirm = true;
    ++i;
  }
  if (i < args.size() && args[i] == "accept-current") {
    out.acceptCurrent = true;
    ++i;
  } else if (i + 1 < args.size() && args[i] == "accept") {
    out.accept = args[i + 1];
    i += 2;
  }
  if (i != args.size()) return std::nullopt;
  return out;
}

ordered_json centerJson(const ComposerCenterModel& center) {
  const auto optionalCount = [](std::optional<int> count) { return count ? ordered_json(*count) : ordered_json(); };
  const auto overview = center.outboxOverview();
  const auto soon = center.scheduledOutboxItems();
  ordered_json state = {{"case", loadStateName(center.loadState())}};
  if (center.loadState().which == ComposerCenterLoadState::Case::failed)
    state["message"] = center.loadState().message.toStdString();
  return {{"drafts", records(center.drafts())},
          {"outbox", records(center.outbox())},
          {"outboxOverview", overview ? records(*overview) : ordered_json()},
          {"loadState", std::move(state)},
          {"activeAccountFilter", text(center.activeAccountFilter())},
          {"actionQueueId", text(center.actionQueueId())},
          {"actionDraftId", text(center.actionDraftId())},
          {"actionError", text(center.actionError())},
          {"activeOutboxItems", optionalCount(center.activeOutboxItems())},
          {"failedOutboxItems", optionalCount(center.failedOutboxItems())},
          {"scheduledOutboxItems", soon ? ordered_json(wire::encode(*soon)) : ordered_json()}};
}

const std::vector<std::string>& fieldNames() {
  static const std::vector<std::string> names = {"to", "cc", "bcc", "subject", "body", "bodyHTML"};
  return names;
}

std::string checkOp(const MailboxInspectorOp& op) {
  const auto shape = opShapes().find(op.name);
  if (shape == opShapes().end()) return "unknown op " + op.name;
  if (op.args.size() < shape->second.first || op.args.size() > shape->second.second)
    return op.name + ": wrong number of arguments";
  if ((op.name == "set" || op.name == "type") &&
      std::find(fieldNames().begin(), fieldNames().end(), op.args[0]) == fieldNames().end())
    return op.name + ": no field named " + op.args[0];
  if (op.name == "dump")
    for (const auto& name : op.args)
      if (name != "center" &&
          std::none_of(valueTable().begin(), valueTable().end(), [&](const auto& row) { return row.first == name; }))
        return "dump: no value named " + name;
  if (op.name == "send" && !parseSendArgs(op.args)) return "send: [IN_MS|none] [confirm] [accept FINGERPRINT|accept-current]";
  if (op.name == "event") {
    const auto payload = nlohmann::json::parse(op.args[1], nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) return "event: the payload is no JSON object";
  }
  return {};
}

void setField(ComposerModel& c, const std::string& field, const QString& value) {
  if (field == "to") c.setToText(value);
  if (field == "cc") c.setCcText(value);
  if (field == "bcc") c.setBccText(value);
  if (field == "subject") c.setSubject(value);
  if (field == "body") c.setBody(value);
  if (field == "bodyHTML") c.setBodyHTML(value);
}

QString field(const ComposerModel& c, const std::string& name) {
  if (name == "to") return c.toText();
  if (name == "cc") return c.ccText();
  if (name == "bcc") return c.bccText();
  if (name == "subject") return c.subject();
  if (name == "body") return c.body();
  return c.bodyHTML();
}

class Inspector : public QObject {
 public:
  Inspector(std::shared_ptr<client::PimoCoreService> service, MailboxInspectorPlan plan)
      : service_(std::move(service)), plan_(std::move(plan)) {
    std::shared_ptr<client::CoreTransport> transport = service_;
    if (plan_.trace) transport = tracedTransport(service_);
    client::CoreAPIClient client(transport);
    mailbox_ = std::make_unique<MailboxModel>(CoreMailRepository(client), CoreAccountRepository(client),
                                              std::make_shared<CoreAttachmentExporter>(), clock_);
    center_ = std::make_unique<ComposerCenterModel>(std::make_shared<CoreComposerRepository>(client), clock_);
  }

  Task<void> run() {
    service_->startEventPump(events_);
    auto deliver = [this](const wire::CoreEvent& event) {
      mailbox_->handleCoreEvent(event);
      center_->handleCoreEvent(event);
    };
    pump_ = pumpInspectorEvents(events_, plan_.trace, deliver).handle();
    co_await mailbox_->loadAccounts(false);
    auto step = [this](const MailboxInspectorOp& op) { return runOp(op); };
    co_await runInspectorOps(plan_, step);
    // What the session left open is not the tool's to keep: drop it before
    // the core goes.
    for (const auto& [id, composer] : std::map<QUuid, ComposerPointer>(center_->activeComposers()))
      center_->unregisterComposer(id);
    last_.reset();
    co_await endInspectorSession(*service_);
  }

 private:

  ordered_json opened(const QUuid& id) {
    last_ = center_->composer(id);
    return {{"id", id.toString(QUuid::WithoutBraces).toStdString()}};
  }

  // The thread of a key, through the mailbox as the reading pane loads it.
  Task<std::optional<std::pair<QString, wire::MailThreadDetail>>> loadThread(const std::string& key) {
    const auto parts = splitMailThreadKey(QString::fromStdString(key));
    if (!parts) co_return std::nullopt;
    co_await mailbox_->loadThreadDetail(parts->first, parts->second);
    const auto detail = mailbox_->threadDetail();
    if (!detail) co_return std::nullopt;
    co_return std::make_pair(parts->first, *detail);
  }

  Task<ordered_json> runOp(const MailboxInspectorOp& op) {
    const std::string& name = op.name;
    const auto arg = [&](std::size_t i) { return QString::fromStdString(op.args[i]); };
    if (name == "new") co_return opened(center_->openNewMessage(arg(0)));
    if (name == "mailto") {
      const auto id = center_->openMailto(QUrl(arg(0)), arg(1));
      if (!id) co_return ordered_json{{"error", "not a mailto link"}};
      co_return opened(*id);
    }
    if (name == "reply" || name == "reply-all" || name == "forward") {
      const auto loaded = co_await loadThread(op.args[0]);
      if (!loaded) co_return ordered_json{{"error", "the thread could not be loaded"}};
      const auto& [account, detail] = *loaded;
      if (name == "reply") co_return opened(center_->openReply(account, detail));
      if (name == "forward") {
        const QUuid id = center_->openForward(account, detail);
        ordered_json result = opened(id);
        if (!detail.attachments.empty())
          co_await mailbox_->forwardAttachments(detail.attachments, account, center_->composer(id));
        co_return result;
      }
      const auto own = co_await mailbox_->loadSendingIdentities(account);
      if (!own) co_return ordered_json{{"error", "the sending identities could not be loaded"}};
      co_return opened(center_->openReplyAll(account, *own, detail));
    }
    if (name == "open-draft") {
      if (ComposerPointer open = center_->composerForDraftID(arg(0))) co_return opened(open->id());
      try {
        const auto got = co_await center_->repository()->getDraft(op.args[0]);
        co_return opened(center_->registerComposer(center_->makeComposer(got.draft)));
      } catch (...) {
        co_return ordered_json{{"error", errorDescription(std::current_exception()).toStdString()}};
      }
    }
    if (name == "center-inline-reply") {
      const auto loaded = co_await loadThread(op.args[0]);
      if (!loaded) co_return ordered_json{{"error", "the thread could not be loaded"}};
      try {
        const ComposerPointer reply = co_await center_->startInlineReply(loaded->first, loaded->second);
        last_ = reply;
        co_return ordered_json{{"id", reply->id().toString(QUuid::WithoutBraces).toStdString()},
                               {"draftId", reply->draftId().toStdString()}};
      } catch (const InlineReplyError& e) {
        co_return ordered_json{{"error", e.description().toStdString()}};
      } catch (...) {
        co_return ordered_json{{"error", errorDescription(std::current_exception()).toStdString()}};
      }
    }
    if (name == "center-has-unsaved") co_return ordered_json(center_->hasUnsavedComposers());
    if (name == "center-save-all") co_return ordered_json(co_await center_->saveComposersBeforeTermination());
    if (name == "wait") {
      (void)co_await clock_.sleepFor(std::chrono::milliseconds(std::stoll(op.args[0])));
      co_return ordered_json();
    }
    if (name.starts_with("center-") || name == "event") co_return co_await runCenterOp(op);
    ComposerModel* c = last_.get();
    if (!c) co_return ordered_json{{"error", "no composer has been made"}};
    if (name == "review") {
      const ComposerSendReview review = c->sendReview();
      co_return ordered_json{{"fingerprint", review.fingerprint.toStdString()}, {"warnings", list(review.warnings)}};
    }
    if (name == "send") {
      const SendArgs args = *parseSendArgs(op.args);
      std::optional<QDateTime> at;
      if (args.inMs) at = clock_.wallNow().addMSecs(*args.inMs);
      std::optional<QString> accepted;
      if (args.accept) accepted = QString::fromStdString(*args.accept);
      if (args.acceptCurrent) accepted = c->sendReview().fingerprint;
      co_await c->send(at, args.confirm, accepted);
      co_return sendOutcome(*c);
    }
    if (name == "cancel-scheduled") {
      co_await c->cancelScheduledSend();
      co_return sendOutcome(*c);
    }
    if (name == "discard") {
      co_await c->discard();
      co_return ordered_json{{"didDiscard", c->didDiscard()}, {"state", stateJson(c->state())},
                             {"statusMessage", text(c->statusMessage())}};
    }
    if (name == "set") {
      setField(*c, op.args[0], arg(1));
    } else if (name == "type") {
      const QString typed = arg(1);
      const auto pause = std::chrono::milliseconds(std::stoll(op.args[2]));
      for (qsizetype i = 0; i < typed.size(); ++i) {
        if (i > 0) (void)co_await clock_.sleepFor(pause);
        setField(*c, op.args[0], field(*c, op.args[0]) + typed[i]);
      }
    } else if (name == "load-identities") {
      co_await c->loadIdentities();
      co_return ordered_json{{"fromIdentityId", text(c->fromIdentityId())},
                             {"identitySelectionMessage", text(c->identitySelectionMessage())},
                             {"requiresIdentitySelection", c->requiresIdentitySelection()}};
    } else if (name == "select-identity") {
      co_return ordered_json(c->selectIdentity(arg(0)));
    } else if (name == "attach") {
      std::vector<QUrl> files;
      for (std::size_t i = 0; i < op.args.size(); ++i) files.push_back(QUrl::fromLocalFile(arg(i)));
      co_await c->attachFiles(std::move(files));
      co_return ordered_json{{"state", stateJson(c->state())},
                             {"statusMessage", text(c->statusMessage())},
                             {"attachments", records(c->attachments())}};
    } else if (name == "remove-attachment") {
      c->removeAttachment(std::stoi(op.args[0]));
    } else if (name == "save") {
      co_await c->saveDraft();
      co_return ordered_json{{"state", stateJson(c->state())}, {"statusMessage", text(c->statusMessage())},
                             {"localRevision", c->localRevision()}, {"isDirty", c->isDirty()}};
    } else if (name == "save-before-close") {
      co_return ordered_json(co_await c->saveBeforeClose());
    } else if (name == "dump") {
      ordered_json out = ordered_json::object();
      for (const auto& [valueName, read] : valueTable())
        if (op.args.empty() || std::find(op.args.begin(), op.args.end(), valueName) != op.args.end())
          out[valueName] = read(*c);
      if (op.args.empty() || std::find(op.args.begin(), op.args.end(), "center") != op.args.end())
        out["center"] = centerJson(*center_);
      co_return out;
    }
    co_return ordered_json();
  }

  static ordered_json sendOutcome(const ComposerModel& c) {
    return {{"state", stateJson(c.state())},
            {"statusMessage", text(c.statusMessage())},
            {"scheduledQueueID", text(c.scheduledQueueID())},
            {"failedQueueId", text(c.failedQueueId())},
            {"deliveryUnknownQueueId", text(c.deliveryUnknownQueueId())},
            {"idempotencyKey", text(c.idempotencyKey())},
            {"didSend", c.didSend()}};
  }

  // The Outbox item of a queue id, as the lists or the overview hold it.
  Task<std::optional<wire::OutboxItem>> findItem(const std::string& queueID) {
    const auto find = [&]() -> std::optional<wire::OutboxItem> {
      for (const auto& item : center_->outbox())
        if (item.queueId == queueID) return item;
      if (const auto overview = center_->outboxOverview())
        for (const auto& item : *overview)
          if (item.queueId == queueID) return item;
      return std::nullopt;
    };
    if (auto found = find()) co_return found;
    co_await center_->refreshOutboxOverview();
    co_return find();
  }

  ordered_json actionOutcome(const ComposerPointer& composer = nullptr) {
    ordered_json out = {{"actionError", text(center_->actionError())},
                        {"actionQueueId", text(center_->actionQueueId())},
                        {"actionDraftId", text(center_->actionDraftId())}};
    if (composer) {
      last_ = composer;
      out["id"] = composer->id().toString(QUuid::WithoutBraces).toStdString();
      out["draftId"] = composer->draftId().toStdString();
      out["idempotencyKey"] = composer->idempotencyKey().toStdString();
    }
    return out;
  }

  Task<ordered_json> runCenterOp(const MailboxInspectorOp& op) {
    const std::string& name = op.name;
    if (name == "event") {
      nlohmann::json raw = {
          {"event", op.args[0]}, {"payload", nlohmann::json::parse(op.args[1])}, {"meta", {{"serverTs", 0}}}};
      const auto event = wire::decode<wire::CoreEvent>(std::move(raw));
      if (!event) co_return ordered_json{{"error", "the event could not be read"}};
      center_->handleCoreEvent(*event);
      co_return ordered_json();
    }
    if (name == "center-reload") {
      std::optional<QString> account;
      if (!op.args.empty()) account = QString::fromStdString(op.args[0]);
      co_await center_->reload(account);
      co_return centerJson(*center_);
    }
    if (name == "center-overview") {
      co_await center_->refreshOutboxOverview();
      co_return centerJson(*center_);
    }
    const std::optional<QString> filter = center_->activeAccountFilter();
    if (name == "center-resolve") {
      std::optional<wire::ComposerDraft> draft;
      for (const auto& listed : center_->drafts())
        if (listed.draftId == op.args[0]) draft = listed;
      if (!draft) {
        try {
          draft = (co_await center_->repository()->getDraft(op.args[0])).draft;
        } catch (...) {
          co_return ordered_json{{"error", errorDescription(std::current_exception()).toStdString()}};
        }
      }
      co_await center_->resolveConflict(*draft, QString::fromStdString(op.args[1]), filter);
      co_return actionOutcome();
    }
    const std::optional<wire::OutboxItem> item = co_await findItem(op.args[0]);
    if (!item) co_return ordered_json{{"error", "no outbox item " + op.args[0]}};
    if (name == "center-undo") co_return actionOutcome(co_await center_->undoSend(*item, filter));
    if (name == "center-replace") co_return actionOutcome(co_await center_->resolveUnknownDelivery(*item, filter));
    if (name == "center-retry") co_await center_->retry(*item, filter);
    if (name == "center-cancel") co_await center_->cancelQueued(*item, filter);
    if (name == "center-reconcile") co_await center_->reconcile(*item, filter);
    co_return actionOutcome();
  }

  std::shared_ptr<client::PimoCoreService> service_;
  MailboxInspectorPlan plan_;
  QtClock clock_;
  client::EventStream events_;
  std::unique_ptr<MailboxModel> mailbox_;
  std::unique_ptr<ComposerCenterModel> center_;
  ComposerPointer last_;
  TaskHandle pump_;
};

}  // namespace

const std::vector<std::string>& composerValueNames() {
  static const std::vector<std::string> names = inspectorValueNames(valueTable());
  return names;
}

std::optional<nlohmann::ordered_json> composerValue(const ComposerModel& composer, const std::string& name) {
  return inspectorValue(valueTable(), composer, name);
}

std::optional<MailboxInspectorPlan> parseComposerInspectorPlan(const std::vector<std::string>& args, std::string& error) {
  return parseCheckedInspectorOps(args, error, "composer", checkOp);
}

int runComposerInspector(int argc, char** argv, const MailboxInspectorPlan& plan) {
  return runInspectorMode<Inspector>(argc, argv, plan);
}

}  // namespace pimo::ui
