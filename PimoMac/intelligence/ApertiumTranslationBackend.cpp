/*
 * Translates mail through locally installed apertium language pairs. The backend finds the pairs
 * by scanning mode files on a work pool, and a session keeps one pipeline process running for its
 * pair. prepareTranslation must succeed before translate, which sends one framed piece and waits
 * for the reply that readReply cuts out at the NUL. Any failure of a piece ends the pipeline,
 * since a late answer could otherwise be taken for the next piece's; prepareTranslation then
 * starts a new one.
 */
#include "PimoMac/intelligence/ApertiumTranslationBackend.h"

#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/ApertiumStream.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/Offload.h"

namespace pimo::ui {

// keys() returns a list of its own, so removing entries inside the loop does not disturb the
// iteration.
QProcessEnvironment apertiumEnvironment(QProcessEnvironment environment) {
  // The pipeline's tools abort at start in a locale that is not installed
  // (an English desktop without en_US.UTF-8); the stream is UTF-8, and
  // C.UTF-8 is always there.
  for (const QString& name : environment.keys())
    if (name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") || name.startsWith(QLatin1String("LC_")))
      environment.remove(name);
  environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  return environment;
}

namespace {

const QString kDebianModes = QStringLiteral("/usr/share/apertium/modes");

// Runs the pair's own pipeline with null flushing ("-z" on every stage) and
// without marks on unknown words ("-n"). The mode file is the one argument;
// the script is fixed text and never sees the mail, which comes on stdin.
const QString kPipelineScript = QStringLiteral("exec bash <(apertium-wblank-mode -z \"$1\") -n ''");

// The session's own failures all take this form, with a localised sentence for the reader;
// cancellation is thrown separately as Cancelled.
MailIntelligenceError translatorFailed(QString text) { return MailIntelligenceError::generationFailed(std::move(text)); }

// The longest wait for the reply to one piece: a piece of 2,000 characters
// takes apertium well under a second, a loaded computer a few.
constexpr std::chrono::seconds kReplyTimeout{60};

}  // namespace

// Mode files may use three-letter codes where the rest of the program compares short ones: "eng"
// becomes "en". A code that is not in the table, "en" included, is returned unchanged.
QString apertiumLanguageIdentifier(const QString& code) {
  static const QHash<QString, QString> known{
      {"afr", "af"}, {"ara", "ar"}, {"arg", "an"}, {"bel", "be"}, {"bre", "br"}, {"bul", "bg"}, {"cat", "ca"},
      {"ces", "cs"}, {"cym", "cy"}, {"dan", "da"}, {"deu", "de"}, {"ell", "el"}, {"eng", "en"}, {"epo", "eo"},
      {"eus", "eu"}, {"fin", "fi"}, {"fra", "fr"}, {"gle", "ga"}, {"glg", "gl"}, {"heb", "he"}, {"hin", "hi"},
      {"hrv", "hr"}, {"ind", "id"}, {"isl", "is"}, {"ita", "it"}, {"jpn", "ja"}, {"kaz", "kk"}, {"kor", "ko"},
      {"mkd", "mk"}, {"mlt", "mt"}, {"msa", "ms"}, {"nld", "nl"}, {"nno", "nn"}, {"nob", "nb"}, {"oci", "oc"},
      {"pol", "pl"}, {"por", "pt"}, {"ron", "ro"}, {"rus", "ru"}, {"slk", "sk"}, {"slv", "sl"}, {"spa", "es"},
      {"srp", "sr"}, {"swe", "sv"}, {"tat", "tt"}, {"tur", "tr"}, {"ukr", "uk"}, {"urd", "ur"}, {"zho", "zh"},
  };
  return known.value(code, code);
}

QList<ApertiumPair> installedApertiumPairs(const QString& modesFolder) {
  // Only plain pairs pass. "eng-spa.mode" matches, while names with a further part, such as
  // "eng-spa-tagger.mode", are left out.
  static const QRegularExpression name(QStringLiteral("^([a-z]{2,3})-([a-z]{2,3})\\.mode$"));
  QList<ApertiumPair> pairs;
  const QStringList files = QDir(modesFolder).entryList({QStringLiteral("*.mode")}, QDir::Files, QDir::Name);
  for (const QString& file : files) {
    const QRegularExpressionMatch match = name.match(file);
    if (!match.hasMatch()) continue;
    // chopped(5) removes ".mode", so "eng-spa.mode" gives the name "eng-spa" with the languages
    // "en" and "es". The name keeps the original codes because the session rebuilds the file path
    // from it.
    pairs.append(ApertiumPair{file.chopped(5), TranslationLanguage(apertiumLanguageIdentifier(match.captured(1))),
                              TranslationLanguage(apertiumLanguageIdentifier(match.captured(2)))});
  }
  return pairs;
}

// One run's pipeline: started by prepareTranslation, one piece at a time.
class ApertiumTranslationSession : public QObject, public TranslationSession {
 public:
  ApertiumTranslationSession(ApertiumTranslationBackend& backend, TranslationConfiguration configuration)
      : backend_(&backend), configuration_(std::move(configuration)) {}
  ~ApertiumTranslationSession() override { stop(); }

  // May be called again on the same session: an earlier pipeline is stopped and its recorded
  // failure cleared first. Returns once the process has started, and throws when the pair or the
  // tools are missing or the start fails.
  Task<void> prepareTranslation() override {
    QPointer<ApertiumTranslationSession> self(this);
    stop();
    broken_.clear();
    if (!backend_ || !configuration_.source || !configuration_.target) {
      throw translatorFailed(pimo::ui::tr("This computer has no translator for this language pair."));
    }
    const QList<ApertiumPair> pairs = co_await backend_->pairs();
    // The session may have been destroyed during the wait, so self is tested before any member is
    // touched.
    if (!self) throw Cancelled();
    const QString source = configuration_.source->minimalIdentifier();
    const QString target = configuration_.target->minimalIdentifier();
    const auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const ApertiumPair& p) {
      return p.source.minimalIdentifier() == source && p.target.minimalIdentifier() == target;
    });
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("bash"));
    // Tested before the pair, because pairs() is also empty when apertium is missing; the other
    // order would report an unsupported pair instead of asking for the installation.
    if (shell.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("apertium-wblank-mode")).isEmpty()) {
      throw translatorFailed(pimo::ui::tr("This computer has no translator installed. Install apertium to translate mail."));
    }
    if (pair == pairs.end()) throw translatorFailed(pimo::ui::tr("This computer has no translator for this language pair."));

    process_ = new QProcess(this);
    process_->setProgram(shell);
    // With "bash -c", the argument after the script becomes $0 and the next one $1. The mode
    // file's path therefore arrives as data and is not parsed as part of the script.
    process_->setArguments({QStringLiteral("-c"), kPipelineScript, QStringLiteral("pimo-translator"),
                            QDir(backend_->modesFolder_).filePath(pair->name + QStringLiteral(".mode"))});
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    // Error output is discarded at once, so it can neither mix with replies nor pile up unread.
    process_->setStandardErrorFile(QProcess::nullDevice());
    process_->setProcessEnvironment(apertiumEnvironment());
    // A group of its own, so that stopping ends every stage of the pipeline.
    process_->setChildProcessModifier([] { ::setpgid(0, 0); });
    // Settled by whichever signal comes first: started gives true, an error gives false. The
    // handlers capture it by value, so they do not depend on this coroutine's frame.
    Completion<bool> started;
    QObject::connect(process_, &QProcess::started, this, [started] { started.complete(true); });
    QObject::connect(process_, &QProcess::errorOccurred, this, [started](QProcess::ProcessError) {
      started.complete(false);
    });
    QObject::connect(process_, &QProcess::readyReadStandardOutput, this, [this] { readReply(); });
    // Without this, a pipeline that dies in the middle of a piece would leave translate waiting
    // for the full timeout.
    QObject::connect(process_, &QProcess::finished, this, [this] {
      failPending(translatorFailed(pimo::ui::tr("The translator of this computer stopped. Please try again.")));
    });
    process_->start();
    ++backend_->processesStarted_;
    const bool running = co_await started.wait();
    if (!self) throw Cancelled();
    if (!running) {
      stop();
      throw translatorFailed(pimo::ui::tr("This computer has no translator installed. Install apertium to translate mail."));
    }
  }

  // Handles one piece at a time, as there is a single pending_ slot and replies carry no number.
  // The reply can be settled by readReply, by cancellation, by the timeout or by the end of the
  // process.
  Task<QString> translate(QString piece) override {
    QPointer<ApertiumTranslationSession> self(this);
    const CancellationToken token = co_await currentTaskToken();
    // Leftover bytes count as a failure too: they would be read as the beginning of this piece's
    // answer.
    if (!process_ || process_->state() != QProcess::Running || !buffer_.isEmpty()) {
      const QString reason = broken_;
      stop();
      throw translatorFailed(reason.isEmpty()
                                 ? pimo::ui::tr("The translator of this computer stopped. Please try again.")
                                 : reason);
    }
    Completion<QByteArray> reply;
    // Set before the write, so that output arriving afterwards finds a reply waiting and is not
    // treated as unrequested.
    pending_ = reply;
    const std::string framed = apertiumFramedPiece(piece.toStdString());
    process_->write(framed.data(), static_cast<qint64>(framed.size()));

    const auto onCancel = token.onCancel([reply] { reply.fail(std::make_exception_ptr(Cancelled())); });
    // A reply that does not come ends the run too.
    const TaskHandle watch = watchReply(reply).handle();
    // The exception is kept and dealt with after the handler, because co_await is not allowed
    // inside a catch block and the steps below are needed on success and failure alike.
    std::exception_ptr failure;
    QByteArray bytes;
    try {
      bytes = co_await reply.wait();
    } catch (...) {
      failure = std::current_exception();
    }
    // Uses a local handle only, so it can come before the test of self and ends the timer even
    // when the session is gone.
    watch.cancel();
    if (!self) throw Cancelled();
    pending_.reset();
    if (failure) {
      // A cancelled or overdue piece may still be in the pipeline; killing the process keeps its
      // answer from reaching a later piece.
      stop();
      std::rethrow_exception(failure);
    }
    // For the bytes "hola[]" the empty block disappears and "hola" is returned.
    co_return QString::fromStdString(apertiumReplyText(std::string_view(bytes.constData(), bytes.size())));
  }

 private:
  // Output arrives in chunks of any size, so it is gathered in buffer_ until a NUL shows up. For
  // "hola[]" and a NUL, end is 6; the text is those six bytes, and seven are removed from the
  // buffer.
  void readReply() {
    buffer_.append(process_->readAllStandardOutput());
    const qsizetype end = buffer_.indexOf('\0');
    if (!pending_) {
      // Output nobody asked for: the pipeline and we no longer agree.
      if (!buffer_.isEmpty()) {
        stop();
        // No caller is waiting to receive this error, so it is stored for the next translate,
        // which finds no process and throws this reason.
        broken_ = outOfTurn();
      }
      return;
    }
    if (end < 0) return;
    const QByteArray text = buffer_.left(end);
    buffer_.remove(0, end + 1);
    Completion<QByteArray> reply = *pending_;
    // Emptied before the reply is settled, so that a later signal from the process cannot settle
    // the same reply again.
    pending_.reset();
    // One piece earns one reply. Bytes after the NUL mean the order is lost, so even the text
    // already cut out is not delivered.
    if (!buffer_.isEmpty()) {
      reply.fail(std::make_exception_ptr(translatorFailed(outOfTurn())));
      return;
    }
    reply.complete(text);
  }

  // Fails the reply to one piece when it has not come in time; cancelled
  // when it comes.
  Task<void> watchReply(Completion<QByteArray> reply) {
    const CancellationToken token = co_await currentTaskToken();
    if (!backend_) co_return;
    // A false result ends the watch without touching the reply; only a completed wait goes on to
    // fail it.
    if (!co_await backend_->clock_.sleepFor(kReplyTimeout, token)) co_return;
    reply.fail(std::make_exception_ptr(
        translatorFailed(pimo::ui::tr("The translator of this computer did not answer. Please try again."))));
  }

  static QString outOfTurn() {
    return pimo::ui::tr("The translator of this computer gave an answer out of turn. Please try again.");
  }

  void failPending(const MailIntelligenceError& error) {
    if (pending_) {
      pending_->fail(std::make_exception_ptr(error));
      pending_.reset();
    }
  }

  // Ends the pipeline and fails a waiting piece. Does nothing when there is no process, so
  // repeated calls and the destructor need no check of their own.
  void stop() {
    if (!process_) return;
    QProcess* process = process_;
    process_ = nullptr;
    // Comes before the kill, so that the signals sent while the process dies do not call back into
    // this session.
    QObject::disconnect(process, nullptr, this, nullptr);
    const qint64 pid = process->processId();
    // The child made itself the leader of a new process group, so the negative pid reaches every
    // stage in that group. The test matters because processId() is 0 when nothing runs, and
    // kill(0) would signal this program's own group.
    if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    process->kill();
    // Collects the ended process before it is deleted, waiting at most two seconds.
    process->waitForFinished(2000);
    delete process;
    buffer_.clear();
    failPending(translatorFailed(pimo::ui::tr("The translator of this computer stopped. Please try again.")));
  }

  // Becomes null when the backend is destroyed, since a session may be held longer than its
  // backend; prepareTranslation then refuses to start.
  QPointer<ApertiumTranslationBackend> backend_;
  TranslationConfiguration configuration_;
  QProcess* process_ = nullptr;
  QByteArray buffer_;
  // Holds a value only while a piece is waiting for its answer; readReply relies on this to
  // recognise unrequested output.
  std::optional<Completion<QByteArray>> pending_;
  QString broken_;  // why the pipeline was stopped between pieces
};

ApertiumTranslationBackend::ApertiumTranslationBackend(Clock& clock, QObject* parent)
    : ApertiumTranslationBackend(clock, kDebianModes, parent) {}

ApertiumTranslationBackend::ApertiumTranslationBackend(Clock& clock, QString modesFolder, QObject* parent)
    : QObject(parent), clock_(clock), modesFolder_(std::move(modesFolder)) {}

// Scans afresh on each call, so a pair installed while the program runs is found. The folder is
// copied first, so the work on the pool does not touch this object.
Task<QList<ApertiumPair>> ApertiumTranslationBackend::pairs() {
  const QString folder = modesFolder_;
  // No pipeline without apertium itself: then nothing is installed.
  auto scan = [folder] {
    if (QStandardPaths::findExecutable(QStringLiteral("apertium-wblank-mode")).isEmpty()) return QList<ApertiumPair>{};
    return installedApertiumPairs(folder);
  };
  co_return co_await offload(WorkPool::fileOps, scan);
}

Task<QList<TranslationLanguage>> ApertiumTranslationBackend::supportedLanguages() {
  const QList<ApertiumPair> installed = co_await pairs();
  std::set<QString> seen;
  QList<TranslationLanguage> languages;
  for (const ApertiumPair& pair : installed) {
    for (const TranslationLanguage& language : {pair.source, pair.target}) {
      // insert().second is true only for an identifier not seen before. The pairs eng-spa and
      // spa-eng thus list each language once, in order of first appearance.
      if (seen.insert(language.minimalIdentifier()).second) languages.append(language);
    }
  }
  co_return languages;
}

Task<TranslationAvailability> ApertiumTranslationBackend::availability(TranslationLanguage source,
                                                                       TranslationLanguage target) {
  const QList<ApertiumPair> installed = co_await pairs();
  const QString from = source.minimalIdentifier();
  const QString to = target.minimalIdentifier();
  for (const ApertiumPair& pair : installed) {
    // Direction counts: an installed eng-spa does not make Spanish to English available.
    if (pair.source.minimalIdentifier() == from && pair.target.minimalIdentifier() == to) {
      co_return TranslationAvailability::installed;
    }
  }
  co_return TranslationAvailability::unsupported;
}

// No process starts here; that waits for prepareTranslation. The session has no QObject parent, so
// the shared pointer alone decides its lifetime.
std::shared_ptr<TranslationSession> ApertiumTranslationBackend::makeSession(
    const TranslationConfiguration& configuration) {
  return std::make_shared<ApertiumTranslationSession>(*this, configuration);
}

}  // namespace pimo::ui
