// The invoice model's operations over a scripted transport and a manual
// clock: the detail and its identity rule, confirmation and corrections,
// the archive folder and the first load, mailbox scans (their range, start,
// polling, control and status texts) and the core's invoice events.
#include <QtTest/QtTest>

#include <functional>
#include <string>
#include <vector>

#include "support/ScriptedTransport.h"
#include "PimoMac/invoices/InvoiceFileNames.h"
#include "harness/inspector_run.h"
#include "invoices/invoice_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::invoices;
using namespace std::chrono_literals;
using pimo::test::drainEvents;
using pimo::test::ScriptedTransport;

namespace {

// Expected both when the reply holds a null invoice and when it has no invoice key at all, so the
// two cases must read alike to the user.
const QString kGone = QStringLiteral("The invoice is no longer available.");
// Shown when the core refuses the folder. The same text must appear whatever error code the core
// gave, so the test compares it whole.
const QString kArchiveFailed =
    QStringLiteral("The archive folder could not be used. Choose an available folder with write permission.");
// The range check counts seconds: one day is 86,400 s and five years are 5 x 365 days, with no
// leap day added.
const QString kBadRange = QStringLiteral("Choose a mailbox range between one day and five years.");

// Loads a one-invoice page and shows its detail.
void showInvoice(InvoiceRig& rig, const std::string& id, std::int64_t flags = 0) {
  // The page is empty, so the reload has nothing to select and asks for no detail. The one
  // invoices.get sent here therefore comes from loadDetail, and later counts of that method start
  // from 1, as do those of invoices.list.
  rig.reply("invoices.list", listPage({}));
  rig.reply("invoices.settings.get", {{"settings", json::object()}});
  finish(rig.model->reload());
  rig.reply("invoices.get", detailReply(id, flags));
  finish(rig.model->loadDetail(QString::fromStdString(id)));
}

// The replies of the reload that follows a successful update.
void queueReload(InvoiceRig& rig) {
  // With an empty page the reload sends no invoices.get, so two replies are enough. A test whose
  // page lists an invoice must queue a detail reply as well.
  rig.reply("invoices.list", listPage({}));
  rig.reply("invoices.settings.get", {{"settings", json::object()}});
}

// Goes through the real wire decoder, so the record has the shape of one that arrived from the
// core. The recognized count starts at 0, and a "recognized" key in extra replaces it;
// scanStatusTexts relies on that for its 5.
pimo::wire::InvoicesScanStatusResponse statusRecord(const std::string& status, json extra = json::object()) {
  return pimo::wire::decode<pimo::wire::InvoicesScanStatusResponse>(scanStatus("run-1", status, 0, std::move(extra))).value();
}

// The id, the file name and the blob hash are all built from sha, so the hash handed to the
// exporter tells which document was chosen.
json document(const std::string& sha, bool primary, const std::string& format = "pdf") {
  return {{"documentId", "d-" + sha}, {"filename", sha + ".pdf"}, {"mimeType", "application/pdf"},
          {"sizeBytes", 10},          {"blobSha256", sha},        {"format", format},
          {"isPrimary", primary}};
}

// Midnight at +08:00, held in UTC (16:00 on the day before). In UTC addDays(1) is exactly 86,400
// s, so no daylight saving change on the test machine can push a span over a bound.
const QDateTime kScanStart = QDateTime::fromMSecsSinceEpoch(msAt("2025-03-01T00:00:00.000+08:00"), Qt::UTC);

}  // namespace

// Qt Test runs the private slots as test functions, so a new test must be a slot too. The cases
// mostly build their own rig, because queued replies and request counts live in it and would leak
// from one case into the next.
class InvoiceOperationsTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void detailCountsOnlyForTheSelectedInvoice() {
    {
      // A then B before A's reply: only B shows; A's late reply only ends loading.
      InvoiceRig rig;
      // A gate holds its reply back until open() is called. With one gate for each reply the test
      // decides which answer arrives first, whatever order the requests went out in.
      auto lateA = rig.makeGate();
      rig.reply("invoices.get", detailReply("A"), lateA);
      auto gateB = rig.makeGate();
      rig.reply("invoices.get", detailReply("B"), gateB);
      auto a = rig.model->loadDetail("A");
      // Waiting for the first request before starting the second fixes which queued reply goes to
      // which call: replies of one method are handed out in the order they were queued.
      QVERIFY(rig.sentCount("invoices.get", 1));
      auto b = rig.model->loadDetail("B");
      QVERIFY(rig.sentCount("invoices.get", 2));
      QVERIFY(rig.model->isLoadingDetail());
      lateA->open();
      finish(std::move(a));
      // A's reply arrives while B is selected, so it is dropped rather than shown under the wrong
      // selection.
      QVERIFY(!rig.model->detail());
      // The loading flag is one flag for the model and not a count of requests: the end of A's
      // load clears it although B's reply is still held.
      QVERIFY(!rig.model->isLoadingDetail());
      gateB->open();
      finish(std::move(b));
      QCOMPARE(rig.model->detail()->invoiceId, std::string("B"));
      QCOMPARE(rig.model->selectedInvoiceID(), std::optional<QString>("B"));
      // Dropping A's reply is not an error, so no message may be left behind for B.
      QCOMPARE(rig.model->detailErrorMessage(), std::nullopt);
    }
    // One load of invoice A whose reply brings no detail. A message of nullopt means that the
    // outcome must stay silent.
    struct Row {
      const char* what;
      std::function<void(InvoiceRig&)> queue;
      bool reselect;  // another invoice is picked while the reply is out
      std::optional<QString> message;
    };
    // A null invoice and a missing key both count as gone. A failed call shows its error only
    // while A is still selected; once B is picked, an error about A would be shown against the
    // wrong invoice.
    const std::vector<Row> rows = {
        {"no invoice", [](InvoiceRig& rig) { rig.reply("invoices.get", {{"invoice", nullptr}}); }, false, kGone},
        {"no invoice key", [](InvoiceRig& rig) { rig.reply("invoices.get", json::object()); }, false, kGone},
        {"failure, same selection",
         [](InvoiceRig& rig) {
           rig.transport->queueReply("invoices.get",
                                     ScriptedTransport::errorReply(coreError("INTERNAL", std::nullopt, "db gone")));
         },
         false, pimo::test::kCoreFailureText},
        {"failure after reselection",
         [](InvoiceRig& rig) {
           rig.transport->queueReply("invoices.get",
                                     ScriptedTransport::errorReply(coreError("INTERNAL", std::nullopt, "db gone")));
         },
         true, std::nullopt},
    };
    for (const Row& row : rows) {
      InvoiceRig rig;
      row.queue(rig);
      // The reply resumes the model in a later turn: the reselection comes first.
      auto task = rig.model->loadDetail("A");
      // The selection is stored directly instead of through loadDetail, so no second request goes
      // out that would need a reply of its own.
      if (row.reselect) rig.model->storeSelectedInvoiceID(QStringLiteral("B"));
      finish(std::move(task));
      QVERIFY2(!rig.model->detail(), row.what);
      QVERIFY2(rig.model->detailErrorMessage() == row.message, row.what);
      // Loading must end on the failure paths as well, including the one whose message is
      // suppressed.
      QVERIFY2(!rig.model->isLoadingDetail(), row.what);
    }
    {
      // Nothing visible: the selection, the multi-selection and the detail go.
      InvoiceRig rig;
      // showInvoice loads A's detail over an empty page, so A is selected and shown while the
      // visible list holds nothing to fall back on.
      showInvoice(rig, "A");
      // The multi-selection and the old error are planted so that the checks below prove they were
      // cleared, not merely that they were never set.
      rig.model->storeSelectedInvoiceIDs({QStringLiteral("A")});
      rig.model->storeDetailErrorMessage(QStringLiteral("old"));
      finish(rig.model->selectFirstVisibleInvoice());
      QCOMPARE(rig.model->selectedInvoiceID(), std::nullopt);
      QVERIFY(rig.model->selectedInvoiceIDs().isEmpty());
      QVERIFY(!rig.model->detail());
      QCOMPARE(rig.model->detailErrorMessage(), std::nullopt);
    }
  }

  Q_SLOT void reviewHintFollowsTheAmountBit() {
    // Bit 0x20 alone decides the text. 0x22 is 0x20 with 0x02 added and still gives the amount
    // hint, while 0x02 by itself falls back to the general one.
    QVERIFY(invoiceReviewHint(0x20).startsWith("The total amount has not been recognized."));
    QVERIFY(invoiceReviewHint(0x22).startsWith("The total amount has not been recognized."));
    QVERIFY(invoiceReviewHint(0).startsWith("Check the recognized information"));
    QVERIFY(invoiceReviewHint(0x02).startsWith("Check the recognized information"));
  }

  // Confirming needs five things at once: a selection, a detail of that same id, no detail load,
  // no update in flight and the amount bit clear. Each row starts from a ready invoice and breaks
  // one of them.
  Q_SLOT void confirmReviewSendsOnlyForTheShownReadyInvoice() {
    struct Row {
      const char* what;
      std::int64_t flags;
      std::function<void(InvoiceModel&)> arrange;
    };
    // The first two rows fail through the flags in the detail reply, so their arrange step is
    // empty. The others start with flags 0 and change the model's state after the detail was
    // loaded.
    const std::vector<Row> rows = {
        {"amount not recognised", 0x20, [](InvoiceModel&) {}},
        {"amount bit among others", 0x22, [](InvoiceModel&) {}},
        {"detail loading", 0, [](InvoiceModel& m) { m.storeIsLoadingDetail(true); }},
        {"update in flight", 0, [](InvoiceModel& m) { m.storeIsUpdating(true); }},
        {"detail of another id", 0, [](InvoiceModel& m) { m.storeSelectedInvoiceID(QStringLiteral("other")); }},
        {"no selection", 0, [](InvoiceModel& m) { m.storeSelectedInvoiceID(std::nullopt); }},
    };
    for (const Row& row : rows) {
      InvoiceRig rig;
      showInvoice(rig, "A", row.flags);
      row.arrange(*rig.model);
      // A known text is planted here: a refused confirmation must leave the notice as it was,
      // neither cleared nor replaced.
      rig.model->storeStatusMessage(QStringLiteral("before"));
      finish(rig.model->confirmReview());
      QVERIFY2(rig.count("invoices.update") == 0, row.what);
      QVERIFY2(rig.model->statusMessage() == QStringLiteral("before"), row.what);
    }
    {
      // Success: the notice comes before the reload, isUpdating lasts through it.
      InvoiceRig rig;
      showInvoice(rig, "A");
      rig.reply("invoices.update", detailReply("A"));
      // Holding the reload's list reply stops the model between the notice and the end of the
      // reload, the one moment at which both can be checked together.
      auto listGate = rig.makeGate();
      // The page lists A, so the reload keeps it selected and fetches its detail again, which uses
      // up the second invoices.get reply below.
      rig.reply("invoices.list", listPage({"A"}), listGate);
      rig.reply("invoices.settings.get", {{"settings", json::object()}});
      rig.reply("invoices.get", detailReply("A"));
      auto task = rig.model->confirmReview();
      // The first invoices.list was sent by showInvoice, so the second marks the start of the
      // reload after the update.
      QVERIFY(rig.sentCount("invoices.list", 2));
      drainEvents();
      QCOMPARE(rig.model->statusMessage(), std::optional<QString>("Invoice information confirmed."));
      QVERIFY(rig.model->isUpdating());
      listGate->open();
      finish(std::move(task));
      QVERIFY(!rig.model->isUpdating());
      // The patch holds the status and nothing else. Any further key would turn a plain
      // confirmation into a correction of the fields.
      QCOMPARE(rig.params("invoices.update", 0), json({{"invoiceId", "A"}, {"patch", {{"status", "reviewed"}}}}));
      QCOMPARE(rig.count("invoices.get"), std::size_t(2));  // the reload's selection step
    }
    {
      // A refusal: the invoice failure text, no reload.
      InvoiceRig rig;
      showInvoice(rig, "A");
      rig.transport->queueReply("invoices.update", ScriptedTransport::errorReply(coreError("NOT_FOUND")));
      finish(rig.model->confirmReview());
      QVERIFY(rig.model->statusMessage().has_value());
      QVERIFY(!rig.model->isUpdating());
      // The one list request is showInvoice's own; a reload after the refusal would make it two.
      QCOMPARE(rig.count("invoices.list"), std::size_t(1));
    }
  }

  // The patch has a fixed shape: the currency, the total and eleven optional fields, 13 keys in
  // all. Fields left empty go out as null instead of being left out.
  Q_SLOT void saveFieldsSendsTheThirteenKeyPatch() {
    {
      InvoiceRig rig;
      showInvoice(rig, "A");
      rig.model->storeStatusMessage(QStringLiteral("earlier"));
      // Keeps the first update in flight, so that the cleared notice and the refusal of a second
      // save can be observed before the core answers.
      auto gate = rig.makeGate();
      json stored = detailReply("A");
      stored["invoice"]["amountTotalMinor"] = 12345;
      rig.reply("invoices.update", stored, gate);
      // The reload keeps A selected and shows its stored detail.
      rig.reply("invoices.list", listPage({"A"}));
      rig.reply("invoices.settings.get", {{"settings", json::object()}});
      rig.reply("invoices.get", stored);
      // Of the eleven optional fields just the issuer is filled in, which leaves ten to be sent as
      // null.
      InvoiceEditableFields fields;
      fields.currency = QStringLiteral("CNY");
      fields.amountTotalMinor = 12345;
      fields.issuer = QStringLiteral("Acme");
      auto task = rig.model->saveFields(fields);
      QVERIFY(rig.sentCount("invoices.update", 1));
      QCOMPARE(rig.model->statusMessage(), std::nullopt);  // cleared before sending
      // A second correction while the first runs does nothing.
      QCOMPARE(finish(rig.model->saveFields(fields)), false);
      gate->open();
      QCOMPARE(finish(std::move(task)), true);
      const json patch = rig.params("invoices.update", 0)["patch"];
      QCOMPARE(patch.size(), std::size_t(13));
      // A correction leaves the status out of its patch; setting it to reviewed is the job of
      // confirmReview.
      QVERIFY(!patch.contains("status"));
      int nulls = 0;
      for (const auto& [key, value] : patch.items()) nulls += value.is_null() ? 1 : 0;
      QCOMPARE(nulls, 10);  // issuer is set: ten of the eleven optional fields are null
      // The amount travels as a whole number of minor units, the same 12345 that was put into the
      // fields, with no conversion on the way.
      QCOMPARE(patch["amountTotalMinor"], json(12345));
      QCOMPARE(rig.model->statusMessage(), std::optional<QString>("Invoice information saved."));
      QCOMPARE(rig.model->detail()->amountTotalMinor, std::int64_t(12345));
      QVERIFY(!rig.model->isUpdating());
      QCOMPARE(rig.count("invoices.update"), std::size_t(1));
    }
    {
      // Refused: false, the failure text, the form stays open.
      InvoiceRig rig;
      showInvoice(rig, "A");
      rig.transport->queueReply("invoices.update", ScriptedTransport::errorReply(coreError("INVALID_INPUT")));
      // The false result is what tells the caller that the values were not stored.
      QCOMPARE(finish(rig.model->saveFields({})), false);
      QVERIFY(rig.model->statusMessage().has_value());
      QVERIFY(!rig.model->isUpdating());
    }
    {
      // No selection: false and nothing sent.
      InvoiceRig rig;
      QCOMPARE(finish(rig.model->saveFields({})), false);
      QCOMPARE(rig.count("invoices.update"), std::size_t(0));
    }
  }

  // The folder is held in three places: the user defaults, archiveFolderURL and the core's
  // settings. All three change once the core has accepted the new value, and a refusal leaves all
  // three on the previous folder.
  Q_SLOT void archiveFolderIsKeptOnlyOnceTheCoreTookIt() {
    const QString key = QStringLiteral("invoice.archiveBookmark");
    InvoiceRig rig;
    // The reply repeats the stored settings, and archiveSettings() is expected to show the folder
    // found there.
    rig.reply("invoices.settings.update", {{"settings", {{"archiveFolder", "/home/ann/Invoices"}}}});
    finish(rig.model->setArchiveFolder(QStringLiteral("/home/ann/Invoices")));
    QCOMPARE(rig.params("invoices.settings.update", 0)["patch"]["archiveFolder"], json("/home/ann/Invoices"));
    QCOMPARE(rig.defaults->string(key), QStringLiteral("/home/ann/Invoices"));
    QCOMPARE(rig.model->archiveFolderURL(), std::optional<QString>("/home/ann/Invoices"));
    QCOMPARE(rig.model->archiveSettings().archiveFolder, std::optional<std::string>("/home/ann/Invoices"));
    // Refused: the notice, the first folder kept everywhere.
    rig.transport->queueReply("invoices.settings.update", ScriptedTransport::errorReply(coreError("INVALID_INPUT")));
    // The new path reaches the core and is refused there, so this counts as the second settings
    // request.
    finish(rig.model->setArchiveFolder(QStringLiteral("relative/folder")));
    QCOMPARE(rig.model->statusMessage(), std::optional<QString>(kArchiveFailed));
    QCOMPARE(rig.defaults->string(key), QStringLiteral("/home/ann/Invoices"));
    QCOMPARE(rig.model->archiveFolderURL(), std::optional<QString>("/home/ann/Invoices"));
    QCOMPARE(rig.model->archiveSettings().archiveFolder, std::optional<std::string>("/home/ann/Invoices"));
    // An empty path cannot be kept: refused before anything is sent.
    finish(rig.model->setArchiveFolder(QString()));
    // Still two requests, the accepted one and the refused one: the empty path added none.
    QCOMPARE(rig.count("invoices.settings.update"), std::size_t(2));
    // Stop: null sent, the key removed, no folder in use.
    rig.reply("invoices.settings.update", {{"settings", json::object()}});
    // nullopt means "stop archiving" and differs from the empty string above: it is sent as an
    // explicit null, and the key is removed rather than set to an empty value.
    finish(rig.model->setArchiveFolder(std::nullopt));
    QVERIFY(rig.params("invoices.settings.update", 2)["patch"]["archiveFolder"].is_null());
    QVERIFY(!rig.defaults->contains(key));
    QCOMPARE(rig.model->archiveFolderURL(), std::nullopt);
  }

  // The first load runs from the idle state alone. It restores the saved folder, reads the
  // settings, reloads the list and then looks for a scan to pick up.
  Q_SLOT void firstLoadRestoresTheFolderAndRunsOnceFromIdle() {
    struct Row {
      const char* what;
      QString stored;
      std::optional<QString> restored;
      bool settingsFail;
    };
    // A relative value is not restored, and the load still goes on. A failed settings call does
    // not stop it either: all three rows expect the same requests.
    const std::vector<Row> rows = {
        {"absolute folder", QStringLiteral("/srv/archive"), QStringLiteral("/srv/archive"), false},
        {"relative value", QStringLiteral("srv/archive"), std::nullopt, false},
        {"no value; settings fail", QString(), std::nullopt, true},
    };
    for (const Row& row : rows) {
      InvoiceRig rig;
      // An empty stored value stands for a key that was never written, so that row leaves the
      // defaults untouched.
      if (!row.stored.isEmpty()) rig.defaults->setString(QStringLiteral("invoice.archiveBookmark"), row.stored);
      // This reply, good or failed, answers the first settings call. The one queued further down
      // answers the second call, made by the reload.
      if (row.settingsFail)
        rig.transport->queueReply("invoices.settings.get", ScriptedTransport::errorReply(coreError("INTERNAL")));
      else
        rig.reply("invoices.settings.get", {{"settings", {{"archivePendingCount", 2}}}});
      rig.reply("invoices.list", listPage({"a"}));
      // The two settings replies carry different counts, 2 and then 3, so the 3 expected below
      // shows that the later answer is the one kept.
      rig.reply("invoices.settings.get", {{"settings", {{"archivePendingCount", 3}}}});
      rig.reply("invoices.get", detailReply("a"));
      rig.reply("invoices.scanStatus", scanStatus("run-0", "completed"));
      finish(rig.model->loadArchiveSettings());
      QVERIFY2(rig.model->archiveFolderURL() == row.restored, row.what);
      // The order matters as well as the set: settings, then the reload (list, settings, detail of
      // the first invoice), and the scan status last.
      const std::vector<std::string> expected = {"invoices.settings.get", "invoices.list", "invoices.settings.get",
                                                 "invoices.get", "invoices.scanStatus"};
      QVERIFY2(rig.methods() == expected, row.what);
      QVERIFY2(rig.model->archiveSettings().archivePendingCount == 3, row.what);
      QVERIFY2(!rig.model->activeScan(), row.what);  // a clean finished run is not picked up
      // Loaded now: a second first load sends nothing.
      finish(rig.model->loadArchiveSettings());
      QVERIFY2(rig.methods().size() == expected.size(), row.what);
    }
    {
      // Loading or failed: nothing at all.
      InvoiceRig rig;
      // The load state is stored directly, since a load that is running or has failed is refused
      // before any request is made.
      rig.model->storeLoadState(invoice_load_state::Failed{QStringLiteral("x")});
      finish(rig.model->loadArchiveSettings());
      rig.model->storeLoadState(invoice_load_state::Loading{});
      finish(rig.model->loadArchiveSettings());
      QVERIFY(rig.methods().empty());
    }
  }

  Q_SLOT void scanRangeBoundsAndStartReplies() {
    struct Span {
      std::int64_t seconds;
      bool accepted;
    };
    // Both ends of the range are inclusive: 86,400 s and 157,680,000 s (5 x 365 x 86,400) pass,
    // and one second less or more is refused. The negative span has its end before its start.
    const std::vector<Span> spans = {{86'399, false}, {86'400, true}, {157'680'000, true}, {157'680'001, false},
                                     {-86'400, false}};
    for (const Span& span : spans) {
      InvoiceRig rig;
      // Without a run id an accepted start ends straight away, so this loop needs no status
      // replies and no polling to clean up.
      rig.reply("invoices.scan", {{"enqueued", 0}, {"processed", 0}});  // no run id
      finish(rig.model->startScan(std::nullopt, kScanStart, kScanStart.addSecs(span.seconds)));
      const QString what = QString::number(span.seconds);
      // Compares two truth values: the request must go out for an accepted span and must not for a
      // refused one.
      QVERIFY2((rig.count("invoices.scan") == 1) == span.accepted, qPrintable(what));
      if (!span.accepted) QVERIFY2(rig.model->statusMessage() == kBadRange, qPrintable(what));
    }
    {
      // No run id: not started. The request: all accounts, the bounds as given, a zone.
      InvoiceRig rig;
      rig.reply("invoices.scan", {{"enqueued", 0}, {"processed", 0}});
      const QDateTime end = kScanStart.addDays(2);
      finish(rig.model->startScan(std::nullopt, kScanStart, end));
      const json sent = rig.params("invoices.scan", 0);
      // Scanning every account is expressed by leaving accountIds out, not by sending an empty
      // list.
      QVERIFY(!sent.contains("accountIds"));
      QVERIFY(!sent.contains("scopeId"));
      // The bounds go out as milliseconds since the epoch, exactly as given, with no rounding to
      // whole days.
      QCOMPARE(sent["receivedAfterMs"], json(kScanStart.toMSecsSinceEpoch()));
      QCOMPARE(sent["receivedBeforeMs"], json(end.toMSecsSinceEpoch()));
      QVERIFY(!sent["timeZone"].get<std::string>().empty());
      // A successful reply is not enough to count as started: without a run id there is nothing to
      // follow.
      QCOMPARE(rig.model->statusMessage(), std::optional<QString>("The mailbox scan could not be started."));
      QVERIFY(!rig.model->isScanning());
    }
    {
      // Terminal at once: finished without polling (text, reload, text).
      InvoiceRig rig;
      rig.reply("invoices.scan", {{"enqueued", 1}, {"processed", 0}, {"runId", "run-1"}});
      // The status asked for right after the start already says "completed", so no poll task is
      // needed. The 2 becomes the matched count in the notice, and examined gives the 40.
      rig.reply("invoices.scanStatus", scanStatus("run-1", "completed", 2, {{"examined", 40}}));
      queueReload(rig);
      finish(rig.model->startScan(QStringList{"acc-1"}, kScanStart, kScanStart.addDays(3)));
      QCOMPARE(rig.params("invoices.scan", 0)["accountIds"], json({"acc-1"}));
      // The status is asked for by the run id taken from the start reply.
      QCOMPARE(rig.params("invoices.scanStatus", 0), json({{"runId", "run-1"}}));
      QVERIFY(!rig.model->scanPollTask().isRunning());
      QVERIFY(!rig.model->isScanning());
      QCOMPARE(rig.count("invoices.list"), std::size_t(1));
      // The originals are 0 and 0 because the reload queued above returned an empty page.
      QCOMPARE(rig.model->statusMessage(),
               std::optional<QString>(
                   "Checked 40 messages and matched 2 invoice emails. Current view originals: 0 ready, 0 missing."));
      // The result is kept a second time on its own, apart from the general notice, which other
      // operations overwrite.
      QCOMPARE(rig.model->lastHistoricalScanMessage(), rig.model->statusMessage());
      // While running: a second start sends nothing and keeps the message.
      rig.model->storeIsScanning(true);
      finish(rig.model->startScan(std::nullopt, kScanStart, kScanStart.addDays(3)));
      QCOMPARE(rig.count("invoices.scan"), std::size_t(1));
    }
  }

  // The manual clock makes the waits exact: one millisecond short of a wait must send nothing, and
  // the last millisecond must send the poll. After each advance, settle() lets the model act
  // before the counts are read.
  Q_SLOT void pollingFollowsTheRunOnTheClock() {
    {
      // Non-terminal: polls at once, then every second; "recognized" 5, 5, 6:
      // one reload; two failures then success go on (2 s waits).
      InvoiceRig rig;
      rig.reply("invoices.scan", {{"enqueued", 1}, {"processed", 0}, {"runId", "run-1"}});
      // Two status replies are needed before any time passes: one for the check inside startScan
      // and one for the first poll, which follows without a wait.
      rig.reply("invoices.scanStatus", scanStatus("run-1", "running", 5));
      rig.reply("invoices.scanStatus", scanStatus("run-1", "running", 5));  // first poll, at once
      finish(rig.model->startScan(std::nullopt, kScanStart, kScanStart.addDays(3)));
      QVERIFY(rig.sentCount("invoices.scanStatus", 2));
      settle();
      QVERIFY(rig.model->isScanning());
      QVERIFY(rig.model->scanPollTask().isRunning());
      rig.reply("invoices.scanStatus", scanStatus("run-1", "running", 5));
      // 999 ms is one short of the interval, so the count must stay at 2; the single millisecond
      // further down completes the second.
      rig.clock.advance(999ms);
      settle();
      QCOMPARE(rig.count("invoices.scanStatus"), std::size_t(2));
      rig.clock.advance(1ms);
      QVERIFY(rig.sentCount("invoices.scanStatus", 3));
      settle();
      // Three answers have reported 5 recognized invoices so far. An unchanged count brings
      // nothing new to show, so the list is not reloaded.
      QCOMPARE(rig.count("invoices.list"), std::size_t(0));
      // The count moves from 5 to 6, which triggers one reload; its two replies must be queued
      // before the clock moves.
      rig.reply("invoices.scanStatus", scanStatus("run-1", "running", 6));
      queueReload(rig);
      rig.clock.advance(1000ms);
      QVERIFY(rig.sentCount("invoices.list", 1));
      settle();
      // Two failures, each followed by a 2 s wait, then a success.
      const json error = coreError("INTERNAL", std::nullopt, "busy");
      rig.transport->queueReply("invoices.scanStatus", ScriptedTransport::errorReply(error));
      rig.transport->queueReply("invoices.scanStatus", ScriptedTransport::errorReply(error));
      rig.reply("invoices.scanStatus", scanStatus("run-1", "running", 6));
      // The normal one second wait still applies here, because the poll before it succeeded. The
      // fifth request is the first one to fail.
      rig.clock.advance(1000ms);
      QVERIFY(rig.sentCount("invoices.scanStatus", 5));
      settle();
      // After a failure the wait is two seconds: 1,999 ms send nothing, and one more sends the
      // sixth request, which fails too.
      rig.clock.advance(1999ms);
      settle();
      QCOMPARE(rig.count("invoices.scanStatus"), std::size_t(5));
      rig.clock.advance(1ms);
      QVERIFY(rig.sentCount("invoices.scanStatus", 6));
      settle();
      rig.clock.advance(2000ms);
      QVERIFY(rig.sentCount("invoices.scanStatus", 7));
      settle();
      QVERIFY(rig.model->isScanning());
      // The seventh request succeeds and reports 6 again, so the list count stays at 1.
      QCOMPARE(rig.count("invoices.list"), std::size_t(1));
      // Three failures in a row end it.
      for (int i = 0; i < 3; ++i) rig.transport->queueReply("invoices.scanStatus", ScriptedTransport::errorReply(error));
      rig.clock.advance(1000ms);
      QVERIFY(rig.sentCount("invoices.scanStatus", 8));
      settle();
      rig.clock.advance(2000ms);
      QVERIFY(rig.sentCount("invoices.scanStatus", 9));
      settle();
      rig.clock.advance(2000ms);
      QVERIFY(rig.sentCount("invoices.scanStatus", 10));
      // The end is waited for, not read at once, since the third failure is handled in a later
      // turn of the event loop.
      QVERIFY(waitUntil([&] { return !rig.model->isScanning(); }));
      settle();
      QVERIFY(!rig.model->scanPollTask().isRunning());
      QVERIFY(rig.model->statusMessage().has_value());
      // Longer than either wait, so a poll still pending would show up as an eleventh request.
      rig.clock.advance(5000ms);
      settle();
      QCOMPARE(rig.count("invoices.scanStatus"), std::size_t(10));
    }
    {
      // Cancel while the core still says "running": polling stops at once.
      InvoiceRig rig;
      // restoreScanStatus picks up a running scan without a start: its own status request finds
      // the run, and polling then begins at once with a second one.
      rig.reply("invoices.scanStatus", scanStatus("run-1", "running", 0));  // the pick-up
      rig.reply("invoices.scanStatus", scanStatus("run-1", "running", 0));  // its first poll
      finish(rig.model->restoreScanStatus());
      QVERIFY(rig.sentCount("invoices.scanStatus", 2));
      settle();
      // The status request that follows the control still answers "running". The accepted cancel
      // outranks it; otherwise polling would go on and the user would see a cancelled scan still
      // running.
      rig.reply("invoices.scanControl", {{"runId", "run-1"}, {"status", "cancelling"}});
      rig.reply("invoices.scanStatus", scanStatus("run-1", "running", 0));
      finish(rig.model->controlScan(QStringLiteral("cancel")));
      QCOMPARE(rig.params("invoices.scanControl", 0), json({{"runId", "run-1"}, {"action", "cancel"}}));
      QVERIFY(!rig.model->isScanning());
      QCOMPARE(rig.model->statusMessage(), std::optional<QString>("Mailbox scan cancelled."));
      // The count is taken after the cancel and compared again five seconds later, which proves
      // that no poll was left waiting.
      const std::size_t sent = rig.count("invoices.scanStatus");
      rig.clock.advance(5000ms);
      settle();
      QCOMPARE(rig.count("invoices.scanStatus"), sent);
      // Unknown actions and a retry's notice.
      finish(rig.model->controlScan(QStringLiteral("explode")));
      QCOMPARE(rig.count("invoices.scanControl"), std::size_t(1));
      // The cancelled run can still be controlled. A retry needs the control reply and two status
      // replies, one for the check after the control and one for the first poll of the restarted
      // polling.
      rig.reply("invoices.scanControl", {{"runId", "run-1"}, {"status", "running"}});
      rig.reply("invoices.scanStatus", scanStatus("run-1", "running", 0));
      rig.reply("invoices.scanStatus", scanStatus("run-1", "running", 0));
      finish(rig.model->controlScan(QStringLiteral("retryFailedRanges")));
      QVERIFY(rig.model->isScanning());
      QCOMPARE(rig.model->statusMessage(),
               std::optional<QString>("Retrying only the mailbox time ranges that did not finish."));
      QVERIFY(rig.model->scanPollTask().isRunning());
    }
    {
      // No run followed: a control sends nothing.
      InvoiceRig rig;
      // No run has been picked up here, so there is no id to send the action for.
      finish(rig.model->controlScan(QStringLiteral("pause")));
      QVERIFY(rig.methods().empty());
    }
  }

  Q_SLOT void scanStatusTexts() {
    InvoiceRig rig;
    // The page holds 2 invoices while its totals speak of 120. The notice must use the totals: 100
    // ready and 120 - 100 = 20 missing.
    rig.reply("invoices.list", listPage({"a", "b"}, std::nullopt,
                                        {{"totals", {{"totalCount", 120}, {"originalReadyCount", 100}, {"amountMissingCount", 0}, {"amounts", json::array()},
                                                     {"needsReviewCount", 0}}}}));
    rig.reply("invoices.settings.get", {{"settings", json::object()}});
    // The reload selects the first listed invoice and asks for its detail, hence this reply for
    // "a".
    rig.reply("invoices.get", detailReply("a"));
    finish(rig.model->reload());
    const QString counts = QStringLiteral("Checked 7 messages and matched 5 invoice emails. ");
    const QString view = QStringLiteral("Current view originals: 100 ready, 20 missing.");
    struct Row {
      std::string status;
      json extra;
      QString text;
    };
    // Builds a run that ended with errors. The first number counts time ranges that were not
    // checked and the second counts emails that failed; which of them is zero decides the
    // sentence.
    const auto errors = [](int shards, int messages) {
      return json{{"examined", 7}, {"recognized", 5}, {"failedShardCount", shards}, {"failedMessageCount", messages},
                  {"lastErrorCode", "NETWORK"}};
    };
    const QString issue = QStringLiteral(" Issue: The mail provider was temporarily unavailable.");
    // For a queued or running scan the phase chooses the text: "processing" gives the invoice
    // text, and no phase gives the search text. A status the model does not know is worded like a
    // failure, with its code shown as it came.
    const std::vector<Row> rows = {
        {"completed", {{"examined", 7}, {"recognized", 5}}, counts + view},
        {"completed_with_errors", errors(3, 0),
         counts + view + " 3 mailbox time ranges were not checked. Retry Failed Ranges checks only those ranges." +
             issue},
        {"completed_with_errors", errors(0, 4),
         counts + view +
             " 4 candidate emails could not be processed. Retry Candidate Emails processes only those exact emails." +
             issue},
        {"completed_with_errors", errors(3, 4),
         counts + view +
             " 3 mailbox time ranges were not checked, and 4 candidate emails could not be processed. Retry Failed "
             "Ranges checks only the incomplete ranges." +
             issue},
        {"completed_with_errors", errors(0, 0),
         counts + view +
             " 0 candidate emails could not be processed. Retry Candidate Emails processes only those exact emails." +
             issue},
        {"queued", {{"phase", "processing"}}, "Processing Invoices"},
        {"running", json::object(), "Searching Mailboxes"},
        {"paused", json::object(), "Mailbox Scan Paused"},
        {"cancelled", json::object(), "Mailbox scan cancelled."},
        {"failed", json::object(), "Mailbox scan stopped before it completed. Issue: Unknown scan error."},
        {"exploded", {{"lastErrorCode", "WEIRD_code"}}, "Mailbox scan stopped before it completed. Issue: WEIRD_code"},
    };
    // One rig serves all rows, because the text takes the originals' counts from the loaded page
    // and no row changes that page.
    for (const Row& row : rows)
      QCOMPARE(rig.model->scanStatusText(statusRecord(row.status, row.extra)), row.text);
    // Codes are matched exactly, including case: "DB" has a sentence of its own, while "db" is
    // unknown and comes back unchanged. A missing code gets the general text.
    const std::vector<std::pair<std::optional<QString>, QString>> codes = {
        {std::nullopt, "Unknown scan error."},
        {"AUTH_REQUIRED", "Sign in to the affected mail account again."},
        {"RATE_LIMITED", "The mail provider was temporarily unavailable."},
        {"CANDIDATE_LIMIT_REACHED", "The scan reached its 10,000-candidate safety limit; use a smaller date range."},
        {"original_document_materialization", "Some message bodies or original files could not be downloaded."},
        {"DB", "The local invoice database could not finish the scan."},
        {"db", "db"},
    };
    for (const auto& [code, text] : codes) QCOMPARE(scanErrorText(code), text);
  }

  // A change event starts a 300 ms wait and a further one restarts it, so a burst ends in one
  // reload, counted from its last event.
  Q_SLOT void invoiceEventsCoalesceIntoOneReload() {
    {
      InvoiceRig rig;
      queueReload(rig);
      for (int i = 0; i < 10; ++i) {
        // The two event names alternate to show that they share one wait; separate ones would lead
        // to two reloads.
        rig.model->handleCoreEvent(i % 2 ? QStringLiteral("invoices.changed") : QStringLiteral("invoices.settings.changed"));
        rig.clock.advance(10ms);
        drainEvents();
      }
      // Sent at 100 ms. Had it restarted the wait, the reload would come at 400 ms instead of the
      // 390 ms expected below.
      rig.model->handleCoreEvent(QStringLiteral("invoices.scopes.changed"));  // ignored
      // The last counted event came at 90 ms and the clock stands at 100 ms. Adding 289 gives 299
      // ms after that event, one short of the wait.
      rig.clock.advance(289ms);
      settle();
      QCOMPARE(rig.count("invoices.list"), std::size_t(0));
      rig.clock.advance(1ms);
      QVERIFY(rig.sentCount("invoices.list", 1));
      settle();
      // Well past another full wait, so a second reload left over from the burst would be seen
      // here.
      rig.clock.advance(1000ms);
      settle();
      QCOMPARE(rig.count("invoices.list"), std::size_t(1));
    }
    {
      // During an import: no reload, but "invoices.scanChanged" still refreshes the run.
      InvoiceRig rig;
      // The event needs a run to ask about, so one is stored directly, without a start and without
      // polling.
      rig.model->storeActiveScan(statusRecord("running"));
      rig.model->storeIsImporting(true);
      rig.reply("invoices.scanStatus", scanStatus("run-1", "paused"));
      rig.model->handleCoreEvent(QStringLiteral("invoices.scanChanged"));
      rig.model->handleCoreEvent(QStringLiteral("invoices.changed"));
      // The refresh is not delayed: it completes although the clock has not moved since the event.
      QVERIFY(waitUntil([&] { return rig.model->activeScan()->status == "paused"; }));
      rig.clock.advance(1000ms);
      settle();
      QCOMPARE(rig.count("invoices.list"), std::size_t(0));
      // A paused run still counts as scanning, so a new scan cannot be started beside it.
      QVERIFY(rig.model->isScanning());
    }
  }

  Q_SLOT void fetchOriginalNamesTheFormats() {
    struct Row {
      json formats;
      std::optional<QString> text;
    };
    // The formats are listed once each, in capitals and in order of first appearance: pdf, xml,
    // pdf becomes "PDF, XML", while the 3 comes from downloadedCount. Without a pdf, or with no
    // formats at all, the other notice is used.
    const std::vector<Row> rows = {
        {{"pdf", "xml", "pdf"}, QStringLiteral("Saved 3 original files from the invoice provider: PDF, XML.")},
        {{"ofd"}, QStringLiteral("The provider did not supply a PDF. Other available originals were saved.")},
        {json::array(), QStringLiteral("The provider did not supply a PDF. Other available originals were saved.")},
    };
    for (const Row& row : rows) {
      InvoiceRig rig;
      json linked = detailReply("A");
      // fetchOriginal depends on this entry in the shown detail; the last case of this test leaves
      // it out and sends nothing. It is also why showInvoice, which builds its own reply, cannot
      // be used here.
      linked["invoice"]["remoteOriginal"] = {{"provider", "nuonuo"}, {"host", "example.com"}};
      rig.reply("invoices.list", listPage({}));
      rig.reply("invoices.settings.get", {{"settings", json::object()}});
      finish(rig.model->reload());
      rig.reply("invoices.get", linked);
      finish(rig.model->loadDetail("A"));
      rig.reply("invoices.fetchOriginal", {{"invoiceId", "A"}, {"downloadedCount", 3}, {"formats", row.formats}});
      queueReload(rig);
      finish(rig.model->fetchOriginal());
      QCOMPARE(rig.params("invoices.fetchOriginal", 0), json({{"invoiceId", "A"}}));
      QCOMPARE(rig.count("invoices.list"), std::size_t(2));  // reloaded before the notice
      QCOMPARE(rig.model->statusMessage(), row.text);
      QVERIFY(!rig.model->isFetchingOriginal());
    }
    {
      // No provider link: nothing sent, nothing shown.
      InvoiceRig rig;
      showInvoice(rig, "A");
      finish(rig.model->fetchOriginal());
      QCOMPARE(rig.count("invoices.fetchOriginal"), std::size_t(0));
      QCOMPARE(rig.model->statusMessage(), std::nullopt);
    }
  }

  Q_SLOT void downloadNoticesAndGuards() {
    // The folder need not exist: the calls that use this path are refused before a request is
    // made.
    const QString dest = QStringLiteral("/tmp/none/Invoices.zip");
    {
      InvoiceRig rig;
      QCOMPARE(finish(rig.model->downloadOriginals({}, dest)), std::nullopt);
      QCOMPARE(rig.model->statusMessage(), std::optional<QString>("There are no invoices to download."));
      // Past the core's cap: refused here, with a text for people.
      std::vector<QString> many(10'001, QStringLiteral("x"));
      QCOMPARE(finish(rig.model->downloadOriginals(many, dest)), std::nullopt);
      QCOMPARE(rig.model->statusMessage(),
               std::optional<QString>(
                   "A package can hold up to 10,000 invoices. Narrow the filters or select fewer invoices."));
      rig.model->storeIsExporting(true);
      QCOMPARE(finish(rig.model->downloadOriginals({QStringLiteral("a")}, dest)), std::nullopt);
      // Covers all three refusals above: the empty list, the list that is too long and the call
      // during a running export.
      QVERIFY(rig.methods().empty());
    }
    struct Row {
      int count, files, missing;
      QString text;
    };
    // Singular and plural are chosen separately for invoices, files and missing originals. The
    // sentence about missing originals appears when their number is above zero.
    const std::vector<Row> rows = {
        {1, 1, 0, QStringLiteral("Downloaded 1 invoice with 1 original file.")},
        {3, 5, 1, QStringLiteral("Downloaded 3 invoices with 5 original files. Missing originals: 1 invoice.")},
    };
    for (const Row& row : rows) {
      QTemporaryDir folder;
      const QString package = folder.filePath("Invoices.zip");
      InvoiceRig rig;
      rig.reply("invoices.export", {{"exportId", "e1"},
                                    {"path", package.toStdString()},
                                    {"count", row.count},
                                    {"excludedNeedsReview", 0},
                                    {"originalFileCount", row.files},
                                    {"missingOriginalCount", row.missing}});
      // One id is asked for in both rows, yet the second notice speaks of 3 invoices: the numbers
      // come from the core's reply and not from the request.
      const auto reply = finish(rig.model->downloadOriginals({QStringLiteral("a")}, package));
      QVERIFY(reply.has_value());
      QCOMPARE(rig.model->statusMessage(), std::optional<QString>(row.text));
      QCOMPARE(rig.model->lastExportURL(), std::optional<QString>(package));
      QVERIFY(!rig.model->isExporting());
    }
  }

  // The source is chosen in this order: the document marked primary, else the first document, else
  // the invoice's own blob. With none of them the task throws and nothing is exported.
  Q_SLOT void saveOriginalChoosesItsSource() {
    struct Row {
      const char* what;
      json documents;
      std::optional<std::string> ownBlob;
      std::optional<QString> written;  // none: throws
    };
    // The first two rows also carry an own blob, to show that a listed document wins over it.
    const std::vector<Row> rows = {
        {"second is primary", {document("one", false), document("two", true)}, "own", "two"},
        {"no primary", {document("one", false), document("two", false)}, "own", "one"},
        {"only its own", json::array(), "own", "own"},
        {"none", json::array(), std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
      InvoiceRig rig;
      json reply = detailReply("A");
      reply["invoice"]["documents"] = row.documents;
      if (row.ownBlob) reply["invoice"]["blobSha256"] = *row.ownBlob;
      rig.reply("invoices.list", listPage({}));
      rig.reply("invoices.settings.get", {{"settings", json::object()}});
      finish(rig.model->reload());
      rig.reply("invoices.get", reply);
      finish(rig.model->loadDetail("A"));
      auto task = rig.model->saveOriginal(QStringLiteral("/home/ann/Saved.pdf"));
      // The test waits for the end without taking the result, because takeResult() rethrows a
      // stored exception and the call must sit inside the try block below.
      QVERIFY(waitUntil([&] { return task.isFinished(); }));
      if (!row.written) {
        bool threw = false;
        try {
          (void)task.takeResult();
        } catch (const InvoiceModelError& e) {
          threw = e.which() == InvoiceModelError::missingSourceDocument;
        }
        QVERIFY2(threw, row.what);
        QVERIFY2(rig.exporter->exports.empty(), row.what);
      } else {
        QCOMPARE(task.takeResult(), qint64(42));
        QCOMPARE(rig.exporter->exports.size(), std::size_t(1));
        QVERIFY2(rig.exporter->exports[0].sha256 == *row.written, row.what);
        QCOMPARE(rig.exporter->exports[0].destination.toLocalFile(), QStringLiteral("/home/ann/Saved.pdf"));
        // An existing file at the chosen path is to be replaced, and the exporter has to be told
        // so.
        QVERIFY(rig.exporter->exports[0].replaceExisting);
      }
      // Holds for success and for the throw alike: the outcome reaches the caller through the task
      // and not through the status notice.
      QCOMPARE(rig.model->statusMessage(), std::nullopt);
    }
  }

  Q_SLOT void originalFileNames() {
    struct Row {
      QString filename, format;
      std::optional<QString> mime;
      QString named;
    };
    const QString cjk300 = QString(300, QChar(0x53D1));  // 900 UTF-8 bytes
    // The name alone fits: 84 x 3 = 252 bytes. With ".pdf" it would be 256, so one character goes
    // and 83 x 3 + 4 = 253 bytes remain.
    const QString cjk84 = QString(84, QChar(0x53D1));    // 252 bytes, then ".pdf" would pass 255
    // The last part after a slash or backslash is kept, a colon becomes a dash, and control and
    // text direction characters are removed. A name that is blank, dots for a folder or a still
    // encoded mail header word becomes "Invoice". The extension follows the format, or the MIME
    // type for images. It is added unless the name already ends in it in any case, so "scan.jpeg"
    // gains ".jpg". An image type without a known extension adds nothing.
    const std::vector<Row> rows = {
        {"a/b\\c:d.pdf", "pdf", "application/pdf", "c-d.pdf"},
        {"   \n\t ", "pdf", std::nullopt, "Invoice.pdf"},
        {"=?UTF-8?B?5Y+R56Wo?=.pdf", "pdf", std::nullopt, "Invoice.pdf"},
        {"scan.jpeg", "image", "image/jpeg", "scan.jpeg.jpg"},
        {"invoice.PDF", "pdf", "application/pdf", "invoice.PDF"},
        {"invoice", "xml", std::nullopt, "invoice.xml"},
        {"photo", "image", "image/heic", "photo"},
        {"shot", "IMAGE", "IMAGE/PNG", "shot.png"},
        {QStringLiteral("in\u202Evoice\u2066.pdf\x07"), "pdf", std::nullopt, "invoice.pdf"},
        {"..", "pdf", std::nullopt, "Invoice.pdf"},
        {"a/.", "other", std::nullopt, "Invoice"},
        {cjk300 + ".pdf", "pdf", std::nullopt, QString(83, QChar(0x53D1)) + ".pdf"},
        {cjk84, "pdf", std::nullopt, QString(83, QChar(0x53D1)) + ".pdf"},
    };
    for (const Row& row : rows) {
      const QString named = invoiceOriginalFileName(row.filename, row.format, row.mime);
      QCOMPARE(named, row.named);
      // The limit counts UTF-8 bytes and not characters, as common file systems do for a single
      // name. It must hold for the whole name, extension included.
      QVERIFY(named.toUtf8().size() <= 255);
    }
    // A name of two dots means the parent folder and an empty one names nothing, so both are
    // replaced. Three dots are an ordinary file name and stay.
    QCOMPARE(sanitizedFileNameComponent(".."), QStringLiteral("Invoice"));
    QCOMPARE(sanitizedFileNameComponent(QString()), QStringLiteral("Invoice"));
    QCOMPARE(sanitizedFileNameComponent("...") , QStringLiteral("..."));
    QCOMPARE(removingControlCharacters(QString()), QString());
    // The extension is matched without regard to case, and both "jpg" and "jpeg" give the same
    // type. Anything not known, including an empty extension, falls back to the general binary
    // type.
    const std::vector<std::pair<QString, QString>> types = {
        {"PDF", "application/pdf"}, {"ofd", "application/ofd"}, {"xml", "application/xml"},
        {"zip", "application/zip"}, {"png", "image/png"},       {"JPG", "image/jpeg"},
        {"jpeg", "image/jpeg"},     {"heic", "application/octet-stream"}, {"", "application/octet-stream"},
    };
    for (const auto& [extension, type] : types) QCOMPARE(mimeType(extension), type);
    // The singular is for exactly 1, so zero takes the plural.
    QCOMPARE(invoiceCountText(1), QStringLiteral("1 invoice"));
    QCOMPARE(invoiceCountText(0), QStringLiteral("0 invoices"));
    QCOMPARE(originalFileCountText(1), QStringLiteral("1 original file"));
    QCOMPARE(originalFileCountText(5), QStringLiteral("5 original files"));
  }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included below, after the class definition.
PIMO_APP_TEST(InvoiceOperationsTest)
#include "invoice_operations_test.moc"
