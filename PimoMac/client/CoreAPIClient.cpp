#include "PimoMac/client/CoreAPIClient.h"

#include <QtCore/QStringDecoder>

namespace pimo::client {

bool isValidUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  (void)text;
  return !decoder.hasError();
}

}  // namespace pimo::client
