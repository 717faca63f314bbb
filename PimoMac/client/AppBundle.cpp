#include "PimoMac/client/AppBundle.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cstdlib>

namespace pimo::client {

std::optional<QByteArray> AppBundle::defaultConfiguration() {
  QFile resource(QStringLiteral(":/bundle/config.default.toml"));
  if (!resource.open(QIODevice::ReadOnly)) return std::nullopt;
  return resource.readAll();
}

QString AppBundle::programDirectory() {
  const QFileInfo self(QStringLiteral("/proc/self/exe"));
  const QString target = self.symLinkTarget();
  return target.isEmpty() ? QString() : QFileInfo(target).absolutePath();
}

QString AppBundle::bundleDirectory() {
  const QByteArray override = qgetenv("PIMO_APP_BUNDLE_DIR");
  if (!override.isEmpty()) return QString::fromLocal8Bit(override);
  const QString program = programDirectory();
  return program.isEmpty() ? QString() : QDir(program).filePath(QStringLiteral("../share/pimo"));
}

QJsonObject AppBundle::infoDictionary() {
  // A settings file of a few lines; anything larger is not ours.
  constexpr qint64 kInfoDictionaryLimit = 1 << 20;
  const QString folder = bundleDirectory();
  if (folder.isEmpty()) return {};
  QFile file(QDir(folder).filePath(QStringLiteral("bundle.json")));
  if (!file.open(QIODevice::ReadOnly) || file.size() > kInfoDictionaryLimit) return {};
  const QJsonDocument document = QJsonDocument::fromJson(file.read(kInfoDictionaryLimit));
  return document.isObject() ? document.object() : QJsonObject();
}

}  // namespace pimo::client
