/*
 * Turns vCard text, from a folder or from the Evolution services, into contacts a visitor can walk
 * through. Each source works in two steps: open() finds out what can be read, and the reader it
 * returns owns what it needs, so it can run on another thread and outlive the source. Both readers
 * build their people with contactsOf() and AddressBookContact::make(). No reader means there is no
 * address book, a reader answering false means the read failed, and true covers both a full read
 * and one the visitor stopped.
 */
#include "PimoMac/composer/ContactsSource.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCall>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "PimoMac/composer/VCardReader.h"
#include "PimoMac/support/DBusCall.h"
#include "PimoMac/support/Offload.h"

namespace pimo::ui {

// Unwanted characters are dropped, not replaced by a space: "Ann\tLee" becomes "AnnLee".
QString withoutControlCharacters(QString text) {
  // Category Cc is exactly U+0000-U+001F and U+007F-U+009F.
  const auto unwanted = [](QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
  };
  if (std::any_of(text.cbegin(), text.cend(), unwanted)) text.removeIf(unwanted);
  return text;
}

AddressBookContact AddressBookContact::make(QString name, QStringList emails) {
  AddressBookContact contact;
  contact.name = withoutControlCharacters(std::move(name)).trimmed();
  contact.foldedName = contact.name.toCaseFolded();
  for (QString& email : emails) {
    QString kept = withoutControlCharacters(std::move(email)).trimmed();
    if (kept.isEmpty()) continue;
    contact.foldedEmails.push_back(kept.toCaseFolded());
    contact.emails.push_back(std::move(kept));
  }
  return contact;
}

namespace {

// The bytes may hold several cards. One without a formatted name takes its organization as the
// name; one without addresses gives no contact.
std::vector<AddressBookContact> contactsOf(std::string_view bytes) {
  std::vector<AddressBookContact> out;
  for (VCard& card : readVCards(bytes)) {
    if (card.emails.empty()) continue;
    QString name = QString::fromUtf8(card.formattedName).trimmed();
    if (name.isEmpty()) name = QString::fromUtf8(card.organization);
    QStringList emails;
    for (const std::string& email : card.emails) emails.push_back(QString::fromUtf8(email));
    AddressBookContact contact = AddressBookContact::make(std::move(name), std::move(emails));
    // Checked again because make() drops addresses that are blank once cleaned.
    if (!contact.emails.isEmpty()) out.push_back(std::move(contact));
  }
  return out;
}

}  // namespace

// ---- vCard folder ----

struct VCardFolderSource::Cache {
  struct File {
    qint64 size = -1;
    QDateTime modified;
    std::vector<AddressBookContact> contacts;
  };
  // Readers of one source share this cache and may run on different threads, so files is used only
  // under the mutex.
  std::mutex mutex;
  QHash<QString, File> files;
};

VCardFolderSource::VCardFolderSource(QString folder, QObject* parent)
    : ContactsSource(parent), folder_(std::move(folder)), cache_(std::make_shared<Cache>()) {}

QString VCardFolderSource::standardFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/contacts");
}

// The reader captures copies of the folder name and the cache pointer instead of this. A missing
// folder gives no reader here; one that disappears later makes the reader answer false.
Task<std::optional<ContactsReader>> VCardFolderSource::open() {
  const QString folder = folder_;
  auto exists = [folder] { return QFileInfo(folder).isDir(); };
  if (!co_await offload(WorkPool::fileOps, exists)) co_return std::nullopt;
  std::shared_ptr<Cache> cache = cache_;
  // Named before it becomes the reader: g++ 12 mishandles a lambda
  // temporary's captures in a coroutine.
  auto read = [folder, cache](const ContactVisitor& visit) {
    const QDir dir(folder);
    if (!dir.exists()) return false;
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("*.vcf")}, QDir::Files | QDir::Readable, QDir::Name);
    // Held until the reader returns, visitor calls included, so a visitor must not start another
    // read of the same source: the mutex is not recursive and the thread would wait for itself.
    std::lock_guard lock(cache->mutex);
    // Built afresh from the present files, so the entries of deleted or renamed files drop out of
    // the cache.
    QHash<QString, Cache::File> kept;
    for (const QFileInfo& entry : entries) {
      const QString path = entry.absoluteFilePath();
      auto found = cache->files.find(path);
      // Both values must match: a file edited without changing its length is still read again
      // because its time differs.
      if (found != cache->files.end() && found->size == entry.size() &&
          found->modified == entry.lastModified()) {
        kept.insert(path, std::move(*found));
        continue;
      }
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) return false;
      const QByteArray bytes = file.readAll();
      if (file.error() != QFileDevice::NoError) return false;
      Cache::File parsed{entry.size(), entry.lastModified(),
                         contactsOf(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))};
      kept.insert(path, std::move(parsed));
    }
    cache->files = std::move(kept);
    // Visiting starts only after every file was loaded, so an unreadable file ends the read before
    // any contact is handed out. The walk follows entries because a QHash has no useful order of
    // its own.
    for (const QFileInfo& entry : entries) {
      const auto file = cache->files.constFind(entry.absoluteFilePath());
      if (file == cache->files.cend()) continue;
      for (const AddressBookContact& contact : file->contacts)
        if (!visit(contact)) return true;
    }
    return true;
  };
  ContactsReader reader = read;
  co_return reader;
}

// ---- Evolution Data Server ----

namespace {

constexpr auto kBusService = "org.freedesktop.DBus";
constexpr auto kBusPath = "/org/freedesktop/DBus";
constexpr auto kSourcesPrefix = "org.gnome.evolution.dataserver.Sources";
constexpr auto kAddressBooksPrefix = "org.gnome.evolution.dataserver.AddressBook";
constexpr auto kSourceManagerPath = "/org/gnome/evolution/dataserver/SourceManager";
constexpr auto kSourceInterface = "org.gnome.evolution.dataserver.Source";
constexpr auto kFactoryPath = "/org/gnome/evolution/dataserver/AddressBookFactory";
constexpr auto kFactoryInterface = "org.gnome.evolution.dataserver.AddressBookFactory";
constexpr auto kAddressBookInterface = "org.gnome.evolution.dataserver.AddressBook";
// Every contact: the backends' query language has no "all".
constexpr auto kEveryContact = "(contains \"x-evolution-any-field\" \"\")";

QString latin1(const char* text) { return QString::fromLatin1(text); }

// The versioned name of a service ("...Sources5"): the highest version
// among the names.
QString newestService(const QStringList& names, const QString& prefix) {
  static const QRegularExpression digits(QStringLiteral("^\\d+$"));
  QString best;
  int bestVersion = -1;
  for (const QString& name : names) {
    if (!name.startsWith(prefix)) continue;
    const QString suffix = name.mid(prefix.size());
    // Only a purely numeric suffix counts, which rules out the bare prefix and longer names that
    // merely start with it. Versions compare as numbers, so a name ending in 10 beats one ending
    // in 9, which a text comparison would get wrong.
    if (!digits.match(suffix).hasMatch()) continue;
    if (const int version = suffix.toInt(); version > bestVersion) {
      bestVersion = version;
      best = name;
    }
  }
  return best;
}

// Whether a source's key file describes an address book that is not
// switched off.
bool isEnabledAddressBook(const QString& keyFile) {
  bool addressBook = false;
  // A file without an Enabled line counts as switched on; only the value "false", in any letter
  // case, switches it off.
  bool enabled = true;
  QString group;
  for (const QString& raw : keyFile.split(u'\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith(u'[') && line.endsWith(u']')) {
      group = line.mid(1, line.size() - 2);
      if (group == QLatin1String("Address Book")) addressBook = true;
      continue;
    }
    if (group == QLatin1String("Data Source") && line.startsWith(QLatin1String("Enabled"))) {
      const qsizetype eq = line.indexOf(u'=');
      // The whole key is compared because the prefix test above also accepts longer keys that
      // begin with "Enabled".
      if (eq > 0 && line.left(eq).trimmed() == QLatin1String("Enabled"))
        enabled = line.mid(eq + 1).trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
    }
  }
  return addressBook && enabled;
}

// Anything but a proper reply counts as an error, an invalid message included.
bool isError(const QDBusMessage& reply) { return reply.type() != QDBusMessage::ReplyMessage; }

}  // namespace

EvolutionContactsSource::EvolutionContactsSource(QDBusConnection bus, QObject* parent)
    : ContactsSource(parent), bus_(std::move(bus)) {}

// Asks for the running names and for those the bus can start, so a service that is not running yet
// is found too. If one listing fails, the names of the other still count, but both services must
// turn up.
Task<std::optional<EvolutionContactsSource::Services>> EvolutionContactsSource::findServices() {
  if (!bus_.isConnected()) co_return std::nullopt;
  QStringList names;
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(latin1(kBusService), latin1(kBusPath), latin1(kBusService), latin1(method));
    const QDBusMessage reply = co_await callWithoutWaiting(bus_, call, this).wait();
    if (!isError(reply) && !reply.arguments().isEmpty()) names += reply.arguments().constFirst().toStringList();
  }
  Services services{newestService(names, latin1(kSourcesPrefix)), newestService(names, latin1(kAddressBooksPrefix))};
  if (services.sources.isEmpty() || services.addressBooks.isEmpty()) co_return std::nullopt;
  co_return services;
}

Task<bool> EvolutionContactsSource::isAvailable() {
  const std::optional<Services> services = co_await findServices();
  co_return services.has_value();
}

// All D-Bus traffic happens here, before a reader exists. Once the services are found, any failing
// call gives a reader that answers false, and cards already fetched from other books are dropped
// rather than passed off as a complete list.
Task<std::optional<ContactsReader>> EvolutionContactsSource::open() {
  const std::optional<Services> services = co_await findServices();
  if (!services) co_return std::nullopt;
  auto failed = [] {
    ContactsReader reader = [](const ContactVisitor&) { return false; };
    return std::optional<ContactsReader>(std::move(reader));
  };

  // The registry's sources that are address books, the personal one first.
  const QDBusMessage list = QDBusMessage::createMethodCall(services->sources, latin1(kSourceManagerPath),
                                                           QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                           QStringLiteral("GetManagedObjects"));
  const QDBusMessage objects = co_await callWithoutWaiting(bus_, list, this).wait();
  if (isError(objects) || objects.arguments().isEmpty()) co_return failed();
  using Interfaces = QMap<QString, QVariantMap>;
  using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;
  // The map is sorted by object path, which sets the order of the books. With a and b already
  // listed, the personal book is put in front: system-address-book, a, b.
  const auto managed = qdbus_cast<ManagedObjects>(objects.arguments().constFirst());
  QStringList uids;
  for (auto object = managed.cbegin(); object != managed.cend(); ++object) {
    const QVariantMap source = object.value().value(latin1(kSourceInterface));
    const QString uid = source.value(QStringLiteral("UID")).toString();
    if (uid.isEmpty() || !isEnabledAddressBook(source.value(QStringLiteral("Data")).toString())) continue;
    if (uid == QLatin1String("system-address-book"))
      uids.prepend(uid);
    else
      uids.push_back(uid);
  }

  std::vector<QByteArray> cards;
  for (const QString& uid : uids) {
    QDBusMessage openBook = QDBusMessage::createMethodCall(services->addressBooks, latin1(kFactoryPath),
                                                           latin1(kFactoryInterface), QStringLiteral("OpenAddressBook"));
    openBook << uid;
    const QDBusMessage opened = co_await callWithoutWaiting(bus_, openBook, this).wait();
    // The reply carries the book's object path and the bus name that owns it; the calls below go
    // to that name, not to the factory's. The size check protects both reads.
    if (isError(opened) || opened.arguments().size() < 2) co_return failed();
    const QString path = opened.arguments().at(0).toString();
    const QString owner = opened.arguments().at(1).toString();
    const QDBusMessage start =
        QDBusMessage::createMethodCall(owner, path, latin1(kAddressBookInterface), QStringLiteral("Open"));
    if (isError(co_await callWithoutWaiting(bus_, start, this).wait())) co_return failed();
    QDBusMessage query =
        QDBusMessage::createMethodCall(owner, path, latin1(kAddressBookInterface), QStringLiteral("GetContactList"));
    query << latin1(kEveryContact);
    const QDBusMessage found = co_await callWithoutWaiting(bus_, query, this).wait();
    // The client's view of the book is not needed past this read.
    bus_.asyncCall(QDBusMessage::createMethodCall(owner, path, latin1(kAddressBookInterface), QStringLiteral("Close")));
    // Tested only after Close was sent, so a failed query releases the book as well.
    if (isError(found) || found.arguments().isEmpty()) co_return failed();
    for (const QString& card : found.arguments().constFirst().toStringList()) cards.push_back(card.toUtf8());
  }
  // The cards stay raw bytes until the reader runs, which leaves the parsing to the calling
  // thread. They are parsed one by one, so a visitor that stops early spares the rest, and a
  // second read parses them again.
  auto read = [cards = std::move(cards)](const ContactVisitor& visit) {
    for (const QByteArray& card : cards)
      for (const AddressBookContact& contact :
           contactsOf(std::string_view(card.constData(), static_cast<std::size_t>(card.size()))))
        if (!visit(contact)) return true;
    return true;
  };
  ContactsReader reader = std::move(read);
  co_return reader;
}

// ---- The platform's source ----

SystemContactsSource::SystemContactsSource(QDBusConnection bus, QString folder, QObject* parent)
    : ContactsSource(parent),
      evolution_(new EvolutionContactsSource(std::move(bus), this)),
      files_(new VCardFolderSource(std::move(folder), this)) {}

Task<std::optional<ContactsReader>> SystemContactsSource::open() {
  // The choice is made anew on each open(), so a service that appears later is picked up. Once
  // Evolution is chosen its result stands, even a failed one, and the folder is not tried.
  const bool evolution = co_await evolution_->isAvailable();
  std::optional<ContactsReader> reader;
  if (evolution)
    reader = co_await evolution_->open();
  else
    reader = co_await files_->open();
  co_return reader;
}

std::shared_ptr<ContactsSource> systemContactsSource() {
  // Held weakly: callers share one source, and with it the cache of parsed files, while any of
  // them keeps it. After the last one lets go, the next call makes a new source. Nothing locks
  // this pointer, hence the single thread.
  static std::weak_ptr<ContactsSource> shared;
  if (auto source = shared.lock()) return source;
  auto source = std::make_shared<SystemContactsSource>(QDBusConnection::sessionBus(), VCardFolderSource::standardFolder());
  shared = source;
  return source;
}

}  // namespace pimo::ui

#include "moc_ContactsSource.cpp"
