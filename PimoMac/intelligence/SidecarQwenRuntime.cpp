/*
 * Runs the local model in a separate Node.js process and talks to it in JSON lines: one request a
 * line on its standard input, one object a line on its standard output. The loader starts a
 * SidecarChannel, waits for the ready line, sends a load request and hands the channel to a
 * SidecarQwenTextGenerator, which posts its own requests on it. Requests are queued to the
 * channel's worker thread, which owns the process and the table of pending requests, so that table
 * needs no lock. Answers find their request by id, and the end of the process fails whatever still
 * waits. When the last owner lets go of the channel, its process is ended and its thread stops.
 */
#include "PimoMac/intelligence/SidecarQwenRuntime.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMetaObject>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "PimoMac/client/AppBundle.h"
#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/support/JsonTemplates.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

Q_LOGGING_CATEGORY(sidecarLog, "pimo.local-model", QtInfoMsg)

using json = nlohmann::json;

// Bounds a single line of sidecar output, so a stream without a newline cannot grow the buffer
// without end.
constexpr qsizetype kMaxLineBytes = 1 << 20;
constexpr qsizetype kStderrTailBytes = 64 << 10;
// Used twice: how long a cancelled request may stay unanswered, and how long each wait for the
// process to end lasts in endProcess().
constexpr int kCancelGraceMs = 2000;
constexpr int kMaxThreads = 8;

std::string utf8(const QString& text) { return text.toStdString(); }

// A missing key, or a value of another type such as the string "true", reads as false; the next
// two helpers give 0 and an empty string in the same way, so unexpected fields do not throw.
bool jsonFlag(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

double jsonNumber(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0;
}

QString jsonText(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// What a waiter learns when the process ended before its answer.
struct ProcessEnded {
  // True when the process ended without having sent its ready line; the loader then reports "could
  // not start" instead of "stopped unexpectedly".
  bool beforeReady = false;
};

// The answer to one request: its last line, and for a generation the
// pieces before it.
struct SidecarReply {
  json last;
  QString text;
  int pieces = 0;
};

// The threads of ended channels, kept reachable until they have finished
// and swept when the next channel starts: nothing waits for one to end.
class ChannelThreads {
 public:
  static ChannelThreads& shared() {
    // Allocated and not destroyed, so the list still exists when drain() runs, whatever the order
    // in which statics are torn down.
    static auto* threads = new ChannelThreads();
    return *threads;
  }
  // Qt calls post routines from the QCoreApplication destructor.
  ChannelThreads() { qAddPostRoutine(&ChannelThreads::drain); }
  // As the application ends: every thread stopped and waited for.
  static void drain() {
    ChannelThreads& all = shared();
    std::lock_guard lock(all.mutex_);
    for (const auto& thread : all.threads_) {
      thread->quit();
      // Waits up to 5 seconds for each thread. The two waits in endProcess() add up to about 4
      // seconds, so a channel already ending fits into this time.
      thread->wait(5000);
    }
  }
  QThread* make() {
    std::lock_guard lock(mutex_);
    // Destroying a QThread that still runs aborts the program, so finished ones alone are dropped.
    // A thread made but not yet started does not count as finished and stays.
    std::erase_if(threads_, [](const std::unique_ptr<QThread>& thread) { return thread->isFinished(); });
    threads_.push_back(std::make_unique<QThread>());
    threads_.back()->setObjectName(QStringLiteral("local-model"));
    return threads_.back().get();
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<QThread>> threads_;
};

}  // namespace

// Members are initialised in the order of their declaration, so utf8_ must be declared after
// description_, from which it is filled.
QwenRuntimeError::QwenRuntimeError(QString description)
    : description_(std::move(description)), utf8_(description_.toStdString()) {}

// The failure must hold an exception, since rethrowing a null exception_ptr is undefined. The two
// types with a QString description are tried before std::exception, so their own text is used and
// not what().
QString qwenFailureDescription(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const QwenRuntimeError& error) {
    return error.description();
  } catch (const MailIntelligenceError& error) {
    return error.description();
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("unknown failure");
  }
}

QString localRuntimeStoppedText() { return tr("The local model runtime stopped unexpectedly."); }
QString localRuntimeCouldNotStartText() { return tr("The local model runtime could not start."); }

// Sent as the "system" field by both stream() and render(), so a rendered prompt carries the same
// instruction as a generated one.
QString SidecarQwenTextGenerator::systemInstruction() {
  return QStringLiteral("You process private email entirely on this device.");
}

SidecarRuntimeSettings SidecarRuntimeSettings::fromBuildSettings() {
  QFile file(QStringLiteral(":/bundle/local-model-runtime.json"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return fromBuildSettings(file.read(1 << 20), client::AppBundle::programDirectory());
}

SidecarRuntimeSettings SidecarRuntimeSettings::fromBuildSettings(const QByteArray& resource,
                                                                 const QString& programDirectory) {
  SidecarRuntimeSettings settings;
  // With exceptions off, a parse failure gives a discarded value, which is not an object, so
  // malformed JSON ends in default settings like a missing resource does.
  const json document = json::parse(resource.toStdString(), nullptr, false);
  if (!document.is_object()) return settings;
  settings.node = jsonText(document, "node");
  settings.sidecarDir = jsonText(document, "sidecarDir");
  const QString installed = jsonText(document, "installedSidecarDir");
  if (installed.isEmpty() || programDirectory.isEmpty()) return settings;
  // The installed folder is taken relative to the program's: "/opt/pimo/bin" with "../lib/llm"
  // gives "/opt/pimo/lib/llm". It replaces sidecarDir only if the script is really there;
  // otherwise the configured folder stays.
  const QString folder = QDir::cleanPath(QDir(programDirectory).filePath(installed));
  if (QFileInfo(QDir(folder).filePath(QStringLiteral("pimo-llm-sidecar.mjs"))).isFile()) settings.sidecarDir = folder;
  return settings;
}

// Checks the files first and then runs node once, blocking the calling thread for up to about 11
// seconds if node hangs. The node setting must be a path to the executable, because QFileInfo does
// not search PATH.
bool SidecarRuntimeSettings::runtimePresent() const {
  if (node.isEmpty() || sidecarDir.isEmpty()) return false;
  const QDir folder(sidecarDir);
  if (!QFileInfo(folder.filePath(QStringLiteral("node_modules/node-llama-cpp/package.json"))).isFile() ||
      !QFileInfo(folder.filePath(QStringLiteral("pimo-llm-sidecar.mjs"))).isFile() || !QFileInfo(node).isExecutable())
    return false;
  QProcess process;
  process.setProcessEnvironment(QProcessEnvironment());
  process.start(node, {QStringLiteral("--version")}, QIODevice::ReadOnly);
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished(1000);
    return false;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return false;
  const auto match =
      QRegularExpression(QStringLiteral("^v(\\d+)\\.")).match(QString::fromLatin1(process.readAllStandardOutput()));
  // Node prints a line such as "v20.11.1": the captured "20" passes, while "v18.19.0" gives 18 and
  // fails. Output without that form fails too.
  return match.hasMatch() && match.captured(1).toInt() >= 20;
}

// Counts distinct pairs of "physical id" and "core id", so hardware threads sharing a core count
// once: four processors on package 0 with core ids 0, 0, 1, 1 leave "0/0" and "0/1", which is 2.
// Where the file lists no core ids, the logical thread count stands in.
int physicalProcessorCores() {
  QFile file(QStringLiteral("/proc/cpuinfo"));
  QSet<QString> cores;
  if (file.open(QIODevice::ReadOnly)) {
    QString physical;
    for (const QByteArray& raw : file.read(4 << 20).split('\n')) {
      const QString line = QString::fromLatin1(raw);
      const qsizetype colon = line.indexOf(QLatin1Char(':'));
      if (colon < 0) continue;
      const QString key = line.left(colon).trimmed();
      const QString value = line.mid(colon + 1).trimmed();
      // Remembered across lines, because the package id is listed ahead of the core id within each
      // processor's block.
      if (key == QLatin1String("physical id")) physical = value;
      if (key == QLatin1String("core id")) cores.insert(physical + QLatin1Char('/') + value);
    }
  }
  return cores.isEmpty() ? std::max(1, QThread::idealThreadCount()) : int(cores.size());
}

// One sidecar process and the requests in flight to it. The object lives on
// its own worker thread, where the process is made, read and ended; the
// task side calls the thread-safe members (post, cancel, kill, the facts).
class SidecarChannel : public QObject {
 public:
  explicit SidecarChannel(SidecarRuntimeSettings settings) : settings_(std::move(settings)) {}

  // Makes the channel's thread and starts the process on it; ready() then
  // completes with the ready line or fails with ProcessEnded.
  static std::shared_ptr<SidecarChannel> start(SidecarRuntimeSettings settings) {
    QThread* thread = ChannelThreads::shared().make();
    // The last owner may let go on any thread. From outside the worker this deleter just queues
    // the work, so the owner does not wait for the process. The deferred delete is still carried
    // out after quit(), as a finishing QThread handles its pending deletions.
    auto channel = std::shared_ptr<SidecarChannel>(new SidecarChannel(std::move(settings)), [](SidecarChannel* c) {
      // Ended on its own thread, which then stops.
      QMetaObject::invokeMethod(c, [c] {
        c->endProcess();
        c->deleteLater();
        c->thread()->quit();
      });
    });
    // Must come before the queued call below, which runs on whichever thread the channel belongs
    // to. Events posted before the event loop is up are kept until it runs.
    channel->moveToThread(thread);
    thread->start();
    SidecarChannel* raw = channel.get();
    QMetaObject::invokeMethod(raw, [raw] { raw->startProcess(); });
    return channel;
  }

  Completion<json> ready() const { return ready_; }

  // Sends a request (its "id" is set here) and gives the completion of its
  // answer; pieces, when it streams, are gathered into the reply.
  std::pair<int, Completion<SidecarReply>> post(json request) {
    Completion<SidecarReply> done;
    const int id = nextID_.fetch_add(1);
    request["id"] = id;
    // The request is serialised here, on the caller's side. dump() without indentation escapes
    // newlines inside strings, so a prompt of many lines still makes exactly one line of protocol.
    auto send = [this, id, done, line = request.dump() + "\n"] {
      // startProcess() was queued ahead of any post, so a null process_ does not mean "not yet
      // started". A request that comes too late fails at once instead of waiting for an answer
      // that cannot arrive.
      if (!process_ || ended_) {
        done.fail(std::make_exception_ptr(ProcessEnded{false}));
        return;
      }
      pending_[id] = Pending{done, {}, 0};
      process_->write(line.data(), qint64(line.size()));
    };
    QMetaObject::invokeMethod(this, send);
    return {id, done};
  }

  // Asks the sidecar to stop request id; kills the process when its answer
  // has not come within the grace time.
  void cancel(int id) {
    auto ask = [this, id] {
      // An answer may have arrived before this ran; then nothing is pending under the id and
      // nothing is sent.
      if (!process_ || ended_ || !pending_.contains(id)) return;
      // The cancel message takes an id of its own that is not entered in pending_. The sidecar
      // must therefore answer the target request and not the cancel itself, or handle() would see
      // an answer to no request and end the process.
      const std::string line = json{{"op", "cancel"}, {"id", nextID_.fetch_add(1)}, {"target", id}}.dump() + "\n";
      process_->write(line.data(), qint64(line.size()));
      auto overdue = [this, id] {
        // Ids are not reused within a channel, so an entry still present is the very request that
        // was cancelled. Killing the process also fails the other requests in flight.
        if (pending_.contains(id)) {
          qCInfo(sidecarLog, "the local model runtime did not confirm a cancellation within %d ms; ending it",
                 kCancelGraceMs);
          killProcess();
        }
      };
      QTimer::singleShot(kCancelGraceMs, this, overdue);
    };
    QMetaObject::invokeMethod(this, ask);
  }

  void kill() {
    QMetaObject::invokeMethod(this, [this] { killProcess(); });
  }

  bool hasEnded() const { return ended_.load(); }
  // Gives 0 once the process has ended, as the system may by then have given the old pid to
  // another process.
  std::int64_t processId() const { return ended_ ? 0 : pid_.load(); }
  QString stderrTail() const {
    std::lock_guard lock(tailMutex_);
    return QString::fromUtf8(stderrTail_);
  }

 private:
  struct Pending {
    Completion<SidecarReply> done;
    QString text;
    int pieces = 0;
  };

  void startProcess() {
    // Made here and not in the constructor, so that the process belongs to the worker thread and
    // its signals arrive there.
    process_ = new QProcess(this);
    process_->setProgram(settings_.node);
    process_->setArguments({QDir(settings_.sidecarDir).filePath(QStringLiteral("pimo-llm-sidecar.mjs"))});
    process_->setWorkingDirectory(settings_.sidecarDir);
    const QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment environment;
    // The sidecar gets these four variables and no others from the application's environment; one
    // that is unset stays unset.
    for (const char* name : {"PATH", "HOME", "LANG", "TMPDIR"}) {
      const QString key = QString::fromLatin1(name);
      if (inherited.contains(key)) environment.insert(key, inherited.value(key));
    }
    process_->setProcessEnvironment(environment);
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process_, &QProcess::readyReadStandardOutput, this, [this] { readLines(); });
    connect(process_, &QProcess::readyReadStandardError, this, [this] { keepStderr(); });
    connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
      processEnded(status == QProcess::NormalExit ? QStringLiteral("exit status %1").arg(code)
                                                  : QStringLiteral("ended by a signal"));
    });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      // A process that fails to start does not emit finished(), so without this the waiter on
      // ready() would hang. Other errors are passed over here; a crash is reported through
      // finished() as well.
      if (error == QProcess::FailedToStart) processEnded(QStringLiteral("could not start"));
    });
    process_->start();
    if (process_ && process_->state() != QProcess::NotRunning) pid_ = process_->processId();
  }

  // Output arrives in arbitrary chunks, so complete lines are consumed and the rest is kept. With
  // {"ready":true}, a newline and {"id":1 in the buffer, the newline is at 14, start becomes 15,
  // and the 7 unfinished bytes wait for the next read.
  void readLines() {
    if (!process_) return;
    buffer_.append(process_->readAllStandardOutput());
    qsizetype start = 0;
    while (!ended_) {
      const qsizetype end = buffer_.indexOf('\n', start);
      if (end < 0) break;
      if (end - start > kMaxLineBytes) return protocolFailure("a line longer than 1 MiB");
      const json line = json::parse(buffer_.constData() + start, buffer_.constData() + end, nullptr, false);
      start = end + 1;
      // Covers text that does not parse as well, including an empty line, since parsing then
      // yields a discarded value.
      if (!line.is_object()) return protocolFailure("a line that is not a JSON object");
      handle(line);
    }
    buffer_.remove(0, start);
    // The check in the loop sees finished lines only; this one catches a line that outgrows the
    // limit before its newline has come.
    if (buffer_.size() > kMaxLineBytes) protocolFailure("a line longer than 1 MiB");
  }

  void handle(const json& line) {
    // The first line must carry "ready": true. Later lines are taken as answers and need the
    // integer id of a pending request.
    if (!sawReady_) {
      if (!jsonFlag(line, "ready")) return protocolFailure("no ready line");
      sawReady_ = true;
      // Both observers are called on the channel's worker thread, so a slow one holds back the
      // reading of further output.
      if (settings_.readyObserver) settings_.readyObserver(pid_);
      ready_.complete(line);
      return;
    }
    const auto id = line.find("id");
    if (id == line.end() || !id->is_number_integer()) {
      // A request the sidecar could not read: ours are always well formed.
      return protocolFailure("an answer without a request");
    }
    const auto found = pending_.find(id->get<int>());
    if (found == pending_.end()) return protocolFailure("an answer to no request");
    Pending& pending = found->second;
    // A line with a string "piece" is part of a streamed answer and leaves the request pending.
    // The first line without one is the final answer.
    if (const auto piece = line.find("piece"); piece != line.end() && piece->is_string()) {
      pending.text += QString::fromStdString(piece->get<std::string>());
      ++pending.pieces;
      if (settings_.pieceObserver) settings_.pieceObserver(pending.pieces);
      return;
    }
    SidecarReply reply{line, std::move(pending.text), pending.pieces};
    // Copied out before the erase, because pending refers into the map entry that the erase
    // destroys. Once erased, the request no longer counts as overdue if a cancellation was
    // running.
    Completion<SidecarReply> done = pending.done;
    pending_.erase(found);
    done.complete(std::move(reply));
  }

  void keepStderr() {
    if (!process_) return;
    std::lock_guard lock(tailMutex_);
    stderrTail_.append(process_->readAllStandardError());
    // Keeps the newest bytes: 70000 bytes lose their first 4464 to leave 65536. The cut may fall
    // inside a UTF-8 character, which stderrTail() then decodes as a replacement character.
    if (stderrTail_.size() > kStderrTailBytes) stderrTail_.remove(0, stderrTail_.size() - kStderrTailBytes);
  }

  void protocolFailure(const char* what) {
    qCWarning(sidecarLog, "the local model runtime sent %s; ending it", what);
    killProcess();
  }

  // Leaves ended_ alone: the waiters are failed when finished() arrives and processEnded() runs.
  void killProcess() {
    if (process_ && process_->state() != QProcess::NotRunning) process_->kill();
  }

  void processEnded(const QString& how) {
    // The exchange lets the first report of an end through and drops later ones.
    if (ended_.exchange(true)) return;
    // Reads what is left on standard error before the tail is logged. keepStderr() has released
    // tailMutex_ by the time stderrTail() takes it; the mutex is not recursive.
    if (process_) keepStderr();
    const QByteArray tail = stderrTail().toUtf8().trimmed();
    qCInfo(sidecarLog, "the local model runtime ended (%s)%s%s", qPrintable(how), tail.isEmpty() ? "" : "; its last words:\n",
           tail.constData());
    ready_.fail(std::make_exception_ptr(ProcessEnded{!sawReady_}));
    // The table is emptied before the waiters are failed, so the loop walks a local map that
    // nothing else can change.
    auto pending = std::exchange(pending_, {});
    for (auto& [id, request] : pending) request.done.fail(std::make_exception_ptr(ProcessEnded{false}));
  }

  // On the worker thread, as the channel goes.
  void endProcess() {
    if (!process_) return;
    ended_ = true;
    // Cuts the signals before the waits below, so that finished() does not call back into a
    // channel that is being taken down.
    disconnect(process_, nullptr, this, nullptr);
    if (process_->state() != QProcess::NotRunning) {
      // Closing standard input gives the sidecar an end of file, its chance to leave by itself
      // within 2 seconds before it is killed.
      process_->closeWriteChannel();
      if (!process_->waitForFinished(kCancelGraceMs)) {
        process_->kill();
        process_->waitForFinished(kCancelGraceMs);
      }
    }
    delete process_;
    process_ = nullptr;
    auto pending = std::exchange(pending_, {});
    for (auto& [id, request] : pending) request.done.fail(std::make_exception_ptr(ProcessEnded{false}));
  }

  SidecarRuntimeSettings settings_;
  // Null until startProcess() and again after endProcess(), which is why the worker-side methods
  // test it first.
  QProcess* process_ = nullptr;
  QByteArray buffer_;
  bool sawReady_ = false;
  Completion<json> ready_;
  std::map<int, Pending> pending_;
  std::atomic<int> nextID_{1};
  // Goes from false to true and not back: a channel serves one process, and a new process needs a
  // new channel.
  std::atomic<bool> ended_{false};
  std::atomic<std::int64_t> pid_{0};
  mutable std::mutex tailMutex_;
  QByteArray stderrTail_;
};

namespace {

// The reply to a request, or the failure the caller throws: Cancelled when
// the calling task was cancelled meanwhile, else the runtime's end.
Task<SidecarReply> replyOf(std::shared_ptr<SidecarChannel> channel, int id, Completion<SidecarReply> done,
                         bool killOnCancel) {
  const CancellationToken token = co_await currentTaskToken();
  // Holds the channel itself, so it stays alive for as long as the cancellation handler can run. A
  // load is cancelled by killing the process, a generation or rendering by a cancel message that
  // leaves the process usable.
  auto stop = [channel, id, killOnCancel] {
    if (killOnCancel) {
      channel->kill();
    } else {
      channel->cancel(id);
    }
  };
  const CancellationRegistration onCancel = token.onCancel(stop);
  try {
    SidecarReply reply = co_await done.wait();
    // Cancellation wins even over an answer that did arrive; the reply is then dropped.
    if (token.isCancelled()) throw Cancelled();
    co_return reply;
  } catch (const ProcessEnded&) {
    if (token.isCancelled()) throw Cancelled();
    throw;
  }
}

// Empty means that the answer carries no error object. An error without a message gets the general
// text, so that callers, who test for an empty string, do not take it for success.
QString errorMessage(const json& last) {
  const auto error = last.find("error");
  if (error == last.end() || !error->is_object()) return QString();
  const QString message = jsonText(*error, "message");
  return message.isEmpty() ? localRuntimeStoppedText() : message;
}

}  // namespace

SidecarQwenTextGenerator::SidecarQwenTextGenerator(std::shared_ptr<SidecarChannel> channel, QString architecture)
    : channel_(std::move(channel)), architecture_(std::move(architecture)) {}

SidecarQwenTextGenerator::~SidecarQwenTextGenerator() = default;

// Once false it stays false; a new generator has to be loaded.
bool SidecarQwenTextGenerator::isUsable() const { return !channel_->hasEnded(); }
std::int64_t SidecarQwenTextGenerator::processId() const { return channel_->processId(); }
QString SidecarQwenTextGenerator::stderrTail() const { return channel_->stderrTail(); }

Task<QString> SidecarQwenTextGenerator::generate(QString prompt, int maxTokens) {
  const Generation generation = co_await stream(std::move(prompt), maxTokens);
  co_return generation.text;
}

Task<SidecarQwenTextGenerator::Generation> SidecarQwenTextGenerator::stream(QString prompt, int maxTokens) {
  // The coroutine keeps its own reference, so the process outlives the wait even if the generator
  // is destroyed meanwhile.
  std::shared_ptr<SidecarChannel> channel = channel_;
  const CancellationToken token = co_await currentTaskToken();
  if (token.isCancelled()) throw Cancelled();
  const std::pair<int, Completion<SidecarReply>> posted = channel->post(
      json{{"op", "generate"}, {"system", utf8(systemInstruction())}, {"prompt", utf8(prompt)}, {"maxTokens", maxTokens}});
  SidecarReply reply;
  try {
    reply = co_await replyOf(channel, posted.first, posted.second, false);
  } catch (const ProcessEnded&) {
    throw MailIntelligenceError::generationFailed(localRuntimeStoppedText());
  }
  // The order matters: a confirmed cancellation is reported as Cancelled before errors are looked
  // at, and an answer with neither an error nor "done": true counts as a failure, so a partial
  // text is not returned as complete.
  if (jsonFlag(reply.last, "cancelled")) throw Cancelled();
  if (const QString failure = errorMessage(reply.last); !failure.isEmpty())
    throw MailIntelligenceError::generationFailed(failure);
  if (!jsonFlag(reply.last, "done")) throw MailIntelligenceError::generationFailed(localRuntimeStoppedText());
  Generation generation{std::move(reply.text), reply.pieces, int(jsonNumber(reply.last, "tokens")),
                        jsonNumber(reply.last, "firstTokenMs")};
  co_return generation;
}

Task<QString> SidecarQwenTextGenerator::render(QString prompt) {
  std::shared_ptr<SidecarChannel> channel = channel_;
  const std::pair<int, Completion<SidecarReply>> posted =
      channel->post(json{{"op", "render"}, {"system", utf8(systemInstruction())}, {"prompt", utf8(prompt)}});
  SidecarReply reply;
  try {
    reply = co_await replyOf(channel, posted.first, posted.second, false);
  } catch (const ProcessEnded&) {
    throw MailIntelligenceError::generationFailed(localRuntimeStoppedText());
  }
  if (const QString failure = errorMessage(reply.last); !failure.isEmpty())
    throw MailIntelligenceError::generationFailed(failure);
  // An answer without a "text" string gives an empty result and not a failure.
  co_return jsonText(reply.last, "text");
}

Task<std::shared_ptr<QwenTextGenerating>> SidecarQwenRuntimeLoader::loadGenerator(QString folder) {
  std::shared_ptr<QwenTextGenerating> generator = co_await loadSidecarGenerator(std::move(folder));
  co_return generator;
}

Task<std::shared_ptr<SidecarQwenTextGenerator>> SidecarQwenRuntimeLoader::loadSidecarGenerator(QString folder) {
  const SidecarRuntimeSettings settings = settings_;
  const CancellationToken token = co_await currentTaskToken();
  if (token.isCancelled()) throw Cancelled();
  // Refused before a thread or process is made. From the start below on, any throw lets go of the
  // channel, whose deleter then ends the process.
  if (settings.node.isEmpty() || settings.sidecarDir.isEmpty()) throw QwenRuntimeError(localRuntimeCouldNotStartText());
  std::shared_ptr<SidecarChannel> channel = SidecarChannel::start(settings);
  {
    // Covers the wait for the ready line, where no request exists yet that could be cancelled. The
    // registration ends with this block, and replyOf() sets up its own for the load.
    auto stop = [channel] { channel->kill(); };
    const CancellationRegistration onCancel = token.onCancel(stop);
    try {
      (void)co_await channel->ready().wait();
    } catch (const ProcessEnded& ended) {
      if (token.isCancelled()) throw Cancelled();
      throw QwenRuntimeError(ended.beforeReady ? localRuntimeCouldNotStartText() : localRuntimeStoppedText());
    }
    if (token.isCancelled()) throw Cancelled();
  }
  // The limit of 8 applies to the detected count alone: 12 cores give 8 threads, while a setting
  // of 12 stays 12. The clamp then turns a setting of 0 into 1 and caps large ones at 256.
  const int threads = std::clamp(settings.threads.value_or(std::min(physicalProcessorCores(), kMaxThreads)), 1, 256);
  const std::pair<int, Completion<SidecarReply>> posted = channel->post(
      json{{"op", "load"}, {"path", utf8(folder)}, {"contextSize", settings.initialContextTokens}, {"threads", threads}});
  SidecarReply reply;
  try {
    reply = co_await replyOf(channel, posted.first, posted.second, true);
  } catch (const ProcessEnded&) {
    throw QwenRuntimeError(localRuntimeStoppedText());
  }
  if (const QString failure = errorMessage(reply.last); !failure.isEmpty()) throw QwenRuntimeError(failure);
  if (!jsonFlag(reply.last, "ok")) throw QwenRuntimeError(localRuntimeStoppedText());
  // The generator now shares the channel, so the loaded process lives on after this coroutine has
  // let go of its own reference.
  co_return std::make_shared<SidecarQwenTextGenerator>(channel, jsonText(reply.last, "architecture"));
}

}  // namespace pimo::ui
