#include "mailbox/mailbox_fixtures.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <chrono>
#include <thread>

#include "PimoMac/client/PimoCoreService.h"
#include "harness/app_harness.h"
#include "support/peers.h"

using namespace pimo::ui;

namespace mailboxtest {

Task<QByteArray> AccountRoutedTransport::send(std::string method, QByteArray params) {
  if (method == "mail.refresh") method += "/" + json::parse(params.toStdString())["accountId"].get<std::string>();
  return inner_->send(std::move(method), std::move(params));
}

json account(const std::string& id, const std::string& provider, const std::string& name) {
  json a = {{"accountId", id},       {"provider", provider},
            {"identity", id + "@pimo.test"}, {"authType", "password"},
            {"oauth", {{"refreshTokenPresent", false}}}, {"createdAtMs", 0},
            {"updatedAtMs", 0}};
  if (!name.empty()) a["displayName"] = name;
  return a;
}

json summary(const std::string& accountID, const std::string& threadID, bool unread, bool starred) {
  return {{"accountId", accountID}, {"threadId", threadID}, {"sender", "Ada"},    {"senderEmail", "ada@pimo.test"},
          {"subject", "S " + threadID}, {"snippet", ""},      {"timeLabel", "9:00"}, {"unread", unread},
          {"starred", starred},       {"hasAttachment", false}, {"labelIds", json::array()},
          {"isNewsletter", false}};
}

json page(json items, json extra) {
  json p = {{"accountId", "__all__"}, {"folder", "inbox"}, {"items", std::move(items)}};
  p.update(extra);
  return p;
}

json stat(const std::string& folder, std::int64_t unread, std::int64_t total, json extra) {
  json s = {{"folder", folder}, {"unread", unread}, {"total", total}};
  s.update(extra);
  return s;
}

json stats(const std::string& accountID, json items) { return {{"accountId", accountID}, {"items", std::move(items)}}; }

std::vector<pimo::wire::MailAccount> accountsOf(std::initializer_list<json> list) {
  std::vector<pimo::wire::MailAccount> out;
  for (const auto& a : list) out.push_back(decoded<pimo::wire::MailAccount>(a));
  return out;
}

std::vector<pimo::wire::MailThreadSummary> threadsOf(const json& list) {
  std::vector<pimo::wire::MailThreadSummary> out;
  for (const auto& t : list) out.push_back(decoded<pimo::wire::MailThreadSummary>(t));
  return out;
}

bool waitUntil(const std::function<bool()>& condition, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void settle() {
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  pimo::test::drainEvents();
}

Rig::Rig(bool routed, bool withAccountRepository)
    : Rig(
          [routed](std::shared_ptr<ScriptedTransport> scripted) -> std::shared_ptr<pimo::client::CoreTransport> {
            if (routed) return std::make_shared<AccountRoutedTransport>(std::move(scripted));
            return scripted;
          },
          withAccountRepository) {}

Rig::Rig(const Door& door, bool withAccountRepository) {
  pimo::client::CoreAPIClient client(door(transport));
  std::optional<CoreAccountRepository> accounts;
  if (withAccountRepository) accounts.emplace(client);
  model = std::make_unique<MailboxModel>(CoreMailRepository(client), std::move(accounts), nullptr, clock);
}

std::vector<ScriptedTransport::Sent> Rig::sentOf(const std::string& method) const {
  std::vector<ScriptedTransport::Sent> out;
  for (auto& s : transport->sent())
    if (s.method == method) out.push_back(s);
  return out;
}

void Rig::reply(const std::string& method, const json& data, std::shared_ptr<pimo::test::ScriptedGate> gate) {
  transport->queueReply(method, ScriptedTransport::okReply(data), std::move(gate));
}

void Rig::pageAndStats(const json& items, const std::vector<std::string>& accountIDs) {
  reply("mail.listThreads", page(items));
  for (const auto& id : accountIDs) reply("mail.listFolderStats", stats(id, json::array({stat("inbox", 1, 2)})));
}

QStringList threadIDs(const MailboxModel& model) {
  QStringList ids;
  for (const auto& t : model.threads()) ids.push_back(QString::fromStdString(t.threadId));
  return ids;
}

QString key(const char* accountID, const char* threadID) { return mailThreadKey(accountID, threadID); }

// --- The real core --------------------------------------------------------------

using ordered_json = nlohmann::ordered_json;

std::vector<ordered_json> InspectRun::sent(const std::string& method) const {
  std::vector<ordered_json> out;
  for (const auto& line : lines)
    if (line.contains("sent") && line["sent"] == method) out.push_back(line);
  return out;
}

std::vector<ordered_json> InspectRun::ops(const std::string& name) const {
  std::vector<ordered_json> out;
  for (const auto& line : lines)
    if (line.contains("op") && line["op"] == name) out.push_back(line);
  return out;
}

ordered_json InspectRun::result(const std::string& name, std::size_t n) const {
  const auto found = ops(name);
  return n < found.size() ? found[n]["result"] : ordered_json();
}

std::string InspectRun::text() const {
  std::string out;
  for (const auto& line : lines) out += line.dump() + "\n";
  return out;
}

InspectRun runInspect(const QStringList& args) {
  InspectRun run;
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(QString::fromLocal8Bit(qgetenv("PIMO_INSPECT")), QStringList{"mailbox"} + args);
  if (!process.waitForStarted(30000)) return run;
  process.waitForFinished(180000);
  run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
    if (!line.startsWith('{')) continue;
    auto parsed = ordered_json::parse(line.toStdString(), nullptr, false);
    if (!parsed.is_discarded()) run.lines.push_back(std::move(parsed));
  }
  return run;
}

namespace {

template <class T>
T finishCoreTask(Task<T> task) {
  if (!QTest::qWaitFor([&] { return task.isFinished(); }, 120000)) qFatal("a task against the core did not finish");
  return task.takeResult();
}

}  // namespace

CoreMailbox::CoreMailbox() = default;
CoreMailbox::~CoreMailbox() = default;

void CoreMailbox::stop() { peers.reset(); }

std::string CoreMailbox::start(const std::string& name, int count,
                               const std::function<std::string(int n, const std::string& to)>& message,
                               const std::function<qint64(int n)>& arrival) {
  if (qgetenv("PIMO_INSPECT").isEmpty()) return "PIMO_INSPECT is not set";
  data = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/" + QString::fromStdString(name) + "-XXXXXX");
  if (!data->isValid()) return "no temporary folder";
  pimo::test::Peers::Options options;
  options.google = false;
  auto started = pimo::test::Peers::start(options);
  if (!started) return started.error();
  peers = std::move(*started);
  peers->export_environment();
  const auto user = peers->add_user(name + std::to_string(::getpid()));
  userName = user.name;
  userEmail = user.email;
  for (int n = 1; n <= count; ++n) {
    bool appended = false;
    for (int attempt = 0; attempt < 10 && !appended; ++attempt) {
      try {
        const nlohmann::json request = {{"cmd", "imap_append"},       {"user", user.name},
                                        {"folder", "INBOX"},          {"message", message(n, user.email)},
                                        {"flags", nlohmann::json::array()}, {"internal_date", arrival(n)}};
        appended = peers->command(request).has_value();
      } catch (const std::exception&) {
      }
      if (!appended) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!appended) return "a seed message was not appended";
  }
  qputenv("XDG_DATA_HOME", data->path().toUtf8());
  qputenv("PIMO_KEYCHAIN_NAMESPACE", QByteArray("test.pimo.") + QByteArray::fromStdString(name) +
                                         QByteArray::number(::getpid()));

  auto service = pimo::client::PimoCoreService::create(data->path() + "/io.tesmor.pimo");
  const auto added = nlohmann::json::parse(
      finishCoreTask(service->send("account.add", QByteArray::fromStdString(peers->custom_account(user).dump())))
          .toStdString());
  if (added["ok"] != true) return "account.add: " + added.dump();
  accountID = added["data"]["accountId"];
  const nlohmann::json refresh = {{"accountId", accountID}, {"bootstrap", true}, {"inboxOnly", false}};
  const auto refreshed = nlohmann::json::parse(
      finishCoreTask(service->send("mail.refresh", QByteArray::fromStdString(refresh.dump()))).toStdString());
  finishCoreTask(service->prepareForTermination());
  finishCoreTask(service->releaseAfterTermination());
  if (refreshed["ok"] != true) return "mail.refresh: " + refreshed.dump();
  return {};
}

}  // namespace mailboxtest
