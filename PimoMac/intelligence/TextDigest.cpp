/*
 * Encodes the text as UTF-8, hashes it in one call and hex-encodes the digest.
 */
#include "PimoMac/intelligence/TextDigest.h"

#include <QtCore/QCryptographicHash>

namespace pimo::ui {

QString sha256HexDigest(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace pimo::ui
