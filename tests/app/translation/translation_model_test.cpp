// The translation model over a scripted translator: its states from the
// text check to the translation, the request identifier that drops late
// answers, the configuration handed to the view, the cache, and the two
// user defaults (the target language and the automatic pairs).
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <chrono>
#include <memory>
#include <optional>

#include "PimoMac/intelligence/MailTranslationCache.h"
#include "PimoMac/intelligence/MailTranslationModel.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using namespace std::chrono_literals;
using S = MailTranslationState;

namespace {

// These texts have to match the model's word for word, because a failed state is compared together
// with its text.
const QString kNoContent = QStringLiteral("There is no message content to translate.");
const QString kOverLimit = QStringLiteral("This conversation is too long to translate at once. Open a shorter conversation.");
const QString kChooseSource =
    QStringLiteral("Choose the original language so this computer can prepare the right language pack.");
const QString kUnsupported = QStringLiteral("This computer has no translator from Chinese to English.");

// Answers each piece with "ES:" and the piece; the piece `slowPiece` waits a
// second on the clock first.
class EchoSession : public TranslationSession {
 public:
  explicit EchoSession(ManualClock& clock) : clock_(clock) {}
  Task<void> prepareTranslation() override { co_return; }
  Task<QString> translate(QString piece) override {
    // Taken before the append, so it is the number of this piece, counted from 0.
    const qsizetype index = sent.size();
    // Recorded before the wait, so a piece that is cancelled while waiting still counts as sent.
    sent.append(piece);
    if (index == slowPiece) {
      // The clock moves only when a test advances it, so the slow piece holds the run in a known
      // state. A sleep that reports false is passed on as Cancelled.
      const CancellationToken token = co_await currentTaskToken();
      if (!co_await clock_.sleepFor(1s, token)) throw Cancelled();
    }
    co_return QStringLiteral("ES:") + piece;
  }
  QStringList sent;
  qsizetype slowPiece = -1;

 private:
  ManualClock& clock_;
};

class ScriptedBackend : public TranslationBackend {
 public:
  explicit ScriptedBackend(ManualClock& clock) : clock_(clock) {}
  Task<QList<TranslationLanguage>> supportedLanguages() override { co_return supported; }
  Task<TranslationAvailability> availability(TranslationLanguage source, TranslationLanguage target) override {
    asked.append(source.minimalIdentifier() + u'>' + target.minimalIdentifier());
    // A pair that is not in the table is unsupported. The status is read before the wait, so
    // changing the table during it has no effect on this answer.
    const TranslationAvailability status = statuses.value(asked.last(), TranslationAvailability::unsupported);
    if (holdAvailability) {
      // This token is not the task's, so cancelling the request does not end the wait: the answer
      // still comes in late, which is the case the cancel test needs.
      const CancellationToken none;
      const bool slept = co_await clock_.sleepFor(1s, none);
      static_cast<void>(slept);
    }
    co_return status;
  }
  // The session is kept in the list as well as returned, so a test can slow it down before the run
  // and read what was sent after it.
  std::shared_ptr<TranslationSession> makeSession(const TranslationConfiguration&) override {
    auto session = std::make_shared<EchoSession>(clock_);
    sessions.append(session);
    return session;
  }

  QList<TranslationLanguage> supported;
  // French to English is supported but not installed, the case in which an automatic request and
  // one by the reader part ways.
  QHash<QString, TranslationAvailability> statuses{{"en>es", TranslationAvailability::installed},
                                                   {"de>en", TranslationAvailability::installed},
                                                   {"fr>en", TranslationAvailability::supported}};
  bool holdAvailability = false;
  QStringList asked;
  QList<std::shared_ptr<EchoSession>> sessions;

 private:
  ManualClock& clock_;
};

// The text is ignored and the given answer returned. `calls` is kept as a pointer and must outlive
// the recogniser; it counts calls that recognise nothing too.
LanguageRecognizer recognizes(std::optional<QString> identifier, int* calls = nullptr) {
  return [identifier, calls](const QString&) -> std::optional<TranslationLanguage> {
    if (calls) ++*calls;
    if (!identifier) return std::nullopt;
    return TranslationLanguage(*identifier);
  };
}

template <typename T>
void finish(Task<T> task) {
  // QVERIFY leaves only this function when it fails: the test is marked as failed but its caller
  // runs on, and takeResult is not reached with an unfinished task.
  QVERIFY(pimo::test::waitUntil([&] { return task.isFinished(); }, 5000));
  task.takeResult();
}

// One model over its own defaults file, translator and cache, with every
// state it passed through.
struct Rig {
  explicit Rig(QString text = QStringLiteral("The house is red."), std::optional<QString> recognized = QStringLiteral("en"),
               bool withCache = true)
      : defaults(folder.filePath(QStringLiteral("defaults.conf"))), backend(clock) {
    // The target is stored before the model is made, because the model reads it in its
    // constructor; otherwise the target would be the "en" passed in make().
    defaults.setString(QString::fromLatin1(kTranslationTargetLanguageKey), QStringLiteral("es"));
    make(std::move(text), recognized, withCache ? &cache : nullptr);
  }
  // Replaces the model but keeps the defaults, backend, cache, clock and counts, which is how
  // tests get a second model of the same pane.
  void make(QString text, std::optional<QString> recognized, MailTranslationCache* withCache) {
    model = std::make_unique<MailTranslationModel>(std::move(text), defaults, backend, withCache, QStringLiteral("en"),
                                                   recognizes(recognized, &recognitions));
    states.clear();
    // The model is also the context object, so the connection ends with it. The handler keeps a
    // pointer to this Rig, which therefore must not be moved.
    QObject::connect(model.get(), &MailTranslationModel::stateChanged, model.get(),
                     [this] { states.append(model->state()); });
  }
  // The view's part: a session for the configuration handed out, then run.
  void runSession() {
    QVERIFY(model->configuration());
    finish(model->run(backend.makeSession(*model->configuration())));
  }

  // The order of these members matters: they are built from top to bottom, so the folder and the
  // clock exist before the defaults and the backend use them, and the model is destroyed before
  // the objects it refers to.
  QTemporaryDir folder;
  ManualClock clock;
  UserDefaults defaults;
  ScriptedBackend backend;
  MailTranslationCache cache;
  int recognitions = 0;
  std::unique_ptr<MailTranslationModel> model;
  QList<S> states;
};

QString threeParagraphs() {
  return QString(1500, u'a') + u'\n' + QString(1500, u'b') + u'\n' + QString(1500, u'c');
}

}  // namespace

class TranslationModelTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void aRequestRunsToItsTranslation();
  void refusalsBeforeAnyTranslator_data();
  void refusalsBeforeAnyTranslator();
  void busyRequestsAreIgnored();
  void aCachedTranslationSkipsTheTranslator();
  void automaticRequestsNeverStartAnUninstalledPair();
  void anExplicitSourceAfterNothingWasRecognised();
  void cancellingDropsWhatArrivesLater();
  void theConfigurationIsReusedAndInvalidated();
  void automaticPairsAreStoredSorted();
  void automaticStartFollowsTheReadersChoices();
  void withoutACacheNothingIsRemembered();
  void theTargetLanguage();
  void languagesAreSortedByName();
};

void TranslationModelTest::aRequestRunsToItsTranslation() {
  Rig rig(threeParagraphs());
  QCOMPARE(rig.model->state(), S::idle());
  // A request ends with a configuration and not with a translation. The work goes on only when a
  // session made for that configuration is passed to run().
  finish(rig.model->translate(false));
  QCOMPARE(rig.model->state(), S::preparingLanguages());
  QCOMPARE(rig.backend.asked, QStringList{"en>es"});
  const auto configuration = rig.model->configuration();
  QVERIFY(configuration);
  QCOMPARE(configuration->source->identifier(), QStringLiteral("en"));
  QCOMPARE(configuration->target->identifier(), QStringLiteral("es"));
  rig.runSession();
  // Each piece carries its own "ES:", and three line breaks stand between pieces where the message
  // had one.
  const QString expected = "ES:" + QString(1500, u'a') + "\n\n\nES:" + QString(1500, u'b') + "\n\n\nES:" +
                           QString(1500, u'c');
  // The first number counts finished pieces. After the third the state goes straight to
  // translated, with no report of 3 of 3.
  QCOMPARE(rig.states, (QList<S>{S::checkingAvailability(), S::preparingLanguages(), S::translating(0, 3),
                                 S::translating(1, 3), S::translating(2, 3), S::translated(expected)}));
  // The entry is filed under "auto", the source that was selected, and not under the recognised
  // "en".
  QCOMPARE(rig.cache.translation(threeParagraphs(), "es", "auto"), std::optional<QString>(expected));
  // A session that comes when nothing waits for one is not used.
  auto late = rig.backend.makeSession(*configuration);
  finish(rig.model->run(late));
  QCOMPARE(rig.backend.sessions.last()->sent, QStringList());
  QCOMPARE(rig.model->state(), S::translated(expected));
}

// `targetStored` says whether the refusal comes after the text check: a blank or overlong text
// leaves the stored target alone, later refusals have already written the new one.
void TranslationModelTest::refusalsBeforeAnyTranslator_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("target");
  QTest::addColumn<QString>("recognized");  // empty: nothing
  QTest::addColumn<S>("state");
  QTest::addColumn<bool>("targetStored");
  QTest::newRow("blank text") << " \n\n " << "es" << "en" << S::failed(kNoContent) << false;
  QTest::newRow("80,001 characters") << QString(80001, u'x') << "es" << "en" << S::failed(kOverLimit) << false;
  QTest::newRow("nothing recognised") << "12345 !!!" << "es" << "" << S::failed(kChooseSource) << true;
  // British English as the target and recognised English count as one language, so the region does
  // not matter here.
  QTest::newRow("already in the target language") << "Hello there" << "en-GB" << "en" << S::alreadyInTargetLanguage()
                                                  << true;
  QTest::newRow("a pair with no translator") << QString::fromUtf8("你好，世界") << "en" << "zh"
                                             << S::failed(kUnsupported) << true;
}

void TranslationModelTest::refusalsBeforeAnyTranslator() {
  QFETCH(QString, text);
  QFETCH(QString, target);
  QFETCH(QString, recognized);
  QFETCH(S, state);
  QFETCH(bool, targetStored);
  Rig rig(text, recognized.isEmpty() ? std::nullopt : std::optional<QString>(recognized));
  rig.model->setTargetIdentifier(target);
  finish(rig.model->translate(false));
  QCOMPARE(rig.model->state(), state);
  QCOMPARE(rig.model->configuration(), std::nullopt);
  QCOMPARE(rig.states.first(), S::checkingAvailability());
  QCOMPARE(rig.defaults.string(QString::fromLatin1(kTranslationTargetLanguageKey)),
           targetStored ? target : QStringLiteral("es"));
  if (state == S::alreadyInTargetLanguage()) {
    QCOMPARE(rig.model->automaticPairKey(), std::nullopt);
    // With one language on both sides there is no pair, so switching it on must write nothing to
    // the defaults.
    rig.model->setAutomaticPair(true);
    QVERIFY(!rig.defaults.contains(QString::fromLatin1(kTranslationAutomaticPairsKey)));
  }
  QVERIFY(rig.backend.asked.size() <= 1);
}

void TranslationModelTest::busyRequestsAreIgnored() {
  Rig rig(threeParagraphs());
  rig.backend.holdAvailability = true;
  Task<void> first = rig.model->translate(false);
  // Lets the request run up to its held lookup, so that the next one meets a busy model.
  pimo::test::drainEvents();
  QCOMPARE(rig.model->state(), S::checkingAvailability());
  finish(rig.model->translate(false));  // while checking
  rig.clock.advance(1s);
  finish(std::move(first));
  QCOMPARE(rig.model->state(), S::preparingLanguages());
  finish(rig.model->translate(false));  // while preparing
  QCOMPARE(rig.backend.asked.size(), 1);
  // The generation rises with each configuration handed out for a pair, so an unchanged number
  // later proves that the request during the run was ignored.
  const auto generation = rig.model->configuration()->generation;

  auto session = rig.backend.makeSession(*rig.model->configuration());
  // Piece 1 is the second one, so the run stops at 1 of 3 until the clock is advanced.
  rig.backend.sessions.last()->slowPiece = 1;
  Task<void> run = rig.model->run(session);
  QVERIFY(pimo::test::waitUntil([&] { return rig.model->state() == S::translating(1, 3); }));
  finish(rig.model->translate(false));  // while translating
  QCOMPARE(rig.backend.asked.size(), 1);
  QCOMPARE(rig.model->configuration()->generation, generation);
  rig.clock.advance(1s);
  finish(std::move(run));
  QCOMPARE(rig.model->state().which, S::Case::translated);
}

void TranslationModelTest::aCachedTranslationSkipsTheTranslator() {
  Rig rig;
  finish(rig.model->translate(false));
  rig.runSession();
  const S translated = rig.model->state();
  QCOMPARE(translated, S::translated("ES:The house is red."));

  // Another model of the same message in the same pane.
  rig.make(QStringLiteral("The house is red."), QStringLiteral("en"), &rig.cache);
  rig.model->restoreCachedTranslation();
  QCOMPARE(rig.model->state(), translated);
  rig.make(QStringLiteral("The house is red."), QStringLiteral("en"), &rig.cache);
  finish(rig.model->translate(false));
  // A cache hit still passes through the checking state but skips the lookup: the backend, shared
  // by the three models, was asked only once.
  QCOMPARE(rig.states, (QList<S>{S::checkingAvailability(), translated}));
  QCOMPARE(rig.backend.asked.size(), 1);
  QCOMPARE(rig.model->configuration(), std::nullopt);
  // An explicit source is another entry.
  rig.model->setSourceIdentifier(QStringLiteral("en"));
  finish(rig.model->translate(false));
  // The recognised "en" and the selected "en" give different keys, so this request misses the
  // cache and goes to the backend.
  QCOMPARE(rig.model->state(), S::preparingLanguages());
  QCOMPARE(rig.backend.asked.size(), 2);
  // restoreCachedTranslation does nothing while busy.
  rig.model->setSourceIdentifier(QStringLiteral("auto"));
  // With "auto" selected again the cache does hold an entry, so only the busy state keeps it from
  // being shown.
  rig.model->restoreCachedTranslation();
  QCOMPARE(rig.model->state(), S::preparingLanguages());
}

void TranslationModelTest::automaticRequestsNeverStartAnUninstalledPair() {
  Rig rig(QStringLiteral("Bonjour tout le monde"), QStringLiteral("fr"));
  rig.model->setTargetIdentifier(QStringLiteral("en"));
  finish(rig.model->translate(true));
  // The automatic request finds the pair supported but not installed and goes back to idle without
  // an error or a configuration.
  QCOMPARE(rig.states, (QList<S>{S::checkingAvailability(), S::idle()}));
  QCOMPARE(rig.model->configuration(), std::nullopt);
  finish(rig.model->translate(false));
  QCOMPARE(rig.model->state(), S::preparingLanguages());
  QVERIFY(rig.model->configuration());
}

void TranslationModelTest::anExplicitSourceAfterNothingWasRecognised() {
  Rig rig(QStringLiteral("12345 !!!"), std::nullopt);
  finish(rig.model->translate(false));
  QCOMPARE(rig.model->state(), S::failed(kChooseSource));
  rig.model->setSourceIdentifier(QStringLiteral("en"));
  finish(rig.model->translate(false));
  QCOMPARE(rig.model->state(), S::preparingLanguages());
  QCOMPARE(rig.model->configuration()->source->identifier(), QStringLiteral("en"));
  // Recognition ran once, for the first "auto" request only.
  rig.model->setSourceIdentifier(QStringLiteral("auto"));
  // That nothing was recognised is remembered like any other answer, so going back to "auto" does
  // not run the recogniser again.
  QCOMPARE(rig.model->effectiveSourceLanguage(), std::nullopt);
  QCOMPARE(rig.recognitions, 1);

  Rig explicitSource;
  explicitSource.model->setSourceIdentifier(QStringLiteral("en"));
  finish(explicitSource.model->translate(false));
  QCOMPARE(explicitSource.recognitions, 0);
}

void TranslationModelTest::cancellingDropsWhatArrivesLater() {
  // During the availability check: its answer is dropped.
  Rig checking(threeParagraphs());
  checking.backend.holdAvailability = true;
  Task<void> request = checking.model->translate(false);
  pimo::test::drainEvents();
  checking.model->cancel();
  QCOMPARE(checking.model->state(), S::idle());
  checking.clock.advance(1s);
  finish(std::move(request));
  // The late answer adds no third state, because its request is no longer the current one.
  QCOMPARE(checking.states, (QList<S>{S::checkingAvailability(), S::idle()}));
  QCOMPARE(checking.model->configuration(), std::nullopt);

  // During the run: its later reports and result are dropped, nothing is
  // stored, and the run itself stops before the third piece.
  Rig running(threeParagraphs());
  finish(running.model->translate(false));
  auto session = running.backend.makeSession(*running.model->configuration());
  running.backend.sessions.last()->slowPiece = 1;
  Task<void> run = running.model->run(session);
  QVERIFY(pimo::test::waitUntil([&] { return running.model->state() == S::translating(1, 3); }));
  running.model->cancel();
  QCOMPARE(running.model->state(), S::idle());
  QCOMPARE(running.model->configuration(), std::nullopt);
  // By now the run is cancelled; advancing the clock must not let it go on to a result.
  running.clock.advance(1s);
  finish(std::move(run));
  QCOMPARE(running.model->state(), S::idle());
  QCOMPARE(running.states.last(), S::idle());
  // The second piece was sent before the cancel; only the third was held back.
  QCOMPARE(running.backend.sessions.last()->sent.size(), 2);
  // A translation broken off part way must not be cached, or it would later be shown as the whole.
  QCOMPARE(running.cache.entryCount(), 0);

  // cancel() outside a request keeps the state.
  Rig done;
  finish(done.model->translate(false));
  done.runSession();
  done.model->cancel();
  QCOMPARE(done.model->state().which, S::Case::translated);
}

void TranslationModelTest::theConfigurationIsReusedAndInvalidated() {
  // Without a cache the second request reaches the backend again and is not answered from the
  // first result.
  Rig rig(QStringLiteral("The house is red."), QStringLiteral("en"), false);
  finish(rig.model->translate(false));
  const TranslationConfiguration first = *rig.model->configuration();
  QCOMPARE(first.generation, std::uint64_t{1});
  rig.runSession();
  finish(rig.model->translate(false));
  const TranslationConfiguration second = *rig.model->configuration();
  // Source and target are unchanged, so the higher generation is all that sets the second
  // configuration apart from the first.
  QCOMPARE(second.generation, std::uint64_t{2});
  QCOMPARE(second.source, first.source);
  QCOMPARE(second.target, first.target);
  QCOMPARE(rig.model->previousConfiguration(), std::optional(second));
}

void TranslationModelTest::automaticPairsAreStoredSorted() {
  Rig rig(QStringLiteral("Das Haus ist rot."), QStringLiteral("de"));
  const QString key = QString::fromLatin1(kTranslationAutomaticPairsKey);
  rig.model->setTargetIdentifier(QStringLiteral("en"));
  QCOMPARE(rig.model->automaticPairKey(), std::optional<QString>("de>en"));
  QVERIFY(!rig.model->isAutomaticPairEnabled());
  rig.model->setAutomaticPair(true);
  rig.model->setAutomaticPair(true);
  QCOMPARE(rig.model->automaticPairs(), QStringList{"de>en"});
  QVERIFY(rig.model->isAutomaticPairEnabled());
  // An unsorted list written from outside: the next change has to keep its pairs and store the
  // whole list in order.
  rig.defaults.setStringList(key, {"zh>en", "de>en", "aa>bb"});
  rig.model->setTargetIdentifier(QStringLiteral("es"));
  rig.model->setAutomaticPair(true);
  QCOMPARE(rig.model->automaticPairs(), (QStringList{"aa>bb", "de>en", "de>es", "zh>en"}));
  rig.model->setTargetIdentifier(QStringLiteral("en"));
  rig.model->setAutomaticPair(false);
  QCOMPARE(rig.model->automaticPairs(), (QStringList{"aa>bb", "de>es", "zh>en"}));
  // Anything but a list of texts counts as none.
  rig.defaults.setData(key, QByteArray("de>en"));
  QCOMPARE(rig.model->automaticPairs(), QStringList());
  QVERIFY(!rig.model->isAutomaticPairEnabled());
  rig.model->setAutomaticPair(true);
  QCOMPARE(rig.model->automaticPairs(), QStringList{"de>en"});
  // The target's minimal identifier names the pair.
  rig.model->setTargetIdentifier(QStringLiteral("en-Latn-US"));
  QCOMPARE(rig.model->automaticPairKey(), std::optional<QString>("de>en"));
}

void TranslationModelTest::automaticStartFollowsTheReadersChoices() {
  Rig rig(QStringLiteral("Das Haus ist rot."), QStringLiteral("de"));
  rig.model->setTargetIdentifier(QStringLiteral("en"));
  finish(rig.model->startAutomaticTranslationIfNeeded());  // the pair is not stored
  // Nothing at all was reported, not even the checking state: the conditions are tested before a
  // request begins.
  QVERIFY(rig.states.isEmpty());

  rig.model->setAutomaticPair(true);
  rig.model->setPrefersOriginal(true);  // the reader chose the original
  QVERIFY(rig.model->prefersOriginal());
  finish(rig.model->startAutomaticTranslationIfNeeded());
  QVERIFY(rig.states.isEmpty());
  // Taking back the choice leaves suppression as the only thing that can hold the start back.
  rig.model->setPrefersOriginal(false);
  rig.model->suppressAutomaticTranslation();
  finish(rig.model->startAutomaticTranslationIfNeeded());
  QVERIFY(rig.states.isEmpty());

  // Another message: it starts, and runs only with an installed pair.
  rig.make(QStringLiteral("Guten Morgen."), QStringLiteral("de"), &rig.cache);
  rig.model->setTargetIdentifier(QStringLiteral("en"));
  finish(rig.model->startAutomaticTranslationIfNeeded());
  QCOMPARE(rig.model->state(), S::preparingLanguages());
  rig.runSession();
  QCOMPARE(rig.model->state(), S::translated("ES:Guten Morgen."));
  // Not idle any more (a cached translation shows): nothing starts.
  rig.make(QStringLiteral("Guten Morgen."), QStringLiteral("de"), &rig.cache);
  rig.model->setTargetIdentifier(QStringLiteral("en"));
  rig.model->restoreCachedTranslation();
  // Restoring reported a state of its own; it is cleared so that the list shows only what the
  // automatic start adds.
  rig.states.clear();
  finish(rig.model->startAutomaticTranslationIfNeeded());
  QVERIFY(rig.states.isEmpty());
}

void TranslationModelTest::withoutACacheNothingIsRemembered() {
  Rig rig(QStringLiteral("Das Haus ist rot."), QStringLiteral("de"), false);
  rig.model->setTargetIdentifier(QStringLiteral("en"));
  rig.model->setPrefersOriginal(true);
  rig.model->suppressAutomaticTranslation();
  // The setters have nowhere to keep the choice, so the model answers as if none had been made and
  // the automatic start below goes ahead.
  QVERIFY(!rig.model->prefersOriginal());
  rig.model->setAutomaticPair(true);
  finish(rig.model->startAutomaticTranslationIfNeeded());
  QCOMPARE(rig.model->state(), S::preparingLanguages());
  rig.runSession();
  rig.model->restoreCachedTranslation();
  QCOMPARE(rig.model->state(), S::translated("ES:Das Haus ist rot."));
  QCOMPARE(rig.cache.entryCount(), 0);
}

void TranslationModelTest::theTargetLanguage() {
  // Built by hand and not with Rig, which would store a target before the first model could fall
  // back on another.
  QTemporaryDir folder;
  UserDefaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
  ManualClock clock;
  ScriptedBackend backend(clock);
  const QString key = QString::fromLatin1(kTranslationTargetLanguageKey);
  // The order of precedence is the stored target, then the language passed in, then "en".
  QCOMPARE(MailTranslationModel(QStringLiteral("x"), defaults, backend, nullptr, QStringLiteral("zh-Hans"))
               .targetIdentifier(),
           QStringLiteral("zh-Hans"));
  QCOMPARE(MailTranslationModel(QStringLiteral("x"), defaults, backend, nullptr, std::nullopt).targetIdentifier(),
           QStringLiteral("en"));
  defaults.setString(key, QStringLiteral("de"));
  QCOMPARE(MailTranslationModel(QStringLiteral("x"), defaults, backend, nullptr, QStringLiteral("zh-Hans"))
               .targetIdentifier(),
           QStringLiteral("de"));
  // Stored by the first request that passes the text check, even when it fails later.
  MailTranslationModel model(QStringLiteral("Hello"), defaults, backend, nullptr, std::nullopt,
                             recognizes(QStringLiteral("en")));
  model.setTargetIdentifier(QStringLiteral("fr"));
  finish(model.translate(false));
  QCOMPARE(model.state(), S::failed(QStringLiteral("This computer has no translator from English to French.")));
  QCOMPARE(model.pairAvailability(), std::optional(TranslationAvailability::unsupported));
  QCOMPARE(defaults.string(key), QStringLiteral("fr"));
}

void TranslationModelTest::languagesAreSortedByName() {
  Rig rig;
  rig.defaults.setString(QString::fromLatin1(kTranslationTargetLanguageKey), QStringLiteral("en-GB"));
  rig.make(QStringLiteral("Hola"), QStringLiteral("es"), &rig.cache);
  QCOMPARE(rig.model->targetIdentifier(), QStringLiteral("en-GB"));
  // The backend lists no languages yet, and an empty list must not change the target.
  finish(rig.model->loadLanguages());  // nothing translates here
  QCOMPARE(rig.model->targetIdentifier(), QStringLiteral("en-GB"));
  rig.backend.supported = {TranslationLanguage("es"), TranslationLanguage("en"), TranslationLanguage("de")};
  finish(rig.model->loadLanguages());
  QStringList names;
  for (const TranslationLanguage& language : rig.model->languages()) names.append(language.displayName());
  // Sorted by name and not by identifier, which would put German (de) first.
  QCOMPARE(names, (QStringList{"English", "German", "Spanish"}));
  // "en-GB" is not in the list, so the target becomes the listed entry of the same language.
  QCOMPARE(rig.model->targetIdentifier(), QStringLiteral("en"));
}

PIMO_APP_TEST(TranslationModelTest)
#include "translation_model_test.moc"
