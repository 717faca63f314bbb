/*
 * Builds the list of header facts for one message and renders it as text. make() takes most values
 * from the message and uses the thread only when there is no message; recipients go the other way,
 * with the thread's address lists first and the message's recipient text as fallback. senderText()
 * formats the sender and also each recipient line. The order in which make() adds fields is the
 * order copyText() prints them.
 */
#include "PimoMac/mail/MailHeaderDetails.h"

#include <QtCore/QStringList>

#include <array>
#include <utility>

#include "PimoMac/mail/MailDates.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

using FieldID = MailHeaderDetails::FieldID;

QString q(const std::string& text) { return QString::fromStdString(text); }

// One row per FieldID, read in both directions by rawValue() and headerFieldID(). A new id needs a
// row here and a larger array size, or rawValue() returns an empty string for it.
constexpr std::array<std::pair<FieldID, const char*>, 9> kRawValues{{
    {FieldID::from, "from"},
    {FieldID::to, "to"},
    {FieldID::cc, "cc"},
    {FieldID::bcc, "bcc"},
    {FieldID::account, "account"},
    {FieldID::subject, "subject"},
    {FieldID::time, "time"},
    {FieldID::timeZone, "timeZone"},
    {FieldID::messageID, "messageID"},
}};

}  // namespace

QString rawValue(FieldID id) {
  for (const auto& [field, raw] : kRawValues)
    if (field == id) return QLatin1String(raw);
  return QString();
}

// The match is exact and case-sensitive: "timeZone" gives the field, "timezone" gives nothing.
std::optional<FieldID> headerFieldID(const QString& raw) {
  for (const auto& [field, text] : kRawValues)
    if (raw == QLatin1String(text)) return field;
  return std::nullopt;
}

QString label(FieldID id) {
  switch (id) {
    case FieldID::from: return tr("From");
    case FieldID::to: return tr("To");
    case FieldID::cc: return tr("Cc");
    case FieldID::bcc: return tr("Bcc");
    case FieldID::account: return tr("Mail Account");
    case FieldID::subject: return tr("Subject");
    case FieldID::time: return tr("Mailbox Time");
    case FieldID::timeZone: return tr("Time Zone");
    case FieldID::messageID: return tr("Message-ID");
  }
  return QString();
}

QString MailHeaderDetails::senderText(const QString& name, const QString& email) {
  const QString n = name.trimmed();
  const QString e = email.trimmed();
  if (!e.isEmpty()) {
    if (n.isEmpty() || n == e) return e;
    return n + QStringLiteral(" <") + e + QLatin1Char('>');
  }
  return n.isEmpty() ? tr("Unknown Sender") : n;
}

QString MailHeaderDetails::recipientText(const std::optional<std::vector<wire::MailAddress>>& list,
                                         const std::optional<QString>& fallback) {
  QStringList lines;
  if (list)
    for (const auto& address : *list) {
      // Without this skip, an entry with no address would become a line with a bare name or
      // "Unknown Sender". A list holding nothing but such entries counts as no list, so the
      // fallback is used.
      if (q(address.email).trimmed().isEmpty()) continue;
      lines.push_back(senderText(address.name ? q(*address.name) : QString(), q(address.email)));
    }
  if (!lines.isEmpty()) return lines.join(QLatin1Char('\n'));
  return fallback ? fallback->trimmed() : QString();
}

// Either pointer may be null. With both null the id is "a1:" for account "a1", and the sender,
// time, To and subject rows still appear with their placeholder texts.
MailHeaderDetails MailHeaderDetails::make(const wire::MailMessage* message, const wire::MailThreadDetail* thread,
                                          const QString& accountID, const QString& accountLabel,
                                          const QTimeZone& zone, const QLocale& locale, const QDateTime& now) {
  MailHeaderDetails details;
  QString timeSource;
  if (message)
    timeSource = message->internalTs >= 1 ? QString::number(message->internalTs) : QString();
  else if (thread)
    timeSource = q(thread->timeLabel);
  details.id = accountID + QLatin1Char(':') +
               (message ? q(message->messageId) : thread ? q(thread->threadId) : QString());
  const QString senderName = message ? q(message->sender) : thread ? q(thread->sender) : QString();
  const QString senderEmail = message ? q(message->senderEmail) : thread ? q(thread->senderEmail) : QString();
  const QString subject = message ? q(message->subject) : thread ? q(thread->subject) : QString();

  // Decides whether the time is exact: the time row, the zone row, hasExactTime and
  // detailedTimeText all depend on it. A message timestamp below 1 arrives here as empty text, and
  // the thread's label is not tried in its place.
  const std::optional<QDateTime> mailbox = validMailboxDate(timeSource);
  const QString unavailable = tr("Exact time unavailable in this cache.");
  auto add = [&details](FieldID id, QString value) { details.fields.push_back({id, std::move(value)}); };
  add(FieldID::from, senderText(senderName, senderEmail));
  if (!accountLabel.isEmpty()) add(FieldID::account, accountLabel);
  // Each formatted once: the field and the detailed time share them.
  const QString timeText = mailbox ? mailboxTimeText(*mailbox, zone, locale) : unavailable;
  const QString zoneText = mailbox ? mailboxTimeZoneText(*mailbox, zone) : QString();
  add(FieldID::time, timeText);
  if (mailbox) add(FieldID::timeZone, zoneText);
  const std::optional<std::vector<wire::MailAddress>> none;
  // Presence of a thread list is not enough: if it yields no lines, the message's own text is
  // used. To is shown even when empty, while Cc and Bcc are left out.
  const QString to = recipientText(thread ? thread->toList : none,
                                   message ? std::optional<QString>(q(message->recipientsTo)) : std::nullopt);
  add(FieldID::to, to.isEmpty() ? tr("Not Available") : to);
  const QString cc = recipientText(thread ? thread->ccList : none,
                                   message ? std::optional<QString>(q(message->recipientsCc)) : std::nullopt);
  if (!cc.isEmpty()) add(FieldID::cc, cc);
  // Bcc comes from the thread alone, so a message without a thread never gets this row.
  const QString bcc = recipientText(thread ? thread->bccList : none, std::nullopt);
  if (!bcc.isEmpty()) add(FieldID::bcc, bcc);
  add(FieldID::subject, subject.isEmpty() ? tr("No Subject") : subject);
  if (message) {
    const QString rfc = q(message->rfcMessageId).trimmed();
    if (!rfc.isEmpty()) add(FieldID::messageID, rfc);
  }
  // The short text below is parsed separately from the exact time. A source that parseMailDate()
  // cannot read is shown unchanged, so a thread's label can still appear while hasExactTime is
  // false.
  details.hasExactTime = mailbox.has_value();
  if (const auto parsed = parseMailDate(timeSource))
    details.shortTimeText = mailDateText(*parsed, now, zone, locale);
  else
    details.shortTimeText = timeSource;
  details.detailedTimeText = mailbox ? timeText + QStringLiteral(" \u00B7 ") + zoneText : unavailable;
  return details;
}

// Labels are looked up now, but values such as "No Subject" were translated in make(), so details
// kept across a language change can mix both languages.
QString MailHeaderDetails::copyText() const {
  QStringList lines;
  for (const Field& field : fields) lines.push_back(label(field.id) + QStringLiteral(": ") + field.value);
  return lines.join(QLatin1Char('\n'));
}

}  // namespace pimo::ui
