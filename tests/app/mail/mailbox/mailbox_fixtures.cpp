/*
 * Builds core replies as JSON and drives a MailboxModel over a scripted transport. The builders
 * return complete objects with neutral defaults, so a test names just the fields it cares about;
 * accountsOf and threadsOf turn such objects into wire types. Rig puts the model on the transport,
 * reply and fail queue what a method is to answer, settle gives the event loop time to deliver it,
 * and sentOf and params read back what was sent.
 */
#include "mail/mailbox/mailbox_fixtures.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <optional>
#include <stdexcept>
#include <utility>

#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/mail/CoreMailRepository.h"
#include "PimoMac/client/CoreAPIClient.h"

namespace pimo::test::mailbox {

json account(const std::string& id, const std::string& provider) {
  return {{"accountId", id},       {"provider", provider},
          {"identity", id + "@pimo.test"}, {"authType", "password"},
          {"oauth", {{"refreshTokenPresent", false}}}, {"createdAtMs", 0},
          {"updatedAtMs", 0}};
}

json summary(const std::string& accountID, const std::string& threadID, bool unread, bool starred) {
  return {{"accountId", accountID}, {"threadId", threadID}, {"sender", "Ada"},    {"senderEmail", "ada@pimo.test"},
          {"subject", "S " + threadID}, {"snippet", ""},      {"timeLabel", "9:00"}, {"unread", unread},
          {"starred", starred},       {"hasAttachment", false}, {"labelIds", json::array()},
          {"isNewsletter", false}};
}

// An empty body isn't kept: message("m1", ts, state, "") carries the text "body m1". Note that
// labelIds is a plain string here, while summary has an array.
json message(const std::string& id, std::int64_t ts, const std::string& bodyState, const std::string& body) {
  return {{"messageId", id},   {"sender", "Ada"},       {"senderEmail", "ada@pimo.test"}, {"recipientsTo", ""},
          {"recipientsCc", ""}, {"subject", "S"},        {"bodyText", body.empty() ? "body " + id : body},
          {"bodyHtml", ""},     {"bodyState", bodyState}, {"snippet", ""},                 {"gmailMessageId", ""},
          {"rfcMessageId", ""}, {"inReplyTo", ""},       {"referenceIds", ""},             {"labelIds", "INBOX"},
          {"unread", false},    {"starred", false},      {"hasAttachment", false},         {"internalTs", ts},
          {"listUnsubscribe", ""}, {"listId", ""},       {"isNewsletter", false}};
}

json threadReply(const std::string& threadID, json items, json extra) {
  json t = {{"threadId", threadID}, {"subject", "S " + threadID}, {"sender", "Ada"}, {"senderEmail", "ada@pimo.test"},
            {"participantLabel", "Ada"}, {"timeLabel", "9:00"}, {"body", ""}, {"attachments", json::array()},
            {"messages", std::move(items)}};
  // The merge is shallow and runs last, so a key in extra replaces the default whole, even
  // "messages". extra must be an object: update throws on any other JSON value, null included.
  t.update(extra);
  return {{"thread", t}};
}

json page(json items, json extra) {
  json p = {{"accountId", "__all__"}, {"folder", "inbox"}, {"items", std::move(items)}};
  // Overrides the account and folder defaults too, so {"folder": "sent"} in extra turns this into
  // a page of another folder.
  p.update(extra);
  return p;
}

json healthRow(const std::string& accountID, json overrides) {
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
    // These two are nested objects and are merged one level down: {"state": {"inboxUnread": 3}}
    // leaves inboxTotal at 0. Plain assignment would drop the sibling fields.
    if (key == "state" || key == "profile")
      row[key].update(value);
    else
      row[key] = value;
  }
  return row;
}

json stats(const std::string& accountID) {
  return {{"accountId", accountID}, {"items", json::array({{{"folder", "inbox"}, {"unread", 0}, {"total", 1}}})}};
}

// The status stays "updated" even with remoteOk false; the flag and the three counts alone tell
// the outcomes apart.
json mutation(bool remoteOk, std::int64_t pending, std::int64_t conflicted, std::int64_t failed) {
  return {{"status", "updated"}, {"threadId", "t"}, {"remoteOk", remoteOk}, {"pendingCount", pending},
          {"conflictedCount", conflicted}, {"failedCount", failed}};
}

std::vector<pimo::wire::MailAccount> accountsOf(std::initializer_list<json> list) {
  std::vector<pimo::wire::MailAccount> out;
  for (const auto& a : list) out.push_back(decoded<pimo::wire::MailAccount>(a));
  return out;
}

// The list must be a JSON array; iterating an object would decode its member values instead. Order
// is kept.
std::vector<pimo::wire::MailThreadSummary> threadsOf(const json& list) {
  std::vector<pimo::wire::MailThreadSummary> out;
  for (const auto& t : list) out.push_back(decoded<pimo::wire::MailThreadSummary>(t));
  return out;
}

QStringList threadIDs(const ui::MailboxModel& model) {
  QStringList ids;
  for (const auto& t : model.threads()) ids.push_back(QString::fromStdString(t.threadId));
  return ids;
}

// Waits by time, not by condition: 20 rounds with a 2 ms sleep each, so at least 40 ms. The sleeps
// let other threads post results for the next round, and drainEvents follows the last sleep. Work
// that takes longer is not waited for.
void settle() {
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  drainEvents();
}

std::vector<ScriptedTransport::Sent> ScriptedCalls::sentOf(const std::string& method) const {
  std::vector<ScriptedTransport::Sent> out;
  for (auto& s : transport->sent())
    if (s.method == method) out.push_back(s);
  return out;
}

// The index is zero-based and counts calls of this method alone: after A, B, A, params("A", 1)
// reads the third call. With too few calls, at() throws std::out_of_range.
json ScriptedCalls::params(const std::string& method, std::size_t i) const {
  return json::parse(sentOf(method).at(i).params.toStdString());
}

void ScriptedCalls::reply(const std::string& method, const json& data, std::shared_ptr<ScriptedGate> gate) {
  transport->queueReply(method, ScriptedTransport::okReply(data), std::move(gate));
}

Rig::Rig(const Door& door, bool withAccountRepository) {
  // A door may wrap the transport, for instance to put a layer between client and script. The
  // scripting calls still go to the inner transport; an empty door connects the client to it
  // directly.
  client::CoreAPIClient client(door ? door(transport) : std::shared_ptr<client::CoreTransport>(transport));
  std::optional<ui::CoreAccountRepository> accounts;
  // Left empty otherwise, which gives a model that has mail but no account repository.
  if (withAccountRepository) accounts.emplace(client);
  model = std::make_unique<ui::MailboxModel>(ui::CoreMailRepository(client), std::move(accounts), nullptr, clock);
}

// The call ends in a std::runtime_error carrying the text, not in a reply that was received.
void Rig::fail(const std::string& method, const char* text, std::shared_ptr<ScriptedGate> gate) {
  transport->queueError(method, std::make_exception_ptr(std::runtime_error(text)), std::move(gate));
}

}  // namespace pimo::test::mailbox
