// Records and a rig shared by the mailbox model's scripted tests: the model
// over a ScriptedTransport and a manual clock, JSON records the core would
// send, and waits that run the event loop.
//
//   Rig rig;
//   rig.model->setAccounts(accountsOf({account("A")}));
//   rig.reply("mail.listThreads", page(json::array({summary("A", "t")})));
//   finish(rig.model->reloadThreads(true, false));
#pragma once

#include <QtCore/QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"
#include "support/ScriptedTransport.h"

namespace pimo::test::mailbox {

using json = nlohmann::json;

json account(const std::string& id, const std::string& provider = "custom");
json summary(const std::string& accountID, const std::string& threadID, bool unread = false, bool starred = false);
json message(const std::string& id, std::int64_t ts, const std::string& bodyState = "available",
             const std::string& body = "");
// The reply of "mail.getThread" for these messages.
json threadReply(const std::string& threadID, json items, json extra = json::object());
json page(json items, json extra = json::object());
// One health row: sync on, everything at zero, then the overrides (nested
// "state" and "profile" keys are merged).
json healthRow(const std::string& accountID, json overrides = json::object());
json stats(const std::string& accountID);
json mutation(bool remoteOk, std::int64_t pending, std::int64_t conflicted = 0, std::int64_t failed = 0);

template <class T>
T decoded(const json& value) {
  auto record = pimo::wire::decode<T>(value);
  if (!record) qFatal("a test record does not decode: %s", value.dump().c_str());
  return *record;
}

std::vector<pimo::wire::MailAccount> accountsOf(std::initializer_list<json> list);
std::vector<pimo::wire::MailThreadSummary> threadsOf(const json& list);

using pimo::test::waitUntil;

template <class T>
T finish(ui::Task<T> task, int ms = 10000) {
  if (!waitUntil([&] { return task.isFinished(); }, ms)) qFatal("a model task did not finish");
  return task.takeResult();
}

// The thread ids of the shown page, in order.
QStringList threadIDs(const ui::MailboxModel& model);

// Lets queued resumptions run for a while (for "nothing more is sent").
void settle();

// What a rig's scripted core was sent, and the replies queued for it
// (shared by the mailbox and composer rigs).
struct ScriptedCalls {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();

  std::vector<ScriptedTransport::Sent> sentOf(const std::string& method) const;
  std::size_t count(const std::string& method) const { return sentOf(method).size(); }
  json params(const std::string& method, std::size_t i) const;
  void reply(const std::string& method, const json& data, std::shared_ptr<ScriptedGate> gate = {});
};

// The model over a scripted transport and a manual clock.
struct Rig : ScriptedCalls {
  ui::ManualClock clock;
  std::unique_ptr<ui::MailboxModel> model;

  // The model's transport wraps the scripted one (to route methods, say).
  using Door = std::function<std::shared_ptr<client::CoreTransport>(std::shared_ptr<ScriptedTransport>)>;
  explicit Rig(bool withAccountRepository = false) : Rig(Door(), withAccountRepository) {}
  Rig(const Door& door, bool withAccountRepository);
  void fail(const std::string& method, const char* text, std::shared_ptr<ScriptedGate> gate = {});
};

}  // namespace pimo::test::mailbox
