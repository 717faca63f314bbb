// What the mailbox model's scripted tests (mailbox_model_test.cpp,
// mailbox_selection_test.cpp) share: account, thread and folder-statistics
// records, a transport that routes "mail.refresh" by account, and the shared
// rig with the accounts' repository on by default.
//
//   Rig rig(true);  // "mail.refresh/A", "mail.refresh/B", ...
//   rig.pageAndStats(json::array({summary("A", "t1")}), {"A"});
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/client/CoreAPIClient.h"
#include "mail/mailbox/mailbox_fixtures.h"
#include "support/ScriptedTransport.h"

namespace mailboxtest {

using json = nlohmann::json;
using pimo::test::ScriptedTransport;

// Routes "mail.refresh" by the account it names ("mail.refresh/A"), so a
// test gives each account its own reply whatever order the sends take.
class AccountRoutedTransport : public pimo::client::CoreTransport {
 public:
  explicit AccountRoutedTransport(std::shared_ptr<ScriptedTransport> inner) : inner_(std::move(inner)) {}
  pimo::ui::Task<QByteArray> send(std::string method, QByteArray params) override {
    if (method == "mail.refresh") method += "/" + json::parse(params.toStdString())["accountId"].get<std::string>();
    return inner_->send(std::move(method), std::move(params));
  }

 private:
  std::shared_ptr<ScriptedTransport> inner_;
};

inline json account(const std::string& id, const std::string& provider = "custom", const std::string& name = "") {
  json a = {{"accountId", id},       {"provider", provider},
            {"identity", id + "@pimo.test"}, {"authType", "password"},
            {"oauth", {{"refreshTokenPresent", false}}}, {"createdAtMs", 0},
            {"updatedAtMs", 0}};
  if (!name.empty()) a["displayName"] = name;
  return a;
}

inline json summary(const std::string& accountID, const std::string& threadID, bool unread = false, bool starred = false) {
  return {{"accountId", accountID}, {"threadId", threadID}, {"sender", "Ada"},    {"senderEmail", "ada@pimo.test"},
          {"subject", "S " + threadID}, {"snippet", ""},      {"timeLabel", "9:00"}, {"unread", unread},
          {"starred", starred},       {"hasAttachment", false}, {"labelIds", json::array()},
          {"isNewsletter", false}};
}

inline json page(json items, json extra = json::object()) {
  json p = {{"accountId", "__all__"}, {"folder", "inbox"}, {"items", std::move(items)}};
  p.update(extra);
  return p;
}

inline json stat(const std::string& folder, std::int64_t unread, std::int64_t total, json extra = json::object()) {
  json s = {{"folder", folder}, {"unread", unread}, {"total", total}};
  s.update(extra);
  return s;
}

inline json stats(const std::string& accountID, json items) { return {{"accountId", accountID}, {"items", std::move(items)}}; }

using pimo::test::mailbox::accountsOf;
using pimo::test::mailbox::decoded;
using pimo::test::mailbox::finish;
using pimo::test::mailbox::settle;
using pimo::test::mailbox::threadIDs;
using pimo::test::mailbox::threadsOf;
using pimo::test::mailbox::message;
using pimo::test::mailbox::threadReply;
using pimo::test::mailbox::waitUntil;

// The shared rig, the accounts' repository on by default, the transport
// optionally routed by account.
struct Rig : pimo::test::mailbox::Rig {
  explicit Rig(bool routed = false, bool withAccountRepository = true)
      : pimo::test::mailbox::Rig(routed ? Door([](std::shared_ptr<ScriptedTransport> scripted) {
                                   return std::shared_ptr<pimo::client::CoreTransport>(
                                       std::make_shared<AccountRoutedTransport>(std::move(scripted)));
                                 })
                                        : Door(),
                                 withAccountRepository) {}

  // A page and the statistics of each account, for one reload.
  void pageAndStats(const json& items, const std::vector<std::string>& accountIDs) {
    reply("mail.listThreads", page(items));
    for (const auto& id : accountIDs) reply("mail.listFolderStats", stats(id, json::array({stat("inbox", 1, 2)})));
  }
};

inline QString key(const char* accountID, const char* threadID) { return pimo::ui::mailThreadKey(accountID, threadID); }

}  // namespace mailboxtest
