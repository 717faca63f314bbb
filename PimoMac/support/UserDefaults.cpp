/*
 * Keeps preferences in an INI file through QSettings, with registered defaults held in memory
 * beside it. Typed getters take their value from lookUp() and then decide by the type of the
 * QVariant, as one key can come back typed or as text. Setters pass through write(), which drops
 * an unchanged value, and otherwise stores, syncs and then signals. StoredPreference relies on
 * that signal to read its key again.
 */
#include "PimoMac/support/UserDefaults.h"

#include <QtCore/QStandardPaths>

namespace pimo::ui {

UserDefaults::UserDefaults(const QString& filePath, QObject* parent)
    : QObject(parent), settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::standardFilePath() {
  // GenericConfigLocation is $XDG_CONFIG_HOME, or ~/.config without it.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/io.tesmor.pimo.conf");
}

// The pointer is not deleted at exit, so code running late in shutdown can still use the
// reference.
UserDefaults& UserDefaults::standard() {
  // Lives until the process ends; every write is already on disk.
  static UserDefaults* defaults = new UserDefaults(standardFilePath());
  return *defaults;
}

QString UserDefaults::filePath() const { return settings_->fileName(); }

// Merges into the earlier defaults; a key given again takes the later value. No valueChanged is
// emitted, so a StoredPreference built earlier keeps what it read: register first.
void UserDefaults::registerDefaults(const QVariantMap& defaults) {
  for (auto it = defaults.begin(); it != defaults.end(); ++it) defaults_.insert(it.key(), it.value());
}

bool UserDefaults::contains(const QString& key) const { return settings_->contains(key); }

QStringList UserDefaults::storedKeys() const { return settings_->allKeys(); }

QVariant UserDefaults::lookUp(const QString& key) const {
  if (settings_->contains(key)) return settings_->value(key);
  return defaults_.value(key);
}

// Text is trimmed and lower-cased, so " TRUE " is true; "2" is true as a non-zero number, while
// "0", "yes" and "" are false.
bool UserDefaults::boolean(const QString& key) const {
  const QVariant value = lookUp(key);
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::QString: {
      const QString text = value.toString().trimmed().toLower();
      if (text == QLatin1String("true")) return true;
      bool ok = false;
      const qlonglong number = text.toLongLong(&ok);
      return ok && number != 0;
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value.toLongLong() != 0;
    default:
      return false;
  }
}

qint64 UserDefaults::int64(const QString& key) const {
  const QVariant value = lookUp(key);
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool() ? 1 : 0;
    case QMetaType::QString: {
      const QString text = value.toString().trimmed();
      // setBoolean(true) can come back as this text, and it counts as 1 here; "false" fails the
      // number parse and gives 0, as does "4.5".
      if (text == QLatin1String("true")) return 1;
      bool ok = false;
      const qlonglong number = text.toLongLong(&ok);
      return ok ? number : 0;
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value.toLongLong();
    default:
      return 0;
  }
}

// Byte arrays are left out of the list because QVariant would turn them into text.
QString UserDefaults::string(const QString& key) const {
  const QVariant value = lookUp(key);
  switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value.toString();
    default:
      return {};
  }
}

QByteArray UserDefaults::data(const QString& key) const {
  const QVariant value = lookUp(key);
  return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

QVariant UserDefaults::storedValue(const QString& key) const {
  return settings_->contains(key) ? settings_->value(key) : QVariant();
}

void UserDefaults::setStringList(const QString& key, const QStringList& value) { write(key, value); }

// The && chain belongs to the mixed-type branch alone. A stored "42" equals a new 42 and nothing
// is written, but bytes replacing a string with the same characters are written, since data() and
// string() tell the two kinds apart.
void UserDefaults::write(const QString& key, const QVariant& value) {
  if (settings_->contains(key)) {
    const QVariant old = settings_->value(key);
    // INI reads numbers and booleans back as text: compare as stored.
    if (old.typeId() == value.typeId() ? old == value : old.toString() == value.toString() &&
                                                            old.typeId() != QMetaType::QByteArray &&
                                                            value.typeId() != QMetaType::QByteArray)
      return;
  }
  settings_->setValue(key, value);
  // Synced before the signal, so a listener finds the new value in memory and on disk. sync() also
  // takes in what other processes wrote to the file, without a signal for those keys.
  settings_->sync();
  Q_EMIT valueChanged(key);
}

void UserDefaults::setBoolean(const QString& key, bool value) { write(key, value); }
void UserDefaults::setInt64(const QString& key, qint64 value) { write(key, value); }
void UserDefaults::setString(const QString& key, const QString& value) { write(key, value); }
void UserDefaults::setData(const QString& key, const QByteArray& value) { write(key, value); }

// Getters go back to the registered default afterwards. The signal is sent even if that default
// equals the removed value.
void UserDefaults::remove(const QString& key) {
  if (!settings_->contains(key)) return;
  settings_->remove(key);
  settings_->sync();
  Q_EMIT valueChanged(key);
}

}  // namespace pimo::ui

#include "moc_UserDefaults.cpp"
