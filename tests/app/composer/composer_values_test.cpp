// The composer's pure parts, one table each, without an event loop: the
// address helpers, the seeds of replies, forwards and mailto links (with the
// control characters a link may carry), the window title, each test of
// canSend, and the conflict descriptions.
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/composer/ComposerAddresses.h"
#include "PimoMac/composer/ComposerModel.h"
#include "PimoMac/composer/ComposerSeed.h"
#include "PimoMac/support/ManualClock.h"
#include "composer/composer_fixtures.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using json = nlohmann::json;
using pimo::test::composer::decoded;
using pimo::test::composer::identity;
using pimo::test::composer::storedDraft;

namespace composervaluestest {

// A message from Ada with the id "m2". The delivery addresses are added only when given, so a
// message without them lacks the key instead of carrying null. An empty rfcID stands for a message
// without a Message-ID header.
json lastMessage(const std::string& body, const std::string& rfcID, json delivery = nullptr) {
  json m = {{"messageId", "m2"},   {"sender", "Ada"},         {"senderEmail", "ada@pimo.test"}, {"recipientsTo", ""},
            {"recipientsCc", ""},  {"subject", "S"},          {"bodyText", body},               {"bodyHtml", ""},
            {"snippet", ""},       {"gmailMessageId", ""},    {"rfcMessageId", rfcID},          {"inReplyTo", ""},
            {"referenceIds", ""},  {"labelIds", "INBOX"},     {"unread", false},                {"starred", false},
            {"hasAttachment", false}, {"internalTs", 1},      {"listUnsubscribe", ""},          {"listId", ""},
            {"isNewsletter", false}};
  if (!delivery.is_null()) m["deliveryAddresses"] = delivery;
  return m;
}

pimo::wire::MailThreadDetail threadOf(const std::string& subject, const std::string& sender, json messages,
                                    json extra = json::object()) {
  json t = {{"threadId", "t1"},   {"subject", subject}, {"sender", "Ada"},  {"senderEmail", sender},
            {"participantLabel", "Ada"}, {"timeLabel", "9:00"}, {"body", "thread body"},
            {"attachments", json::array()}, {"messages", std::move(messages)}};
  // The extra keys are merged last and win over the defaults, which is how a test adds "toList"
  // and "ccList". The default "thread body" is the text a reply falls back to when the last
  // message has no body.
  t.update(extra);
  return decoded<pimo::wire::MailThreadDetail>(t);
}

json addresses(std::initializer_list<const char*> list) {
  json out = json::array();
  for (const char* a : list) out.push_back({{"email", a}});
  return out;
}

// Decodes as UTF-8 like the other helpers, so expected lists may hold any character. Entries are
// kept as written, with no trimming or merging, because the tables compare exact spelling and
// order.
QStringList L(std::initializer_list<const char*> list) {
  QStringList out;
  for (const char* a : list) out.push_back(QString::fromUtf8(a));
  return out;
}

}  // namespace composervaluestest

using namespace composervaluestest;

class ComposerValuesTest : public QObject {
  Q_OBJECT

  ManualClock clock_;

  // The first argument is null: these composers have no core to talk to. That is enough for values
  // worked out from the fields alone, so tests in this class must not call anything that needs a
  // reply, such as send() or a save.
  std::unique_ptr<ComposerModel> composer(const ComposerSeed& seed) {
    return std::make_unique<ComposerModel>(nullptr, seed, clock_);
  }

  Q_SLOT void recipientTextsSplitOutsideQuotes() {
    struct Row {
      const char* text;
      QStringList want;
    };
    const Row rows[] = {
        {"", {}},
        {"  \n ", {}},
        {",;\n,", {}},
        {" a@x.test ;b@x.test,\n c@x.test ", L({"a@x.test", "b@x.test", "c@x.test"})},
        {"Ann <ann@x.test>, ann@x.test,ann@x.test", L({"Ann <ann@x.test>", "ann@x.test", "ann@x.test"})},
        {"\"Doe, Jane\" <jane@pimo.test>; bob@x.test", L({"\"Doe, Jane\" <jane@pimo.test>", "bob@x.test"})},
        {"\"a;b\nc\" <q@x.test>", L({"\"a;b\nc\" <q@x.test>"})},
    };
    for (const Row& row : rows) QCOMPARE(parseRecipients(QString::fromUtf8(row.text)), row.want);
  }

  Q_SLOT void mailAddressValidity() {
    struct Row {
      const char* entry;
      bool valid;
    };
    // The part between the last "<" and the last ">" is checked, or the whole entry when there is
    // no such pair. It needs exactly one "@", text on both sides, no inner spaces and no doubled
    // dot; the domain needs a dot that is neither its first nor its last character.
    // "ann@localhost" fails for want of a dot, with or without a display name.
    const Row rows[] = {
        {"ann@pimo.test", true},
        {"  ann@pimo.test\n", true},
        {"Ann Example <ann@pimo.test>", true},
        {"\"Doe, Jane\" <jane@pimo.test>", true},
        {"ann@localhost", false},
        {"ann@.pimo.test", false},
        {"ann@pimo.test.", false},
        {"ann@pimo..test", false},
        {"a..nn@pimo.test", false},
        {"a nn@pimo.test", false},
        {"ann@x@pimo.test", false},
        {"@pimo.test", false},
        {"ann@", false},
        {"Ann > x <ann@pimo.test", false},  // last "<" after the last ">": checked whole
        {"Ann <ann@localhost>", false},
    };
    for (const Row& row : rows) QVERIFY2(isValidMailAddress(QString::fromUtf8(row.entry)) == row.valid, row.entry);
  }

  Q_SLOT void uniqueAddressesKeepFirstOccurrences() {
    QCOMPARE(uniqueAddresses(L({"Ann@Pimo.test", "ann@pimo.test ", "", "  ", "bob@x.test"})),
             L({"Ann@Pimo.test", "bob@x.test"}));
    QCOMPARE(uniqueAddresses(L({"ME@x.test", "bob@x.test"}), {QStringLiteral("me@x.test")}), L({"bob@x.test"}));
  }

  Q_SLOT void htmlFragmentsBecomeText() {
    struct Row {
      const char* html;
      const char* want;
    };
    // Line breaks come from tags, not from the source: "Best,\n   Ann" collapses to "Best, Ann",
    // while <br> and the end of a paragraph start a new line. In "<br><br>Ann<br>Tel:
    // 1&#x32;3<br><br>" hex 32 is the digit 2, giving "Tel: 123", and the outer breaks are
    // trimmed. The contents of head, style and script are dropped, and an unknown entity stays as
    // written.
    const Row rows[] = {
        {"<p>Ann Example</p><p>Pimo &amp; Co</p>", "Ann Example\nPimo & Co"},
        {"<br><br>Ann<br>Tel: 1&#x32;3<br><br>", "Ann\nTel: 123"},
        {"<head><title>T</title><style>p{}</style></head><script>x()</script><!-- c -->Hi", "Hi"},
        {"<div>  Best,\n   Ann </div>", "Best, Ann"},
        {"   \n ", ""},
        {"plain &lt;text&gt; &unknown;", "plain <text> &unknown;"},
        {"  broken <b", "broken <b"},  // an unterminated tag: the input, trimmed
        {"<img src=\"https://tracker.test/x.png\">Ann", "Ann"},
    };
    for (const Row& row : rows) QCOMPARE(htmlToPlainText(QString::fromUtf8(row.html)), QString::fromUtf8(row.want));
  }

  Q_SLOT void repliesAndForwards() {
    const auto quoted = threadOf("Weekly report", "ada@pimo.test",
                               json::array({lastMessage("Line one\n\nLine three", "<w@pimo.test>",
                                                        json::array({"me@pimo.test"}))}),
                               {{"toList", addresses({"me@pimo.test", "bob@pimo.test"})},
                                {"ccList", addresses({"BOB@pimo.test", "cy@pimo.test"})}});
    const ComposerSeed reply = ComposerSeed::reply("A", quoted);
    QCOMPARE(reply.to, L({"ada@pimo.test"}));
    QCOMPARE(reply.subject, QString("Re: Weekly report"));
    QCOMPARE(reply.body, QString("\n\n> Line one\n> \n> Line three"));
    QCOMPARE(reply.threadId, std::optional<QString>("t1"));
    QCOMPARE(reply.inReplyToMessageId, std::optional<QString>("m2"));
    QCOMPARE(reply.inReplyToRFCMessageId, std::optional<QString>("<w@pimo.test>"));
    QCOMPARE(reply.replyIdentityAddresses,
             (QList<QStringList>{L({"ada@pimo.test"}), L({"me@pimo.test", "bob@pimo.test"}), L({"me@pimo.test"}),
                                 L({"BOB@pimo.test", "cy@pimo.test"})}));
    QVERIFY(reply.isReply);

    // Reply all without the user's own address, the same address once.
    const ComposerSeed all = ComposerSeed::replyAll("A", L({" ME@pimo.test"}), quoted);
    QCOMPARE(all.to, L({"ada@pimo.test"}));
    QCOMPARE(all.cc, L({"bob@pimo.test", "cy@pimo.test"}));
    // The user sent it: the first other recipient takes To.
    const auto own = threadOf("S", "me@pimo.test", json::array(), {{"toList", addresses({"bob@pimo.test"})},
                                                               {"ccList", addresses({"me@pimo.test"})}});
    const ComposerSeed ownAll = ComposerSeed::replyAll("A", L({"me@pimo.test"}), own);
    // Removing the user's address from a thread the user started would leave To empty. Bob moves
    // up from the recipients and is not repeated in Cc.
    QCOMPARE(ownAll.to, L({"bob@pimo.test"}));
    QVERIFY(ownAll.cc.isEmpty());

    struct Subject {
      const char* subject;
      const char* reply;
      const char* forward;
    };
    // Each kind of message looks only for its own prefix, in any case and at the very first
    // character. "FWD: x" is left alone when forwarded but becomes "Re: FWD: x" in a reply, and
    // the leading space in " Re: x" hides the prefix, so another one is added.
    const Subject subjects[] = {
        {"RE: x", "RE: x", "Fwd: RE: x"},
        {"AW: x", "Re: AW: x", "Fwd: AW: x"},
        {"FWD: x", "Re: FWD: x", "FWD: x"},
        {" Re: x", "Re:  Re: x", "Fwd:  Re: x"},
    };
    for (const Subject& row : subjects) {
      const auto t = threadOf(row.subject, "ada@pimo.test", json::array());
      QCOMPARE(ComposerSeed::reply("A", t).subject, QString(row.reply));
      QCOMPARE(ComposerSeed::forwardedMessageBody("A", t).subject, QString(row.forward));
    }

    // An empty last body quotes the thread's body; a forward is not quoted.
    // CR LF line ends of the core's bodies are quoted as lines.
    const auto crlf = threadOf("S", "ada@pimo.test", json::array({lastMessage("one\r\n\r\ntwo\rthree", "")}));
    // CR LF counts as one line end and a lone CR as another, so the text splits into "one", an
    // empty line, "two" and "three". Treating CR and LF separately would add quoted empty lines.
    QCOMPARE(ComposerSeed::reply("A", crlf).body, QString("\n\n> one\n> \n> two\n> three"));
    // With no sender the To list must be empty, not a list holding one empty address, and an empty
    // Message-ID becomes nullopt.
    const auto empty = threadOf("S", "", json::array({lastMessage("", "")}));
    const ComposerSeed emptyReply = ComposerSeed::reply("A", empty);
    QCOMPARE(emptyReply.body, QString("\n\n> thread body"));
    QVERIFY(emptyReply.to.isEmpty());
    QCOMPARE(emptyReply.inReplyToRFCMessageId, std::nullopt);
    const ComposerSeed forward = ComposerSeed::forwardedMessageBody("A", quoted);
    QCOMPARE(forward.body, QString("\n\n---------- Forwarded message ----------\nFrom: ada@pimo.test\nSubject: Weekly "
                                   "report\n\nLine one\n\nLine three"));
    // A forward starts a new message: it carries no thread and no recipient, is not marked as a
    // reply, and offers no addresses for choosing an identity.
    QVERIFY(forward.to.isEmpty() && !forward.threadId && !forward.isReply && forward.replyIdentityAddresses.isEmpty());
  }

  Q_SLOT void mailtoLinks() {
    struct Row {
      const char* url;
      QStringList to, cc, bcc;
      const char* subject;
      const char* body;
    };
    const Row rows[] = {
        {"mailto:a@pimo.test,b@pimo.test?cc=c@pimo.test&subject=Hi%20there&body=Line%0Aone&attach=/etc/passwd",
         L({"a@pimo.test", "b@pimo.test"}), L({"c@pimo.test"}), {}, "Hi there", "Line\none"},
        {"MAILTO:a@pimo.test;A@pimo.test?TO=d@pimo.test&Bcc=e@pimo.test;f@pimo.test&Subject=x&subject=y",
         L({"a@pimo.test", "d@pimo.test"}), {}, L({"e@pimo.test", "f@pimo.test"}), "y", ""},
        {"mailto:?subject=1+1%3D2&body=a+b", {}, {}, {}, "1+1=2", "a+b"},
        {"mailto:x@pimo.test?subject=Evil%0D%0ABcc:%20z@pimo.test", L({"x@pimo.test"}), {}, {},
         "Evil  Bcc: z@pimo.test", ""},
        {"mailto:x@pimo.test?cc=ok@pimo.test,bad@pimo.test%0D%0ABcc:%20z@pimo.test&subject=%07bell%09tab", L({"x@pimo.test"}),
         L({"ok@pimo.test"}), {}, " bell tab", ""},
        {"mailto:x@pimo.test?body=one%0D%0Atwo%0Dthree&in-reply-to=%3Cm@x%3E", L({"x@pimo.test"}), {}, {}, "",
         "one\ntwo\nthree"},
        {"mailto:%FF%FE@pimo.test?to=ok@pimo.test", L({"ok@pimo.test"}), {}, {}, "", ""},
        {"mailto:x@pimo.test?subject", L({"x@pimo.test"}), {}, {}, "", ""},
        // A quoted display name with a comma is one address.
        {"mailto:%22Doe,%20Jane%22%20%3Cjane@pimo.test%3E,b@pimo.test?cc=%22Roe;%20Ann%22%20%3Cann@pimo.test%3E",
         L({"\"Doe, Jane\" <jane@pimo.test>", "b@pimo.test"}), L({"\"Roe; Ann\" <ann@pimo.test>"}), {}, "", ""},
    };
    for (const Row& row : rows) {
      const auto seed = ComposerSeed::fromMailtoURL(QUrl(QString::fromUtf8(row.url)), "A");
      // On failure this check returns from the slot, so the dereferences below never touch an
      // empty optional.
      QVERIFY2(seed.has_value(), row.url);
      QCOMPARE(seed->to, row.to);
      QCOMPARE(seed->cc, row.cc);
      QCOMPARE(seed->bcc, row.bcc);
      QCOMPARE(seed->subject, QString::fromUtf8(row.subject));
      QCOMPARE(seed->body, QString::fromUtf8(row.body));
      QCOMPARE(seed->accountId, QString("A"));
      QVERIFY(!seed->threadId && !seed->isReply);
    }
    // Another scheme, or a bare address without one, gives no seed at all rather than an empty
    // one, even when the link has a "to" field.
    QVERIFY(!ComposerSeed::fromMailtoURL(QUrl("https://pimo.test/?to=a@pimo.test"), "A"));
    QVERIFY(!ComposerSeed::fromMailtoURL(QUrl("a@pimo.test"), "A"));
  }

  Q_SLOT void windowTitles() {
    struct Row {
      const char* subject;
      bool thread;
      const char* title;
    };
    // The subject is tried first and the thread only afterwards: "fwd: x" in a thread is still
    // "Forward". Unlike the prefixes added to subjects, this test ignores leading spaces. The
    // colon is needed, so "forward plan" is no forward, and the thread alone decides between
    // "Reply" and "New Message".
    const Row rows[] = {
        {"", false, "New Message"},          {"  FW: plan", false, "Forward"}, {"fwd: x", true, "Forward"},
        {"forward plan", false, "New Message"}, {"forward plan", true, "Reply"}, {"no prefix", true, "Reply"},
    };
    for (const Row& row : rows) {
      ComposerSeed seed = ComposerSeed::blank("A");
      seed.subject = row.subject;
      if (row.thread) seed.threadId = "t1";
      QCOMPARE(composer(seed)->windowTitle(), QString(row.title));
    }
  }

  Q_SLOT void newComposerIds() {
    auto c = composer(ComposerSeed::blank("A"));
    // 36 characters is a UUID with its hyphens and without braces. The key has the same form
    // behind the eight characters of "compose_", which mid(8) cuts off, and must be a different
    // UUID from the draft's id.
    QCOMPARE(c->draftId().size(), qsizetype(36));
    QCOMPARE(c->draftId(), c->draftId().toLower());
    QVERIFY(c->idempotencyKey().startsWith("compose_"));
    const QString key = c->idempotencyKey().mid(8);
    QCOMPARE(key.size(), qsizetype(36));
    QCOMPARE(key, key.toLower());
    QVERIFY(key != c->draftId());
    QCOMPARE(c->draftSyncState(), QString("local_only"));
    QVERIFY(std::holds_alternative<composer_state::Editing>(c->state()));
    // A blank composer cannot send, because it has no recipient yet.
    QVERIFY(!c->canSend());
  }

  // Each of the eleven tests of canSend fails it on its own.
  Q_SLOT void canSendFailsAtEachTest() {
    using Setup = std::function<void(ComposerModel&)>;
    struct Row {
      const char* name;
      std::function<std::unique_ptr<ComposerModel>()> make;
      Setup breakIt;
    };
    // Builds a composer that passes each test of canSend, so that one change can make it fail. The
    // recipient is merged in last and a row's draft cannot remove it. Two identities are loaded:
    // "i1", which is selected and may send, and "i2", whose "restricted" status one row needs.
    auto ready = [this](json draft = json::object()) {
      draft.update({{"recipientsTo", json::array({"ann@pimo.test"})}});
      auto c = std::make_unique<ComposerModel>(nullptr, decoded<pimo::wire::ComposerDraft>(storedDraft("d1", draft)), clock_);
      c->setIdentities({decoded<pimo::wire::MailIdentity>(identity("i1")),
                        decoded<pimo::wire::MailIdentity>(identity("i2", {{"sendStatus", "restricted"}}))});
      c->setFromIdentityId(QString("i1"));
      return c;
    };
    // Most rows break a ready composer through a setter; the conflict role and the missing account
    // come with the stored draft, so their second step is empty. " ;, " is not an empty text but
    // holds no recipient. "gone" is an id that is not among the loaded identities.
    const Row rows[] = {
        {"conflictRole", [&] { return ready({{"conflictRole", "local"}}); }, [](ComposerModel&) {}},
        {"conflicted", [&] { return ready(); }, [](ComposerModel& c) { c.setDraftSyncState("conflicted"); }},
        {"didSend", [&] { return ready(); }, [](ComposerModel& c) { c.setDidSend(true); }},
        {"didDiscard", [&] { return ready(); }, [](ComposerModel& c) { c.setDidDiscard(true); }},
        {"no recipients", [&] { return ready(); }, [](ComposerModel& c) { c.setToText(" ;, "); }},
        {"invalid", [&] { return ready(); }, [](ComposerModel& c) { c.setBccText("bob@localhost"); }},
        {"no account", [&] { return ready({{"accountId", nullptr}}); }, [](ComposerModel&) {}},
        {"identity choice", [&] { return ready(); }, [](ComposerModel& c) { c.setRequiresIdentitySelection(true); }},
        {"unknown identity", [&] { return ready(); }, [](ComposerModel& c) { c.setFromIdentityId(QString("gone")); }},
        {"restricted identity", [&] { return ready(); }, [](ComposerModel& c) { c.setFromIdentityId(QString("i2")); }},
        {"sending", [&] { return ready(); }, [](ComposerModel& c) { c.setState(composer_state::Sending{}); }},
        {"send in flight", [&] { return ready(); }, [](ComposerModel& c) { c.setIsSendInFlight(true); }},
        {"scheduled", [&] { return ready(); }, [](ComposerModel& c) { c.setScheduledQueueID(QString("q")); }},
        {"delivery unknown", [&] { return ready(); }, [](ComposerModel& c) { c.setDeliveryUnknownQueueId(QString("q")); }},
    };
    for (const Row& row : rows) {
      auto c = row.make();
      // Two rows are broken from the start and cannot pass this check. For the others it proves
      // that the composer could send before the change, so the refusal below is due to that change
      // alone.
      if (QLatin1String(row.name) != QLatin1String("conflictRole") && QLatin1String(row.name) != QLatin1String("no account"))
        QVERIFY2(c->canSend(), row.name);
      row.breakIt(*c);
      QVERIFY2(!c->canSend(), row.name);
    }
    // No identity chosen passes; an unverified one sends.
    auto open = ready();
    // A composer with no chosen identity may send unless a choice is required, which is a separate
    // test in the table. An "unverified" identity may send too: it leads to a warning in the
    // review, whereas "restricted" blocks.
    open->setFromIdentityId(std::nullopt);
    QVERIFY(open->canSend());
    open->setIdentities({decoded<pimo::wire::MailIdentity>(identity("i3", {{"sendStatus", "unverified"}}))});
    open->setFromIdentityId(QString("i3"));
    QVERIFY(open->canSend());
  }

  Q_SLOT void invalidRecipientsInFieldOrder() {
    ComposerSeed seed = ComposerSeed::blank("A");
    seed.to = L({"ann@pimo.test", "Bob <bob@pimo.test>"});
    auto c = composer(seed);
    QVERIFY(c->invalidRecipients().isEmpty());
    QCOMPARE(c->invalidRecipientsMessage(), std::nullopt);
    c->setToText("ann@localhost");
    c->setCcText("a b@pimo.test");
    QCOMPARE(c->invalidRecipients(), L({"ann@localhost", "a b@pimo.test"}));
    QCOMPARE(c->invalidRecipientsMessage(),
             std::optional<QString>("Check these recipient addresses: ann@localhost, a b@pimo.test"));
  }

  Q_SLOT void conflictDescriptions() {
    struct Row {
      json draft;
      std::optional<QString> want;
    };
    const QString readOnly = "This draft has a synchronization conflict and is read-only until it is resolved.";
    // The role is looked at before the kind: "remote" has one text, while "local" has a text for
    // each of two kinds and a general one when no kind is given. An unknown role, or a conflicted
    // sync state without a role, falls back to the read-only text, so a conflict is not shown
    // without an explanation.
    const Row rows[] = {
        {{{"conflictRole", "remote"}},
         "Mail provider version — review it alongside the retained version from this computer."},
        {{{"conflictRole", "local"}, {"conflictKind", "remote_deleted"}},
         "This draft was deleted from the mail provider after you changed it on this computer. Choose whether to "
         "restore or discard it."},
        {{{"conflictRole", "local"}, {"conflictKind", "mailbox_generation_changed"}},
         "The mail provider reset its Drafts mailbox, so Pimo can no longer verify the old remote copy. Check "
         "another client before creating a new provider copy or discarding this computer’s copy."},
        {{{"conflictRole", "local"}},
         "This computer’s version — review it alongside the retained mail provider version."},
        {{{"conflictRole", "other"}}, readOnly},
        {{{"syncState", "conflicted"}}, readOnly},
        {json::object(), std::nullopt},
    };
    for (const Row& row : rows) {
      ComposerModel c(nullptr, decoded<pimo::wire::ComposerDraft>(storedDraft("d1", row.draft)), clock_);
      QCOMPARE(c.conflictDescription(), row.want);
    }
  }

  Q_SLOT void saveStatusTexts() {
    struct Row {
      const char* state;
      const char* text;
    };
    // A state the composer does not know gets the same text as "local_only". It claims only that
    // the draft is on this computer, which holds whatever the provider's side has done.
    const Row rows[] = {
        {"queued", "Draft saved. Syncing with your mail provider…"},
        {"synced", "Draft saved to your mail provider."},
        {"outcome_unknown", "Draft saved on this computer. Provider sync is being checked."},
        {"conflicted", "Draft saved on this computer. Another version needs review."},
        {"permanent_failure", "Draft saved on this computer. Provider sync failed."},
        {"local_only", "Draft saved on this computer."},
        {"something_new", "Draft saved on this computer."},
    };
    for (const Row& row : rows) QCOMPARE(ComposerModel::saveStatusText(row.state), QString::fromUtf8(row.text));
  }

  // A stored draft opened again.
  Q_SLOT void reopenedDrafts() {
    ComposerModel kept(nullptr,
                       decoded<pimo::wire::ComposerDraft>(storedDraft(
                           "d1",
                           {{"recipientsTo", json::array({"\"Doe, Jane\" <jane@pimo.test>", "b@x.test"})},
                            {"sendIdempotencyKey", "compose_kept"},
                            {"updatedAtMs", 1500},
                            {"attachmentsJson", R"([{"filename":"a.txt","mimeType":"text/plain","sizeBytes":3}])"},
                            {"localRevision", 4}})),
                       clock_);
    QCOMPARE(kept.toText(), QString("\"Doe, Jane\" <jane@pimo.test>, b@x.test"));
    // The stored list was joined with ", " into one text, and splitting that text must give back
    // two entries. The quotes protect the comma in "Doe, Jane"; without them the first recipient
    // would fall apart in two.
    QCOMPARE(parseRecipients(kept.toText()).size(), qsizetype(2));
    QCOMPARE(kept.idempotencyKey(), QString("compose_kept"));
    // The stored time is in milliseconds since the epoch, so 1500 is 1.5 seconds after it, in UTC.
    QCOMPARE(kept.lastSavedAt(), std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC)));
    QCOMPARE(kept.attachments().size(), std::size_t(1));
    QCOMPARE(kept.localRevision(), qint64(4));
    // Filling the fields from the draft must not count as editing. If it did, merely opening a
    // draft would mark it dirty and lead to a save.
    QVERIFY(kept.wasRestoredFromDraft() && !kept.isDirty() && kept.editGeneration() == 0);
    // Damaged or missing values do not stop a draft from opening. Attachments that are not JSON
    // give an empty list, a missing key is replaced by a new one, and a null account becomes an
    // empty text, with which canSend is false.
    ComposerModel fresh(nullptr,
                        decoded<pimo::wire::ComposerDraft>(storedDraft("d1", {{"attachmentsJson", "not json"},
                                                                        {"accountId", nullptr}})),
                        clock_);
    QVERIFY(fresh.idempotencyKey().startsWith("compose_"));
    QCOMPARE(fresh.idempotencyKey().size(), qsizetype(8 + 36));
    QVERIFY(fresh.attachments().empty());
    QCOMPARE(fresh.accountId(), QString());
  }
};

PIMO_APP_TEST(ComposerValuesTest)
#include "composer_values_test.moc"
