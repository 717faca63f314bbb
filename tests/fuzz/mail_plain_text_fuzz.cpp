// Fuzz target of the readable text of mail HTML (the list preview, the mail
// view's accessible value, find, the assistant's and the translation's
// source) and of a plain body as the reader shows it. Any input reads
// without fault and deterministically. The readable text is never longer
// than the HTML it comes from, holds no control character and no white
// space but single blanks, and none at its ends; decoding the character
// references alone never lengthens a text and leaves one without "&" as it
// is; a plain body that is not blank is what the readable text of a
// message is; the shown plain body has no carriage return and no white
// space at its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <QtCore/QString>

#include "PimoMac/mail/MailPlainText.h"

namespace {

void checkReadable(const QString& html, const QString& text) {
  if (text.size() > html.size()) std::abort();
  if (!text.isEmpty() && (text.front() == u' ' || text.back() == u' ')) std::abort();
  QChar before;
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) std::abort();
    if (c == u' ' && before == u' ') std::abort();
    before = c;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pimo::ui;
  const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString text = plainTextFromMailHTML(input);
  checkReadable(input, text);
  if (plainTextFromMailHTML(input) != text) std::abort();

  const QString decoded = decodeHTMLEntities(input);
  if (decoded.size() > input.size()) std::abort();
  if (!input.contains(u'&') && decoded != input) std::abort();

  const QString trimmed = input.trimmed();
  const QString readable = readableMessageText(input, input);
  if (!trimmed.isEmpty() && readable != trimmed) std::abort();
  if (trimmed.isEmpty() && readable != text) std::abort();
  if (trimmed.isEmpty() && !readableMessageText(input, std::nullopt).isEmpty()) std::abort();

  const QString shown = plainBodyDisplayText(input);
  if (shown.contains(u'\r') || (!shown.isEmpty() && shown.back().isSpace())) std::abort();
  if (shown.size() > input.size()) std::abort();
  return 0;
}
