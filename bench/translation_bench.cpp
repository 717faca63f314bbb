// Translating an 80,000-character English mail on this computer
// through MailTranslationModel and the apertium backend (eng-spa), beside
// its floor from the same run:
//   ours   from translate() to the translated state: the text check, the
//          pair's availability, the configuration handed out, the session
//          made for it as the reading pane makes it, its one pipeline
//          started, and the 80 pieces written and read one after the other
//          on the GUI thread's event loop; beside it the time to the first
//          progress report;
//   floor  the same 80 pieces, framed the same way, through one pipeline of
//          the pair started the same way (Debian's eng-spa mode with NUL
//          flushing) and driven by a bare blocking loop: write the piece and
//          its NUL, read up to the reply's NUL. (apertium's own
//          "apertium -z -f txt" wrapper does not pass the NUL marks through
//          its text formatter on Debian 12, so a loop over it never sees a
//          reply end: the pair's pipeline is the least a persistent process
//          can be here.)
// and, for scale, apertium's own time for the whole text in one call
// ("apertium -u -f txt eng-spa", our ratio to it), and 80 times its one-shot
// time for one piece (what one persistent process saves). Medians of 3 runs.
// Every piece is the pieces' first, of 1,001 characters.
//
//   translation_bench
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "PimoMac/intelligence/ApertiumStream.h"
#include "PimoMac/intelligence/ApertiumTranslationBackend.h"
#include "PimoMac/intelligence/MailTranslationModel.h"
#include "PimoMac/intelligence/MailTranslationRunner.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/UserDefaults.h"
#include "bench_stats.h"

using namespace pimo::ui;
using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 3;
const QString kMode = QStringLiteral("/usr/share/apertium/modes/eng-spa.mode");

// Lines of 1,000 characters: the segmenter cuts after each line feed, so
// 80,000 characters make 79 pieces, the most they can make (two pieces
// together always advance at least 2,000 characters, and the last cut
// leaves more than 2,000).
QString englishMail() {
  const QString sentences = QStringLiteral(
      "The house is red and the garden is very large. My friend reads a book every evening. We will meet at the "
      "station tomorrow morning and take the train to the city. The weather was cold but the people were kind. ");
  QString mail;
  while (mail.size() < 80000) mail += sentences.repeated(6).left(999).trimmed().leftJustified(1000, u'.') + u'\n';
  return mail.left(80000).trimmed();
}

struct OursRun {
  double totalMs = 0;
  double firstProgressMs = 0;
  bool translated = false;
};

class Driver : public QObject {
 public:
  Task<OursRun> translate(QString text, qsizetype pieces, UserDefaults& defaults) {
    QtClock clock;
    ApertiumTranslationBackend backend(clock);
    MailTranslationModel model(std::move(text), defaults, backend, nullptr);
    model.setSourceIdentifier(QStringLiteral("en"));
    model.setTargetIdentifier(QStringLiteral("es"));
    std::deque<Task<void>> runs;
    OursRun result;
    QElapsedTimer timer;
    QObject::connect(&model, &MailTranslationModel::configurationChanged, &model, [&] {
      if (const auto configuration = model.configuration()) runs.push_back(model.run(backend.makeSession(*configuration)));
    });
    QObject::connect(&model, &MailTranslationModel::stateChanged, &model, [&] {
      if (model.state().which == MailTranslationState::Case::translating && result.firstProgressMs == 0) {
        result.firstProgressMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
      }
    });
    timer.start();
    co_await model.translate(false);
    while (!runs.empty()) {
      Task<void> run = std::move(runs.front());
      runs.pop_front();
      co_await std::move(run);
    }
    result.totalMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    result.translated = model.state().which == MailTranslationState::Case::translated &&
                        model.state().text.split(QStringLiteral("\n\n")).size() == pieces;
    co_return result;
  }
};

OursRun ours(Driver& driver, const QString& text, qsizetype pieces, UserDefaults& defaults) {
  Task<OursRun> task = driver.translate(text, pieces, defaults);
  while (!task.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return task.takeResult();
}

// The floor: a bare blocking loop over one pipeline of the pair.
double floorMs(const QStringList& pieces) {
  QElapsedTimer timer;
  timer.start();
  int in[2];
  int out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execlp("bash", "bash", "-c", "exec bash <(apertium-wblank-mode -z \"$1\") -n ''", "floor",
           kMode.toLocal8Bit().constData(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string reply;
  char buffer[65536];
  bool ok = true;
  for (const QString& piece : pieces) {
    const std::string framed = apertiumFramedPiece(piece.toStdString());
    if (write(in[1], framed.data(), framed.size()) != static_cast<ssize_t>(framed.size())) ok = false;
    reply.clear();
    while (ok) {
      const ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got <= 0) {
        ok = false;
        break;
      }
      reply.append(buffer, static_cast<size_t>(got));
      if (reply.back() == '\0') break;
    }
  }
  close(in[1]);
  close(out[0]);
  waitpid(child, nullptr, 0);
  return ok ? static_cast<double>(timer.nsecsElapsed()) / 1e6 : -1;
}

// apertium's own time for one text in one call.
double oneShotMs(const QString& text) {
  QElapsedTimer timer;
  timer.start();
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(QStringLiteral("apertium"), {QStringLiteral("-u"), QStringLiteral("-f"), QStringLiteral("txt"),
                                             QStringLiteral("eng-spa")});
  process.write(text.toUtf8());
  process.closeWriteChannel();
  process.waitForFinished(600000);
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (QStandardPaths::findExecutable(QStringLiteral("apertium")).isEmpty() ||
      installedApertiumPairs(QStringLiteral("/usr/share/apertium/modes")).isEmpty()) {
    std::printf("translation bench: apertium and apertium-eng-spa are not installed (tools/packages/app.txt)\n");
    return 1;
  }
  QTemporaryDir folder;
  UserDefaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
  const QString mail = englishMail();
  const QStringList pieces = translationSegments(mail, kMaximumSegmentCharacters);
  std::printf("translation of %lld characters in %lld pieces, eng-spa (medians of %d runs, ms)\n",
              static_cast<long long>(mail.size()), static_cast<long long>(pieces.size()), kRuns);
  Driver driver;
  std::vector<double> total;
  std::vector<double> first;
  std::vector<double> floors;
  std::vector<double> whole;
  bool allTranslated = true;
  for (int i = 0; i < kRuns; ++i) {
    const OursRun run = ours(driver, mail, pieces.size(), defaults);
    allTranslated = allTranslated && run.translated;
    total.push_back(run.totalMs);
    first.push_back(run.firstProgressMs);
    floors.push_back(floorMs(pieces));
    whole.push_back(oneShotMs(mail));
  }
  std::vector<double> piece;
  for (int i = 0; i < kRuns; ++i) piece.push_back(oneShotMs(pieces.first()));
  const double o = pimo::bench::median(total);
  const double f = pimo::bench::median(floors);
  const double w = pimo::bench::median(whole);
  std::printf("ours %.0f  floor %.0f  ours/floor %.2f (target <= 1.30)%s\n", o, f, o / f,
              allTranslated ? "" : "  (a run did not give a translated part a piece)");
  std::printf("first progress report after %.1f\n", pimo::bench::median(first));
  std::printf("apertium -u -f txt eng-spa, whole text in one call: %.0f  ours/that %.2f\n", w, o / w);
  std::printf("80 x apertium one-shot of one piece: %.0f (one piece %.0f)\n", 80 * pimo::bench::median(piece),
              pimo::bench::median(piece));
  return allTranslated ? 0 : 1;
}
