// The pane's translation cache: its keys, the least-recently-used bounds on
// entries and bytes, the reader's choices and their own bound, and the
// independence of the two.
#include <QtTest/QTest>

#include <optional>

#include "PimoMac/intelligence/MailTranslationCache.h"
#include "PimoMac/intelligence/TextDigest.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using Cache = MailTranslationCache;

namespace {

// In the calls below the target language comes before the source: kEs is the target and kAuto
// stands in the source's place.
const QString kEs = QStringLiteral("es");
const QString kAuto = QStringLiteral("auto");

QString message(int n) { return QStringLiteral("message %1").arg(n); }

// The cache's invariants, checked after every step of a test.
bool consistent(const Cache& cache) {
  // Equal sizes here and no duplicates below together mean that the recency list holds one key for
  // each entry.
  if (cache.recency().size() != cache.entryCount()) return false;
  for (const Cache::Key& key : cache.recency()) {
    if (cache.recency().count(key) != 1) return false;
  }
  for (const Cache::Key& key : cache.preferenceRecency()) {
    if (cache.preferenceRecency().count(key) != 1) return false;
  }
  // The two lists share one limit but are counted separately, so the cache may hold that many
  // translations and that many choices at once.
  return cache.entryCount() <= Cache::kMaximumEntries && cache.byteCount() <= Cache::kMaximumBytes &&
         cache.preferenceRecency().size() <= Cache::kMaximumEntries;
}

}  // namespace

class TranslationCacheTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void digestIsLowerCaseSha256OfUtf8_data();
  void digestIsLowerCaseSha256OfUtf8();
  void keysKeepSelectionsApart();
  void thirteenthEvictsLeastRecentlyUsed();
  void bytesBoundEvictsOldestUntilItFits();
  void storingEmptyOrReplacingCorrectsTheCount();
  void choicesAllowOrSuppressAutomatic();
  void choicesAreBoundedApartFromTranslations();
};

void TranslationCacheTest::digestIsLowerCaseSha256OfUtf8_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("digest");
  QTest::newRow("empty") << "" << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  QTest::newRow("abc") << "abc" << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // UTF-8, not UTF-16 or Latin-1: "é" is C3 A9.
  QTest::newRow("non-ASCII") << QStringLiteral("\u00e9") << "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c";
}

void TranslationCacheTest::digestIsLowerCaseSha256OfUtf8() {
  QFETCH(QString, text);
  QFETCH(QString, digest);
  QCOMPARE(sha256HexDigest(text), digest);
}

void TranslationCacheTest::keysKeepSelectionsApart() {
  Cache cache;
  const QString text = QStringLiteral("Hola");
  cache.store(QStringLiteral("auto es"), text, kEs, kAuto);
  cache.store(QStringLiteral("en es"), text, kEs, QStringLiteral("en"));
  cache.store(QStringLiteral("auto fr"), text, QStringLiteral("fr"), kAuto);
  // Had the key left out the target or the source, a later store would have replaced this entry
  // and another translation would come back.
  QCOMPARE(cache.translation(text, kEs, kAuto), QStringLiteral("auto es"));
  QCOMPARE(cache.translation(text, kEs, QStringLiteral("en")), QStringLiteral("en es"));
  QCOMPARE(cache.translation(text, QStringLiteral("fr"), kAuto), QStringLiteral("auto fr"));
  // A trailing blank makes another text: keys are built from the exact text, without trimming.
  QCOMPARE(cache.translation(QStringLiteral("Hola "), kEs, kAuto), std::nullopt);
  QCOMPARE(cache.recency().first().textDigest, sha256HexDigest(text));
  QVERIFY(consistent(cache));
}

void TranslationCacheTest::thirteenthEvictsLeastRecentlyUsed() {
  Cache cache;
  // Fills the cache to its limit, with message 1 the oldest and message 12 the newest.
  for (int n = 1; n <= 12; ++n) cache.store(QStringLiteral("t%1").arg(n), message(n), kEs, kAuto);
  // A miss leaves the order alone; a hit makes message 1 the newest.
  const QList<Cache::Key> before = cache.recency();
  QCOMPARE(cache.translation(message(99), kEs, kAuto), std::nullopt);
  QCOMPARE(cache.recency(), before);
  QCOMPARE(cache.translation(message(1), kEs, kAuto), QStringLiteral("t1"));
  // The order is now 2 to 12, then 1, so the thirteenth entry pushes out message 2. With eviction
  // by age of storing alone, message 1 would go.
  cache.store(QStringLiteral("t13"), message(13), kEs, kAuto);
  QCOMPARE(cache.entryCount(), 12);
  QCOMPARE(cache.translation(message(2), kEs, kAuto), std::nullopt);
  QCOMPARE(cache.translation(message(1), kEs, kAuto), QStringLiteral("t1"));
  QCOMPARE(cache.translation(message(13), kEs, kAuto), QStringLiteral("t13"));
  QVERIFY(consistent(cache));
}

void TranslationCacheTest::bytesBoundEvictsOldestUntilItFits() {
  Cache cache;
  // 200,000 two-byte characters: 400,000 UTF-8 bytes... too many for two.
  const QString big(100000, QChar(0x00e9));  // 200,000 bytes
  // Each text takes 200,000 bytes in UTF-8, so two fit in 524,288 and a third does not.
  cache.store(big, message(1), kEs, kAuto);
  cache.store(big, message(2), kEs, kAuto);
  QCOMPARE(cache.byteCount(), 400000);
  cache.store(big, message(3), kEs, kAuto);  // 600,000 > 524,288: message 1 goes
  // Eviction stops as soon as the total fits: 600,000 less 200,000 is enough, so message 2 stays.
  QCOMPARE(cache.byteCount(), 400000);
  QCOMPARE(cache.translation(message(1), kEs, kAuto), std::nullopt);
  QVERIFY(cache.translation(message(3), kEs, kAuto));
  QVERIFY(consistent(cache));

  // One translation over the bound is not kept, and what its key held is gone.
  const QString exact(Cache::kMaximumBytes, u'x');
  // Letters of one byte make the character count equal the byte count. The old 200,000 bytes of
  // message 2 are replaced, message 3 is evicted, and a total equal to the bound is still allowed.
  cache.store(exact, message(2), kEs, kAuto);  // fits alone: everything else goes
  QCOMPARE(cache.entryCount(), 1);
  QCOMPARE(cache.byteCount(), Cache::kMaximumBytes);
  // One byte too many. The earlier value has to go as well, since a lookup would otherwise return
  // a translation that has been superseded.
  cache.store(exact + u'x', message(2), kEs, kAuto);
  QCOMPARE(cache.translation(message(2), kEs, kAuto), std::nullopt);
  QCOMPARE(cache.byteCount(), 0);
  QVERIFY(consistent(cache));
}

void TranslationCacheTest::storingEmptyOrReplacingCorrectsTheCount() {
  Cache cache;
  cache.store(QStringLiteral("uno"), message(1), kEs, kAuto);
  cache.store(QStringLiteral("dos"), message(2), kEs, kAuto);
  cache.store(QStringLiteral("un\u00e9"), message(1), kEs, kAuto);  // 4 bytes for 3
  // "uné" takes 4 bytes and "dos" 3. Adding without first taking off the 3 bytes of "uno" would
  // give 10.
  QCOMPARE(cache.byteCount(), 7);
  QCOMPARE(cache.recency().last().textDigest, sha256HexDigest(message(1)));
  // Storing an empty translation removes the entry, and 7 less 3 leaves 4.
  cache.store(QString(), message(2), kEs, kAuto);
  QCOMPARE(cache.translation(message(2), kEs, kAuto), std::nullopt);
  QCOMPARE(cache.byteCount(), 4);
  QCOMPARE(cache.entryCount(), 1);
  QVERIFY(consistent(cache));
}

void TranslationCacheTest::choicesAllowOrSuppressAutomatic() {
  // The steps run in order on one cache, so each starts from what the earlier ones left, and their
  // order matters.
  struct Step {
    const char* name;
    std::optional<bool> choice;  // recorded before the check
    bool suppress;
    bool prefersOriginal;
    bool allows;
  };
  // Suppression blocks the automatic start without making the original preferred, and choosing the
  // translation afterwards does not lift it.
  const QList<Step> steps{
      {"no record", std::nullopt, false, false, true},
      {"chose the original", true, false, true, false},
      {"chose the translation", false, false, false, true},
      {"suppressed", std::nullopt, true, false, false},
      {"suppressed, then chose the translation", false, false, false, false},
  };
  Cache cache;
  for (const Step& step : steps) {
    if (step.choice) cache.recordOriginalChoice(*step.choice, message(1), kEs, kAuto);
    if (step.suppress) cache.suppressAutomaticTranslation(message(1), kEs, kAuto);
    QVERIFY2(cache.prefersOriginal(message(1), kEs, kAuto) == step.prefersOriginal, step.name);
    QVERIFY2(cache.allowsAutomaticTranslation(message(1), kEs, kAuto) == step.allows, step.name);
  }
  // Another selection of the same text is its own key.
  QVERIFY(cache.allowsAutomaticTranslation(message(1), kEs, QStringLiteral("en")));
  // The choice and the suppression share one record per key, and asking about another selection
  // adds none.
  QCOMPARE(cache.preferenceRecency().size(), 1);
}

void TranslationCacheTest::choicesAreBoundedApartFromTranslations() {
  Cache cache;
  cache.store(QStringLiteral("t1"), message(1), kEs, kAuto);
  cache.recordOriginalChoice(true, message(1), kEs, kAuto);
  cache.suppressAutomaticTranslation(message(2), kEs, kAuto);
  for (int n = 3; n <= 12; ++n) cache.recordOriginalChoice(true, message(n), kEs, kAuto);
  // Known again: the newest, the list does not grow.
  cache.recordOriginalChoice(true, message(1), kEs, kAuto);
  QCOMPARE(cache.preferenceRecency().size(), 12);
  // A choice of the translation is recorded too, so this is the thirteenth key. The order was 2 to
  // 12, then 1.
  cache.recordOriginalChoice(false, message(13), kEs, kAuto);
  // Message 2 was the oldest: forgotten; message 1 kept its choice.
  QVERIFY(cache.allowsAutomaticTranslation(message(2), kEs, kAuto));
  QVERIFY(cache.prefersOriginal(message(1), kEs, kAuto));
  QVERIFY(!cache.allowsAutomaticTranslation(message(3), kEs, kAuto));
  // Forgetting a choice kept the translation; evicting translations keeps choices.
  QCOMPARE(cache.translation(message(1), kEs, kAuto), QStringLiteral("t1"));
  // The lookup just before made message 1 the newest, so twelve further entries are needed to push
  // it out; this loop stores thirteen.
  for (int n = 20; n < 33; ++n) cache.store(QStringLiteral("t"), message(n), kEs, kAuto);
  QCOMPARE(cache.translation(message(1), kEs, kAuto), std::nullopt);
  QVERIFY(cache.prefersOriginal(message(1), kEs, kAuto));
  QVERIFY(consistent(cache));
}

PIMO_APP_TEST(TranslationCacheTest)
#include "translation_cache_test.moc"
