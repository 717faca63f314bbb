// The thread intelligence model over a scripted assistant and the manual
// clock: the thread text and its fingerprint, summary keys, staleness, the
// bounded store, the request identity (late, superseded and cancelled
// answers), the self-test's checks and the providers' availability.
#include <QtCore/QCryptographicHash>
#include <QtTest/QTest>

#include <memory>

#include "PimoMac/intelligence/TextDigest.h"
#include "PimoMac/intelligence/ThreadIntelligenceModel.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"
#include "support/ScriptedIntelligenceService.h"

using namespace pimo::ui;
namespace wire = pimo::wire;
using pimo::test::answerOf;
using pimo::test::drainEvents;
using pimo::test::ScriptedCancellation;
using pimo::test::ScriptedIntelligenceService;
using pimo::test::ScriptedOutcome;
using Case = ThreadIntelligenceState::Case;
using SelfCase = ThreadIntelligenceSelfTest::Case;

namespace {

// The sender, recipient and default time are constants, so two calls with the same body produce
// the same thread text and fingerprint. Tests rely on this when they build a conversation a second
// time and expect the stored summary to be found.
wire::MailMessage mail(std::string body, std::int64_t ts = 1767225600000, std::string html = {},
                       std::string snippet = {}) {
  wire::MailMessage m;
  m.sender = "Ada Lovelace";
  m.senderEmail = "ada@pimo.test";
  m.recipientsTo = "Ann <ann@pimo.test>";
  m.bodyText = std::move(body);
  m.bodyHtml = std::move(html);
  m.snippet = std::move(snippet);
  m.internalTs = ts;
  return m;
}

wire::MailThreadDetail conversation(std::string id, std::vector<wire::MailMessage> messages = {mail("Hello Ann.")}) {
  wire::MailThreadDetail t;
  t.threadId = std::move(id);
  t.subject = "Invoice";
  t.messages = std::move(messages);
  return t;
}

// A model with its own clock and service. The order of the members matters: the model is built
// from the two above it, and is destroyed before them. The service is shared with the model, so a
// test can read the requests and supply the answers.
struct Fixture {
  ManualClock clock;
  std::shared_ptr<ScriptedIntelligenceService> service = std::make_shared<ScriptedIntelligenceService>();
  ThreadIntelligenceModel model{service, clock};

  // Starts a summary and runs the event loop until nothing is left to do. With an answer queued in
  // `next` the summary is then finished; otherwise the request waits for service->answer().
  // Dropping the returned task does not stop the work, as answers given later still arrive.
  void summarize(const wire::MailThreadDetail& t, std::optional<QString> account, bool force = false) {
    (void)model.summarize(t, std::move(account), force);
    drainEvents();
  }
  // Summarises and answers at once.
  void store(const wire::MailThreadDetail& t, std::optional<QString> account, QString answer) {
    // Queued before the request is made, so that it is there when the service is asked. If the
    // stored summary already matches, no request goes out and this answer stays in the queue.
    service->next.push_back(answerOf(std::move(answer)));
    summarize(t, std::move(account));
  }
  QString displayed(const wire::MailThreadDetail& t, const std::optional<QString>& account) {
    const auto s = model.displayedSummary(t, account);
    return s ? s->text : QStringLiteral("<none>");
  }
};

// Stands between the account and the thread in a summary key: account "A" and thread "same" give
// "A", U+001F, "same".
const QChar kSeparator(0x1F);

}  // namespace

// A summary goes from thread to text, from text to fingerprint, and then to the service unless the
// entry under the account and thread key has that same fingerprint. The answer becomes the state
// and, if it fits, a stored entry. Tests that need a model make their own Fixture, so nothing
// carries over between them. Answers arrive only when a test supplies them and events are drained,
// which lets a test look at the moments in between.
class ThreadIntelligenceModelTest : public QObject {
  Q_OBJECT

  Q_SLOT void threadText_data() {
    // Rows mostly extend a copy of an earlier thread, so each shows what one more field adds.
    // Parts are separated by a blank line, and a part with nothing to say is left out, except the
    // subject line, which stays even when empty.
    QTest::addColumn<wire::MailThreadDetail>("thread");
    QTest::addColumn<QString>("text");
    wire::MailThreadDetail bare;
    bare.subject = "Plan";
    QTest::newRow("no messages, empty body") << bare << "Subject: Plan";
    wire::MailThreadDetail noSubject;
    QTest::newRow("empty subject") << noSubject << "Subject: ";
    wire::MailThreadDetail people = bare;
    people.participantLabel = "Ada, Ann";
    QTest::newRow("participants") << people << "Subject: Plan\n\nParticipants: Ada, Ann";
    wire::MailThreadDetail body = people;
    body.body = "  Meet at ten.\n";
    QTest::newRow("thread body") << body << "Subject: Plan\n\nParticipants: Ada, Ann\n\nMessage:\nMeet at ten.";
    wire::MailThreadDetail html = bare;
    // A body of white space only counts as empty, which is what lets the HTML take its place.
    html.body = " \n";
    html.bodyHtml = "<p>Meet&nbsp;<b>at ten</b></p>";
    QTest::newRow("thread HTML") << html << "Subject: Plan\n\nMessage:\nMeet at ten";
    wire::MailThreadDetail two = bare;
    // Messages are numbered from 1, bodies are trimmed, and the date is the stored number as it
    // is, with no formatting that could vary with locale or time zone and so change the
    // fingerprint.
    two.messages = {mail("  First.\n", 1), mail("Second.", 1767225600000)};
    QTest::newRow("two messages")
        << two
        << "Subject: Plan\n\nMessage 1\nFrom: Ada Lovelace <ada@pimo.test>\nTo: Ann <ann@pimo.test>\nDate: 1\nFirst."
           "\n\nMessage 2\nFrom: Ada Lovelace <ada@pimo.test>\nTo: Ann <ann@pimo.test>\nDate: 1767225600000\nSecond.";
    wire::MailThreadDetail spaces = bare;
    spaces.body = "ignored once there are messages";
    spaces.messages = {mail(" \n\t ", 5, "<div>From <i>HTML</i></div>", "the snippet")};
    QTest::newRow("blank body: the HTML's text")
        << spaces << "Subject: Plan\n\nMessage 1\nFrom: Ada Lovelace <ada@pimo.test>\nTo: Ann <ann@pimo.test>\nDate: 5\nFrom HTML";
    wire::MailThreadDetail snippet = bare;
    // The contents of a style element are not text, so this HTML yields nothing and the snippet is
    // used: the last choice after the body and the HTML.
    snippet.messages = {mail(" ", 5, "<style>p{}</style>", "the snippet")};
    QTest::newRow("blank body and HTML: the snippet")
        << snippet << "Subject: Plan\n\nMessage 1\nFrom: Ada Lovelace <ada@pimo.test>\nTo: Ann <ann@pimo.test>\nDate: 5\nthe snippet";
    wire::MailThreadDetail empty = bare;
    // The header lines of a message stay even when their values are empty. "From:" is followed by
    // two spaces, one of them the gap between the empty name and the address, and the final
    // newline is kept.
    empty.messages = {wire::MailMessage{}};
    QTest::newRow("every part empty") << empty << "Subject: Plan\n\nMessage 1\nFrom:  <>\nTo: \nDate: 0\n";
  }
  Q_SLOT void threadText() {
    QFETCH(wire::MailThreadDetail, thread);
    QFETCH(QString, text);
    QCOMPARE(ThreadIntelligenceModel::threadText(thread), text);
  }

  Q_SLOT void fingerprintIsTheTextsSHA256() {
    // A fixed digest pins the form as well as the value: 64 hexadecimal digits in lower case.
    QCOMPARE(sha256HexDigest("abc"), QString("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // UTF-8 bytes, not UTF-16 units.
    QCOMPARE(sha256HexDigest(QString::fromUtf8("\xC3\xA9")),
             QString::fromLatin1(QCryptographicHash::hash("\xC3\xA9", QCryptographicHash::Sha256).toHex()));
    Fixture f;
    const auto t = conversation("t1");
    f.store(t, QString("A"), "Ada says hello.");
    // value() gives a default entry for an unknown key, so a summary that was not stored shows up
    // here as an empty fingerprint.
    QCOMPARE(f.model.summaries().value(threadSummaryKey("A", "t1")).fingerprint,
             sha256HexDigest(ThreadIntelligenceModel::threadText(t)));
    // What is sent is the very text that was hashed. If the two differed, a summary could count as
    // current for content the model never saw.
    QCOMPARE(f.service->requests.at(0).content, ThreadIntelligenceModel::threadText(t));
    QCOMPARE(f.service->requests.at(0).task, MailIntelligenceTask::summarizeThread);
    QVERIFY(!f.service->requests.at(0).outputSchema);
  }

  Q_SLOT void keysKeepAccountsApart() {
    Fixture f;
    const auto t = conversation("same");
    f.store(t, QString("A"), "Summary of A.");
    f.store(t, QString("B"), "Summary of B.");
    // The recency list runs from the oldest to the newest.
    QCOMPARE(f.model.summaryRecency(), (QList<QString>{"A" + QString(kSeparator) + "same", "B" + QString(kSeparator) + "same"}));
    QCOMPARE(f.displayed(t, QString("A")), QString("Summary of A."));
    QCOMPARE(f.displayed(t, QString("B")), QString("Summary of B."));
    // No account: the key starts with the separator, and the empty text is
    // the same as none.
    f.store(t, std::nullopt, "Summary without account.");
    QVERIFY(f.model.summaries().contains(QString(kSeparator) + "same"));
    QCOMPARE(f.displayed(t, QString()), QString("Summary without account."));
    QCOMPARE(f.displayed(t, QString("C")), QString("<none>"));
  }

  Q_SLOT void newMessageMakesTheSummaryStale() {
    Fixture f;
    auto t = conversation("t", {mail("First.")});
    f.store(t, QString("A"), "One message.");
    QVERIFY(!f.model.isSummaryStale(t, QString("A")));
    QVERIFY(f.model.currentSummary(t, QString("A")));
    // The thread keeps its id, so the key still finds the entry, but the added message changes the
    // text and with it the fingerprint. That is the whole meaning of stale: displayedSummary()
    // still returns the entry, currentSummary() does not.
    t.messages.push_back(mail("Second.", 2));
    QVERIFY(f.model.isSummaryStale(t, QString("A")));
    QCOMPARE(f.displayed(t, QString("A")), QString("One message."));
    QVERIFY(!f.model.currentSummary(t, QString("A")));
    // Not forced, yet it generates: the stored one does not match.
    f.summarize(t, QString("A"));
    QCOMPARE(f.service->requests.size(), 2);
    QVERIFY(f.model.isGenerating(t, QString("A")));
    // Generating is tied to the fingerprint as well as the thread: the same id with the earlier
    // messages is not the one being summarised.
    QVERIFY(!f.model.isGenerating(conversation("t", {mail("First.")}), QString("A")));
    // The index counts only the requests that found no queued answer, in the order they were made.
    // The first request was answered from `next`, so the second is number 0.
    f.service->answer(0, "Two messages.");
    drainEvents();
    QVERIFY(!f.model.isSummaryStale(t, QString("A")));
    QCOMPARE(f.displayed(t, QString("A")), QString("Two messages."));
    // Unchanged and not forced: the stored summary, no request.
    f.summarize(t, QString("A"));
    QCOMPARE(f.service->requests.size(), 2);
    QCOMPARE(f.model.state().which, Case::ready);
  }

  Q_SLOT void storeKeepsTheTwelveLatest() {
    Fixture f;
    for (int i = 0; i < 12; ++i) f.store(conversation("t" + std::to_string(i)), QString("A"), QString("S%1").arg(i));
    QCOMPARE(f.model.summaries().size(), 12);
    // A hit of a non-forced summarize keeps the order; storing again under
    // a key moves it to the newest place.
    f.summarize(conversation("t0"), QString("A"));
    // Still 12 requests, so t0 was served from the store.
    QCOMPARE(f.service->requests.size(), 12);
    QCOMPARE(f.model.summaryRecency().first(), threadSummaryKey("A", "t0"));
    f.service->next.push_back(answerOf("S1 again"));
    f.summarize(conversation("t1"), QString("A"), true);
    // The order is now t0, t2 to t11, t1. Storing t12 below therefore drops t0, leaves t2 as the
    // oldest, and keeps t1 although it was first stored before t2.
    QCOMPARE(f.model.summaryRecency().last(), threadSummaryKey("A", "t1"));
    // The 13th distinct summary evicts the least recently stored.
    f.store(conversation("t12"), QString("A"), "S12");
    QCOMPARE(f.model.summaries().size(), 12);
    QVERIFY(!f.model.summaries().contains(threadSummaryKey("A", "t0")));
    QCOMPARE(f.model.summaryRecency().first(), threadSummaryKey("A", "t2"));
    QCOMPARE(f.model.summaryRecency().size(), 12);
  }

  Q_SLOT void storeBoundsItsBytes() {
    Fixture f;
    // Two of these make 600,000 bytes, past the total of 524,288, so storing the second drops the
    // first long before the limit of twelve entries matters.
    const QString big(300'000, QLatin1Char('a'));
    f.store(conversation("t1"), QString("A"), big);
    f.store(conversation("t2"), QString("A"), big);
    QCOMPARE(f.model.summaries().keys(), QList<QString>{threadSummaryKey("A", "t2")});
    // Multi-byte characters count in UTF-8: 174,763 × 3 bytes is past the bound.
    const QString tooBig(174'763, QChar(0x4E2D));
    // 174,763 × 3 = 524,289, one byte too many. Counted in UTF-16 it would be 349,526 bytes and
    // would wrongly fit.
    f.store(conversation("t3"), QString("A"), tooBig);
    QCOMPARE(f.model.state().which, Case::ready);
    // Displayed from the ready state, since the store does not hold it. Only the latest result can
    // be shown this way.
    QCOMPARE(f.displayed(conversation("t3"), QString("A")), tooBig);
    QCOMPARE(f.model.summaries().keys(), QList<QString>{threadSummaryKey("A", "t2")});
    // 524,289 bytes: shown, not stored, nothing evicted; 524,288 is stored.
    f.store(conversation("t4"), QString("A"), QString(524'289, QLatin1Char('b')));
    QCOMPARE(f.displayed(conversation("t4"), QString("A")).size(), 524'289);
    QCOMPARE(f.model.summaries().keys(), QList<QString>{threadSummaryKey("A", "t2")});
    f.summarize(conversation("t4"), QString("A"));  // not stored: it generates again
    // One request each for t1, t2 and t3, and two for t4.
    QCOMPARE(f.service->requests.size(), 5);
    // Exactly at the bound, so it is stored; t2 has to go, because any other entry would exceed
    // the total.
    f.service->answer(0, QString(524'288, QLatin1Char('c')));
    drainEvents();
    QCOMPARE(f.model.summaries().keys(), QList<QString>{threadSummaryKey("A", "t4")});
    // The structured JSON counts too.
    Fixture g;
    // 524,000 bytes of text and 289 of JSON make 524,289: each fits alone, the sum does not.
    g.service->next.push_back(
        MailIntelligenceResult{AIProviderID::qwenLocal, QString(524'000, 'x'), QByteArray(289, '{')});
    g.summarize(conversation("t"), QString("A"));
    QVERIFY(g.model.summaries().isEmpty());
  }

  Q_SLOT void collapsedSurvivesARegeneration() {
    Fixture f;
    const auto t = conversation("t");
    QVERIFY(!f.model.isSummaryCollapsed(QString("A"), "t"));
    // The flag belongs to the stored entry, so collapsing a thread without a summary must not
    // create an empty one.
    f.model.setSummaryCollapsed(true, QString("A"), "t");  // no entry: nothing
    QVERIFY(f.model.summaries().isEmpty());
    f.store(t, QString("A"), "First.");
    f.model.setSummaryCollapsed(true, QString("A"), "t");
    QVERIFY(f.model.isSummaryCollapsed(QString("A"), "t"));
    f.service->next.push_back(answerOf("Regenerated."));
    // Forced, because the thread is unchanged and would otherwise be served from the store. The
    // new entry replaces the text but takes over the collapsed flag of the old one.
    f.summarize(t, QString("A"), true);
    QCOMPARE(f.service->requests.size(), 2);
    QCOMPARE(f.displayed(t, QString("A")), QString("Regenerated."));
    QVERIFY(f.model.isSummaryCollapsed(QString("A"), "t"));
    // Every write of the summaries notifies, even of the same map.
    int writes = 0;
    // Connected only now, so that the count covers the single write below.
    connect(&f.model, &ThreadIntelligenceModel::summariesChanged, this, [&writes] { ++writes; });
    f.model.setSummaries(f.model.summaries());
    QCOMPARE(writes, 1);
  }

  Q_SLOT void onlyTheNewestRequestCounts() {
    Fixture f;
    const auto a = conversation("a"), b = conversation("b", {mail("Other.")});
    f.summarize(a, QString("A"));
    f.summarize(b, QString("A"));
    QCOMPARE(f.model.state(), ThreadIntelligenceState::generating(
                                  "b", sha256HexDigest(ThreadIntelligenceModel::threadText(b))));
    // The answer to the replaced request comes first, the order in which it could do harm: it must
    // not end the generating state of b, nor be stored under a.
    f.service->answer(0, "A's late answer.");
    drainEvents();
    QCOMPARE(f.model.state().which, Case::generating);
    QVERIFY(f.model.summaries().isEmpty());
    f.service->answer(1, "B's answer.");
    drainEvents();
    QCOMPARE(f.model.state().which, Case::ready);
    QCOMPARE(f.model.state().threadID, QString("b"));
    QCOMPARE(f.model.summaries().keys(), QList<QString>{threadSummaryKey("A", "b")});

    // Stop: idle at once; the late answer is neither shown nor stored.
    f.summarize(a, QString("A"));
    f.model.cancelGeneration();
    QCOMPARE(f.model.state(), ThreadIntelligenceState::idle());
    // Number 2, because both earlier requests of this test were also answered by hand.
    f.service->answer(2, "Too late.");
    drainEvents();
    QCOMPARE(f.model.state(), ThreadIntelligenceState::idle());
    QCOMPARE(f.displayed(a, QString("A")), QString("<none>"));
    // A ready or failed state stays through a cancel.
    f.store(b, QString("A"), "ignored");  // a stored hit: ready, no request
    f.model.cancelGeneration();
    QCOMPARE(f.model.state().which, Case::ready);
  }

  // The expected state travels as an int. Only the missing model asks for setup, and a
  // cancellation is no failure: it returns to idle with no message.
  Q_SLOT void failuresAndCancellation_data() {
    QTest::addColumn<ScriptedOutcome>("outcome");
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("needsSetup");
    QTest::newRow("model not installed")
        << ScriptedOutcome(MailIntelligenceError::modelNotInstalled()) << int(Case::failed)
        << "The local Qwen model must be installed before using this feature." << true;
    QTest::newRow("no provider") << ScriptedOutcome(MailIntelligenceError::noProviderAvailable({})) << int(Case::failed)
                                 << "No on-device intelligence provider is available." << false;
    QTest::newRow("generation failed") << ScriptedOutcome(MailIntelligenceError::generationFailed("The model ran dry."))
                                       << int(Case::failed) << "The model ran dry." << false;
    QTest::newRow("cancelled") << ScriptedOutcome(ScriptedCancellation{}) << int(Case::idle) << QString() << false;
  }
  Q_SLOT void failuresAndCancellation() {
    QFETCH(ScriptedOutcome, outcome);
    QFETCH(int, which);
    QFETCH(QString, message);
    QFETCH(bool, needsSetup);
    Fixture f;
    const auto t = conversation("t");
    // Stored first, so that there is something a failure could damage.
    f.store(t, QString("A"), "Kept.");
    f.service->next.push_back(outcome);
    // Without force the stored summary would match, no request would be made and the queued
    // outcome would go unused.
    f.summarize(t, QString("A"), true);
    QCOMPARE(int(f.model.state().which), which);
    const auto failure = f.model.failure(t, QString("A"));
    QCOMPARE(failure.has_value(), which == int(Case::failed));
    if (failure) QCOMPARE(*failure, (ThreadSummaryFailure{message, needsSetup}));
    // A failure belongs to one account, so the same thread under B reports none.
    QVERIFY(!f.model.failure(t, QString("B")));
    // Stored summaries survive every failure.
    QCOMPARE(f.displayed(t, QString("A")), QString("Kept."));
  }

  // Upper and lower case do not matter, and the amount may be written 1,200 or 1200, but not in
  // words. The last two rows contain both the day and the amount and must still fail.
  Q_SLOT void selfTestChecksTheFacts_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("passes");
    QTest::newRow("comma and lower case") << "Oyra sends the checklist on friday; budget USD 1,200." << true;
    QTest::newRow("time left out") << "Friday: checklist. Budget 1200." << true;
    QTest::newRow("no amount") << "Friday: checklist. Budget twelve hundred." << false;
    QTest::newRow("no day") << "Checklist soon. Budget 1200." << false;
    QTest::newRow("action required") << "Friday, 1200. Action Required: pay." << false;
    QTest::newRow("confirm receipt") << "Friday, 1200. Please CONFIRM RECEIPT." << false;
  }
  Q_SLOT void selfTestChecksTheFacts() {
    QFETCH(QString, answer);
    QFETCH(bool, passes);
    Fixture f;
    // Answered by the second provider, so a passed test has to report who really answered and not
    // a fixed name.
    f.service->next.push_back(answerOf(answer, AIProviderID::appleSystemModel));
    (void)f.model.runSelfTest();
    // Checked before events are drained: the state changes within the call, so the interface can
    // show it at once.
    QCOMPARE(f.model.selfTestState().which, SelfCase::running);
    drainEvents();
    QCOMPARE(f.service->requests.at(0).content, ThreadIntelligenceModel::selfTestSample());
    QCOMPARE(f.service->requests.at(0).localeIdentifier, QString("en"));
    if (passes) {
      // No time passes on the manual clock.
      QCOMPARE(f.model.selfTestState(),
               ThreadIntelligenceSelfTest::passed({AIProviderID::appleSystemModel, answer, std::nullopt}, 0.0));
    } else {
      QCOMPARE(f.model.selfTestState(),
               ThreadIntelligenceSelfTest::failed("The model answered, but the sample lost key facts. Try again "
                                                  "before relying on summaries."));
    }
    // The test touches neither the state nor the summaries.
    QCOMPARE(f.model.state(), ThreadIntelligenceState::idle());
    QVERIFY(f.model.summaries().isEmpty());
  }

  // The two are not equals: a running summary keeps a test from starting, while a new summary
  // pushes a running test aside.
  Q_SLOT void selfTestAndSummariesExcludeEachOther() {
    Fixture f;
    // While a summary is made the test does nothing.
    f.summarize(conversation("t"), QString("A"));
    (void)f.model.runSelfTest();
    drainEvents();
    QCOMPARE(f.model.selfTestState(), ThreadIntelligenceSelfTest::idle());
    // One request, the summary's: the refused test did not reach the service.
    QCOMPARE(f.service->requests.size(), 1);
    f.service->answer(0, "Done.");
    drainEvents();
    // A summary started during a test resets it, and drops its outcome.
    (void)f.model.runSelfTest();
    drainEvents();
    QCOMPARE(f.model.selfTestState().which, SelfCase::running);
    f.summarize(conversation("u"), QString("A"));
    QCOMPARE(f.model.selfTestState(), ThreadIntelligenceSelfTest::idle());
    // This text has the day and the amount, and comes from the test that was pushed aside. It must
    // not bring the idle self-test back to life.
    f.service->answer(1, "Friday 1200");
    drainEvents();
    QCOMPARE(f.model.selfTestState(), ThreadIntelligenceSelfTest::idle());
    // An error, cancellation included, fails the test with its text.
    f.service->answer(2, "Summary of u.");
    drainEvents();
    // Queued only after the summary of u has been answered; while that was still being made, the
    // next test would not have started.
    f.service->next.push_back(MailIntelligenceError::generationFailed("No answer."));
    (void)f.model.runSelfTest();
    drainEvents();
    QCOMPARE(f.model.selfTestState(), ThreadIntelligenceSelfTest::failed("No answer."));
    // A cancel of a running test: idle, the late answer dropped.
    (void)f.model.runSelfTest();
    drainEvents();
    f.model.cancelGeneration();
    QCOMPARE(f.model.selfTestState(), ThreadIntelligenceSelfTest::idle());
    // Number 3 although it is the fifth request: the failed test was answered from the queue and
    // takes no number.
    f.service->answer(3, "Friday 1200");
    drainEvents();
    QCOMPARE(f.model.selfTestState(), ThreadIntelligenceSelfTest::idle());
  }

  Q_SLOT void availability() {
    Fixture f;
    // Before the first check the label says that checking is going on, and does not claim that
    // setup is needed.
    QCOMPARE(f.model.availabilityLabel(), QString("Checking availability…"));
    QVERIFY(!f.model.preferredProvider());
    // The local model comes first but is not installed, so the preferred provider has to be the
    // next one that is available.
    f.service->statuses = {{AIProviderID::qwenLocal, AIProviderAvailability::notInstalled()},
                           {AIProviderID::appleSystemModel, AIProviderAvailability::available()}};
    f.service->holdStatuses = true;
    (void)f.model.refreshProviderStatuses();
    // Set within the call, before events run; this is what makes the second call return without
    // asking the service again.
    QVERIFY(f.model.isCheckingAvailability());
    // One check at a time: a second call returns at once.
    (void)f.model.refreshProviderStatuses();
    QCOMPARE(f.service->statusChecks, 1);
    f.service->releaseStatuses();
    drainEvents();
    QVERIFY(!f.model.isCheckingAvailability());
    QCOMPARE(f.model.preferredProvider(), std::optional(AIProviderID::appleSystemModel));
    QCOMPARE(f.model.availabilityLabel(), QString("Ready on this computer"));
    // A cancelled check keeps the previous list.
    f.service->statuses = {{AIProviderID::qwenLocal, AIProviderAvailability::unavailable("Gone.")}};
    // The task is kept here because cancelling needs it; the other calls drop theirs.
    Task<void> check = f.model.refreshProviderStatuses();
    check.cancel();
    f.service->releaseStatuses();
    drainEvents();
    // The flag must be cleared on cancellation too. If it stayed set, the refresh below would
    // return at once and the list could not change again.
    QVERIFY(!f.model.isCheckingAvailability());
    QCOMPARE(f.model.preferredProvider(), std::optional(AIProviderID::appleSystemModel));
    f.service->holdStatuses = false;
    (void)f.model.refreshProviderStatuses();
    drainEvents();
    // A completed check replaces the list, even when that leaves no usable provider.
    QVERIFY(!f.model.preferredProvider());
    QCOMPARE(f.model.availabilityLabel(), QString("Setup needed"));
  }
};

PIMO_APP_TEST(ThreadIntelligenceModelTest)
#include "thread_intelligence_model_test.moc"
