// The reading pane's pure values: mail dates, header details, the reading
// session's store, the body-unavailable notice and the content states.
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailDates.h"
#include "PimoMac/mail/MailHeaderDetails.h"
#include "PimoMac/mail/MailReadingSession.h"
#include "PimoMac/mail/ThreadDetailTexts.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using namespace std::chrono_literals;
using pimo::test::drainEvents;
using pimo::test::mailbox::decoded;
using json = nlohmann::json;

namespace {

QDateTime utc(int y, int m, int d, int h = 0, int min = 0, int s = 0) {
  return QDateTime(QDate(y, m, d), QTime(h, min, s), QTimeZone::utc());
}

// A message record with these fields over the fixture's.
pimo::wire::MailMessage messageOf(const std::string& id, json extra = json::object()) {
  // The fixture supplies a complete record and extra overwrites single keys. The merge goes one
  // level deep, so an object or array in extra replaces the fixture's whole value for that key.
  json m = pimo::test::mailbox::message(id, 0);
  m.update(extra);
  return decoded<pimo::wire::MailMessage>(m);
}

// Each record in messages needs to name only the fields its test cares about; the fixture fills in
// the rest. The thread's id is "t" throughout this file, which is why keys such as ":t" and "A:t"
// appear in the expectations. The detail is cut out of a full thread reply and then decoded, so a
// field of the wrong shape shows up here and not in the test's own checks.
pimo::wire::MailThreadDetail detailOf(std::vector<json> messages, json extra = json::object()) {
  json items = json::array();
  for (auto& m : messages) {
    // A record without a messageId becomes "m". Several such records would share that id, so tests
    // with more than one message have to name them.
    json full = pimo::test::mailbox::message(m.value("messageId", std::string("m")), 0);
    full.update(m);
    items.push_back(full);
  }
  json t = pimo::test::mailbox::threadReply("t", items, extra)["thread"];
  return decoded<pimo::wire::MailThreadDetail>(t);
}

}  // namespace

// The members carry no access specifier and are therefore private slots, which QTest runs as test
// functions. A slot whose name ends in _data is not a test itself: it runs first and gives its
// namesake the rows that QFETCH reads by column name.
class ReaderValuesTest : public QObject {
  Q_OBJECT

  Q_SLOT void parsesMailDates_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms");  // -1: none
    QTest::newRow("seconds with blanks") << " \n1714567890\t" << 1714567890000LL;
    QTest::newRow("milliseconds") << "1714567890000" << 1714567890000LL;
    // The size of the number decides its unit. 9999999999 still counts as seconds and is
    // multiplied by 1000, while the next whole number, 10000000000, counts as milliseconds and is
    // kept as it is. This row and the one below hold both sides of that limit.
    QTest::newRow("largest seconds") << "9999999999" << 9999999999000LL;
    QTest::newRow("smallest milliseconds") << "10000000000" << 10000000000LL;
    QTest::newRow("a fraction") << "1714567890.5" << 1714567890500LL;
    // The offset is applied: 12:51:30.250 at +02:00 is 10:51:30.250 UTC, 250 ms after the instant
    // in the next row.
    QTest::newRow("ISO with fraction") << "2024-05-01T12:51:30.250+02:00" << 1714560690250LL;
    QTest::newRow("ISO without fraction") << "2024-05-01T10:51:30Z" << 1714560690000LL;
    // Zero and negative numbers mean that there is no date, not the epoch or a time before it.
    QTest::newRow("zero") << "0" << -1LL;
    QTest::newRow("negative") << "-5" << -1LL;
    // Common number parsers accept "nan" and "inf" as numbers, so a successful parse alone is not
    // enough to make a date.
    QTest::newRow("not a number") << "nan" << -1LL;
    QTest::newRow("infinity") << "inf" << -1LL;
    QTest::newRow("blank") << "  " << -1LL;
    QTest::newRow("a word") << "x" << -1LL;
    QTest::newRow("trailing text") << "12abc" << -1LL;
    QTest::newRow("ISO date alone") << "2024-05-01" << -1LL;
  }
  Q_SLOT void parsesMailDates() {
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    const auto date = parseMailDate(text);
    // A negative ms stands for an empty result. The early return keeps the comparison below from
    // reading a date that does not exist.
    if (ms < 0) {
      QVERIFY(!date);
      return;
    }
    QVERIFY(date);
    QCOMPARE(date->toMSecsSinceEpoch(), ms);
  }

  Q_SLOT void writesMailDates_data() {
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    const QDateTime now = utc(2026, 3, 10, 12, 0);  // 20:00 in Shanghai
    Q_UNUSED(now);
    // The character before AM is a narrow no-break space, U+202F, as the locale data writes it. An
    // ordinary space would look the same here and fail the comparison.
    QTest::newRow("today") << utc(2026, 3, 10, 9, 41) << "UTC" << "en_US" << QString::fromUtf8("9:41\u202fAM");
    // The day before: how long ago, in its largest whole unit.
    QTest::newRow("yesterday") << utc(2026, 3, 9, 23, 0) << "UTC" << "en_US" << "13 Hours Ago";
    // Midnight in this zone at now: 23:20 was 40 minutes ago, yesterday.
    QTest::newRow("yesterday, minutes ago") << utc(2026, 3, 10, 11, 20) << "Etc/GMT+12" << "en_US"
                                            << "40 Minutes Ago";
    // From 8:00 on the 9th to noon on the 10th is 28 hours. Units are rounded down, so this reads
    // as one day, while the 13 hours of the first row stay hours.
    QTest::newRow("yesterday, over a day ago") << utc(2026, 3, 9, 8, 0) << "UTC" << "en_US" << "1 Day Ago";
    QTest::newRow("yesterday in Chinese") << utc(2026, 3, 9, 8, 0) << "UTC" << "zh_CN" << QString::fromUtf8("1天前");
    QTest::newRow("this year") << utc(2026, 1, 2, 8, 0) << "UTC" << "en_US" << "Jan 2";
    // The year appears when the calendar year differs, however recent the date is: this one lies
    // only 69 days before now.
    QTest::newRow("an earlier year") << utc(2025, 12, 31, 8, 0) << "UTC" << "en_US" << "Dec 31, 2025";
    // 17:30 UTC on the 9th is already the 10th in Shanghai.
    QTest::newRow("the zone's day") << utc(2026, 3, 9, 17, 30) << "Asia/Shanghai" << "en_US"
                                    << QString::fromUtf8("1:30\u202fAM");
  }
  Q_SLOT void writesMailDates() {
    QFETCH(QDateTime, date);
    QFETCH(QString, zone);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    // Now is a fixed instant, so the rows do not depend on the day they run. The zone decides
    // which day both times fall on. Etc/GMT+12 is twelve hours behind UTC despite its plus sign:
    // noon UTC is 0:00 on the 10th there, and 11:20 UTC is 23:20 on the 9th.
    QCOMPARE(mailDateText(date, utc(2026, 3, 10, 12, 0), QTimeZone(zone.toUtf8()), QLocale(locale)), text);
  }

  Q_SLOT void writesTimeZones_data() {
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("text");
    QTest::newRow("east") << "Asia/Shanghai" << QString::fromUtf8("Asia/Shanghai · UTC+08:00");
    // The sign is U+2212, the real minus sign, not a hyphen.
    QTest::newRow("west, minus sign") << "America/St_Johns" << QString::fromUtf8("America/St_Johns · UTC\u221203:30");
    QTest::newRow("UTC") << "UTC" << QString::fromUtf8("UTC · UTC+00:00");
    // Seconds are written only when the offset has them; the rows above end at the minutes.
    QTest::newRow("seconds") << "UTC+00:00:30" << QString::fromUtf8("UTC+00:00:30 · UTC+00:00:30");
  }
  Q_SLOT void writesTimeZones() {
    QFETCH(QString, zone);
    QFETCH(QString, text);
    // This zone is built from its offset of 30 seconds instead of being looked up by name.
    const QTimeZone tz = zone == "UTC+00:00:30" ? QTimeZone(30) : QTimeZone(zone.toUtf8());
    QVERIFY(tz.isValid());
    QString expected = text;
    // Qt chooses the id of a zone made from an offset, so the expected text takes it from the
    // zone. Only the offset part is fixed by the test.
    if (zone == "UTC+00:00:30") expected = QString::fromUtf8(tz.id()) + QString::fromUtf8(" · UTC+00:00:30");
    // The date matters because a zone's offset can change with the season. In January St. John's
    // is on standard time, 3:30 behind UTC; in summer it would be 2:30.
    QCOMPARE(mailboxTimeZoneText(utc(2026, 1, 15, 12, 0), tz), expected);
  }

  // The fields in their order, the fallbacks and the copy text.
  Q_SLOT void buildsHeaderDetails() {
    const QTimeZone zone("Asia/Shanghai");
    const QLocale locale("en_US");
    const QDateTime now = utc(2026, 3, 10, 12, 0);
    // The padded values check trimming, the empty Cc that a field without a value is left out, and
    // the empty subject that this field stays with a fallback text.
    auto message = messageOf("m1", {{"sender", " Ann "}, {"senderEmail", "ann@pimo.test"},
                                    {"recipientsTo", "  bob@pimo.test "}, {"recipientsCc", ""},
                                    {"subject", ""}, {"rfcMessageId", " <x@pimo.test>\n"},
                                    {"internalTs", 1773136800000LL}});  // 2026-03-10 10:00 UTC
    // Bcc comes from the thread, not from the message. The first entry has a blank address and no
    // name, so it must vanish without leaving a separator before Cy.
    auto thread = detailOf({}, {{"bccList", json::array({{{"email", "  "}}, {{"name", "Cy"}, {"email", "cy@pimo.test"}}})}});
    const auto details = MailHeaderDetails::make(&message, &thread, "a1", "Work", zone, locale, now);
    QCOMPARE(details.id, QString("a1:m1"));
    QStringList ids;
    for (const auto& field : details.fields) ids << rawValue(field.id);
    // The indexes used below rely on this order, so a new field in the middle shifts them.
    QCOMPARE(ids, QStringList({"from", "account", "time", "timeZone", "to", "bcc", "subject", "messageID"}));
    QCOMPARE(details.fields[0].value, QString("Ann <ann@pimo.test>"));
    QCOMPARE(details.fields[3].value, QString::fromUtf8("Asia/Shanghai · UTC+08:00"));
    QCOMPARE(details.fields[4].value, QString("bob@pimo.test"));
    QCOMPARE(details.fields[5].value, QString("Cy <cy@pimo.test>"));
    QCOMPARE(details.fields[6].value, QString("No Subject"));
    QCOMPARE(details.fields[7].value, QString("<x@pimo.test>"));
    QVERIFY(details.hasExactTime);
    // 10:00 UTC is 18:00 in Shanghai, on the same day as now there, so the short text is the time
    // alone.
    QCOMPARE(details.shortTimeText, QString::fromUtf8("6:00\u202fPM"));
    QVERIFY(details.detailedTimeText.endsWith(QString::fromUtf8(" · Asia/Shanghai · UTC+08:00")));
    QVERIFY(details.copyText().startsWith("From: Ann <ann@pimo.test>\nMail Account: Work\nMailbox Time: "));
    QVERIFY(!details.copyText().endsWith('\n'));

    // No time and no message: the thread's label, unchanged.
    auto bare = detailOf({}, {{"timeLabel", "Tuesday"}, {"sender", ""}, {"senderEmail", ""}});
    const auto fromThread = MailHeaderDetails::make(nullptr, &bare, "", "", zone, locale, now);
    // Without a message the thread's id takes its place, and the empty account still leaves its
    // colon.
    QCOMPARE(fromThread.id, QString(":t"));
    QCOMPARE(fromThread.shortTimeText, QString("Tuesday"));
    QVERIFY(!fromThread.hasExactTime);
    QCOMPARE(fromThread.detailedTimeText, QString("Exact time unavailable in this cache."));
    QCOMPARE(fromThread.fields[0].value, QString("Unknown Sender"));
    // In the full list "to" stands at index 4. Here it is at 2, so two of the three fields between
    // "from" and "to" are gone when there is no account label and no exact time.
    QCOMPARE(rawValue(fromThread.fields[2].id), QString("to"));
    QCOMPARE(fromThread.fields[2].value, QString("Not Available"));
    // The lookup by name is case-sensitive and gives nothing for an unknown name.
    QCOMPARE(headerFieldID("timeZone"), std::optional(MailHeaderDetails::FieldID::timeZone));
    QVERIFY(!headerFieldID("TimeZone"));
  }

  // The ranked failure codes of the unavailable bodies.
  Q_SLOT void ranksUnavailableBodies_data() {
    QTest::addColumn<QString>("messages");  // JSON list of {bodyState, bodyFailureCode, bodyFailureRetryable}
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("settings");
    QTest::addColumn<bool>("retry");
    const char* reconnect = "Reconnect this account to download message bodies.";
    const char* network = "Pimo couldn't reach the mail server. Check your connection, then try again.";
    const char* fallback = "Pimo kept the message header. Check your connection and try downloading the body again.";
    // The order of the messages does not decide the reason, the rank of the code does. The winning
    // code also decides the button: both failures are retryable here, yet authentication offers
    // only the settings.
    QTest::newRow("authentication beats network")
        << R"([{"bodyState":"unavailable","bodyFailureCode":"network","bodyFailureRetryable":true},
              {"bodyState":"unavailable","bodyFailureCode":"authentication","bodyFailureRetryable":true}])"
        << reconnect << true << false;
    QTest::newRow("notFound beats network, no button")
        << R"([{"bodyState":"unavailable","bodyFailureCode":"network","bodyFailureRetryable":true},
              {"bodyState":"unavailable","bodyFailureCode":"notFound","bodyFailureRetryable":true}])"
        << "This message is no longer available on the mail server." << false << false;
    QTest::newRow("network without retryable") << R"([{"bodyState":"unavailable","bodyFailureCode":"network"}])"
                                               << network << false << false;
    // Only unavailable messages count towards the retry, so the flag on the available one must not
    // bring the button back.
    QTest::newRow("retryable only on an available message")
        << R"([{"bodyState":"unavailable","bodyFailureCode":"network","bodyFailureRetryable":false},
              {"bodyState":"available","bodyFailureRetryable":true}])"
        << network << false << false;
    QTest::newRow("network retryable") << R"([{"bodyState":"unavailable","bodyFailureCode":"network","bodyFailureRetryable":true}])"
                                       << network << false << true;
    // The fallback text offers a retry although no message is marked retryable, unlike the network
    // reason, which needs the flag.
    QTest::newRow("no code") << R"([{"bodyState":"unavailable"}])" << fallback << false << true;
    QTest::newRow("cancelled") << R"([{"bodyState":"unavailable","bodyFailureCode":"cancelled"}])" << fallback << false
                               << true;
    QTest::newRow("an unknown word") << R"([{"bodyState":"unavailable","bodyFailureCode":"quota"}])" << fallback
                                     << false << true;
  }
  Q_SLOT void ranksUnavailableBodies() {
    QFETCH(QString, messages);
    QFETCH(QString, message);
    QFETCH(bool, settings);
    QFETCH(bool, retry);
    std::vector<json> list;
    int n = 0;
    for (auto m : json::parse(messages.toStdString())) {
      // The rows leave out the ids. Without distinct ones here, detailOf would name every message
      // "m".
      m["messageId"] = "m" + std::to_string(n++);
      list.push_back(m);
    }
    const auto detail = detailOf(list);
    QVERIFY(hasUnavailableBody(detail));
    const auto reason = bodyUnavailableReason(detail);
    QCOMPARE(reason.message, message);
    QCOMPARE(reason.offersAccountSettings, settings);
    QCOMPARE(reason.offersRetry, retry);
  }
  Q_SLOT void unavailableIsExact() {
    QVERIFY(!hasUnavailableBody(detailOf({{{"messageId", "a"}, {"bodyState", "Unavailable"}}})));
    auto absent = detailOf({{{"messageId", "a"}}});
    // The state is cleared after decoding because the fixture's record may bring one of its own. A
    // missing state counts as loaded.
    absent.messages[0].bodyState.reset();
    QVERIFY(!hasUnavailableBody(absent));
    QCOMPARE(messageBodyState(absent.messages[0], false), MessageBodyState::loaded);
    // The second argument says that a download is running, and it wins over the stored state.
    QCOMPARE(messageBodyState(messageOf("a", {{"bodyState", "unavailable"}}), true), MessageBodyState::downloading);
    QCOMPARE(messageBodyState(messageOf("a", {{"bodyState", "metadataOnly"}}), false), MessageBodyState::metadataOnly);
    QCOMPARE(messageBodyState(messageOf("a", {{"bodyState", "unavailable"}}), false), MessageBodyState::notDownloaded);
    // A state word that is not known, here only because of its capital letter, is treated as
    // loaded and not as a failure.
    QCOMPARE(messageBodyState(messageOf("a", {{"bodyState", "Unavailable"}}), false), MessageBodyState::loaded);
  }

  Q_SLOT void summarisesRecipients() {
    // A blank name falls back to the address, and names are trimmed before they are joined.
    QCOMPARE(recipientSummary(detailOf({}, {{"toList", json::array({{{"name", "  "}, {"email", "a@x"}},
                                                                    {{"name", " Bo "}, {"email", "b@x"}}})}})),
             QString("a@x, Bo"));
    // Without a list of recipients the message's own text is used untrimmed. Blanks only decide
    // whether it counts as empty, as the next check shows.
    QCOMPARE(recipientSummary(detailOf({{{"messageId", "m"}, {"recipientsTo", " c@x "}}})), QString(" c@x "));
    QCOMPARE(recipientSummary(detailOf({{{"messageId", "m"}, {"recipientsTo", "  "}}})),
             QString("Recipients unavailable"));
  }

  // The precedence of the content states.
  Q_SLOT void choosesContentState() {
    pimo::test::mailbox::Rig rig;
    auto& m = *rig.model;
    QCOMPARE(detailContentState(m), DetailContentState::noSelection);
    QCOMPARE(threadKey(m), QString(":"));
    // A query of blanks counts as no search.
    m.setSearchText("   ");
    QCOMPARE(detailContentState(m), DetailContentState::noSelection);
    m.setSearchText("invoice");
    QCOMPARE(detailContentState(m), DetailContentState::searchPlaceholder);
    m.setSelectedThreadSelectionIDs({"a:1", "a:2"});
    QVERIFY(!isBatchSelection(m));  // a search is entered: the detail states show
    m.setSearchText("");
    QCOMPARE(detailContentState(m), DetailContentState::batch);
    // A single selected thread is no batch, so the states of the detail show again.
    m.setSelectedThreadSelectionIDs({"a:1"});
    m.setDetailErrorMessage(QString("The thread could not be loaded."));
    QCOMPARE(detailContentState(m), DetailContentState::unavailable);
    m.setIsLoadingDetail(true);
    QCOMPARE(detailContentState(m), DetailContentState::loading);  // loading wins over an error
    m.setIsLoadingDetail(false);
    m.setDetailErrorMessage(std::nullopt);
    // A detail without messages is still a conversation.
    m.setThreadDetail(detailOf({}));
    QCOMPARE(detailContentState(m), DetailContentState::conversation);

    // The retry target is the selected thread while it is listed.
    m.setSelectedThreadAccountID(QString("A"));
    m.setSelectedThreadID(QString("t"));
    QCOMPARE(threadKey(m), QString("A:t"));
    QVERIFY(!detailRetryTarget(m));
    // The retry needs the thread in the list: the selected ids alone gave no target above.
    m.setThreads(pimo::test::mailbox::threadsOf(json::array({pimo::test::mailbox::summary("A", "t")})));
    QVERIFY(detailRetryTarget(m));
  }

  // The reading session: limits, strict reading, the delayed save.
  Q_SLOT void keepsReadingPositions() {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("d.conf"));
    ManualClock clock;
    {
      // The block ends this session before the next one reads the same defaults, as a restart
      // would.
      MailReadingSession session(defaults, clock);
      QCOMPARE(session.offset("a:t"), 0.0);
      // The last argument is the answer for a message without a stored flag.
      QVERIFY(session.isExpanded("m", "a:t", true));
      QVERIFY(session.entries().empty());  // asking creates nothing
      // Negative, infinite and NaN offsets are dropped: they make no entry and start no delayed
      // save.
      session.setOffset(-10, "a:t");
      session.setOffset(std::numeric_limits<double>::infinity(), "a:t");
      session.setOffset(std::nan(""), "a:t");
      QVERIFY(session.entries().empty());
      QCOMPARE(clock.pendingSleeps(), std::size_t(0));
      // Three offsets 100 ms apart: one write, 350 ms after the third.
      for (int i = 0; i < 3; ++i) {
        session.setOffset(10.0 * (i + 1), "a:t");
        // Events run before and after the clock moves, so that work queued by the offset has
        // started and work released by the clock has finished before the next step.
        drainEvents();
        clock.advance(100ms);
        drainEvents();
      }
      QVERIFY(!defaults.contains(MailReadingSession::kDefaultsKey));
      // The third offset was set at 200 ms and the loop ended at 300 ms. The write is due at 200 +
      // 350 = 550 ms, so 249 ms more stops one short of it at 549.
      clock.advance(249ms);
      drainEvents();
      QVERIFY(!defaults.contains(MailReadingSession::kDefaultsKey));
      clock.advance(1ms);
      drainEvents();
      QCOMPARE(defaults.data(MailReadingSession::kDefaultsKey), QByteArray(R"({"a:t":{"offset":30,"expanded":{}}})"));

      // 100 flags: a known one changes, a 101st is ignored.
      for (int i = 0; i < 100; ++i) session.setExpanded(true, QString("m%1").arg(i), "a:f");
      // The limit of 100 applies to new ids only; a flag that is already stored can still change
      // when the thread is full.
      session.setExpanded(false, "m5", "a:f");
      session.setExpanded(true, "m100", "a:f");
      QCOMPARE(session.entries().at("a:f").expanded.size(), std::size_t(100));
      // Each default is the opposite of the value that would be wrong to miss: false can only come
      // from the stored flag of m5, and m100 would answer true had it been stored.
      QVERIFY(!session.isExpanded("m5", "a:f", true));
      QVERIFY(!session.isExpanded("m100", "a:f", false));

      // 32 threads: the least recently touched goes.
      for (int i = 0; i < 31; ++i) session.setOffset(1, QString("k:%1").arg(i, 2, 10, QChar('0')));
      // "a:t", "a:f" and 31 new keys make 33, one over the limit. "a:t" was touched before "a:f",
      // so it is the one dropped.
      QCOMPARE(session.entries().size(), std::size_t(32));
      QVERIFY(!session.entries().contains("a:t"));
      session.save();  // at once
      QCOMPARE(clock.pendingSleeps() <= 1, true);
    }
    {
      MailReadingSession again(defaults, clock);
      QCOMPARE(again.entries().size(), std::size_t(32));
      QVERIFY(!again.isExpanded("m5", "a:f", true));
      // After a restart the smallest key goes first.
      again.setOffset(2, "z:new");
      // The order of use is not stored, so keys read back rank by name. "z:new" is the 33rd entry,
      // and "a:f" sorts before "k:00".
      QVERIFY(!again.entries().contains("a:f"));
      QVERIFY(again.entries().contains("k:00"));
    }

    // A wrong member voids the whole document; a negative offset drops its entry.
    defaults.setData(MailReadingSession::kDefaultsKey, R"({"a:1":{"offset":5,"expanded":{}},"a:2":{"offset":1}})");
    // "a:2" lacks its expanded member, and that costs the well-formed "a:1" its entry too.
    QVERIFY(MailReadingSession(defaults, clock).entries().empty());
    defaults.setData(MailReadingSession::kDefaultsKey,
                     R"({"a:1":{"offset":5,"expanded":{}},"a:2":{"offset":-1,"expanded":{}}})");
    MailReadingSession partial(defaults, clock);
    QCOMPARE(partial.offset("a:1"), 5.0);
    QVERIFY(!partial.entries().contains("a:2"));
    // Nothing is written back until a change.
    QCOMPARE(defaults.data(MailReadingSession::kDefaultsKey),
             QByteArray(R"({"a:1":{"offset":5,"expanded":{}},"a:2":{"offset":-1,"expanded":{}}})"));

    // 40 stored threads keep the 32 smallest keys.
    json forty = json::object();
    // Three-digit numbers make the text order of the keys match their numeric order: t100 to t131
    // are the 32 smallest and t132 is the first one left out. The entry t100 has offset 0, which
    // is valid.
    for (int i = 0; i < 40; ++i) forty["t" + std::to_string(100 + i)] = {{"offset", i}, {"expanded", json::object()}};
    defaults.setData(MailReadingSession::kDefaultsKey, QByteArray::fromStdString(forty.dump()));
    MailReadingSession kept(defaults, clock);
    QCOMPARE(kept.entries().size(), std::size_t(32));
    QVERIFY(kept.entries().contains("t131"));
    QVERIFY(!kept.entries().contains("t132"));
  }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included after the class, so the
// include below has to stay at the end.
PIMO_APP_TEST(ReaderValuesTest)
#include "reader_values_test.moc"
