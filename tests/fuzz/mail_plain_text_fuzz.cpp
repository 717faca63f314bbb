// Fuzz target of mail HTML as readable text (plainTextFromMailHTML,
// readableMessageText, plainBodyDisplayText): any input reads without
// fault; the readable text is one line of visible characters (no control
// or formatting character, no white space but single spaces between words,
// none at the ends); a blank plain body falls back to the HTML's text and
// any other is kept trimmed; a shown plain body has no carriage return and
// no white space after its last text; and each is deterministic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include "PimoMac/mail/MailPlainText.h"

namespace {

void checkReadable(const QString& text) {
  if (text.startsWith(u' ') || text.endsWith(u' ') || text.contains(QLatin1String("  "))) std::abort();
  for (const QChar c : text) {
    if (c.isSpace() && c != u' ') std::abort();
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString input = QString::fromUtf8(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const QString text = pimo::ui::plainTextFromMailHTML(input);
  checkReadable(text);
  if (pimo::ui::plainTextFromMailHTML(input) != text) std::abort();
  if (pimo::ui::readableMessageText(QStringLiteral(" \r\n"), input) != text) std::abort();
  if (pimo::ui::readableMessageText(QString(), std::nullopt) != QString()) std::abort();
  const QString trimmed = input.trimmed();
  if (!trimmed.isEmpty() && pimo::ui::readableMessageText(input, QStringLiteral("<p>html</p>")) != trimmed) std::abort();
  const QString shown = pimo::ui::plainBodyDisplayText(input);
  if (shown.contains(u'\r') || (!shown.isEmpty() && shown.back().isSpace())) std::abort();
  return 0;
}
