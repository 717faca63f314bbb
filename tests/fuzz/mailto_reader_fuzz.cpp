// Fuzz target of the composer's mailto reader (ComposerSeed::fromMailtoURL):
// any link, read as text and as encoded bytes, reads without fault; a link
// that is not mailto gives nothing; whatever a mailto link gives holds no
// header of its own: no address with a control character, untrimmed, empty
// or repeated (in any case), no control character in the subject, no
// carriage return in the body; and reading is deterministic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QtCore/QByteArray>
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

void checkAddresses(const QStringList& addresses) {
  QSet<QString> seen;
  for (const QString& address : addresses) {
    if (address.isEmpty() || address != address.trimmed() || holdsControl(address)) std::abort();
    if (seen.contains(address.toLower())) std::abort();
    seen.insert(address.toLower());
  }
}

void check(const QUrl& url) {
  const auto seed = pimo::ui::ComposerSeed::fromMailtoURL(url, QStringLiteral("account"));
  const bool mailto = url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0;
  if (seed.has_value() != mailto) std::abort();
  if (!seed) return;
  checkAddresses(seed->to);
  checkAddresses(seed->cc);
  checkAddresses(seed->bcc);
  if (holdsControl(seed->subject) || seed->body.contains(u'\r')) std::abort();
  if (seed->isReply || seed->threadId || seed->inReplyToMessageId || seed->accountId != QLatin1String("account"))
    std::abort();
  if (pimo::ui::ComposerSeed::fromMailtoURL(url, QStringLiteral("account")) != seed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  check(QUrl(QString::fromUtf8(bytes)));
  check(QUrl::fromEncoded(bytes));
  return 0;
}
