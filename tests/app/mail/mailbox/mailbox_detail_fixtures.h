// What the tests of the mailbox model's open thread (mailbox_detail_test.cpp,
// mailbox_status_test.cpp) share: numbered messages, the ids of the open
// thread's messages, and JSON compared by its text.
//
//   rig.reply("mail.getThread", threadReply("t", messages(1, 20)));
//   QCOMPARE(messageIDs(*rig.model).size(), 20);
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtTest/QTest>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "mail/mailbox/mailbox_fixtures.h"

namespace mailboxdetailtest {

using json = nlohmann::json;

// Messages first..last (ids "mNN", internalTs NN), oldest first.
inline json messages(int first, int last, const std::string& bodyState = "available") {
  json list = json::array();
  for (int n = first; n <= last; ++n) {
    char id[8];
    std::snprintf(id, sizeof id, "m%02d", n);
    list.push_back(pimo::test::mailbox::message(id, n, bodyState));
  }
  return list;
}

inline QStringList messageIDs(const pimo::ui::MailboxModel& model) {
  QStringList ids;
  if (auto detail = model.threadDetail())
    for (const auto& m : detail->messages) ids.push_back(QString::fromStdString(m.messageId));
  return ids;
}

inline QString jsonText(const json& value) { return QString::fromStdString(value.dump()); }

// JSON values compared by their text (QTest cannot print them).
#define QCOMPARE_JSON(actual, expected) QCOMPARE(mailboxdetailtest::jsonText(actual), mailboxdetailtest::jsonText(expected))

}  // namespace mailboxdetailtest
