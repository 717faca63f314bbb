/*
 * Builds the starting contents of a composer from a mail thread or a mailto link. reply and
 * replyAll share replySeed for the subject, quote, thread ids and identity groups, then differ in
 * how they fill the recipients. A forward starts from a blank seed and carries the source text
 * unquoted. Links take their own path, where values are normalised before they reach the seed. It
 * is all computed from the arguments, with no shared state, so the factories can be called in any
 * order.
 */
#include "PimoMac/composer/ComposerSeed.h"

#include <QtCore/QSet>
#include <QtCore/QStringDecoder>
#include <QtCore/QUrlQuery>

#include "PimoMac/composer/ComposerAddresses.h"

namespace pimo::ui {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Points into the thread, so the result must not outlive it; null when the thread has no messages.
const wire::MailMessage* lastMessage(const wire::MailThreadDetail& thread) {
  return thread.messages.empty() ? nullptr : &thread.messages.back();
}

QString withLineFeeds(QString text) {
  // Pairs go first: replacing single carriage returns before them would turn one CR LF into two
  // line feeds.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  return text;
}

// The last message's text when it has one, else the thread's body; the core
// gives bodies with the message's CR LF line ends, the composer edits LF.
QString sourceText(const wire::MailThreadDetail& thread) {
  const wire::MailMessage* last = lastMessage(thread);
  if (last && !last->bodyText.empty()) return withLineFeeds(q(last->bodyText));
  return withLineFeeds(q(thread.body));
}

// Empty lines are kept and quoted too: "a", a blank line and "b" become "> a", "> " and "> b",
// below two line feeds that leave room for the answer. An empty source would split into one empty
// line, hence the separate case that avoids a lone "> ".
QString quotedBody(const wire::MailThreadDetail& thread) {
  const QString source = sourceText(thread);
  QStringList lines = source.split(u'\n', Qt::KeepEmptyParts);
  for (QString& line : lines) line.prepend(QStringLiteral("> "));
  const QString quoted = lines.join(u'\n');
  return QStringLiteral("\n\n") + (source.isEmpty() ? QString() : quoted);
}

// Compares without case, so "RE: Hi" stays as it is while "Hi" becomes "Re: Hi".
QString prefixed(const QString& subject, const QString& prefix) {
  if (subject.toLower().startsWith(prefix.toLower())) return subject;
  return prefix + u' ' + subject;
}

QStringList emailsOf(const std::optional<std::vector<wire::MailAddress>>& list) {
  QStringList out;
  if (list)
    for (const auto& address : *list) out.push_back(q(address.email));
  return out;
}

// Four groups in a fixed order: sender, To, delivery addresses, Cc. A group without addresses
// stays in as an empty list, so the positions do not shift.
QList<QStringList> identityGroups(const wire::MailThreadDetail& thread) {
  QStringList delivery;
  if (const wire::MailMessage* last = lastMessage(thread); last && last->deliveryAddresses)
    for (const auto& address : *last->deliveryAddresses) delivery.push_back(q(address));
  return {QStringList{q(thread.senderEmail)}, emailsOf(thread.toList), delivery, emailsOf(thread.ccList)};
}

ComposerSeed replySeed(const QString& accountId, const wire::MailThreadDetail& thread) {
  ComposerSeed seed = ComposerSeed::blank(accountId);
  seed.subject = prefixed(q(thread.subject), QStringLiteral("Re:"));
  seed.body = quotedBody(thread);
  seed.threadId = q(thread.threadId);
  if (const wire::MailMessage* last = lastMessage(thread)) {
    seed.inReplyToMessageId = q(last->messageId);
    if (!last->rfcMessageId.empty()) seed.inReplyToRFCMessageId = q(last->rfcMessageId);
  }
  seed.replyIdentityAddresses = identityGroups(thread);
  seed.isReply = true;
  return seed;
}

bool holdsControl(const QString& text) {
  for (const QChar c : text)
    if (c.category() == QChar::Other_Control) return true;
  return false;
}

// A subject on one line: every control character becomes a space.
QString oneLine(QString text) {
  for (QChar& c : text)
    if (c.category() == QChar::Other_Control) c = u' ';
  return text;
}

// The addresses of a mailto field, split at "," and ";" outside a quoted
// display name ("Doe, Jane" <jane@x.test> is one). A line break splits
// nothing here: the piece holding it is dropped whole, as every piece with
// a control character is.
void appendAddresses(QStringList& list, const QString& value) {
  // The replacement is one character for one, so spans found in this copy are valid offsets into
  // value.
  QString separators = value;
  for (QChar& c : separators)
    if (c == u'\n' || c == QChar::ParagraphSeparator) c = u'\r';
  for (const auto& [start, end] : recipientEntrySpans(separators)) {
    const QString piece = value.mid(start, end - start);
    if (!holdsControl(piece.trimmed())) list.push_back(piece);
  }
}

}  // namespace

ComposerSeed ComposerSeed::blank(QString accountId) {
  ComposerSeed seed;
  seed.accountId = std::move(accountId);
  return seed;
}

ComposerSeed ComposerSeed::reply(const QString& accountId, const wire::MailThreadDetail& thread) {
  ComposerSeed seed = replySeed(accountId, thread);
  if (!thread.senderEmail.empty()) seed.to = QStringList{q(thread.senderEmail)};
  return seed;
}

ComposerSeed ComposerSeed::replyAll(const QString& accountId, const QStringList& ownAddresses,
                                    const wire::MailThreadDetail& thread) {
  ComposerSeed seed = replySeed(accountId, thread);
  QSet<QString> excluded;
  for (const QString& own : ownAddresses) excluded.insert(own.trimmed().toLower());
  QStringList candidates{q(thread.senderEmail).trimmed()};
  candidates += emailsOf(thread.toList);
  candidates += emailsOf(thread.ccList);
  const QStringList remaining = uniqueAddresses(candidates, excluded);
  if (!remaining.isEmpty()) {
    seed.to = QStringList{remaining.first()};
    seed.cc = remaining.mid(1);
  }
  return seed;
}

ComposerSeed ComposerSeed::forwardedMessageBody(const QString& accountId, const wire::MailThreadDetail& thread) {
  ComposerSeed seed = blank(accountId);
  const QString subject = q(thread.subject);
  // ownText in the sending code stops at this "---------- Forwarded message" line, so changing its
  // wording would let forwarded text count as the writer's own.
  seed.body = QStringLiteral("\n\n---------- Forwarded message ----------\nFrom: ") + q(thread.senderEmail) +
              QStringLiteral("\nSubject: ") + subject + QStringLiteral("\n\n") + sourceText(thread);
  seed.subject = prefixed(subject, QStringLiteral("Fwd:"));
  return seed;
}

std::optional<ComposerSeed> ComposerSeed::fromMailtoURL(const QUrl& url, const QString& accountId) {
  if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0) return std::nullopt;
  ComposerSeed seed = blank(accountId);
  QStringList to, cc, bcc;
  // The path's bytes must decode as UTF-8; otherwise it gives no addresses.
  const QByteArray pathBytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
  auto decoder = QStringDecoder(QStringDecoder::Utf8);
  // decode works lazily: the conversion to QString does the decoding, so hasError means something
  // only after this line.
  const QString path = decoder.decode(pathBytes);
  if (!decoder.hasError()) appendAddresses(to, path);
  const QUrlQuery query(url);
  // Recipients add up across the path and repeated fields, while a repeated subject or body
  // replaces the earlier one.
  for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
    const QString key = name.toLower();
    if (key == QLatin1String("to")) {
      appendAddresses(to, value);
    } else if (key == QLatin1String("cc")) {
      appendAddresses(cc, value);
    } else if (key == QLatin1String("bcc")) {
      appendAddresses(bcc, value);
    } else if (key == QLatin1String("subject")) {
      seed.subject = oneLine(value);
    } else if (key == QLatin1String("body")) {
      seed.body = withLineFeeds(value);
    }
  }
  seed.to = uniqueAddresses(to);
  seed.cc = uniqueAddresses(cc);
  seed.bcc = uniqueAddresses(bcc);
  return seed;
}

}  // namespace pimo::ui
