#include "PimoMac/CoreAccountRepository.h"

#include <QtCore/QStringList>

namespace pimo::ui {

bool isUnsupportedProviderID(const QString& provider) {
  static const QStringList supported = {"gmail",   "netease163", "qq",     "mail139",
                                        "mail189", "aliyun",     "icloud", "custom"};
  return !supported.contains(provider.trimmed().toLower());
}

}  // namespace pimo::ui
