// The local model's runtime for real: the sidecar under node with a tiny
// synthetic qwen3 model (tools/tiny_gguf.py) in a signed pack, through the
// provider: its load, its deterministic answers and their limits, the chat
// template, cancellation, the process killed while loading, generating and
// idle, a damaged weight file, a runtime that cannot start and a prompt
// that cannot fit.
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <signal.h>

#include <atomic>
#include <memory>

#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/intelligence/QwenLocalProvider.h"
#include "PimoMac/intelligence/QwenModelStore.h"
#include "PimoMac/intelligence/SidecarQwenRuntime.h"
#include "harness/app_harness.h"
#include "intelligence/assistant_outcome.h"
#include "harness/task_outcome.h"
#include "support/ModelPackBuilder.h"

// A namespace of its own: the area's test files share unity batches.
namespace sidecar_qwen_runtime_tests {

using namespace pimo::ui;
using pimo::test::finishTask;
using pimo::test::waitUntil;
using RequestOutcome = pimo::test::AssistantOutcome;
using E = MailIntelligenceError;

namespace {

const QString kStopped = QStringLiteral("The local model runtime stopped unexpectedly.");
const QString kNotLoaded = QStringLiteral("The local Qwen model could not be loaded: ");
constexpr int kWait = 60000;

// A request to the real runtime: its load and answer take seconds, more on
// a loaded machine.
RequestOutcome finishRequest(Task<MailIntelligenceResult> task) {
  return pimo::test::finishRequest(std::move(task), kWait);
}

// The tiny model's bytes, written once by the project's writer.
std::string tinyModel() {
  static const std::string bytes = [] {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tiny.gguf"));
    QProcess writer;
    writer.start(QStringLiteral("python3"),
                 {qEnvironmentVariable("PIMO_SOURCE_DIR") + QStringLiteral("/tools/tiny_gguf.py"), file});
    writer.waitForFinished(60000);
    return pimo::test::readFile(file);
  }();
  return bytes;
}

// A signed pack with the tiny model as the active one, its store and a
// provider over the real sidecar (one thread, a small first context).
struct Rig {
  QTemporaryDir root;
  pimo::test::TestSigningKey key;
  FakeHardwareProbe probe;
  std::shared_ptr<QwenModelStore> store;
  SidecarRuntimeSettings settings = SidecarRuntimeSettings::fromBuildSettings();
  std::unique_ptr<QwenLocalProvider> provider;

  explicit Rig(std::string weights = tinyModel()) {
    pimo::test::ModelPackBuilder pack;
    pack.setFile("model.gguf", std::move(weights));
    pack.write(root.filePath(QStringLiteral("active-qwen")), key);
    store = std::make_shared<QwenModelStore>(root.path(), std::make_shared<QwenModelSignatureVerifier>(key.trustedKeys()));
    settings.threads = 1;
    settings.initialContextTokens = 1024;
  }
  QwenLocalProvider& make() {
    provider = std::make_unique<QwenLocalProvider>(store, std::make_shared<SidecarQwenRuntimeLoader>(settings), probe);
    return *provider;
  }
  std::shared_ptr<SidecarQwenTextGenerator> load() {
    auto outcome = finishTask(provider->loadGenerator(), kWait);
    if (!outcome.value) return nullptr;
    return std::dynamic_pointer_cast<SidecarQwenTextGenerator>(*outcome.value);
  }
};

MailIntelligenceRequest summaryRequest() {
  return prepareRequest({MailIntelligenceTask::summarizeThread, QStringLiteral("Can we move the call to 3pm?"),
                         QStringLiteral("en"), std::nullopt});
}

// A folder with a sidecar of the test's own that answers each request line
// as body says (request r; out(o) writes one line).
struct FakeSidecar {
  QTemporaryDir dir;
  explicit FakeSidecar(const char* body) {
    pimo::test::writeFile(dir.filePath(QStringLiteral("pimo-llm-sidecar.mjs")),
                          std::string("import {createInterface} from \"node:readline\";\n"
                                      "const out = (o) => process.stdout.write(JSON.stringify(o) + \"\\n\");\n"
                                      "out({ready: true, runtime: \"fake\", version: \"0\"});\n"
                                      "createInterface({input: process.stdin}).on(\"line\", (line) => {\n"
                                      "  const r = JSON.parse(line);\n") +
                              body + "\n});\n");
  }
};

}  // namespace

class SidecarQwenRuntimeTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void answersAreDeterministicAndBounded();
  void cancellationKeepsTheProcess();
  void aKilledRuntimeFailsTheRequestAndComesBack();
  void loadFailures();
  void aPromptThatCannotFitFails();
  void aMisbehavingSidecarIsEnded();
  void anInstalledProgramUsesTheRuntimeBesideIt();
};

void SidecarQwenRuntimeTest::initTestCase() {
  QVERIFY2(SidecarRuntimeSettings::fromBuildSettings().runtimePresent(),
           "the local model runtime is not installed (tools/install-deps.sh)");
  QVERIFY(tinyModel().size() > 400'000);
}

void SidecarQwenRuntimeTest::answersAreDeterministicAndBounded() {
  Rig rig;
  QwenLocalProvider& provider = rig.make();
  const auto generator = rig.load();
  QVERIFY(generator);
  QCOMPARE(generator->architecture(), QStringLiteral("qwen3"));
  QVERIFY(generator->processId() > 0);

  const QString prompt = QStringLiteral("Summarise: the call moves to 3pm.");
  const auto first = finishTask(generator->stream(prompt, 48), kWait);
  const auto second = finishTask(generator->stream(prompt, 48), kWait);
  QVERIFY(first.value && second.value);
  QVERIFY(!first.value->text.isEmpty());
  QCOMPARE(first.value->text, second.value->text);
  QVERIFY2(first.value->pieces > 1, "the answer arrives in pieces");
  QCOMPARE(first.value->tokens, 48);

  const auto eight = finishTask(generator->stream(prompt, 8), kWait);
  QVERIFY(eight.value);
  QVERIFY(eight.value->tokens > 0 && eight.value->tokens <= 8);
  QVERIFY(first.value->text.startsWith(eight.value->text));

  const auto rendered = finishTask(generator->render(prompt), kWait);
  QVERIFY(rendered.value);
  QVERIFY(rendered.value->contains(
      QStringLiteral("<|im_start|>system\nYou process private email entirely on this device.<|im_end|>")));
  QVERIFY(rendered.value->contains(QStringLiteral("<|im_start|>user\n") + prompt + QStringLiteral("<|im_end|>")));
  QVERIFY(rendered.value->endsWith(QStringLiteral("<|im_start|>assistant\n<think>\n\n</think>\n\n")));

  // Through the provider: the same process, twice the same answer.
  const RequestOutcome a = finishRequest(provider.generate(summaryRequest()));
  const RequestOutcome b = finishRequest(provider.generate(summaryRequest()));
  QVERIFY(a.result && b.result);
  QCOMPARE(a.result->text, b.result->text);
  QCOMPARE(provider.generator().get(), generator.get());
  QVERIFY(!generator->stderrTail().contains(QStringLiteral("3pm")));
}

void SidecarQwenRuntimeTest::cancellationKeepsTheProcess() {
  Rig rig;
  auto task = std::make_shared<TaskHandle>();
  std::atomic<bool> cancelOnPiece = false;
  rig.settings.pieceObserver = [&](int pieces) {
    if (pieces == 1 && cancelOnPiece) task->cancel();
  };
  QwenLocalProvider& provider = rig.make();
  const auto generator = rig.load();
  QVERIFY(generator);
  const std::int64_t pid = generator->processId();

  cancelOnPiece = true;
  Task<SidecarQwenTextGenerator::Generation> running = generator->stream(QStringLiteral("Write a long answer."), 3000);
  *task = running.handle();
  const auto cancelled = finishTask(std::move(running), kWait);
  QVERIFY(cancelled.finished);
  QVERIFY(cancelled.cancelled);

  cancelOnPiece = false;
  const RequestOutcome next = finishRequest(provider.generate(summaryRequest()));
  QVERIFY(next.result);
  QCOMPARE(generator->processId(), pid);
  QVERIFY(!provider.isGenerating());
}

void SidecarQwenRuntimeTest::aKilledRuntimeFailsTheRequestAndComesBack() {
  Rig rig;
  std::atomic<std::int64_t> killOnPiece = 0;
  rig.settings.pieceObserver = [&](int pieces) {
    if (pieces == 1 && killOnPiece) ::kill(pid_t(killOnPiece.exchange(0)), SIGKILL);
  };
  QwenLocalProvider& provider = rig.make();
  auto generator = rig.load();
  QVERIFY(generator);

  // During a generation.
  killOnPiece = generator->processId();
  const RequestOutcome crashed = finishRequest(provider.generate(summaryRequest()));
  QVERIFY(crashed.error);
  QVERIFY2(*crashed.error == E::generationFailed(kStopped), qPrintable(crashed.error->description()));
  QVERIFY(!provider.generator());
  const RequestOutcome after = finishRequest(provider.generate(summaryRequest()));
  QVERIFY(after.result);

  // While idle: nothing fails, and the next request starts a new process.
  generator = std::dynamic_pointer_cast<SidecarQwenTextGenerator>(provider.generator());
  QVERIFY(generator);
  const std::int64_t idle = generator->processId();
  ::kill(pid_t(idle), SIGKILL);
  QVERIFY(waitUntil([&] { return !generator->isUsable(); }, kWait));
  const RequestOutcome again = finishRequest(provider.generate(summaryRequest()));
  QVERIFY(again.result);
  QCOMPARE(again.result->text, after.result->text);
  const auto fresh = std::dynamic_pointer_cast<SidecarQwenTextGenerator>(provider.generator());
  QVERIFY(fresh && fresh->processId() != idle && fresh->processId() > 0);
}

void SidecarQwenRuntimeTest::loadFailures() {
  {  // killed while loading: after its ready line, before the load's answer
    Rig rig;
    rig.settings.readyObserver = [](std::int64_t pid) { ::kill(pid_t(pid), SIGKILL); };
    QwenLocalProvider& provider = rig.make();
    const RequestOutcome killed = finishRequest(provider.generate(summaryRequest()));
    QVERIFY(killed.error);
    QVERIFY2(*killed.error == E::generationFailed(kNotLoaded + kStopped), qPrintable(killed.error->description()));
    QVERIFY(!provider.isGenerating());
  }
  {  // a truncated weight file in a pack signed as it is
    const std::string whole = tinyModel();
    Rig rig(whole.substr(0, whole.size() / 2));
    const RequestOutcome damaged = finishRequest(rig.make().generate(summaryRequest()));
    QVERIFY(damaged.error);
    QVERIFY2(damaged.error->which() == E::Case::generationFailed && damaged.error->text().startsWith(kNotLoaded) &&
                 damaged.error->text().size() > kNotLoaded.size() + 3,
             qPrintable(damaged.error->description()));
  }
  {  // no node, no script
    QTemporaryDir empty;
    const struct {
      QString node;
      QString sidecarDir;
    } rows[] = {{QStringLiteral("/nonexistent/node"), SidecarRuntimeSettings::fromBuildSettings().sidecarDir},
                {SidecarRuntimeSettings::fromBuildSettings().node, empty.path()}};
    for (const auto& row : rows) {
      Rig rig;
      rig.settings.node = row.node;
      rig.settings.sidecarDir = row.sidecarDir;
      const RequestOutcome outcome = finishRequest(rig.make().generate(summaryRequest()));
      QVERIFY(outcome.error);
      QVERIFY2(*outcome.error == E::generationFailed(kNotLoaded + QStringLiteral("The local model runtime could not start.")),
               qPrintable(outcome.error->description()));
    }
  }
}

void SidecarQwenRuntimeTest::aPromptThatCannotFitFails() {
  Rig rig;
  rig.make();
  const auto generator = rig.load();
  QVERIFY(generator);
  // The tiny model's context is 4096 tokens, one a byte.
  const auto tooLong = finishTask(generator->stream(QString(5000, QLatin1Char('x')), 8), kWait);
  QVERIFY(tooLong.error);
  QCOMPARE(tooLong.error->which(), E::Case::generationFailed);
  QVERIFY2(tooLong.error->text().contains(QStringLiteral("more than the model's context")),
           qPrintable(tooLong.error->text()));
  // A prompt that needs a larger context than the first one still fits.
  const auto grown = finishTask(generator->stream(QString(2000, QLatin1Char('y')), 8), kWait);
  QVERIFY(grown.value);
  QVERIFY(grown.value->tokens > 0);
}

void SidecarQwenRuntimeTest::aMisbehavingSidecarIsEnded() {
  const char* rows[] = {
      "if (r.op === \"load\") process.stdout.write(\"not json\\n\");",
      "if (r.op === \"load\") process.stdout.write(\"x\".repeat(1536 * 1024));",
      "if (r.op === \"load\") out({id: r.id + 1, ok: true, architecture: \"qwen3\"});",
  };
  for (const char* body : rows) {
    FakeSidecar fake(body);
    SidecarRuntimeSettings settings = SidecarRuntimeSettings::fromBuildSettings();
    settings.sidecarDir = fake.dir.path();
    SidecarQwenRuntimeLoader loader(settings);
    Task<std::shared_ptr<QwenTextGenerating>> load = loader.loadGenerator(QStringLiteral("/nowhere"));
    QVERIFY2(waitUntil([&] { return load.isFinished(); }, kWait), body);
    QString failure;
    try {
      (void)load.takeResult();
    } catch (const QwenRuntimeError& error) {
      failure = error.description();
    }
    QVERIFY2(failure == kStopped, qPrintable(QString::fromUtf8(body) + QStringLiteral(": ") + failure));
  }

  // A sidecar that never confirms a cancellation is killed: the call ends
  // cancelled, and the generator is no longer usable.
  FakeSidecar deaf(
      "if (r.op === \"load\") out({id: r.id, ok: true, architecture: \"qwen3\"});\n"
      "  if (r.op === \"generate\") out({id: r.id, piece: \"a\"});");
  SidecarRuntimeSettings settings = SidecarRuntimeSettings::fromBuildSettings();
  settings.sidecarDir = deaf.dir.path();
  auto task = std::make_shared<TaskHandle>();
  // The piece may come before the task's handle is known here: then the
  // cancellation follows as soon as it is.
  std::atomic<bool> armed = false;
  std::atomic<bool> pieceSeen = false;
  settings.pieceObserver = [&](int) {
    pieceSeen = true;
    if (armed) task->cancel();
  };
  SidecarQwenRuntimeLoader loader(settings);
  auto loaded = finishTask(loader.loadSidecarGenerator(QStringLiteral("/nowhere")), kWait);
  QVERIFY(loaded.value);
  const std::shared_ptr<SidecarQwenTextGenerator> generator = *loaded.value;
  Task<SidecarQwenTextGenerator::Generation> running = generator->stream(QStringLiteral("hello"), 8);
  *task = running.handle();
  armed = true;
  if (pieceSeen) task->cancel();
  const auto cancelled = finishTask(std::move(running), kWait);
  QVERIFY(cancelled.finished && cancelled.cancelled);
  QVERIFY(waitUntil([&] { return !generator->isUsable(); }, kWait));
}

// The installed program (PREFIX/bin/pimo) runs the sidecar the install put
// beside it, so it needs neither the checkout nor the build folder; a
// program elsewhere (the build's, a test's) runs the build's.
void SidecarQwenRuntimeTest::anInstalledProgramUsesTheRuntimeBesideIt() {
  QTemporaryDir prefix;
  QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
  QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("lib/pimo/sidecar")));
  QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("lib/pimo/empty")));
  pimo::test::writeFile(prefix.filePath(QStringLiteral("lib/pimo/sidecar/pimo-llm-sidecar.mjs")), "\n");
  const QString bin = prefix.filePath(QStringLiteral("bin"));
  const QString installed = QDir::cleanPath(prefix.filePath(QStringLiteral("lib/pimo/sidecar")));
  const auto resource = [](const char* installedDir) {
    return QByteArray(R"({"node": "/usr/bin/node", "sidecarDir": "/src/PimoMac/sidecar", "installedSidecarDir": )") +
           installedDir + "}";
  };
  const struct {
    const char* what;
    QByteArray resource;
    QString program;
    QString sidecarDir;
  } rows[] = {
      {"installed", resource(R"("../lib/pimo/sidecar")"), bin, installed},
      {"a program elsewhere", resource(R"("../lib/pimo/sidecar")"), prefix.filePath(QStringLiteral("lib/pimo")),
       QStringLiteral("/src/PimoMac/sidecar")},
      {"an installed folder without the sidecar", resource(R"("../lib/pimo/empty")"), bin,
       QStringLiteral("/src/PimoMac/sidecar")},
      {"no installed folder named", resource(R"("")"), bin, QStringLiteral("/src/PimoMac/sidecar")},
      {"the program's folder unknown", resource(R"("../lib/pimo/sidecar")"), QString(),
       QStringLiteral("/src/PimoMac/sidecar")},
      {"not JSON", QByteArray("{"), bin, QString()},
  };
  for (const auto& row : rows) {
    const SidecarRuntimeSettings settings = SidecarRuntimeSettings::fromBuildSettings(row.resource, row.program);
    QVERIFY2(settings.sidecarDir == row.sidecarDir, qPrintable(QStringLiteral("%1: %2").arg(
                                                        QLatin1String(row.what), settings.sidecarDir)));
    QCOMPARE(settings.node, row.sidecarDir.isEmpty() ? QString() : QStringLiteral("/usr/bin/node"));
  }
}

PIMO_APP_TEST(SidecarQwenRuntimeTest)
}  // namespace sidecar_qwen_runtime_tests

#include "sidecar_qwen_runtime_test.moc"
