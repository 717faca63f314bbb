// The mailbox tests' shared fixtures.
//
// Scripted (no core): the model over a ScriptedTransport and a ManualClock
// (Rig), records of the core's replies as JSON (account, summary, page,
// stat, stats) and their decoded forms, and the waits.
//
//   Rig rig;
//   rig.model->setAccounts(accountsOf({account("A")}));
//   rig.pageAndStats(json::array({summary("A", "t1")}), {"A"});
//   finish(rig.model->reloadThreads(false, false));
//
// The real core: InspectRun and runInspect() start `pimo-inspect mailbox`
// ($PIMO_INSPECT) and collect its JSON lines; CoreMailboxSetup starts the
// test peers, seeds a Dovecot user's INBOX and adds the account with its
// first sync on a temporary storage root.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/MailboxModel.h"
#include "PimoMac/support/ManualClock.h"
#include "support/ScriptedTransport.h"

namespace pimo::test {
class Peers;
struct PeerUser;
}  // namespace pimo::test

namespace mailboxtest {

using json = nlohmann::json;
using pimo::test::ScriptedTransport;
using pimo::ui::Task;

// Routes "mail.refresh" by the account it names ("mail.refresh/A"), so a
// test gives each account its own reply whatever order the sends take.
class AccountRoutedTransport : public pimo::client::CoreTransport {
 public:
  explicit AccountRoutedTransport(std::shared_ptr<ScriptedTransport> inner) : inner_(std::move(inner)) {}
  Task<QByteArray> send(std::string method, QByteArray params) override;

 private:
  std::shared_ptr<ScriptedTransport> inner_;
};

json account(const std::string& id, const std::string& provider = "custom", const std::string& name = "");
json summary(const std::string& accountID, const std::string& threadID, bool unread = false, bool starred = false);
json page(json items, json extra = json::object());
json stat(const std::string& folder, std::int64_t unread, std::int64_t total, json extra = json::object());
json stats(const std::string& accountID, json items);

template <class T>
T decoded(const json& value) {
  auto record = pimo::wire::decode<T>(value);
  if (!record) qFatal("a test record does not decode");
  return *record;
}

std::vector<pimo::wire::MailAccount> accountsOf(std::initializer_list<json> list);
std::vector<pimo::wire::MailThreadSummary> threadsOf(const json& list);

bool waitUntil(const std::function<bool()>& condition, int ms = 5000);

template <class T>
T finish(Task<T> task) {
  if (!waitUntil([&] { return task.isFinished(); })) qFatal("a model task did not finish");
  return task.takeResult();
}

// Lets pool work and queued resumptions run for a while (for "nothing more
// is sent" checks).
void settle();

struct Rig {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  pimo::ui::ManualClock clock;
  std::unique_ptr<pimo::ui::MailboxModel> model;

  explicit Rig(bool routed = false, bool withAccountRepository = true);
  // The model's transport wraps the scripted one (routes methods, say).
  using Door = std::function<std::shared_ptr<pimo::client::CoreTransport>(std::shared_ptr<ScriptedTransport>)>;
  Rig(const Door& door, bool withAccountRepository);

  std::vector<ScriptedTransport::Sent> sentOf(const std::string& method) const;
  std::size_t count(const std::string& method) const { return sentOf(method).size(); }
  void reply(const std::string& method, const json& data, std::shared_ptr<pimo::test::ScriptedGate> gate = {});
  // A page and the statistics of each account, for one reload.
  void pageAndStats(const json& items, const std::vector<std::string>& accountIDs);
};

QStringList threadIDs(const pimo::ui::MailboxModel& model);
QString key(const char* accountID, const char* threadID);

// --- The real core --------------------------------------------------------------

// The JSON lines a run of `pimo-inspect mailbox ARGS` printed, and its exit
// status (-1 when it did not start or end normally).
struct InspectRun {
  int status = -1;
  std::vector<nlohmann::ordered_json> lines;
  // The traced sends of a method, in order.
  std::vector<nlohmann::ordered_json> sent(const std::string& method) const;
  // The lines of an op, in order.
  std::vector<nlohmann::ordered_json> ops(const std::string& name) const;
  // The result of the op's n-th line (null when there is none).
  nlohmann::ordered_json result(const std::string& name, std::size_t n = 0) const;
  std::string text() const;
};
InspectRun runInspect(const QStringList& args);

// The test peers with one Dovecot user whose INBOX holds `count` messages
// (message(n, address) for n = 1..count, arriving at arrival(n)), and a
// storage root under XDG_DATA_HOME where the user's custom account is added
// and has had its first sync.
struct CoreMailbox {
  std::unique_ptr<pimo::test::Peers> peers;
  std::unique_ptr<QTemporaryDir> data;
  std::string userName;
  std::string userEmail;
  std::string accountID;

  CoreMailbox();
  ~CoreMailbox();
  // "" on success, else what failed. Sets XDG_DATA_HOME and the keychain
  // namespace of this process (and so of the runs it starts).
  std::string start(const std::string& name, int count,
                    const std::function<std::string(int n, const std::string& to)>& message,
                    const std::function<qint64(int n)>& arrival);
  // Stops the peers.
  void stop();
};

}  // namespace mailboxtest
