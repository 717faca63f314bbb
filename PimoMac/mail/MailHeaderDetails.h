// The header facts of one message as the message details list them: sender,
// mail account, mailbox time and its zone, recipients, subject, Message-ID.
//
//   auto details = MailHeaderDetails::make(&message, &thread, "a1", "ann@example.com",
//                                          QTimeZone::systemTimeZone(), QLocale(), now);
//   details.shortTimeText;     // "9:41 AM"
//   details.copyText();        // "From: Ann <ann@example.com>\nMailbox Time: …"
//
// Pure values; the labels are looked up in the catalogue when read.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

#include <optional>
#include <string>
#include <vector>

#include "PimoMac/wire/MailRecords.h"

namespace pimo::ui {

struct MailHeaderDetails {
  enum class FieldID { from, to, cc, bcc, account, subject, time, timeZone, messageID };
  struct Field {
    FieldID id = FieldID::from;
    QString value;  // verbatim; several recipients stand on lines of their own
    bool operator==(const Field&) const = default;
  };

  QString id;  // account id, ":", message id (else the thread id)
  std::vector<Field> fields;
  bool hasExactTime = false;
  QString shortTimeText;
  QString detailedTimeText;
  bool operator==(const MailHeaderDetails&) const = default;

  // The details of the message, else of the thread, else empty ones.
  static MailHeaderDetails make(const wire::MailMessage* message, const wire::MailThreadDetail* thread,
                                const QString& accountID, const QString& accountLabel, const QTimeZone& zone,
                                const QLocale& locale, const QDateTime& now);

  // Each field as "Label: value", one per line, no line feed at the end.
  QString copyText() const;

  // "Name <address>", the address alone when the name is empty or the same,
  // the name without an address, "Unknown Sender" without both.
  static QString senderText(const QString& name, const QString& email);
  // The entries with an address, by senderText, one per line; else the
  // fallback trimmed (empty without one).
  static QString recipientText(const std::optional<std::vector<wire::MailAddress>>& list,
                               const std::optional<QString>& fallback);
};

// "from", "to", … and back (exactly these texts).
QString rawValue(MailHeaderDetails::FieldID id);
std::optional<MailHeaderDetails::FieldID> headerFieldID(const QString& raw);
// "From", "Mailbox Time", … in the current language.
QString label(MailHeaderDetails::FieldID id);

}  // namespace pimo::ui
