// Who answers: the router behind the service, over scripted providers that
// note every question put to them, on the manual clock.
#include <QtTest/QTest>

#include <chrono>
#include <memory>
#include <optional>

#include "PimoMac/intelligence/AIProviderRouter.h"
#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"
#include "intelligence/assistant_outcome.h"

using namespace pimo::ui;
using pimo::test::finishRequest;
using pimo::test::finishValue;
using Outcome = pimo::test::AssistantOutcome;
using namespace std::chrono_literals;
using A = AIProviderAvailability;
using E = MailIntelligenceError;

namespace {

// In the call log these two appear as "qwen.local" and "apple.system-model".
constexpr AIProviderID kLocal = AIProviderID::qwenLocal;
constexpr AIProviderID kSystem = AIProviderID::appleSystemModel;

// Every question the providers of one test were asked, in order:
// "availability qwen.local", "generate apple.system-model".
using Calls = QStringList;

// Says what it is told; answers (after `delay` on the clock, cancellable
// there) with its text or fails with its error.
class ScriptedProvider : public AIModelProviding {
 public:
  // The clock is borrowed and must outlive the provider; the call log is shared, so the questions
  // put to several providers end up in one sequence.
  ScriptedProvider(AIProviderID id, A availability, std::shared_ptr<Calls> calls, ManualClock* clock)
      : id_(id), availability_(std::move(availability)), calls_(std::move(calls)), clock_(clock) {}
  AIProviderID id() const override { return id_; }
  Task<A> availability() override {
    calls_->append(QStringLiteral("availability ") + aiProviderIDText(id_));
    co_return availability_;
  }
  // The id, failure and answer are copied before the wait, so a test that changes the script
  // meanwhile affects the next question and not the one under way. The request is logged and its
  // content kept first, so both are recorded even if the call then fails or is cancelled.
  Task<MailIntelligenceResult> generate(MailIntelligenceRequest prepared) override {
    calls_->append(QStringLiteral("generate ") + aiProviderIDText(id_));
    handed = prepared.content;
    const auto id = id_;
    const auto failure = failure_;
    const QString answer = answer_;
    if (delay_ > 0ms) {
      const CancellationToken token = co_await currentTaskToken();
      // sleepFor gives false when the token is cancelled before the time is up. Turning that into
      // Cancelled keeps it apart from a provider failure.
      if (!co_await clock_->sleepFor(delay_, token)) throw Cancelled();
    }
    // Comes after the delay, so a provider can be scripted to fail late as well as at once.
    if (failure) throw *failure;
    co_return MailIntelligenceResult{id, answer, std::nullopt};
  }

  void answers(QString text) { answer_ = std::move(text); }
  void fails(E error) { failure_ = std::move(error); }
  void after(std::chrono::milliseconds delay) { delay_ = delay; }
  void becomes(A availability) { availability_ = std::move(availability); }

  // The content of the latest request as the provider received it, which shows what the service
  // did to the text on the way.
  QString handed;

 private:
  AIProviderID id_;
  A availability_;
  std::shared_ptr<Calls> calls_;
  ManualClock* clock_;
  QString answer_ = QStringLiteral("An answer.");
  std::optional<E> failure_;
  std::chrono::milliseconds delay_{0};
};

// The default text has spaces in front and a line break at the end, so a test can see that the
// service trims it before a provider gets it.
MailIntelligenceRequest summary(QString content = QStringLiteral("  Can we move the call to 3pm?\n")) {
  return {MailIntelligenceTask::summarizeThread, std::move(content), QStringLiteral("en"), std::nullopt};
}

// Providers point at the clock in here, so the fixture has to be declared before the providers and
// services that use it and thus be destroyed after them.
struct Fixture {
  ManualClock clock;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  std::shared_ptr<ScriptedProvider> provider(AIProviderID id, A availability) {
    return std::make_shared<ScriptedProvider>(id, std::move(availability), calls, &clock);
  }
  // The order of providers and the order of preference are separate arguments, which lets a test
  // leave a preferred id without a provider or give one id two providers.
  LocalMailIntelligenceService service(QList<std::shared_ptr<AIModelProviding>> providers,
                                       QList<AIProviderID> preferred = {kLocal, kSystem}) {
    return LocalMailIntelligenceService(std::make_shared<const AIProviderRouter>(providers, preferred));
  }
};

const QString kNotEnabled = QStringLiteral("The system language model is not enabled on this computer.");
const QString kHardware = QStringLiteral("This computer has too little memory for the local model.");
// Unlike the two reasons above, which the tests script, this text has to come from the router
// itself, for a preferred id that has no provider.
const QString kNotConfigured = QStringLiteral("Provider is not configured.");

}  // namespace

class RouterTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void routesToTheFirstAvailableProvider();
  void statusesFollowThePreferredOrder();
  void availabilityIsAskedAfreshPerRequest();
  void emptyContentAsksNoProvider();
  void cancelledCallerGetsCancelled();
};

// Each row checks who answers and also exactly who was asked. The router goes through the
// preferred ids, asks each for its availability and hands the request to the first that is
// available. If none is, a local model reported as not installed gives modelNotInstalled, which
// takes precedence over the general error that lists every report.
void RouterTest::routesToTheFirstAvailableProvider() {
  struct Row {
    const char* name;
    std::optional<A> local;   // none: no local provider
    std::optional<A> system;  // none: no system provider
    std::optional<E> localFails;
    QList<AIProviderID> preferred;
    // Each row sets either this or error, never both; the checks below choose their branch by this
    // one.
    std::optional<AIProviderID> answeredBy;
    std::optional<E> error;
    // Compared as a whole and in order, so a needless extra question fails the row just as a
    // missing one does.
    Calls calls;
  };
  // In the first row the local provider says notInstalled, the system one says available and then
  // generates, hence three log entries. In the failing-provider row the log stops after "generate
  // qwen.local": availability decides the route, and an error while generating is passed on
  // without trying the next provider. A repeated id is asked again each time it occurs.
  const Row rows[] = {
      {"local not installed, system available", A::notInstalled(), A::available(), {}, {kLocal, kSystem}, kSystem, {},
       {"availability qwen.local", "availability apple.system-model", "generate apple.system-model"}},
      {"local not installed, system unavailable", A::notInstalled(), A::unavailable(kNotEnabled), {}, {kLocal, kSystem},
       {}, E::modelNotInstalled(), {"availability qwen.local", "availability apple.system-model"}},
      {"both unavailable", A::unavailable(kHardware), A::unavailable(kNotEnabled), {}, {kLocal, kSystem}, {},
       E::noProviderAvailable({{kLocal, A::unavailable(kHardware)}, {kSystem, A::unavailable(kNotEnabled)}}),
       {"availability qwen.local", "availability apple.system-model"}},
      {"local available and failing", A::available(), A::available(), E::generationFailed(QStringLiteral("Busy.")),
       {kLocal, kSystem}, {}, E::generationFailed(QStringLiteral("Busy.")),
       {"availability qwen.local", "generate qwen.local"}},
      {"local available", A::available(), A::available(), {}, {kLocal, kSystem}, kLocal, {},
       {"availability qwen.local", "generate qwen.local"}},
      {"no local provider", {}, A::available(), {}, {kLocal, kSystem}, kSystem, {},
       {"availability apple.system-model", "generate apple.system-model"}},
      {"no provider at all", {}, {}, {}, {kLocal, kSystem}, {},
       E::noProviderAvailable({{kLocal, A::unavailable(kNotConfigured)}, {kSystem, A::unavailable(kNotConfigured)}}),
       {}},
      {"empty preferred list", A::available(), A::available(), {}, {}, {}, E::noProviderAvailable({}), {}},
      {"only the system preferred", A::available(), A::available(), {}, {kSystem}, kSystem, {},
       {"availability apple.system-model", "generate apple.system-model"}},
      {"system preferred first", A::available(), A::unavailable(kNotEnabled), {}, {kSystem, kLocal}, kLocal, {},
       {"availability apple.system-model", "availability qwen.local", "generate qwen.local"}},
      {"repeated id asks the first provider again", A::notInstalled(), A::unavailable(kNotEnabled), {},
       {kLocal, kLocal, kSystem}, {}, E::modelNotInstalled(),
       {"availability qwen.local", "availability qwen.local", "availability apple.system-model"}},
  };
  // A fresh fixture per row keeps the call log free of the questions from earlier rows.
  for (const Row& row : rows) {
    Fixture f;
    QList<std::shared_ptr<AIModelProviding>> providers;
    // An absent provider is not added at all, which is a different case from one that is present
    // and says it is unavailable.
    if (row.local) {
      auto local = f.provider(kLocal, *row.local);
      if (row.localFails) local->fails(*row.localFails);
      local->answers(QStringLiteral("From the local model."));
      providers.append(local);
    }
    if (row.system) providers.append(f.provider(kSystem, *row.system));
    auto service = f.service(providers, row.preferred);
    const Outcome outcome = finishRequest(service.perform(summary()));
    // The rows share one test function, so each check carries the row's name to show which one
    // failed.
    QVERIFY2(!outcome.cancelled, row.name);
    if (row.answeredBy) {
      QVERIFY2(outcome.result, row.name);
      QVERIFY2(outcome.result->providerID == *row.answeredBy, row.name);
    } else {
      QVERIFY2(outcome.error && *outcome.error == *row.error,
               qPrintable(QStringLiteral("%1: %2").arg(QString::fromUtf8(row.name),
                                                       outcome.error ? outcome.error->description() : "no error")));
    }
    QVERIFY2(*f.calls == row.calls, qPrintable(QString::fromUtf8(row.name) + ": " + f.calls->join(u", ")));
  }
}

// The statuses follow the preferred list, not the list of providers: system, local, system gives
// three entries, and the repeated id is asked a second time. When two providers share an id, the
// one given first stands for it, so the local status is the hardware reason and not "available".
void RouterTest::statusesFollowThePreferredOrder() {
  Fixture f;
  auto first = f.provider(kLocal, A::unavailable(kHardware));
  auto second = f.provider(kLocal, A::available());  // the same id: never asked
  auto system = f.provider(kSystem, A::available());
  {
    auto service = f.service({first, second, system}, {kSystem, kLocal, kSystem});
    QCOMPARE(finishValue(service.providerStatuses()),
             (QList<AIProviderStatus>{{kSystem, A::available()}, {kLocal, A::unavailable(kHardware)},
                                      {kSystem, A::available()}}));
    QCOMPARE(*f.calls, (Calls{"availability apple.system-model", "availability qwen.local",
                              "availability apple.system-model"}));
    // The second provider of the same id does not answer requests either.
    f.calls->clear();
    const Outcome outcome = finishRequest(service.perform(summary()));
    QVERIFY(outcome.result && outcome.result->providerID == kSystem);
    QVERIFY(!f.calls->contains(QStringLiteral("generate qwen.local")));
  }
  f.calls->clear();
  // The local id is still preferred by default but has no provider here. It gets a status all the
  // same, and the log shows that only the system provider was asked.
  auto onlySystem = f.service({system});
  QCOMPARE(finishValue(onlySystem.providerStatuses()),
           (QList<AIProviderStatus>{{kLocal, A::unavailable(kNotConfigured)}, {kSystem, A::available()}}));
  QCOMPARE(*f.calls, Calls{"availability apple.system-model"});
  // With nothing preferred there is nothing to report, even though two providers were given.
  auto nothingPreferred = f.service({first, system}, {});
  QCOMPARE(finishValue(nothingPreferred.providerStatuses()), QList<AIProviderStatus>{});
}

// One service is used for all the requests while the providers change underneath, so a router that
// remembered an earlier availability would choose the wrong one.
void RouterTest::availabilityIsAskedAfreshPerRequest() {
  Fixture f;
  auto local = f.provider(kLocal, A::notInstalled());
  local->answers(QStringLiteral("Local."));
  auto system = f.provider(kSystem, A::available());
  system->answers(QStringLiteral("System."));
  auto service = f.service({local, system});
  Outcome outcome = finishRequest(service.perform(summary()));
  QVERIFY(outcome.result);
  QCOMPARE(outcome.result->text, QStringLiteral("System."));
  // The model was installed meanwhile: the next request goes to it.
  local->becomes(A::available());
  outcome = finishRequest(service.perform(summary()));
  QVERIFY(outcome.result);
  QCOMPARE(outcome.result->text, QStringLiteral("Local."));
  QCOMPARE(outcome.result->providerID, kLocal);
  // The provider was handed the prepared content.
  QCOMPARE(local->handed, QStringLiteral("Can we move the call to 3pm?"));
  // And after the system model went away, with the local one gone too.
  local->becomes(A::unavailable(kHardware));
  // Both are now unavailable and neither is merely not installed, so this is the general error.
  // Its reports keep the reasons in preferred order, while the description stays one fixed
  // sentence without them.
  system->becomes(A::unavailable(kNotEnabled));
  outcome = finishRequest(service.perform(summary()));
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->which(), E::Case::noProviderAvailable);
  QCOMPARE(outcome.error->reported(),
           (AIProviderReports{{kLocal, A::unavailable(kHardware)}, {kSystem, A::unavailable(kNotEnabled)}}));
  QCOMPARE(outcome.error->description(), QStringLiteral("No on-device intelligence provider is available."));
}

// The input is checked before routing: both providers are available, yet not even their
// availability is asked.
void RouterTest::emptyContentAsksNoProvider() {
  Fixture f;
  auto service = f.service({f.provider(kLocal, A::available()), f.provider(kSystem, A::available())});
  // The second text mixes ordinary white space with U+3000, the ideographic space, so blank has to
  // be judged by Unicode and not by ASCII alone.
  for (const QString& content : {QString(), QStringLiteral(" \n\r\n\t\u3000")}) {
    const Outcome outcome = finishRequest(service.perform(summary(content)));
    QVERIFY(outcome.error);
    QVERIFY(*outcome.error == E::invalidInput(QStringLiteral("There is no message content to analyze.")));
    QCOMPARE(*f.calls, Calls{});
  }
}

// Time moves only when the test advances the clock, so the cancellation falls at an exact point:
// one second into a two-second answer.
void RouterTest::cancelledCallerGetsCancelled() {
  Fixture f;
  auto local = f.provider(kLocal, A::available());
  local->after(2s);
  auto system = f.provider(kSystem, A::available());
  auto service = f.service({local, system});

  Task<MailIntelligenceResult> cancelled = service.perform(summary());
  // Lets the request get as far as the provider's sleep. If the clock were advanced earlier, the
  // sleep would start from the later time and its end would move.
  pimo::test::drainEvents();
  QVERIFY(!cancelled.isFinished());
  f.clock.advance(1s);
  pimo::test::drainEvents();
  // The cancellation reaches the provider through its token and ends the sleep early. The caller
  // must then see a cancelled request, not an error and not an answer from elsewhere.
  cancelled.cancel();
  const Outcome outcome = finishRequest(std::move(cancelled));
  QVERIFY(outcome.cancelled);
  // No fall-back to the other provider.
  QCOMPARE(*f.calls, (Calls{"availability qwen.local", "generate qwen.local"}));

  // Left alone, the same provider answers once its time is up.
  Task<MailIntelligenceResult> patient = service.perform(summary());
  pimo::test::drainEvents();
  f.clock.advance(2s);
  const Outcome answered = finishRequest(std::move(patient));
  QVERIFY(answered.result && answered.result->providerID == kLocal);
}

// As Q_OBJECT is used in a .cpp file, the moc output is included after the class it describes.
PIMO_APP_TEST(RouterTest)
#include "router_test.moc"
