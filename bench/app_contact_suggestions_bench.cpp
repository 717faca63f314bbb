// The composer's address-book suggestions over a vCard folder of 5,000
// people (50 files of 100 cards; one in five with a second address): the
// fetch for a two-letter entry that matches fewer than eight addresses, so
// every person is looked at. A QCoreApplication's event loop is the GUI
// thread; each iteration is one searchNow() awaited to its end (the folder
// check and the reading on the file pool, the result back on the GUI
// thread).
//   BM_SuggestionsCached  the window's model over the platform's folder
//                         source, which keeps the parsed cards between
//                         fetches (its usual case from the second fetch on)
//   BM_SuggestionsCold    a new source every time: every file read and parsed
//   BM_Floor              the least any implementation does for one cold
//                         fetch: every file read into memory and parsed
//                         once, then one linear case-insensitive contains
//                         over the names and the addresses
// The entry "qz" matches 3 addresses; BM_SuggestionsCachedCommon shows an
// entry ("an") whose eighth match comes early.
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>

#include "PimoMac/composer/ContactsSource.h"
#include "PimoMac/composer/MailContactSuggestions.h"
#include "PimoMac/composer/VCardReader.h"
#include "PimoMac/support/Clock.h"

using namespace pimo::ui;

namespace {

constexpr int kFiles = 50;
constexpr int kPerFile = 100;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "app_contact_suggestions_bench";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

const char* const kFirst[] = {"Ann", "Bob", "Carla", "Dmitri", "Eve", "Farid", "Greta", "Hugo", "Ines", "Jonas",
                              "Kai", "Lena", "Marek", "Nora", "Oskar", "Petra", "Rosa", "Sven", "Tomas", "Ute"};
const char* const kLast[] = {"Lee", "Stone", "Berg", "Ivanov", "Marsh", "Haddad", "Olsen", "Brandt", "Costa",
                             "Weber", "Sato", "Novak", "Keller", "Dunn", "Fischer", "Moreau", "Silva", "Lind"};

// The folder, written once.
const QString& folder() {
  static QTemporaryDir dir;
  static const QString path = [] {
    int n = 0;
    for (int f = 0; f < kFiles; ++f) {
      QByteArray text;
      for (int i = 0; i < kPerFile; ++i, ++n) {
        const std::string first = kFirst[n % 20];
        const std::string last = kLast[(n / 20) % 18];
        std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + first + " " + last + "\r\nN:" + last + ";" + first +
                           ";;;\r\nEMAIL;TYPE=INTERNET:" + first + "." + last + std::to_string(n) + "@mail.test\r\n";
        if (n % 5 == 0) card += "EMAIL;TYPE=WORK:" + last + std::to_string(n) + "@work.example\r\n";
        // Three people whose address holds the rare entry.
        if (n == 1200 || n == 3300 || n == 4990) card += "EMAIL:qz" + std::to_string(n) + "@rare.test\r\n";
        card += "END:VCARD\r\n";
        text += QByteArray::fromStdString(card);
      }
      QFile file(dir.filePath(QStringLiteral("book%1.vcf").arg(f, 2, 10, QChar(u'0'))));
      if (!file.open(QIODevice::WriteOnly)) std::abort();
      file.write(text);
    }
    return dir.path();
  }();
  return path;
}

QtClock& clock() {
  static QtClock* c = new QtClock();
  return *c;
}

void fetchOnce(MailContactSuggestions& model, const QString& entry) {
  Task<void> search = model.searchNow(entry);
  while (!search.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
}

void BM_SuggestionsCached(benchmark::State& state, const char* entry) {
  application();
  MailContactSuggestions model(std::make_shared<VCardFolderSource>(folder()), clock());
  fetchOnce(model, QString::fromLatin1(entry));  // fills the cache
  for (auto _ : state) fetchOnce(model, QString::fromLatin1(entry));
  state.counters["suggestions"] = static_cast<double>(model.suggestions().size());
}
BENCHMARK_CAPTURE(BM_SuggestionsCached, rare, "qz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SuggestionsCached, common, "an")->Unit(benchmark::kMillisecond);

void BM_SuggestionsCold(benchmark::State& state) {
  application();
  for (auto _ : state) {
    MailContactSuggestions model(std::make_shared<VCardFolderSource>(folder()), clock());
    fetchOnce(model, QStringLiteral("qz"));
    benchmark::DoNotOptimize(model.suggestions().size());
  }
}
BENCHMARK(BM_SuggestionsCold)->Unit(benchmark::kMillisecond);

void BM_Floor(benchmark::State& state) {
  application();
  const QString entry = QStringLiteral("qz");
  const QStringList files = QDir(folder()).entryList({QStringLiteral("*.vcf")}, QDir::Files, QDir::Name);
  for (auto _ : state) {
    int matches = 0;
    for (const QString& name : files) {
      QFile file(QDir(folder()).filePath(name));
      if (!file.open(QIODevice::ReadOnly)) std::abort();
      const QByteArray bytes = file.readAll();
      for (const VCard& card : readVCards(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
        const QString person = QString::fromStdString(card.formattedName);
        const bool byName = person.contains(entry, Qt::CaseInsensitive);
        for (const std::string& email : card.emails)
          matches += byName || QString::fromStdString(email).contains(entry, Qt::CaseInsensitive);
      }
    }
    benchmark::DoNotOptimize(matches);
  }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

}  // namespace
