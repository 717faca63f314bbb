// The translation runner: the segmenter's cuts, one run over a scripted
// session (order, joins, progress, blank answers, cancellation), the
// language matcher, and ICU's reading of language identifiers.
#include <QtTest/QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/MailTranslationRunner.h"
#include "PimoMac/intelligence/TranslationBackend.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"
#include "harness/task_outcome.h"

using namespace pimo::ui;
using namespace std::chrono_literals;
using E = MailIntelligenceError;

namespace {

// The tests compare these texts word for word with the error's description(), so rewording a
// message in the runner means rewording it here too.
const QString kEmpty = QStringLiteral("There is no message content to translate.");
const QString kTooLong = QStringLiteral("This conversation is too long to translate at once. Open a shorter conversation.");
const QString kBlank = QStringLiteral("This computer returned an empty translation. Please try again.");

// A session that answers each piece with the next scripted answer, notes what
// it was sent, and waits `delay` on the clock before answering piece `slowPiece`.
class ScriptedSession : public TranslationSession {
 public:
  // The clock is borrowed, not owned, and has to outlive the session's tasks; each test therefore
  // declares it before the session.
  ScriptedSession(QStringList answers, ManualClock* clock) : answers_(std::move(answers)), clock_(clock) {}
  // The log entry comes first, so a failing prepare still leaves its trace. The co_await further
  // down makes the whole body a coroutine, so the failure travels through the Task.
  Task<void> prepareTranslation() override {
    log.append(QStringLiteral("prepare"));
    if (prepareFailure) throw *prepareFailure;
    if (slowPrepare) {
      // Prepares even when the run is cancelled meanwhile.
      co_await clock_->sleepFor(1s, CancellationToken());
    }
  }
  Task<QString> translate(QString piece) override {
    // Taken before the append, so pieces are numbered from zero, which is also how slowPiece
    // counts.
    const auto index = sent.size();
    // Noted before any wait, so a piece that is cancelled while it is being answered still counts
    // as sent.
    sent.append(piece);
    log.append(QStringLiteral("translate %1").arg(index));
    if (index == slowPiece) {
      // This is the token of the running task, so cancelling the run cuts the sleep short and the
      // piece ends in Cancelled instead of an answer.
      const CancellationToken token = co_await currentTaskToken();
      if (!co_await clock_->sleepFor(1s, token)) throw Cancelled();
    }
    // value() yields an empty string past the end of the script, so a run that asks for more
    // pieces than were scripted gets a blank answer rather than an assertion.
    co_return answers_.value(index);
  }

  QStringList sent;
  QStringList log;
  // No index is negative, so -1 means that no piece waits.
  qsizetype slowPiece = -1;
  bool slowPrepare = false;
  std::optional<E> prepareFailure;

 private:
  QStringList answers_;
  ManualClock* clock_;
};

using RunOutcome = pimo::test::TaskOutcome<QString>;

RunOutcome finishRun(Task<QString> task) { return pimo::test::finishTask(std::move(task)); }

// Gives the description of the refusal, or nothing if the text was accepted. The pieces are
// dropped, and exceptions of other types are not caught here.
std::optional<QString> segmentError(const QString& text, qint64 maximum) {
  try {
    translationSegments(text, maximum);
  } catch (const E& error) {
    return error.description();
  }
  return std::nullopt;
}

// Three paragraphs that the segmenter cuts into three pieces.
QString threePieces() {
  // With a maximum of 2000, the 4502 characters are cut after each line feed into 1501, 1501 and
  // 1500. Two paragraphs together exceed 2000, so none share a piece.
  return QString(1500, u'a') + u'\n' + QString(1500, u'b') + u'\n' + QString(1500, u'c');
}

QList<TranslationLanguage> languages(const QStringList& ids) {
  QList<TranslationLanguage> list;
  for (const QString& id : ids) list.append(TranslationLanguage(id));
  return list;
}

}  // namespace

// Qt Test finds the slots by name: a slot ending in _data fills the table, and the slot without
// that ending runs once for each row. Renaming one of a pair means renaming the other.
class TranslationRunnerTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void segments_data();
  void segments();
  void refusals_data();
  void refusals();
  void piecesRejoinToTheTrimmedText();
  void runJoinsThePiecesInOrder();
  void blankAnswerFailsAndKeepsNothing();
  void cancellingDuringAPieceStopsBeforeTheNext();
  void sessionErrorsPassThrough();
  void matching_data();
  void matching();
  void languageIdentifiers_data();
  void languageIdentifiers();
};

void TranslationRunnerTest::segments_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<qint64>("maximum");
  QTest::addColumn<QList<qsizetype>>("lengths");  // in code units here: every character is one
  QTest::addColumn<QString>("firstEnds");         // the first piece's last character

  // Overwrites characters instead of inserting them, so the text keeps exactly the given length
  // and the positions are final indexes.
  const auto withFeeds = [](qsizetype length, QList<qsizetype> feeds) {
    QString text(length, u'x');
    for (qsizetype at : feeds) text[at] = u'\n';
    return text;
  };
  // Trimming leaves "Hello", two line feeds and "World": 5 + 2 + 5 = 12. The inner line feeds
  // cause no cut, because the text fits in one piece.
  QTest::newRow("short text is one piece") << QStringLiteral("  Hello\n\nWorld \n") << qint64(2000)
                                           << QList<qsizetype>{12} << "d";
  QTest::newRow("exactly the maximum") << QString(2000, u'x') << qint64(2000) << QList<qsizetype>{2000} << "x";
  QTest::newRow("no line feed: hard cuts") << QString(4500, u'x') << qint64(2000)
                                           << QList<qsizetype>{2000, 2000, 500} << "x";
  // The first window covers indexes 0 to 1999. The feed at 1500 wins over the one at 10 and stays
  // with the first piece, which gives 1501 and leaves 1499.
  QTest::newRow("last line feed of the window") << withFeeds(3000, {10, 1500}) << qint64(2000)
                                                << QList<qsizetype>{1501, 1499} << "\n";
  // The first window holds no feed and is cut at 2000. The second starts with the feed itself; a
  // cut after it would make a piece of one character, so that window is cut at its full length as
  // well, leaving 501.
  QTest::newRow("only line feed first in window: hard cut")
      << withFeeds(4501, {2000}) << qint64(2000) << QList<qsizetype>{2000, 2000, 501} << "x";
  QTest::newRow("window ending in a line feed") << withFeeds(3000, {1999}) << qint64(2000)
                                                << QList<qsizetype>{2000, 1000} << "\n";
  // The windows are "ab\nc" and then "cd\ne", each cut after its feed at 3. The remaining "ef"
  // fits whole.
  QTest::newRow("small maximum") << QStringLiteral("ab\ncd\nef") << qint64(4) << QList<qsizetype>{3, 3, 2} << "\n";
}

void TranslationRunnerTest::segments() {
  QFETCH(QString, text);
  QFETCH(qint64, maximum);
  QFETCH(QList<qsizetype>, lengths);
  QFETCH(QString, firstEnds);
  const QStringList pieces = translationSegments(text, maximum);
  QList<qsizetype> got;
  for (const QString& piece : pieces) got.append(piece.size());
  QCOMPARE(got, lengths);
  // A failed QCOMPARE leaves the function, so first() is reached only with the piece count of the
  // row, which is at least one.
  QCOMPARE(pieces.first().right(1), firstEnds);
}

void TranslationRunnerTest::refusals_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<qint64>("maximum");
  QTest::addColumn<QString>("error");  // empty: accepted
  // "é" as e + combining acute: one character of two code units.
  const QString decomposed = QStringLiteral("e\u0301");
  QTest::newRow("spaces and blank lines") << QStringLiteral("  \n\n \t\r\n ") << qint64(2000) << kEmpty;
  QTest::newRow("empty") << QString() << qint64(2000) << kEmpty;
  QTest::newRow("80,000 accepted") << QString(80000, u'x') << qint64(2000) << QString();
  QTest::newRow("80,001 refused") << QString(80001, u'x') << qint64(2000) << kTooLong;
  // These are 160,000 code units, so the row fails if the limit is ever counted with
  // QString::size().
  QTest::newRow("80,000 decomposed characters accepted") << decomposed.repeated(80000) << qint64(2000) << QString();
  // The seven blanks around the text would push it over the limit if counting came before
  // trimming.
  QTest::newRow("surrounding blanks not counted")
      << (QStringLiteral("\n\n  ") + QString(80000, u'x') + QStringLiteral("  \n")) << qint64(2000) << QString();
  // A maximum below one leaves no room for a single character, and it is refused with the same
  // message as an overlong text.
  QTest::newRow("zero maximum") << QStringLiteral("Hello") << qint64(0) << kTooLong;
  QTest::newRow("negative maximum") << QStringLiteral("Hello") << qint64(-5) << kTooLong;
}

void TranslationRunnerTest::refusals() {
  QFETCH(QString, text);
  QFETCH(qint64, maximum);
  QFETCH(QString, error);
  const std::optional<QString> got = segmentError(text, maximum);
  if (error.isEmpty()) {
    QVERIFY2(!got, qPrintable(got.value_or(QString())));
  } else {
    // The placeholder makes a text that was wrongly accepted show up readably in the failure
    // output.
    QCOMPARE(got.value_or(QStringLiteral("(accepted)")), error);
  }
}

void TranslationRunnerTest::piecesRejoinToTheTrimmedText() {
  struct Case {
    const char* name;
    QString text;
    QList<qsizetype> characters;  // pieces in grapheme clusters
  };
  const QString emoji = QStringLiteral("\U0001F469\u200D\U0001F4BB");  // one character, five code units
  const QString crlf = QString(700, u'y') + QStringLiteral("\r\n");   // 701 characters, no line feed
  const QList<Case> cases{
      {"clusters counted, never split", emoji.repeated(4500), {2000, 2000, 500}},
      {"CR LF is no cut point", crlf.repeated(4), {2000, 803}},
      {"a lone LF after CR LF lines", crlf.repeated(2) + u'\n' + QString(1500, u'z'), {1403, 1500}},
      {"blank lines inside stay", QStringLiteral("\n\n One\n\n\nTwo \n\n"), {9}},
  };
  for (const Case& c : cases) {
    const QStringList pieces = translationSegments(c.text, 2000);
    // Nothing may be lost or added at a cut: a line feed that ends a piece belongs to that piece.
    QCOMPARE(pieces.join(QString()), c.text.trimmed());
    QList<qsizetype> got;
    for (const QString& piece : pieces) {
      qsizetype count = 0;
      for (qsizetype i = 0; i < piece.size(); ++i) {
        // Count cluster starts the same way the reader would: not inside a
        // surrogate pair, a ZWJ sequence or a CR LF pair.
        const QChar ch = piece.at(i);
        if (ch.isLowSurrogate()) continue;
        // Skips the joiner and the high surrogate after it; the low surrogate is then dropped by
        // the check above. The five units of the emoji thus count once, for its first high
        // surrogate.
        if (ch == u'\u200D') {
          ++i;
          continue;
        }
        if (ch == u'\n' && i > 0 && piece.at(i - 1) == u'\r') continue;
        ++count;
      }
      got.append(count);
    }
    QVERIFY2(got == c.characters, c.name);
  }
}

void TranslationRunnerTest::runJoinsThePiecesInOrder() {
  ManualClock clock;
  auto session = std::make_shared<ScriptedSession>(QStringList{" A", "B", "C "}, &clock);
  auto reports = std::make_shared<QStringList>();
  // The captures live in the function object, not in the coroutine frame, so that object has to
  // outlive each Task it returns.
  TranslationProgress progress = [session, reports](std::int64_t completed, std::int64_t total) -> Task<void> {
    reports->append(QStringLiteral("(%1,%2) sent %3").arg(completed).arg(total).arg(session->sent.size()));
    co_return;
  };
  const RunOutcome outcome = finishRun(translateInSegments(QStringLiteral("\n\n") + threePieces(), session, progress));
  QVERIFY(outcome.value);
  // The answers are joined by an empty line although the source had single line feeds, and the
  // outer spaces of " A" and "C " are kept.
  QCOMPARE(*outcome.value, QStringLiteral(" A\n\nB\n\nC "));
  QCOMPARE(session->log, (QStringList{"prepare", "translate 0", "translate 1", "translate 2"}));
  QCOMPARE(session->sent.join(QString()), threePieces());
  // Each report comes before its piece is sent, none after the last.
  QCOMPARE(*reports, (QStringList{"(0,3) sent 0", "(1,3) sent 1", "(2,3) sent 2"}));
}

void TranslationRunnerTest::blankAnswerFailsAndKeepsNothing() {
  ManualClock clock;
  auto session = std::make_shared<ScriptedSession>(QStringList{"A", " \n\t", "C"}, &clock);
  const RunOutcome outcome = finishRun(translateInSegments(threePieces(), session, {}));
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->which(), E::Case::generationFailed);
  QCOMPARE(outcome.error->description(), kBlank);
  // The good first answer is not handed out as a partial result, and the third piece is never
  // requested.
  QVERIFY(!outcome.value);
  QCOMPARE(session->sent.size(), 2);

  // An empty text fails after preparing, and sends nothing.
  auto empty = std::make_shared<ScriptedSession>(QStringList{}, &clock);
  const RunOutcome nothing = finishRun(translateInSegments(QStringLiteral(" \n "), empty, {}));
  QVERIFY(nothing.error);
  QCOMPARE(nothing.error->description(), kEmpty);
  QCOMPARE(empty->log, QStringList{"prepare"});
}

void TranslationRunnerTest::cancellingDuringAPieceStopsBeforeTheNext() {
  ManualClock clock;
  auto session = std::make_shared<ScriptedSession>(QStringList{"A", "B", "C"}, &clock);
  session->slowPiece = 1;
  auto reports = std::make_shared<QList<std::int64_t>>();
  TranslationProgress progress = [reports](std::int64_t completed, std::int64_t) -> Task<void> {
    reports->append(completed);
    co_return;
  };
  Task<QString> run = translateInSegments(threePieces(), session, progress);
  // Lets the run go as far as it can while the clock stands still: piece 0 is answered and piece 1
  // waits in its sleep.
  pimo::test::drainEvents();
  QCOMPARE(session->sent.size(), 2);
  QVERIFY(!run.isFinished());
  run.cancel();
  // Moves past the one-second sleep, so a run that ignored the cancellation would go on to the
  // third piece and fail the checks below.
  clock.advance(2s);
  const RunOutcome outcome = finishRun(std::move(run));
  QVERIFY(outcome.cancelled);
  QCOMPARE(*reports, (QList<std::int64_t>{0, 1}));
  QCOMPARE(session->sent.size(), 2);

  // Cancelled while preparing: no piece goes out.
  auto untouched = std::make_shared<ScriptedSession>(QStringList{"A"}, &clock);
  // This sleep has a token of its own that early.cancel() does not reach. Preparing therefore
  // completes once the clock advances, and the run itself has to notice the cancellation before
  // sending.
  untouched->slowPrepare = true;
  Task<QString> early = translateInSegments(QStringLiteral("Hello"), untouched, {});
  pimo::test::drainEvents();
  early.cancel();
  clock.advance(2s);
  const RunOutcome stopped = finishRun(std::move(early));
  QVERIFY(stopped.cancelled);
  QVERIFY(untouched->sent.isEmpty());
}

void TranslationRunnerTest::sessionErrorsPassThrough() {
  ManualClock clock;
  auto session = std::make_shared<ScriptedSession>(QStringList{"A"}, &clock);
  session->prepareFailure = E::generationFailed(QStringLiteral("The translator could not start."));
  const RunOutcome outcome = finishRun(translateInSegments(QStringLiteral("Hello"), session, {}));
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->description(), QStringLiteral("The translator could not start."));
  QVERIFY(session->sent.isEmpty());
}

void TranslationRunnerTest::matching_data() {
  QTest::addColumn<QString>("identifier");
  QTest::addColumn<QStringList>("languages");
  QTest::addColumn<QString>("match");  // "-" for none
  QTest::newRow("same code") << "en-GB" << QStringList{"de", "en"} << "en";
  QTest::newRow("no match, no English: first") << "xx" << QStringList{"de", "fr"} << "de";
  QTest::newRow("no match: English") << "xx" << QStringList{"de", "en-GB", "fr"} << "en-GB";
  QTest::newRow("exact before English") << "fr" << QStringList{"de", "en", "fr"} << "fr";
  // An exact match wins even though "zh", earlier in the list, has the same language code.
  QTest::newRow("exact minimal identifier") << "zh-TW" << QStringList{"zh", "zh-TW"} << "zh-TW";
  // The identifier table below reduces zh-Hant to zh-TW, yet "zh" is expected here: the identifier
  // as given equals no entry, so the first one with the code zh is taken.
  QTest::newRow("first variant of the code") << "zh-Hant" << QStringList{"en", "zh", "zh-TW"} << "zh";
  QTest::newRow("given in full form") << "es-Latn-ES" << QStringList{"en", "es"} << "es";
  QTest::newRow("empty list") << "en" << QStringList{} << "-";
}

void TranslationRunnerTest::matching() {
  QFETCH(QString, identifier);
  QFETCH(QStringList, languages);
  QFETCH(QString, match);
  // The fetched variable hides the helper of the same name, so the call needs the leading colons.
  QCOMPARE(matchingLanguageIdentifier(identifier, ::languages(languages)).value_or(QStringLiteral("-")), match);
}

void TranslationRunnerTest::languageIdentifiers_data() {
  QTest::addColumn<QString>("identifier");
  QTest::addColumn<QString>("minimal");
  QTest::addColumn<QString>("code");  // "-" for none
  QTest::addColumn<QString>("name");
  QTest::newRow("plain") << "en" << "en" << "en" << "English";
  // Latn and US are what ICU assumes for plain "en", so both drop out. GB is not, which is why the
  // next row keeps it.
  QTest::newRow("full form") << "en-Latn-US" << "en" << "en" << "English";
  QTest::newRow("region kept") << "en-GB" << "en-GB" << "en" << "English (United Kingdom)";
  QTest::newRow("ICU form") << "es_ES" << "es" << "es" << "Spanish";
  // Taiwan is the likely region for Traditional script and implies that script in turn, so the
  // region replaces it, and the display name follows the minimal form.
  QTest::newRow("script") << "zh-Hant" << "zh-TW" << "zh" << "Chinese (Taiwan)";
  QTest::newRow("unknown code keeps itself") << "qqq" << "qqq" << "qqq" << "qqq";
  // Text that cannot be read as an identifier comes back unchanged as both minimal form and name,
  // with no language code.
  QTest::newRow("not a tag") << "not a tag!" << "not a tag!" << "-" << "not a tag!";
  QTest::newRow("empty") << "" << "" << "-" << "";
}

void TranslationRunnerTest::languageIdentifiers() {
  QFETCH(QString, identifier);
  QFETCH(QString, minimal);
  QFETCH(QString, code);
  QFETCH(QString, name);
  const TranslationLanguage language(identifier);
  QCOMPARE(language.minimalIdentifier(), minimal);
  QCOMPARE(language.languageCode().value_or(QStringLiteral("-")), code);
  QCOMPARE(language.displayName(), name);
}

PIMO_APP_TEST(TranslationRunnerTest)
#include "translation_runner_test.moc"
