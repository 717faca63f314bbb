// The desktop's address book as the composer's contact suggestions read it.
//
//   std::optional<ContactsReader> reader = co_await source->open();
//   if (!reader) ...                       // no address book can be read
//   auto visit = [&](const AddressBookContact& c) { ...; return wantMore; };
//   const bool complete = (*reader)(visit); // off the GUI thread (offload)
//
// open() runs on the GUI thread and never blocks there (file checks go
// through offload, D-Bus calls are asynchronous); the reader it hands back
// enumerates the people, in the address book's order, on whatever thread
// calls it, until the visitor answers false, and answers false when the
// address book failed part of the way.
//
// The platform's source (systemContactsSource()): the Evolution Data
// Server address books over their session D-Bus interface when that
// service is on the bus, else the vCard files (*.vcf, by file name) of
// $XDG_DATA_HOME/contacts/. Neither reachable: open() gives none. Tests
// pass a source of their own.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtDBus/QDBusConnection>

#include <functional>
#include <memory>
#include <optional>

#include "PimoMac/support/Task.h"

namespace pimo::ui {

// One person: the formatted name (the organisation when there is none) and
// the e-mail addresses in the card's order. make() removes control
// characters (line breaks, tabs and the rest) from both and keeps the
// case-folded forms that matching compares.
struct AddressBookContact {
  QString name;
  QStringList emails;
  QString foldedName;
  QStringList foldedEmails;
  static AddressBookContact make(QString name, QStringList emails);
};

// The text without control characters (Unicode category Cc) and without
// the line and paragraph separators U+2028 and U+2029.
QString withoutControlCharacters(QString text);

using ContactVisitor = std::function<bool(const AddressBookContact&)>;
using ContactsReader = std::function<bool(const ContactVisitor&)>;

class ContactsSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual Task<std::optional<ContactsReader>> open() = 0;
};

// The vCard files of one folder. The parsed cards are kept between reads
// and a file is read again only when its size or modification time changed.
class VCardFolderSource : public ContactsSource {
  Q_OBJECT
 public:
  explicit VCardFolderSource(QString folder, QObject* parent = nullptr);
  Task<std::optional<ContactsReader>> open() override;
  // The folder of the platform source: $XDG_DATA_HOME/contacts.
  static QString standardFolder();

 private:
  struct Cache;
  QString folder_;
  std::shared_ptr<Cache> cache_;
};

// Every enabled address book of the Evolution Data Server, in the order of
// the source registry's objects, the personal one first.
class EvolutionContactsSource : public ContactsSource {
  Q_OBJECT
 public:
  explicit EvolutionContactsSource(QDBusConnection bus, QObject* parent = nullptr);
  // Whether the registry and the address book factory are on the bus (or
  // can be started by it).
  Task<bool> isAvailable();
  Task<std::optional<ContactsReader>> open() override;

 private:
  struct Services {
    QString sources;
    QString addressBooks;
  };
  Task<std::optional<Services>> findServices();
  QDBusConnection bus_;
};

// Evolution when available, else the vCard folder.
class SystemContactsSource : public ContactsSource {
  Q_OBJECT
 public:
  SystemContactsSource(QDBusConnection bus, QString folder, QObject* parent = nullptr);
  Task<std::optional<ContactsReader>> open() override;

 private:
  EvolutionContactsSource* evolution_;
  VCardFolderSource* files_;
};

// The process's one platform source (session bus, standard folder), made on
// first use on the GUI thread.
std::shared_ptr<ContactsSource> systemContactsSource();

}  // namespace pimo::ui
