// User defaults: the application's small preferences, kept by QSettings in
// INI form at $XDG_CONFIG_HOME/io.tesmor.pimo.conf (default ~/.config).
//
//   UserDefaults& defaults = UserDefaults::standard();
//   defaults.registerDefaults({{"mail.notifications.enabled", true}});
//   if (defaults.boolean("mail.notifications.enabled")) ...
//   defaults.setData("mail.attention.accounts.v1", json);   // stored as @ByteArray(...)
//
// Getters give the stored value, else the registered default, else empty
// (false, 0, "", empty bytes). A stored value of another kind reads as empty
// and does not fall back to the default: data() of a stored string is empty,
// string() of stored data is "". Booleans and integers come back from the
// INI text ("true", "42"). Every write is synced to disk at once and emits
// valueChanged(key) when the stored value changed.
//
// StoredPreference<T> shows one key as a bindable value for views:
//   StoredPreference<bool> showAvatars(defaults, "mail.list.showAvatars");
//   bindView(this, [&] { return showAvatars.value(); }, ...);
//   showAvatars.setValue(false);     // writes the key; the binding follows
// T is bool, qint64, QString or QByteArray. Writes go through setValue();
// the bindable is for reading. GUI thread only.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QProperty>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <memory>
#include <type_traits>

namespace pimo::ui {

class UserDefaults : public QObject {
  Q_OBJECT
 public:
  explicit UserDefaults(const QString& filePath, QObject* parent = nullptr);
  ~UserDefaults() override;

  // The user's defaults file; made on first use.
  static UserDefaults& standard();
  static QString standardFilePath();
  QString filePath() const;

  void registerDefaults(const QVariantMap& defaults);

  bool contains(const QString& key) const;  // stored, not a default
  QStringList storedKeys() const;           // every stored key, no defaults
  bool boolean(const QString& key) const;
  qint64 int64(const QString& key) const;
  QString string(const QString& key) const;
  QByteArray data(const QString& key) const;
  // The stored value as QSettings reads it back (no default): a list of
  // one text comes back from the INI text as that text.
  QVariant storedValue(const QString& key) const;

  void setBoolean(const QString& key, bool value);
  void setInt64(const QString& key, qint64 value);
  void setString(const QString& key, const QString& value);
  void setData(const QString& key, const QByteArray& value);
  void setStringList(const QString& key, const QStringList& value);
  void remove(const QString& key);

  Q_SIGNAL void valueChanged(const QString& key);

 private:
  QVariant lookUp(const QString& key) const;
  void write(const QString& key, const QVariant& value);
  std::unique_ptr<QSettings> settings_;
  QVariantMap defaults_;
};

template <typename T>
class StoredPreference {
  static_assert(std::is_same_v<T, bool> || std::is_same_v<T, qint64> || std::is_same_v<T, QString> ||
                    std::is_same_v<T, QByteArray>,
                "a stored preference is a bool, qint64, QString or QByteArray");

 public:
  StoredPreference(UserDefaults& defaults, QString key) : defaults_(&defaults), key_(std::move(key)) {
    value_ = read();
    watch_ = QObject::connect(defaults_, &UserDefaults::valueChanged, [this](const QString& changed) {
      if (changed == key_) value_ = read();
    });
  }
  ~StoredPreference() { QObject::disconnect(watch_); }
  StoredPreference(const StoredPreference&) = delete;
  StoredPreference& operator=(const StoredPreference&) = delete;

  T value() const { return value_.value(); }
  void setValue(const T& value) {
    if constexpr (std::is_same_v<T, bool>)
      defaults_->setBoolean(key_, value);
    else if constexpr (std::is_same_v<T, qint64>)
      defaults_->setInt64(key_, value);
    else if constexpr (std::is_same_v<T, QString>)
      defaults_->setString(key_, value);
    else
      defaults_->setData(key_, value);
  }
  QBindable<T> bindable() { return QBindable<T>(&value_); }
  const QString& key() const { return key_; }

 private:
  T read() const {
    if constexpr (std::is_same_v<T, bool>)
      return defaults_->boolean(key_);
    else if constexpr (std::is_same_v<T, qint64>)
      return defaults_->int64(key_);
    else if constexpr (std::is_same_v<T, QString>)
      return defaults_->string(key_);
    else
      return defaults_->data(key_);
  }
  UserDefaults* defaults_;
  QString key_;
  QProperty<T> value_;
  QMetaObject::Connection watch_;
};

}  // namespace pimo::ui
