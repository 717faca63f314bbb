// Fuzz target of the composer's reading of mailto links (a link from a web
// page, another program or a mail): any input reads without fault, as the
// link the program was started with and as the part after "mailto:". A
// link of another scheme gives nothing; a mailto link gives a seed whose
// subject holds no control character, whose body has no carriage return,
// and whose addresses are trimmed, non-empty, free of control characters
// and of separators outside a quoted display name ("Doe, Jane" <j@x> is one
// address) and never repeated (in any letter case) within a field, so no
// link can add a header or a recipient the person does not see.
// Reading is deterministic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include "PimoMac/composer/ComposerSeed.h"

namespace {

bool holdsControl(const QString& text) {
  for (const QChar c : text)
    if (c.category() == QChar::Other_Control) return true;
  return false;
}

// Whether a separator stands outside the address's quoted text.
bool separatedOutsideQuotes(const QString& address) {
  bool quoted = false;
  for (qsizetype i = 0; i < address.size(); ++i) {
    const QChar c = address[i];
    if (quoted && c == u'\\') {
      ++i;
    } else if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && (c == u',' || c == u';')) {
      return true;
    }
  }
  return false;
}

void checkAddresses(const QStringList& addresses) {
  QSet<QString> seen;
  for (const QString& address : addresses) {
    if (address.isEmpty() || address != address.trimmed() || holdsControl(address)) std::abort();
    if (separatedOutsideQuotes(address)) std::abort();
    const QString key = address.toLower();
    if (seen.contains(key)) std::abort();
    seen.insert(key);
  }
}

void read(const QUrl& url) {
  const auto seed = pimo::ui::ComposerSeed::fromMailtoURL(url, QStringLiteral("account"));
  const bool mailto = url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0;
  if (seed.has_value() != mailto) std::abort();
  if (!seed) return;
  if (seed->accountId != QLatin1String("account") || seed->isReply || seed->threadId || seed->inReplyToMessageId)
    std::abort();
  if (holdsControl(seed->subject) || seed->body.contains(u'\r')) std::abort();
  checkAddresses(seed->to);
  checkAddresses(seed->cc);
  checkAddresses(seed->bcc);
  if (pimo::ui::ComposerSeed::fromMailtoURL(url, QStringLiteral("account")) != seed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  read(QUrl(text));
  read(QUrl(QStringLiteral("mailto:") + text));
  read(QUrl::fromEncoded(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))));
  return 0;
}
