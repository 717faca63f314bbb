// What a new composer starts from: recipients, subject, first body, the
// thread and message it answers, and the address groups that choose the
// sending identity of a reply.
//
//   ComposerSeed seed = ComposerSeed::reply(accountID, detail);
//   auto link = ComposerSeed::fromMailtoURL(QUrl("mailto:ann@x.test?subject=Hi"), accountID);
//
// A mailto link is outside input: only to, cc, bcc, subject and body are
// read ("attach", "in-reply-to" and the rest are never honoured); control
// characters of the subject become spaces, address entries holding control
// characters are dropped, and the body's line breaks become line feeds, so
// no link can put a header of its own into the message.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <optional>

#include "PimoMac/wire/MailRecords.h"

namespace pimo::ui {

struct ComposerSeed {
  QString accountId;
  QStringList to;
  QStringList cc;
  QStringList bcc;
  QString subject;
  QString body;
  std::optional<QString> threadId;
  std::optional<QString> inReplyToMessageId;
  std::optional<QString> inReplyToRFCMessageId;
  QList<QStringList> replyIdentityAddresses;
  bool isReply = false;

  bool operator==(const ComposerSeed&) const = default;

  // A blank message of the account.
  static ComposerSeed blank(QString accountId);
  // The sender alone, "Re: " subject, the last message quoted.
  static ComposerSeed reply(const QString& accountId, const wire::MailThreadDetail& thread);
  // Sender, To and Cc without the account's own addresses: the first is To,
  // the rest Cc.
  static ComposerSeed replyAll(const QString& accountId, const QStringList& ownAddresses,
                               const wire::MailThreadDetail& thread);
  // "Fwd: " subject and the forwarded text; no recipients, no thread.
  static ComposerSeed forwardedMessageBody(const QString& accountId, const wire::MailThreadDetail& thread);
  // None unless the scheme is "mailto" (any case).
  static std::optional<ComposerSeed> fromMailtoURL(const QUrl& url, const QString& accountId);
};

}  // namespace pimo::ui
