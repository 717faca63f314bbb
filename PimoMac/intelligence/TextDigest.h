// The fingerprint of a text: the lower-case hexadecimal SHA-256 of its UTF-8
// bytes (64 characters). Summaries and translations are remembered under it,
// so a key stays small whatever the length of the mail.
//
//   const QString key = sha256HexDigest(threadText);
#pragma once

#include <QtCore/QString>

namespace pimo::ui {

QString sha256HexDigest(const QString& text);

}  // namespace pimo::ui
