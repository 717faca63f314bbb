/*
 * Finds and reads what is installed beside the program or compiled into it. The program's own link
 * under /proc leads to its folder, that to the bundle folder, and that to bundle.json, over which
 * the compiled-in version is laid. Nothing is cached, so each call reads again, and a failed step
 * yields an empty or absent value instead of an error.
 */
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
  // A variable that is set but empty counts as unset.
  const QByteArray override = qgetenv("PIMO_APP_BUNDLE_DIR");
  if (!override.isEmpty()) return QString::fromLocal8Bit(override);
  const QString program = programDirectory();
  // A program in /opt/x/bin gives /opt/x/bin/../share/pimo; the ".." stays in the path.
  return program.isEmpty() ? QString() : QDir(program).filePath(QStringLiteral("../share/pimo"));
}

namespace {

// bundle.json's object; an empty one when the file is missing, too large or
// not a JSON object.
QJsonObject installedDictionary() {
  // A settings file of a few lines; anything larger is not ours.
  constexpr qint64 kInfoDictionaryLimit = 1 << 20;
  const QString folder = AppBundle::bundleDirectory();
  if (folder.isEmpty()) return {};
  QFile file(QDir(folder).filePath(QStringLiteral("bundle.json")));
  // The size is checked before reading, so an oversized file is dropped whole, not cut short;
  // exactly 1048576 bytes still passes.
  if (!file.open(QIODevice::ReadOnly) || file.size() > kInfoDictionaryLimit) return {};
  const QJsonDocument document = QJsonDocument::fromJson(file.read(kInfoDictionaryLimit));
  return document.isObject() ? document.object() : QJsonObject();
}

}  // namespace

QJsonObject AppBundle::infoDictionary() {
  QJsonObject dictionary = installedDictionary();
  QFile resource(QStringLiteral(":/bundle/version.json"));
  if (resource.open(QIODevice::ReadOnly)) {
    const QJsonObject version = QJsonDocument::fromJson(resource.readAll()).object();
    // Inserted after the file's keys, since insert replaces an equal key and the compiled-in value
    // has to win.
    for (auto it = version.begin(); it != version.end(); ++it) dictionary.insert(it.key(), it.value());
  }
  return dictionary;
}

}  // namespace pimo::client
