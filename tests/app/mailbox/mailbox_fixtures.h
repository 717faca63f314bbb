// Records and a rig shared by the mailbox model's scripted tests: the model
// over a ScriptedTransport and a manual clock, JSON records the core would
// send, and waits that run the event loop.
//
//   Rig rig;
//   rig.model->setAccounts(accountsOf({account("A")}));
//   rig.reply("mail.listThreads", page(json::array({summary("A", "t")})));
//   finish(rig.model->reloadThreads(true, false));
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/MailboxModel.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"
#include "support/ScriptedTransport.h"

namespace pimo::test::mailbox {

using json = nlohmann::json;

inline json account(const std::string& id, const std::string& provider = "custom") {
  return {{"accountId", id},       {"provider", provider},
          {"identity", id + "@pimo.test"}, {"authType", "password"},
          {"oauth", {{"refreshTokenPresent", false}}}, {"createdAtMs", 0},
          {"updatedAtMs", 0}};
}

inline json summary(const std::string& accountID, const std::string& threadID, bool unread = false,
                    bool starred = false) {
  return {{"accountId", accountID}, {"threadId", threadID}, {"sender", "Ada"},    {"senderEmail", "ada@pimo.test"},
          {"subject", "S " + threadID}, {"snippet", ""},      {"timeLabel", "9:00"}, {"unread", unread},
          {"starred", starred},       {"hasAttachment", false}, {"labelIds", json::array()},
          {"isNewsletter", false}};
}

inline json message(const std::string& id, std::int64_t ts, const std::string& bodyState = "available",
                    const std::string& body = "") {
  return {{"messageId", id},   {"sender", "Ada"},       {"senderEmail", "ada@pimo.test"}, {"recipientsTo", ""},
          {"recipientsCc", ""}, {"subject", "S"},        {"bodyText", body.empty() ? "body " + id : body},
          {"bodyHtml", ""},     {"bodyState", bodyState}, {"snippet", ""},                 {"gmailMessageId", ""},
          {"rfcMessageId", ""}, {"inReplyTo", ""},       {"referenceIds", ""},             {"labelIds", "INBOX"},
          {"unread", false},    {"starred", false},      {"hasAttachment", false},         {"internalTs", ts},
          {"listUnsubscribe", ""}, {"listId", ""},       {"isNewsletter", false}};
}

// The reply of "mail.getThread" for these messages.
inline json threadReply(const std::string& threadID, json items, json extra = json::object()) {
  json t = {{"threadId", threadID}, {"subject", "S " + threadID}, {"sender", "Ada"}, {"senderEmail", "ada@pimo.test"},
            {"participantLabel", "Ada"}, {"timeLabel", "9:00"}, {"body", ""}, {"attachments", json::array()},
            {"messages", std::move(items)}};
  t.update(extra);
  return {{"thread", t}};
}

inline json page(json items, json extra = json::object()) {
  json p = {{"accountId", "__all__"}, {"folder", "inbox"}, {"items", std::move(items)}};
  p.update(extra);
  return p;
}

// One health row: sync on, everything at zero, then the overrides (nested
// "state" and "profile" keys are merged).
inline json healthRow(const std::string& accountID, json overrides = json::object()) {
  json row = {{"accountId", accountID},
              {"identity", accountID + "@pimo.test"},
              {"refreshTokenPresent", false},
              {"state", {{"inboxUnread", 0}, {"inboxTotal", 0}, {"storageBytes", 0}}},
              {"profile",
               {{"syncWindowDays", 30}, {"isDefaultSender", false}, {"syncEnabled", true}, {"showInAllInboxes", true},
                {"sortOrder", 0}}},
              {"pendingModifyCount", 0},
              {"conflictedModifyCount", 0},
              {"failedModifyCount", 0},
              {"pendingDraftCount", 0},
              {"conflictedDraftCount", 0},
              {"failedDraftCount", 0},
              {"mailboxSyncFailureCount", 0},
              {"pendingReceiveFailureCount", 0},
              {"blockedReceiveFailureCount", 0}};
  for (auto& [key, value] : overrides.items()) {
    if (key == "state" || key == "profile")
      row[key].update(value);
    else
      row[key] = value;
  }
  return row;
}

inline json stats(const std::string& accountID) {
  return {{"accountId", accountID}, {"items", json::array({{{"folder", "inbox"}, {"unread", 0}, {"total", 1}}})}};
}

inline json mutation(bool remoteOk, std::int64_t pending, std::int64_t conflicted = 0, std::int64_t failed = 0) {
  return {{"status", "updated"}, {"threadId", "t"}, {"remoteOk", remoteOk}, {"pendingCount", pending},
          {"conflictedCount", conflicted}, {"failedCount", failed}};
}

template <class T>
T decoded(const json& value) {
  auto record = pimo::wire::decode<T>(value);
  if (!record) qFatal("a test record does not decode: %s", value.dump().c_str());
  return *record;
}

inline std::vector<pimo::wire::MailAccount> accountsOf(std::initializer_list<json> list) {
  std::vector<pimo::wire::MailAccount> out;
  for (const auto& a : list) out.push_back(decoded<pimo::wire::MailAccount>(a));
  return out;
}

inline std::vector<pimo::wire::MailThreadSummary> threadsOf(const json& list) {
  std::vector<pimo::wire::MailThreadSummary> out;
  for (const auto& t : list) out.push_back(decoded<pimo::wire::MailThreadSummary>(t));
  return out;
}

using pimo::test::waitUntil;

template <class T>
T finish(ui::Task<T> task, int ms = 10000) {
  if (!waitUntil([&] { return task.isFinished(); }, ms)) qFatal("a model task did not finish");
  return task.takeResult();
}

// The thread ids of the shown page, in order.
inline QStringList threadIDs(const ui::MailboxModel& model) {
  QStringList ids;
  for (const auto& t : model.threads()) ids.push_back(QString::fromStdString(t.threadId));
  return ids;
}

// Lets queued resumptions run for a while (for "nothing more is sent").
inline void settle() {
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  drainEvents();
}

// What a rig's scripted core was sent, and the replies queued for it
// (shared by the mailbox and composer rigs).
struct ScriptedCalls {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();

  std::vector<ScriptedTransport::Sent> sentOf(const std::string& method) const {
    std::vector<ScriptedTransport::Sent> out;
    for (auto& s : transport->sent())
      if (s.method == method) out.push_back(s);
    return out;
  }
  std::size_t count(const std::string& method) const { return sentOf(method).size(); }
  json params(const std::string& method, std::size_t i) const {
    return json::parse(sentOf(method).at(i).params.toStdString());
  }
  void reply(const std::string& method, const json& data, std::shared_ptr<ScriptedGate> gate = {}) {
    transport->queueReply(method, ScriptedTransport::okReply(data), std::move(gate));
  }
};

// The model over a scripted transport and a manual clock.
struct Rig : ScriptedCalls {
  ui::ManualClock clock;
  std::unique_ptr<ui::MailboxModel> model;

  // The model's transport wraps the scripted one (to route methods, say).
  using Door = std::function<std::shared_ptr<client::CoreTransport>(std::shared_ptr<ScriptedTransport>)>;
  explicit Rig(bool withAccountRepository = false) : Rig(Door(), withAccountRepository) {}
  Rig(const Door& door, bool withAccountRepository) {
    client::CoreAPIClient client(door ? door(transport) : std::shared_ptr<client::CoreTransport>(transport));
    std::optional<ui::CoreAccountRepository> accounts;
    if (withAccountRepository) accounts.emplace(client);
    model = std::make_unique<ui::MailboxModel>(ui::CoreMailRepository(client), std::move(accounts), nullptr, clock);
  }
  void fail(const std::string& method, const char* text, std::shared_ptr<ScriptedGate> gate = {}) {
    transport->queueError(method, std::make_exception_ptr(std::runtime_error(text)), std::move(gate));
  }
};

}  // namespace pimo::test::mailbox
