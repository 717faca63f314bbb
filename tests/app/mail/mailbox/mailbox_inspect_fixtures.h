// What the mailbox tests against the real core share: a custom IMAP account
// at the test peers' Dovecot, seeded by APPEND and synced once on a
// temporary storage root, and runs of `pimo-inspect mailbox --trace` read
// back line by line.
//
//   auto peers = startImapPeers();
//   useTestStorage(dir.path(), "test.pimo.NAME");
//   const std::string id = addSyncedAccount(*peers, user, dir.path() + "/io.tesmor.pimo");
//   const InspectRun run = runMailboxInspect({"load", "true", "--", "dump", "threads"});
//   run.sent("mail.archive")[0]["params"];  run.dump(0)["threads"];
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtTest/QTest>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/client/PimoCoreService.h"
#include "harness/inspector_run.h"
#include "support/peers.h"

namespace pimo::test::mailbox {

using ordered_json = nlohmann::ordered_json;

// Runs $PIMO_INSPECT mailbox --trace ARGS... to its end.
using InspectRun = pimo::test::InspectorRun;
inline InspectRun runMailboxInspect(const QStringList& args) {
  return runMailboxInspector(QStringList{QStringLiteral("--trace")} + args);
}

// The test peers without Google's fakes, their environment exported.
inline std::unique_ptr<Peers> startImapPeers() {
  Peers::Options options;
  options.google = false;
  auto started = Peers::start(options);
  if (!started) qFatal("the test peers did not start: %s", started.error().c_str());
  std::unique_ptr<Peers> peers = std::move(*started);
  peers->export_environment();
  return peers;
}

// Points the core started by this process and by pimo-inspect at this
// test's own storage and keyring entries.
inline void useTestStorage(const QString& dataHome, const QByteArray& keyringNamespace) {
  qputenv("XDG_DATA_HOME", dataHome.toUtf8());
  qputenv("PIMO_KEYCHAIN_NAMESPACE", keyringNamespace + QByteArray::number(::getpid()));
}

// Appends one message to the user's INBOX, retrying while the peer starts.
inline void appendToInbox(Peers& peers, const PeerUser& user, const std::string& text, qint64 internalDate) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    try {
      const nlohmann::json request = {{"cmd", "imap_append"}, {"user", user.name},
                                      {"folder", "INBOX"},    {"message", text},
                                      {"flags", nlohmann::json::array()}, {"internal_date", internalDate}};
      if (peers.command(request).has_value()) return;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  qFatal("a seed message was not appended");
}

template <class T>
T finishCoreTask(ui::Task<T> task) {
  if (!QTest::qWaitFor([&] { return task.isFinished(); }, 120000)) qFatal("a task against the core did not finish");
  return task.takeResult();
}

// One command to a core on `root` started in this process for it alone,
// ended again before the reply is handed back.
inline ordered_json runCoreCommand(const QString& root, const char* method, const ordered_json& params) {
  auto service = client::PimoCoreService::create(root);
  const ordered_json reply = ordered_json::parse(
      finishCoreTask(service->send(method, QByteArray::fromStdString(params.dump()))).toStdString());
  finishCoreTask(service->prepareForTermination());
  finishCoreTask(service->releaseAfterTermination());
  return reply;
}

// A plain-text message from Ada to `to`, dated ten minutes ago, to seed an
// INBOX with (appendToInbox).
inline std::string weeklyReport(const std::string& to) {
  const std::string date = QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::RFC2822Date).toStdString();
  return "From: Ada Lovelace <ada@pimo.test>\r\nTo: " + to + "\r\nSubject: Weekly report\r\nDate: " + date +
         "\r\nMessage-ID: <weekly-report@pimo.test>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nLine one\r\n\r\nLine three\r\n";
}

// Adds the user's custom account on the storage root and syncs it once;
// its account id ("" when either command failed).
inline std::string addSyncedAccount(const Peers& peers, const PeerUser& user, const QString& root) {
  auto service = client::PimoCoreService::create(root);
  auto send = [&](const char* method, const ordered_json& params) {
    return ordered_json::parse(
        finishCoreTask(service->send(method, QByteArray::fromStdString(params.dump()))).toStdString());
  };
  const ordered_json added = send("account.add", peers.custom_account(user));
  std::string accountID;
  if (added["ok"] == true) {
    const ordered_json refreshed = send("mail.refresh", {{"accountId", added["data"]["accountId"]},
                                                         {"bootstrap", true},
                                                         {"inboxOnly", false}});
    if (refreshed["ok"] == true) accountID = added["data"]["accountId"];
  }
  finishCoreTask(service->prepareForTermination());
  finishCoreTask(service->releaseAfterTermination());
  return accountID;
}

}  // namespace pimo::test::mailbox
