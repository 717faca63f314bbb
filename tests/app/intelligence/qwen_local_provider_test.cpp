// The local model's provider over a scripted store, loader and generator:
// the busy guard, when the model loads again and when it is freed, how load
// and generation failures and cancellation leave it, and how an answer is
// cleaned.
#include <QtTest/QTest>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/LocalAIHardwareReport.h"
#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/intelligence/QwenLocalProvider.h"
#include "harness/app_harness.h"
#include "intelligence/assistant_outcome.h"

// A namespace of its own: the area's test files share unity batches.
namespace qwen_local_provider_tests {

using namespace pimo::ui;
using pimo::test::drainEvents;
using pimo::test::finishRequest;
using pimo::test::finishValue;
using RequestOutcome = pimo::test::AssistantOutcome;
using A = AIProviderAvailability;
using E = MailIntelligenceError;

namespace {

// The provider's texts as the user sees them, compared exactly through the error's equality.
const QString kBusy = QStringLiteral("Local intelligence is already working. Please try again when it finishes.");
const QString kEmptyAnswer = QStringLiteral("The local Qwen model returned an empty response.");

// Two manifests from here differ in their version alone, which is what tells the provider that a
// loaded model is out of date.
QwenModelManifest manifestOf(const std::string& version) {
  QwenModelManifest m;
  m.schemaVersion = 1;
  m.modelID = "qwen3-4b-instruct";
  m.displayName = "Qwen3 4B Instruct";
  m.family = "qwen3";
  m.runtime = "llama.cpp";
  m.version = version;
  m.license = {"Apache-2.0", "https://example.invalid/LICENSE"};
  m.files = {{"model.gguf", 4100, std::string(64, 'a')}};
  return m;
}

// The folder carries the version too, so the loader's list of folders shows which pack was asked
// for.
InstalledQwenModel packOf(const std::string& version) {
  return {QStringLiteral("/models/active-qwen-") + QString::fromStdString(version), manifestOf(version)};
}

// Tests change its fields between requests to install, replace or remove the model, or to make the
// look-up fail.
class ScriptedStore : public QwenModelStoring {
 public:
  std::optional<InstalledQwenModel> installed = packOf("1");
  std::exception_ptr failure;
  Task<std::optional<InstalledQwenModel>> installedModel() override {
    // Thrown inside a coroutine, so the failure reaches whoever awaits the task and not the caller
    // that creates it.
    if (failure) std::rethrow_exception(failure);
    co_return installed;
  }
  Task<InstalledQwenModel> loadVerifiedModel(QString) override {
    // The provider isn't expected to come here. The co_return below can't be reached, but it makes
    // the function a coroutine, so the throw ends up in the task.
    throw std::logic_error("not used");
    co_return InstalledQwenModel{};
  }
};

// Waits until the test opens it, or fails with Cancelled when the calling
// task is cancelled first.
struct TestGate {
  // Tests complete this one while pass() waits on its copy, so both have to stand for the same
  // completion.
  Completion<void> opened;
  bool waiting = false;
  Task<void> pass() {
    // The token belongs to the task that awaits the gate, so cancelling the request a test holds
    // reaches this wait.
    const CancellationToken token = co_await currentTaskToken();
    const Completion<void> done = opened;
    auto cancel = [done] { done.fail(std::make_exception_ptr(Cancelled())); };
    // Kept in a local until the wait is over, so that a cancellation at any moment of the wait can
    // end it.
    const CancellationRegistration onCancel = token.onCancel(cancel);
    // Set after the cancel handler is in place: a test that sees it may cancel at once without the
    // gate missing it.
    waiting = true;
    co_await done.wait();
  }
};

// Answers from a script (the last one repeated), failing or blocking as told.
class ScriptedGenerator : public QwenTextGenerating {
 public:
  std::deque<QString> answers{QStringLiteral("Hello")};
  std::exception_ptr failure;
  std::shared_ptr<TestGate> gate;  // each call waits at it when set
  // What isUsable() reports; a test clears it to play a runtime that ended while idle.
  bool usable = true;
  bool diesOnFailure = false;
  struct Call {
    QString prompt;
    int maxTokens;
  };
  QList<Call> calls;

  // Records the call before it can block or fail, so the list counts the attempts that reached the
  // generator, not the answers.
  Task<QString> generate(QString prompt, int maxTokens) override {
    calls.append({prompt, maxTokens});
    // The local copy keeps the gate alive while the call is suspended, even if the test resets the
    // member meanwhile.
    if (const std::shared_ptr<TestGate> wait = gate) co_await wait->pass();
    if (failure) {
      // Cleared before the throw, so that the provider already finds the generator unusable when
      // it handles the error.
      if (diesOnFailure) usable = false;
      std::rethrow_exception(failure);
    }
    const QString answer = answers.front();
    // The last answer is left in place, so front() stays valid however many calls follow.
    if (answers.size() > 1) answers.pop_front();
    co_return answer;
  }
  bool isUsable() const override { return usable; }
};

// Hands out the generators it is given in turn (a new default one when none
// is left), or fails; records every folder it was asked to load.
class ScriptedLoader : public QwenRuntimeLoading {
 public:
  std::deque<std::shared_ptr<ScriptedGenerator>> generators;
  // One entry is used per load, so a test can fail one load and let the next succeed.
  std::deque<std::exception_ptr> failures;  // taken before generators, a null one for a success
  std::shared_ptr<TestGate> gate;
  QStringList folders;
  // Weak, so that the loader doesn't keep the generator alive: when it expires, the provider has
  // let go of it.
  std::weak_ptr<ScriptedGenerator> last;

  Task<std::shared_ptr<QwenTextGenerating>> loadGenerator(QString folder) override {
    // Noted before the gate and the failures, so loads that were cancelled or failed are counted
    // too.
    folders.append(folder);
    if (const std::shared_ptr<TestGate> wait = gate) co_await wait->pass();
    if (!failures.empty()) {
      const std::exception_ptr failure = failures.front();
      failures.pop_front();
      if (failure) std::rethrow_exception(failure);
    }
    std::shared_ptr<ScriptedGenerator> generator = std::make_shared<ScriptedGenerator>();
    if (!generators.empty()) {
      generator = generators.front();
      // Drops the loader's own reference; otherwise the generator would outlive its release by the
      // provider.
      generators.pop_front();
    }
    last = generator;
    co_return generator;
  }
};

MailIntelligenceRequest localRequest(std::optional<QString> schema = std::nullopt,
                                 MailIntelligenceTask task = MailIntelligenceTask::summarizeThread) {
  // Prepared as the service would do it. The result depends on the arguments alone, so a second
  // call gives a request with the same prompt.
  return prepareRequest({task, QStringLiteral("Can we move the call to 3pm?"), QStringLiteral("en"), std::move(schema)});
}

// A provider with version 1 installed and a probe that raises no blocker, ready to answer. The
// provider comes last because it is built from the other members, and it is destroyed before them.
struct ProviderFixture {
  std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
  std::shared_ptr<ScriptedLoader> loader = std::make_shared<ScriptedLoader>();
  FakeHardwareProbe probe;
  std::unique_ptr<QwenLocalProvider> provider = std::make_unique<QwenLocalProvider>(store, loader, probe);
};

// A request whose task is cancelled before the provider sees it.
Task<MailIntelligenceResult> afterATurn(QwenLocalProvider* provider, MailIntelligenceRequest request) {
  // Gives the test a turn in which to cancel before generate() is called. The provider is a plain
  // pointer and has to outlive the task.
  co_await nextTurn();
  co_return co_await provider->generate(std::move(request));
}

}  // namespace

// Each test, and each row of the looped ones, starts with a fresh fixture, so no loaded generator
// is carried over.
class QwenLocalProviderTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void aSecondRequestIsRefusedWhileOneRuns();
  void aRemovedModelIsFreedByTheNextAvailability();
  void aNewVersionLoadsOnceFromItsFolder();
  void aFailedLoadKeepsTheEarlierGenerator();
  void anEndedRuntimeIsLoadedAgain();
  void answersAreCleaned();
  void generationFailuresReachTheCaller();
  void aHardwareBlockerStopsEverything();
  void cancellationAtEachPoint();
};

// The first request is held at a gate inside the generator, which makes the overlap certain
// instead of a matter of timing.
void QwenLocalProviderTest::aSecondRequestIsRefusedWhileOneRuns() {
  ProviderFixture f;
  auto generator = std::make_shared<ScriptedGenerator>();
  generator->gate = std::make_shared<TestGate>();
  f.loader->generators.push_back(generator);
  Task<MailIntelligenceResult> first = f.provider->generate(localRequest());
  QVERIFY(pimo::test::waitUntil([&] { return generator->gate->waiting; }, 5000));
  QVERIFY(f.provider->isGenerating());

  const RequestOutcome second = finishRequest(f.provider->generate(localRequest()));
  QVERIFY(second.error);
  QVERIFY(*second.error == E::generationFailed(kBusy));
  // The second request was turned away before the generator, and its refusal must not clear the
  // busy state, which belongs to the first.
  QCOMPARE(generator->calls.size(), 1);
  QVERIFY(f.provider->isGenerating());

  generator->gate->opened.complete();
  const RequestOutcome done = finishRequest(std::move(first));
  QVERIFY(done.result);
  // The extra parentheses keep the commas of the braces from being read as further macro
  // arguments.
  QCOMPARE(*done.result, (MailIntelligenceResult{AIProviderID::qwenLocal, QStringLiteral("Hello"), std::nullopt}));
  QVERIFY(!f.provider->isGenerating());
  // The generator got the service's prompt and the task's token limit.
  QCOMPARE(generator->calls[0].prompt, mailIntelligenceInstructions(localRequest()));
  QCOMPARE(generator->calls[0].maxTokens, 384);
  // One load in all: the refused request didn't start another.
  QCOMPARE(f.loader->folders, QStringList{QStringLiteral("/models/active-qwen-1")});
}

// After the model is removed, a request fails but leaves the loaded generator in memory; the next
// availability check is what frees it.
void QwenLocalProviderTest::aRemovedModelIsFreedByTheNextAvailability() {
  ProviderFixture f;
  QVERIFY(finishValue(f.provider->availability()) == A::available());
  QVERIFY(f.loader->folders.isEmpty());  // availability loads nothing
  QVERIFY(finishRequest(f.provider->generate(localRequest())).result);
  const std::weak_ptr<ScriptedGenerator> loaded = f.loader->last;
  QVERIFY(!loaded.expired());

  f.store->installed.reset();
  const RequestOutcome removed = finishRequest(f.provider->generate(localRequest()));
  QVERIFY(removed.error);
  QVERIFY(*removed.error == E::modelNotInstalled());
  QVERIFY(!f.provider->isGenerating());
  // Still alive here: the failed request had no new model to replace it with.
  QVERIFY(!loaded.expired());

  QVERIFY(finishValue(f.provider->availability()) == A::notInstalled());
  QVERIFY(!f.provider->generator());
  // generator() being null shows that the provider forgot it; the expired pointer shows that
  // nobody else holds it, so its memory is really gone.
  QVERIFY(loaded.expired());

  // A store that fails is a reason, never a throw.
  f.store->failure = std::make_exception_ptr(
      QwenModelStoreError(QwenModelStoreError::Case::missingFile, QStringLiteral("model.gguf")));
  QVERIFY(finishValue(f.provider->availability()) == A::unavailable(QStringLiteral("The Qwen model is missing model.gguf.")));
}

// What decides on a new load is the manifest, not the folder: the same version in another place
// keeps the generator, and a new version replaces it once.
void QwenLocalProviderTest::aNewVersionLoadsOnceFromItsFolder() {
  ProviderFixture f;
  QVERIFY(finishRequest(f.provider->generate(localRequest())).result);
  const std::weak_ptr<ScriptedGenerator> first = f.loader->last;
  // The same pack installed again: equal manifests keep the generator.
  f.store->installed = packOf("1");
  // The folder differs while the manifest is equal, so the count of loads below has to stay at
  // one.
  f.store->installed->directory = QStringLiteral("/models/reinstalled");
  QVERIFY(finishRequest(f.provider->generate(localRequest())).result);
  QCOMPARE(f.loader->folders.size(), 1);

  f.store->installed = packOf("2");
  QVERIFY(finishRequest(f.provider->generate(localRequest())).result);
  QVERIFY(finishRequest(f.provider->generate(localRequest())).result);
  QCOMPARE(f.loader->folders, (QStringList{QStringLiteral("/models/active-qwen-1"), QStringLiteral("/models/active-qwen-2")}));
  // The old generator is gone after the switch, so two models don't stay in memory side by side.
  QVERIFY(first.expired());
  // Both requests since the switch went to the same generator: the second found equal manifests
  // and didn't load.
  QCOMPARE(f.loader->last.lock()->calls.size(), 2);
}

void QwenLocalProviderTest::aFailedLoadKeepsTheEarlierGenerator() {
  ProviderFixture f;
  QVERIFY(finishRequest(f.provider->generate(localRequest())).result);
  // A strong reference on purpose: while it is held, a new generator can't get the same address,
  // so the comparison at the end can be relied on.
  const std::shared_ptr<QwenTextGenerating> earlier = f.provider->generator();

  f.store->installed = packOf("2");
  // A single failure, used up by the next load, so the request after it succeeds.
  f.loader->failures = {std::make_exception_ptr(std::runtime_error("boom"))};
  const RequestOutcome failed = finishRequest(f.provider->generate(localRequest()));
  QVERIFY(failed.error);
  // An error that isn't the assistant's own is wrapped, with its text after a fixed opening.
  QVERIFY(*failed.error == E::generationFailed(QStringLiteral("The local Qwen model could not be loaded: boom")));
  QVERIFY(f.provider->generator() == earlier);
  QVERIFY(!f.provider->isGenerating());

  // The manifests still differ: the next request loads again.
  QVERIFY(finishRequest(f.provider->generate(localRequest())).result);
  // Version 1, the failed try at version 2, and the try that worked: the failure didn't mark
  // version 2 as loaded.
  QCOMPARE(f.loader->folders.size(), 3);
  QVERIFY(f.provider->generator() != earlier);
}

// A runtime can end during a request or between two. The first costs that request its answer; the
// second is noticed before the generator is used.
void QwenLocalProviderTest::anEndedRuntimeIsLoadedAgain() {
  ProviderFixture f;
  auto dying = std::make_shared<ScriptedGenerator>();
  dying->failure = std::make_exception_ptr(E::generationFailed(QStringLiteral("The local model runtime stopped unexpectedly.")));
  dying->diesOnFailure = true;
  f.loader->generators.push_back(dying);
  const RequestOutcome crashed = finishRequest(f.provider->generate(localRequest()));
  QVERIFY(crashed.error);
  QVERIFY(*crashed.error == E::generationFailed(QStringLiteral("The local model runtime stopped unexpectedly.")));
  // Dropped because it reports itself unusable after the failure; a generator that fails but stays
  // usable is kept, as a later test shows.
  QVERIFY(!f.provider->generator());

  QVERIFY(finishRequest(f.provider->generate(localRequest())).result);
  QCOMPARE(f.loader->folders.size(), 2);

  // One that ended while idle fails nothing: the request loads anew.
  f.loader->last.lock()->usable = false;
  QVERIFY(finishRequest(f.provider->generate(localRequest())).result);
  QCOMPARE(f.loader->folders.size(), 3);
}

// Closed think blocks are cut out and the rest is trimmed: "<think>a</think>b<think>c</think>d"
// becomes "bd". Tags without a partner stay. With a schema, text that is a JSON object or array is
// also returned as JSON bytes.
void QwenLocalProviderTest::answersAreCleaned() {
  // Describes an object, yet the array row gets its JSON too: the answer isn't held against the
  // schema, whose presence is what counts.
  const std::optional<QString> schema = QStringLiteral("{\"a\":\"number\"}");
  const struct {
    const char* name;
    QString raw;
    std::optional<QString> schema;
    QString text;  // empty: the empty-response failure
    std::optional<QByteArray> json;
  } rows[] = {
      {"a block, two line feeds, a greeting", QStringLiteral("<think>x</think>\n\nHello"), {}, QStringLiteral("Hello"), {}},
      {"two blocks each followed by a letter", QStringLiteral("<think>a</think>b<think>c</think>d"), {},
       QStringLiteral("bd"), {}},
      {"an unclosed block stays whole", QStringLiteral("<think>open"), {}, QStringLiteral("<think>open"), {}},
      {"a lone closing tag stays", QStringLiteral("</think>a"), {}, QStringLiteral("</think>a"), {}},
      {"a closing tag before the opening one", QStringLiteral("</think>a<think>b"), {},
       QStringLiteral("</think>a<think>b"), {}},
      {"tags are case-sensitive", QStringLiteral("<THINK>x</THINK> y"), {}, QStringLiteral("<THINK>x</THINK> y"), {}},
      {"white space is trimmed", QStringLiteral(" \n\t Hi there \r\n"), {}, QStringLiteral("Hi there"), {}},
      {"an empty block alone", QStringLiteral("<think></think>"), {}, QString(), {}},
      {"white space alone", QStringLiteral(" \n "), {}, QString(), {}},
      {"an object with a schema", QStringLiteral("{\"a\":1}"), schema, QStringLiteral("{\"a\":1}"), QByteArray("{\"a\":1}")},
      {"an array after a block", QStringLiteral("<think>plan</think>\n [1, \"é\"] "), schema,
       QStringLiteral("[1, \"é\"]"), QStringLiteral("[1, \"é\"]").toUtf8()},
      {"a sentence before the object", QStringLiteral("Note: {\"a\":1}"), schema, QStringLiteral("Note: {\"a\":1}"), {}},
      {"a bare number", QStringLiteral("12"), schema, QStringLiteral("12"), {}},
      {"an object without a schema", QStringLiteral("{\"a\":1}"), {}, QStringLiteral("{\"a\":1}"), {}},
  };
  for (const auto& row : rows) {
    ProviderFixture f;
    auto generator = std::make_shared<ScriptedGenerator>();
    generator->answers = {row.raw};
    f.loader->generators.push_back(generator);
    const RequestOutcome outcome = finishRequest(f.provider->generate(localRequest(row.schema)));
    // Nothing left after cleaning is a failure, not an empty answer. That is an answer's fault and
    // not the runtime's, so the generator stays loaded.
    if (row.text.isEmpty()) {
      QVERIFY2(outcome.error && *outcome.error == E::generationFailed(kEmptyAnswer), row.name);
      QVERIFY2(f.provider->generator() == generator, row.name);
      continue;
    }
    QVERIFY2(outcome.result, row.name);
    QCOMPARE(outcome.result->text, row.text);
    // Compares the optional as a whole, so JSON where none is expected fails as well: a bare
    // number, a sentence before the object, or an object without a schema.
    QVERIFY2(outcome.result->structuredJSON == row.json, row.name);
    QCOMPARE(outcome.result->providerID, AIProviderID::qwenLocal);
  }
}

// The assistant's own errors pass through unchanged; other exceptions become a generation failure
// with the same text and, unlike load failures, no added opening.
void QwenLocalProviderTest::generationFailuresReachTheCaller() {
  const struct {
    const char* name;
    std::exception_ptr failure;
    E expected;
  } rows[] = {
      {"the assistant's own error", std::make_exception_ptr(E::invalidInput(QStringLiteral("Too long."))),
       E::invalidInput(QStringLiteral("Too long."))},
      {"any other error", std::make_exception_ptr(std::runtime_error("The context is full.")),
       E::generationFailed(QStringLiteral("The context is full."))},
  };
  for (const auto& row : rows) {
    ProviderFixture f;
    auto generator = std::make_shared<ScriptedGenerator>();
    generator->failure = row.failure;
    f.loader->generators.push_back(generator);
    const RequestOutcome outcome = finishRequest(f.provider->generate(localRequest()));
    QVERIFY2(outcome.error && *outcome.error == row.expected, row.name);
    // The scripted generator stays usable after these failures, so no new load is needed.
    QVERIFY2(f.provider->generator() == generator, row.name);  // kept
    QVERIFY2(!f.provider->isGenerating(), row.name);
  }
  // Each task's token limit reaches the generator.
  ProviderFixture f;
  // Summaries are left out because the first test checks their 384. The three requests share one
  // provider, whose generator records each limit as its last call.
  for (const auto& [task, tokens] : {std::pair{MailIntelligenceTask::extractStructuredFields, 768},
                                     {MailIntelligenceTask::draftReply, 768},
                                     {MailIntelligenceTask::classifyMessage, 192}}) {
    QVERIFY(finishRequest(f.provider->generate(localRequest(std::nullopt, task))).result);
    QCOMPARE(f.loader->last.lock()->calls.last().maxTokens, tokens);
  }
}

// The version 1 pack is installed throughout, so the refusals come from the hardware alone. The
// same reason shows as an availability and as a failed request.
void QwenLocalProviderTest::aHardwareBlockerStopsEverything() {
  const QString memory = QStringLiteral("This local model requires at least 8 GB of memory.");
  ProviderFixture f;
  // Changed after the provider was built: it has to read the probe again for each question and not
  // keep its first answer.
  f.probe.memory = std::uint64_t(4) << 30;
  QVERIFY(finishValue(f.provider->availability()) == A::unavailable(memory));
  const RequestOutcome outcome = finishRequest(f.provider->generate(localRequest()));
  QVERIFY(outcome.error && *outcome.error == E::generationFailed(memory));
  // The check comes before the load, so a machine that is too small isn't asked to open the model.
  QVERIFY(f.loader->folders.isEmpty());

  // Enough memory again, so that the missing runtime is the one blocker left.
  f.probe.memory = std::uint64_t(16) << 30;
  f.probe.runtime = false;
  QVERIFY(finishValue(f.provider->availability()) ==
          A::unavailable(QStringLiteral("The local model runtime is not installed.")));
}

// Four moments of cancellation. In each the task must end as cancelled, not as an error, and leave
// the provider free for the next request.
void QwenLocalProviderTest::cancellationAtEachPoint() {
  {  // before the provider starts
    ProviderFixture f;
    Task<MailIntelligenceResult> task = afterATurn(f.provider.get(), localRequest());
    // The task is still waiting for its turn, so the provider has loaded nothing by the time the
    // cancellation arrives.
    task.cancel();
    const RequestOutcome outcome = finishRequest(std::move(task));
    QVERIFY2(outcome.cancelled, outcome.error ? qPrintable(outcome.error->description()) : outcome.result ? "answered" : "unfinished");
    QVERIFY(f.loader->folders.isEmpty());
    QVERIFY(!f.provider->isGenerating());
  }
  {  // during the load
    ProviderFixture f;
    f.loader->gate = std::make_shared<TestGate>();
    Task<MailIntelligenceResult> task = f.provider->generate(localRequest());
    // Cancelling before the gate is reached would test an earlier point, so the test waits until
    // the load is really held there.
    QVERIFY(pimo::test::waitUntil([&] { return f.loader->gate->waiting; }, 5000));
    task.cancel();
    const RequestOutcome outcome = finishRequest(std::move(task));
    QVERIFY(outcome.cancelled);
    QVERIFY(!f.provider->isGenerating());
    // The load didn't finish, so there is no generator to keep.
    QVERIFY(!f.provider->generator());
    // The provider takes the next request.
    f.loader->gate.reset();
    // A busy state left over from the cancelled load would show here as a refusal.
    QVERIFY(finishRequest(f.provider->generate(localRequest())).result);
  }
  {  // during the generation
    ProviderFixture f;
    auto generator = std::make_shared<ScriptedGenerator>();
    generator->gate = std::make_shared<TestGate>();
    f.loader->generators.push_back(generator);
    Task<MailIntelligenceResult> task = f.provider->generate(localRequest());
    QVERIFY(pimo::test::waitUntil([&] { return generator->gate->waiting; }, 5000));
    task.cancel();
    const RequestOutcome outcome = finishRequest(std::move(task));
    QVERIFY(outcome.cancelled);
    QVERIFY(!f.provider->isGenerating());
    // Cancelling an answer doesn't unload the model, which spares the next request a load.
    QVERIFY(f.provider->generator() == std::shared_ptr<QwenTextGenerating>(generator));  // its load completed
  }
  {  // an answer that comes after the cancellation is dropped
    ProviderFixture f;
    auto generator = std::make_shared<ScriptedGenerator>();
    generator->gate = std::make_shared<TestGate>();
    f.loader->generators.push_back(generator);
    Task<MailIntelligenceResult> task = f.provider->generate(localRequest());
    QVERIFY(pimo::test::waitUntil([&] { return generator->gate->waiting; }, 5000));
    // The order matters: the gate opens first, so the generator can go on to its answer, and the
    // cancellation follows at once. The request must still end as cancelled and not return that
    // answer.
    generator->gate->opened.complete();
    task.cancel();
    const RequestOutcome outcome = finishRequest(std::move(task));
    QVERIFY(outcome.cancelled);
    QVERIFY(!f.provider->isGenerating());
  }
  drainEvents();
}

// Inside the namespace, where the class can be named without a qualifier; the moc output is
// included outside it because moc writes qualified names.
PIMO_APP_TEST(QwenLocalProviderTest)
}  // namespace qwen_local_provider_tests

#include "qwen_local_provider_test.moc"
