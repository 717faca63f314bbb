// Translation over apertium: the stream form that keeps mail text data
// (escapes, line breaks, NUL), the mode files read as pairs, and the real
// English–Spanish pipeline of this computer (one process a run, cancelling
// ends it, no Chinese).
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/ApertiumStream.h"
#include "PimoMac/intelligence/ApertiumTranslationBackend.h"
#include "PimoMac/intelligence/LanguageRecognizer.h"
#include "PimoMac/intelligence/MailTranslationModel.h"
#include "PimoMac/intelligence/MailTranslationRunner.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"
#include "harness/task_outcome.h"

using namespace pimo::ui;
using E = MailIntelligenceError;

namespace {

// Each wait on the real pipeline goes through here, since its processes need real time to load and
// answer. The outcome tells value, error, cancelled and finished apart, so a test can say which of
// them it expects.
template <typename T>
pimo::test::TaskOutcome<T> finishApertium(Task<T> task) {
  return pimo::test::finishTask(std::move(task), 60000);
}

// The program's clock lives as long as the program; so does this one, since
// a session's reply watch may still end after a test is over.
QtClock& programClock() {
  // Held by a pointer that is never deleted, so no destructor runs at exit while something could
  // still refer to the clock. The static makes every test share this one.
  static auto* clock = new QtClock;
  return *clock;
}

// What preparing a session failed with, if it did.
std::optional<QString> preparedError(Task<void> task) {
  // Waits first and takes the result only from a finished task. A timeout comes back as a text of
  // its own, so a comparison with std::nullopt fails with a readable reason instead of hanging.
  pimo::test::waitUntil([&] { return task.isFinished(); }, 30000);
  if (!task.isFinished()) return QStringLiteral("(still preparing)");
  try {
    // Taking the result throws the error the task ended with. Only E is turned into text; an
    // exception of another type leaves this function.
    task.takeResult();
  } catch (const E& error) {
    return error.description();
  }
  return std::nullopt;
}

// The processes running now (of anyone's) whose command line holds
// `pattern`; by default apertium's first stage.
// The processes this test program started (its descendants) whose command
// line holds `pattern`: a count over the whole machine (pgrep) took in the
// pipelines of tests running beside it, which come and go on their own.
int runningPipelines(const QString& pattern = QStringLiteral("eng-spa.automorf.bin")) {
  // Works in two passes: the first notes the parent of each process and which command lines match,
  // the second climbs from each match. The climb has to wait for the full map, because a child can
  // be listed before its parent.
  const QByteArray wanted = pattern.toUtf8();
  std::map<qint64, qint64> parents;
  std::vector<qint64> matching;
  // Processes are the entries of /proc whose names are numbers; the conversion flag sorts out the
  // others, such as "sys" or "net".
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly)) continue;  // gone meanwhile
    // "pid (name) state ppid ...": the name may hold spaces and brackets.
    const QByteArray fields = stat.readAll();
    // Counts fields from the last closing bracket, as the name itself may hold some. "412 (a (b)
    // c) S 87 ..." is cut two characters past that bracket to "S 87 ...", so after[1] is the
    // parent, 87.
    const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
    // A process that ends between opening and reading can leave too few fields; it is then in
    // neither the map nor the matches.
    if (after.size() < 2) continue;
    parents[pid] = after[1].toLongLong();
    // The kernel separates the arguments by NUL. With spaces in their place a pattern can span
    // several arguments, as "tail -z -f /dev/null" does.
    if (cmdline.readAll().replace('\0', ' ').contains(wanted)) matching.push_back(pid);
  }
  const qint64 self = QCoreApplication::applicationPid();
  int count = 0;
  for (qint64 pid : matching) {
    // The climb starts at the parent, so this program never counts itself. With self 500, a shell
    // 510 below it and a stage 512 below that, 512 goes to 510, then 500, and counts once. An
    // unknown parent gives 0, which ends the loop like pid 1 does.
    for (qint64 up = parents[pid]; up > 1; up = parents.count(up) ? parents[up] : 0) {
      if (up == self) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// The identifiers are plain ASCII tags such as "en", so Latin-1 reads them unchanged. The last
// member is 0 in each configuration made here.
TranslationConfiguration pair(const char* source, const char* target) {
  return TranslationConfiguration{TranslationLanguage(QString::fromLatin1(source)),
                                  TranslationLanguage(QString::fromLatin1(target)), 0};
}

// Gives text of a known length. The two sentences with their spaces are 85 characters, six times
// that is 510, and trimming leaves 509 a paragraph. Ten paragraphs and nine line breaks make 5099
// characters, and the tests cut from there.
QString englishParagraphs(int count) {
  const QString paragraph = QStringLiteral(
      "The house is red and the garden is very large. My friend reads a book every evening. ");
  QStringList out;
  for (int i = 0; i < count; ++i) out.append(paragraph.repeated(6).trimmed());
  return out.join(u'\n');
}

// Only answers the question, and leaves the skipping to the caller: QSKIP returns from the
// function it stands in, so in here it would not end the test.
bool installedOrSkip() { return !installedApertiumPairs(QStringLiteral("/usr/share/apertium/modes")).isEmpty(); }

}  // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows of the test named
// before it. The tests that need the English–Spanish pair skip themselves without it; framing,
// mode files, refusals and recognition run on any computer.
class ApertiumTranslationTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void framedPieces_data();
  void framedPieces();
  void replies_data();
  void replies();
  void modeFilesArePairs();
  void languagesAndAvailability();
  void translatesInPiecesThroughOneProcess();
  void translatesInALocaleThatIsNotInstalled();
  void nulInTheMailKeepsPiecesInStep();
  void cancellingEndsTheProcess();
  void missingPairFailsWithItsOwnText();
  void aPipelineOutOfStepEndsTheRun_data();
  void aPipelineOutOfStepEndsTheRun();
  void chineseToEnglishIsRefusedByTheModel();
  void languagesAreRecognised_data();
  void languagesAreRecognised();
};

void ApertiumTranslationTest::framedPieces_data() {
  QTest::addColumn<QByteArray>("piece");
  QTest::addColumn<QByteArray>("framed");
  // The framed form without its closing "[]" and NUL.
  QTest::newRow("plain") << QByteArray("Hello.") << QByteArray("Hello.");
  // Shows both sides of the rule: a backslash goes before each reserved character, the backslash
  // itself included, while the asterisk passes as it is.
  QTest::newRow("reserved characters escaped")
      << QByteArray("a[b]^c$d/e@f<g>h{i}\\j*k") << QByteArray("a\\[b\\]\\^c\\$d\\/e\\@f\\<g\\>h\\{i\\}\\\\j*k");
  // A run of breaks becomes one bracketed block with its bytes unchanged, the carriage return
  // included, so the layout can be put back exactly.
  QTest::newRow("line breaks as one block") << QByteArray("One\n\r\nTwo") << QByteArray("One[\n\r\n]Two");
  // The length 7 is given because a byte array made from a bare literal would end at the first
  // NUL. The NUL between the two breaks must not split their block in two.
  QTest::newRow("NUL dropped, also between breaks") << QByteArray("A\0B\n\0\nC", 7) << QByteArray("AB[\n\n]C");
  QTest::newRow("empty") << QByteArray() << QByteArray();
  // Text that looks like an analysed word or a nested block must reach the pipeline as characters,
  // not as instructions, so each of its marks is escaped.
  QTest::newRow("stream syntax stays text") << QByteArray("^word<n>$ [[b]]") << QByteArray("\\^word\\<n\\>\\$ \\[\\[b\\]\\]");
}

void ApertiumTranslationTest::framedPieces() {
  QFETCH(QByteArray, piece);
  QFETCH(QByteArray, framed);
  // The view carries its length, so a NUL inside the piece is passed on instead of ending it
  // early.
  const std::string got = apertiumFramedPiece(std::string_view(piece.constData(), piece.size()));
  // The closing "[]" and NUL are added to the expected bytes here, so the rows stay short. For the
  // empty row the whole frame is just these three bytes.
  QCOMPARE(QByteArray(got.data(), static_cast<qsizetype>(got.size())), framed + QByteArray("[]\0", 3));
  // Exactly one NUL, at the end; read back, the piece less its NULs.
  QCOMPARE(std::count(got.begin(), got.end(), '\0'), 1);
  // The NUL only marks the end and is cut off before reading back; the reader then drops the empty
  // "[]" by itself. "A\0B\n\0\nC" therefore returns as "AB\n\nC".
  const std::string back = apertiumReplyText(std::string_view(got).substr(0, got.size() - 1));
  QCOMPARE(QByteArray(back.data(), static_cast<qsizetype>(back.size())), QByteArray(piece).replace('\0', ""));
}

void ApertiumTranslationTest::replies_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<QByteArray>("text");
  QTest::newRow("plain") << QByteArray("Hola.") << QByteArray("Hola.");
  // The breaks inside the brackets are kept, and the closing "[]" that framing adds leaves nothing
  // behind.
  QTest::newRow("blocks kept, brackets dropped") << QByteArray("Uno[\n\n]Dos[]") << QByteArray("Uno\n\nDos");
  QTest::newRow("escapes undone") << QByteArray("\\[x\\] \\^a\\/b\\$ \\\\") << QByteArray("[x] ^a/b$ \\");
  // The escaped bracket belongs to the block's content and the next one closes it, so "a[\]]b"
  // reads as "a]b".
  QTest::newRow("escape inside a block") << QByteArray("a[\\]]b") << QByteArray("a]b");
  // This row and the next two are replies that break the syntax. Nothing is lost in them: a mark
  // without its partner is given back as an ordinary character.
  QTest::newRow("unclosed block is text") << QByteArray("a[bc") << QByteArray("a[bc");
  QTest::newRow("lone backslash at the end") << QByteArray("abc\\") << QByteArray("abc\\");
  QTest::newRow("stray closing bracket") << QByteArray("a]b") << QByteArray("a]b");
  QTest::newRow("empty") << QByteArray() << QByteArray();
}

// Reads in one direction only, since several rows hold replies that framing would never produce.
void ApertiumTranslationTest::replies() {
  QFETCH(QByteArray, reply);
  QFETCH(QByteArray, text);
  const std::string got = apertiumReplyText(std::string_view(reply.constData(), reply.size()));
  QCOMPARE(QByteArray(got.data(), static_cast<qsizetype>(got.size())), text);
}

void ApertiumTranslationTest::modeFilesArePairs() {
  QTemporaryDir folder;
  // The files stay empty, so the pairs can come from the names alone. Three of the six must be
  // left out: the variant with "_US", the file that is no mode, and the one whose codes are single
  // letters.
  for (const char* name : {"eng-spa.mode", "spa-eng.mode", "spa-eng_US.mode", "cat-fra.mode", "README", "x-y.mode"}) {
    QFile file(folder.filePath(QString::fromLatin1(name)));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  QStringList got;
  for (const ApertiumPair& p : installedApertiumPairs(folder.path())) {
    got.append(p.name + u' ' + p.source.identifier() + u'>' + p.target.identifier());
  }
  // The files were made with eng-spa first, yet cat-fra leads the list, so the order is by name.
  // The three-letter codes come out as two-letter identifiers, eng as en.
  QCOMPARE(got, (QStringList{"cat-fra ca>fr", "eng-spa en>es", "spa-eng es>en"}));
  // A code without a shorter form is handed back unchanged rather than as an empty text.
  QCOMPARE(apertiumLanguageIdentifier(QStringLiteral("qqq")), QStringLiteral("qqq"));
  // A folder that does not exist counts as one without pairs; it is no error.
  QVERIFY(installedApertiumPairs(folder.filePath(QStringLiteral("missing"))).isEmpty());
}

void ApertiumTranslationTest::languagesAndAvailability() {
  if (!installedOrSkip()) QSKIP("apertium-eng-spa is not installed (tools/packages/app.txt)");
  QtClock& clock = programClock();
  ApertiumTranslationBackend backend(clock);
  const auto languages = finishApertium(backend.supportedLanguages());
  // Checked before the loop below reads through it: a failed or unfinished task has no value.
  QVERIFY(languages.value);
  QStringList ids;
  for (const TranslationLanguage& language : *languages.value) ids.append(language.minimalIdentifier());
  QVERIFY2(ids.contains(QStringLiteral("en")) && ids.contains(QStringLiteral("es")), qPrintable(ids.join(u',')));
  QVERIFY(!ids.contains(QStringLiteral("zh")));
  // English is the source of one pair and the target of another, but must be listed once.
  QCOMPARE(ids.count(QStringLiteral("en")), 1);

  struct Case {
    const char* source;
    const char* target;
    TranslationAvailability status;
  };
  // The second case shows that regions do not matter: en-US to es-ES is served by the plain
  // English–Spanish pair. Both directions are asked for, as each has its own mode.
  for (const Case& c : {Case{"en", "es", TranslationAvailability::installed},
                        Case{"en-US", "es-ES", TranslationAvailability::installed},
                        Case{"es", "en", TranslationAvailability::installed},
                        Case{"zh", "en", TranslationAvailability::unsupported},
                        Case{"en", "fr", TranslationAvailability::unsupported}}) {
    const auto status = finishApertium(backend.availability(TranslationLanguage(QString::fromLatin1(c.source)),
                                                    TranslationLanguage(QString::fromLatin1(c.target))));
    // The value is optional, so a task that failed or timed out compares unequal and fails here
    // too. The message names the source language of the case.
    QVERIFY2(status.value == c.status, c.source);
  }

  // A folder without modes: nothing to offer.
  QTemporaryDir empty;
  ApertiumTranslationBackend none(clock, empty.path());
  QVERIFY(finishApertium(none.supportedLanguages()).value->isEmpty());
}

void ApertiumTranslationTest::translatesInPiecesThroughOneProcess() {
  if (!installedOrSkip()) QSKIP("apertium-eng-spa is not installed (tools/packages/app.txt)");
  QtClock& clock = programClock();
  ApertiumTranslationBackend backend(clock);
  // Cuts the 5099 characters of ten paragraphs to 5000. The next check fixes that this makes three
  // pieces, which the later counts rest on.
  const QString text = englishParagraphs(10).left(5000);
  QCOMPARE(translationSegments(text, kMaximumSegmentCharacters).size(), 3);
  auto session = backend.makeSession(pair("en", "es"));
  const auto outcome = finishApertium(translateInSegments(text, session, {}));
  QVERIFY2(outcome.value, outcome.error ? qPrintable(outcome.error->description()) : "no answer");
  // The translated pieces are joined by a blank line, while the text itself has only single
  // breaks, so splitting at blank lines counts the pieces.
  QCOMPARE(outcome.value->split(QStringLiteral("\n\n")).size(), 3);
  QVERIFY(*outcome.value != text);
  QVERIFY2(outcome.value->contains(QStringLiteral("casa")), qPrintable(outcome.value->left(200)));
  // Three pieces went through and one process was started: the pipeline stays up between pieces of
  // a run.
  QCOMPARE(backend.processesStarted(), 1);
  // Markup characters of the mail come back as text.
  auto second = backend.makeSession(pair("en", "es"));
  // The brackets, angle brackets, caret and slash are all reserved in the stream, so they survive
  // only if framing and reading back match each other.
  const auto marked = finishApertium(translateInSegments(QStringLiteral("The house [red] ^is$ <b> big/small."), second, {}));
  QVERIFY(marked.value);
  QVERIFY2(marked.value->contains(QStringLiteral("[")) && marked.value->contains(QStringLiteral("<b>")) &&
               marked.value->contains(u'^') && marked.value->contains(u'/'),
           qPrintable(*marked.value));
}

// A desktop whose locale is not installed here (apertium's tools abort at
// start in one): the pipeline runs in C.UTF-8 all the same.
void ApertiumTranslationTest::translatesInALocaleThatIsNotInstalled() {
  if (!installedOrSkip()) QSKIP("apertium-eng-spa is not installed (tools/packages/app.txt)");
  // An environment built by hand, so the first checks do not depend on the one the test was
  // started in.
  QProcessEnvironment desktop;
  desktop.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
  desktop.insert(QStringLiteral("LANG"), QStringLiteral("xx_YY.UTF-8"));
  desktop.insert(QStringLiteral("LC_MESSAGES"), QStringLiteral("xx_YY.UTF-8"));
  desktop.insert(QStringLiteral("LANGUAGE"), QStringLiteral("xx"));
  // The locale variables are taken out and LC_ALL put in, while the rest, here PATH, has to stay
  // or the tools would not be found.
  const QProcessEnvironment run = apertiumEnvironment(desktop);
  QCOMPARE(run.value(QStringLiteral("LC_ALL")), QStringLiteral("C.UTF-8"));
  QVERIFY(!run.contains(QStringLiteral("LANG")) && !run.contains(QStringLiteral("LC_MESSAGES")) &&
          !run.contains(QStringLiteral("LANGUAGE")));
  QCOMPARE(run.value(QStringLiteral("PATH")), desktop.value(QStringLiteral("PATH")));

  // Both values are kept for putting back; a null array stands for a variable that was not set.
  const QByteArray lang = qgetenv("LANG"), all = qgetenv("LC_ALL");
  qputenv("LANG", "xx_YY.UTF-8");
  // LC_ALL goes before LANG, so a value left in it would hide the locale this test sets.
  qunsetenv("LC_ALL");
  QtClock& clock = programClock();
  ApertiumTranslationBackend backend(clock);
  auto session = backend.makeSession(pair("en", "es"));
  const auto outcome = finishApertium(translateInSegments(QStringLiteral("The house is red."), session, {}));
  // Put back before the checks below, not after: a failing check returns at once and would leave
  // the later tests in the changed locale.
  if (lang.isNull())
    qunsetenv("LANG");
  else
    qputenv("LANG", lang);
  if (!all.isNull()) qputenv("LC_ALL", all);
  QVERIFY2(outcome.value, outcome.error ? qPrintable(outcome.error->description()) : "no answer");
  QVERIFY2(outcome.value->contains(QStringLiteral("casa")), qPrintable(*outcome.value));
}

void ApertiumTranslationTest::nulInTheMailKeepsPiecesInStep() {
  if (!installedOrSkip()) QSKIP("apertium-eng-spa is not installed (tools/packages/app.txt)");
  QtClock& clock = programClock();
  ApertiumTranslationBackend backend(clock);
  // Three pieces; the second's paragraph holds a NUL.
  QString text = englishParagraphs(12).left(5500);
  // Breaks stand at 509, 1019 and so on in steps of 510, so the first one from 2500 on is at 2549.
  // Five further, after "The ", the NUL goes in at 2554.
  const qsizetype at = text.indexOf(u'\n', 2500);
  text.insert(at + 5, QChar(u'\0'));
  auto session = backend.makeSession(pair("en", "es"));
  const auto outcome = finishApertium(translateInSegments(text, session, {}));
  QVERIFY2(outcome.value, outcome.error ? qPrintable(outcome.error->description()) : "no answer");
  const QStringList parts = outcome.value->split(QStringLiteral("\n\n"));
  // Every piece has its own translation: none is shown the one before it.
  const QStringList pieces = translationSegments(text, kMaximumSegmentCharacters);
  QVERIFY(pieces.size() >= 3);
  // The NUL also ends each piece in the stream. One let through from the text would make an extra
  // reply and move the later translations by one, which the count and the word in each part would
  // show.
  QCOMPARE(parts.size(), pieces.size());
  for (const QString& part : parts) QVERIFY2(part.contains(QStringLiteral("casa")), qPrintable(part.left(120)));
  QVERIFY(!outcome.value->contains(QChar(u'\0')));
}

void ApertiumTranslationTest::cancellingEndsTheProcess() {
  if (!installedOrSkip()) QSKIP("apertium-eng-spa is not installed (tools/packages/app.txt)");
  QtClock& clock = programClock();
  ApertiumTranslationBackend backend(clock);
  // A starting count to compare with, so the checks ask for a change and a return instead of for
  // zero.
  const int before = runningPipelines();
  auto session = backend.makeSession(pair("en", "es"));
  auto reports = std::make_shared<int>(0);
  // The counter is shared, so each copy of the callback adds to the same number and it stays valid
  // as long as one of them exists.
  TranslationProgress progress = [reports](std::int64_t, std::int64_t) -> Task<void> {
    ++*reports;
    co_return;
  };
  // Sixty paragraphs are 30599 characters, enough to have pieces left when the cancel comes.
  Task<QString> run = translateInSegments(englishParagraphs(60), session, progress);
  // Waiting for the second report puts the cancel in the middle of a run, not before its start.
  QVERIFY(pimo::test::waitUntil([&] { return *reports >= 2; }, 30000));
  QVERIFY(pimo::test::waitUntil([&] { return runningPipelines() > before; }, 5000));
  run.cancel();
  const auto outcome = finishApertium(std::move(run));
  // Cancelling is an outcome of its own, neither a value nor an error. The process may take a
  // moment to go, hence the wait after it.
  QVERIFY(outcome.cancelled);
  QVERIFY(pimo::test::waitUntil([&] { return runningPipelines() == before; }, 5000));
  // Destroying a session that still runs its pipeline ends it too.
  auto idle = backend.makeSession(pair("en", "es"));
  // Preparing alone brings the pipeline up, without a text to translate; this gives a session with
  // a running but idle process.
  QCOMPARE(preparedError(idle->prepareTranslation()), std::nullopt);
  QVERIFY(pimo::test::waitUntil([&] { return runningPipelines() > before; }, 5000));
  idle.reset();
  QVERIFY(pimo::test::waitUntil([&] { return runningPipelines() == before; }, 5000));
}

void ApertiumTranslationTest::missingPairFailsWithItsOwnText() {
  QtClock& clock = programClock();
  ApertiumTranslationBackend backend(clock);
  auto session = backend.makeSession(pair("zh", "en"));
  const auto outcome = finishApertium(translateInSegments(QStringLiteral("你好，世界。"), session, {}));
  QVERIFY(outcome.error);
  QVERIFY(!outcome.error->description().isEmpty());
  // The pair is refused before anything is launched, so this test needs no language data.
  QCOMPARE(backend.processesStarted(), 0);
}

// Stand-in pipelines in a modes folder of the test's own: a mode file holds
// the pipeline apertium's mode tool turns into the run's script.
void ApertiumTranslationTest::aPipelineOutOfStepEndsTheRun_data() {
  QTest::addColumn<QString>("pipeline");
  QTest::addColumn<QString>("error");  // empty: the run gives back the pieces
  // The mode tool adds -z to the commands, so sed works on NUL-ended records as the real stages
  // do. With -n and p it prints each record once.
  QTest::newRow("one reply a piece") << "sed -u -n p" << "";
  // Without -n, sed prints each record by itself and once more for p, so every piece gets two
  // replies.
  QTest::newRow("two replies a piece") << "sed -u p"
                                       << "The translator of this computer gave an answer out of turn. Please try again.";
  QTest::newRow("ends at once") << "true" << "The translator of this computer stopped. Please try again.";
  // This tail stays alive and writes nothing, so only the time limit can end the run.
  QTest::newRow("never answers") << "tail -f /dev/null"
                                 << "The translator of this computer did not answer. Please try again.";
}

void ApertiumTranslationTest::aPipelineOutOfStepEndsTheRun() {
  QFETCH(QString, pipeline);
  QFETCH(QString, error);
  // The data for a language pair is not needed, only the tool that rewrites the mode file.
  if (QStandardPaths::findExecutable(QStringLiteral("apertium-wblank-mode")).isEmpty()) {
    QSKIP("apertium is not installed (tools/packages/app.txt)");
  }
  QTemporaryDir modes;
  QFile mode(modes.filePath(QStringLiteral("eng-spa.mode")));
  QVERIFY(mode.open(QIODevice::WriteOnly));
  mode.write(pipeline.toUtf8() + "\n");
  // Closed before the backend reads the folder, so the pipeline line is on disk and not still in a
  // buffer.
  mode.close();
  static auto* clock = new ManualClock;  // outlives the sessions' reply watches
  ApertiumTranslationBackend backend(*clock, modes.path());
  // Two pieces, the first with a NUL and markup of the stream form.
  const QString text = QStringLiteral("a[b]^c").repeated(250) + QChar(u'\0') + u'\n' + QString(1000, u'z');
  auto session = backend.makeSession(pair("en", "es"));
  Task<QString> run = translateInSegments(text, session, {});
  if (pipeline.startsWith(QStringLiteral("tail"))) {
    // The clock may move only once the wait for a reply has begun; time that passed before it
    // would not count towards the limit.
    QVERIFY(pimo::test::waitUntil([&] { return clock->pendingSleeps() > 0; }));
    QVERIFY(pimo::test::waitUntil([&] { return runningPipelines(QStringLiteral("tail -z -f /dev/null")) > 0; }, 5000));
    // Tests both sides of the 60 second limit: after 59 seconds the run must still be waiting, and
    // one more second ends it.
    clock->advance(std::chrono::seconds(59));
    pimo::test::drainEvents();
    QVERIFY(!run.isFinished());
    clock->advance(std::chrono::seconds(1));
  }
  const auto outcome = finishApertium(std::move(run));
  QVERIFY(outcome.finished);
  if (error.isEmpty()) {
    QVERIFY2(outcome.value, outcome.error ? qPrintable(outcome.error->description()) : "no answer");
    // With a pipeline that copies its input, the result is the text itself, cut into pieces and
    // joined by blank lines. The NUL is taken out first, because framing drops it.
    const QStringList pieces = translationSegments(QString(text).remove(QChar(u'\0')), kMaximumSegmentCharacters);
    QCOMPARE(*outcome.value, pieces.join(QStringLiteral("\n\n")));
  } else {
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->description(), error);
  }
  QVERIFY(pimo::test::waitUntil([&] { return runningPipelines(QStringLiteral("tail -z -f /dev/null")) == 0; }, 5000));
  // The next run of the session starts a fresh process.
  const int started = backend.processesStarted();
  // One process even where the run failed: it is not tried again behind the caller's back.
  QCOMPARE(started, 1);
  Task<QString> again = translateInSegments(QStringLiteral("one"), session, {});
  if (pipeline.startsWith(QStringLiteral("tail"))) {
    QVERIFY(pimo::test::waitUntil([&] { return clock->pendingSleeps() > 0; }));
    clock->advance(std::chrono::seconds(60));
  }
  // How the second run ends depends on the row, so only its ending is checked. What matters is the
  // count after it.
  QVERIFY(finishApertium(std::move(again)).finished);
  QCOMPARE(backend.processesStarted(), 2);
}

// The model over this computer's translator and CLD2: Chinese to English is
// refused with the text that says so.
void ApertiumTranslationTest::chineseToEnglishIsRefusedByTheModel() {
  QTemporaryDir folder;
  UserDefaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
  ApertiumTranslationBackend backend(programClock());
  // The null pointer stands where the other tests hand over a cache, so this model works without
  // one. No recogniser is passed either, so the language comes from the text itself.
  MailTranslationModel model(QStringLiteral("这是一封关于下周会议安排的邮件，请大家准时参加。我们将讨论新产品的发布计划。"),
                             defaults, backend, nullptr, QStringLiteral("en"));
  Task<void> request = model.translate(false);
  QVERIFY(pimo::test::waitUntil([&] { return request.isFinished(); }, 30000));
  QCOMPARE(model.state(),
           MailTranslationState::failed(QStringLiteral("This computer has no translator from Chinese to English.")));
  // The refusal comes from the missing pair, before any process is started.
  QCOMPARE(backend.processesStarted(), 0);
}

void ApertiumTranslationTest::languagesAreRecognised_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("code");  // empty: none
  QTest::newRow("English") << "The house is red and the garden is very large. My friend reads a book every evening."
                           << "en";
  QTest::newRow("Chinese") << QString::fromUtf8("这是一封关于下周会议安排的邮件，请大家准时参加。我们将讨论新产品的发布计划。")
                           << "zh";
  QTest::newRow("German") << QString::fromUtf8("Das Haus ist rot und der Garten ist sehr groß. Mein Freund liest jeden Abend.")
                          << "de";
  // Without letters there is nothing to recognise, and the answer is no language rather than a
  // guess.
  QTest::newRow("digits and marks") << "12345 !!!" << "";
  QTest::newRow("empty") << "" << "";
}

void ApertiumTranslationTest::languagesAreRecognised() {
  QFETCH(QString, text);
  QFETCH(QString, code);
  const auto language = recognizedLanguage(text);
  if (code.isEmpty()) {
    // The message reads the identifier only if there is one, since it is built even when the check
    // holds.
    QVERIFY2(!language, qPrintable(language ? language->identifier() : QString()));
  } else {
    QVERIFY(language);
    // Compares the language code alone, so an identifier that also names a script, such as
    // zh-Hans, would still match "zh".
    QCOMPARE(language->languageCode(), std::optional<QString>(code));
  }
}

PIMO_APP_TEST(ApertiumTranslationTest)
#include "apertium_translation_test.moc"
