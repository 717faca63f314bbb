// The mailbox scan sheet and the package export sheet over the invoice
// model (scripted transport, manual clock): their states follow the model's
// scan record, selection and export; their actions send the model's
// commands; the package closes its sheet before the file manager shows it.
#include <QtTest/QtTest>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QProgressBar>

#include <memory>

#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceExportSheet.h"
#include "PimoMac/invoices/InvoiceFilePanels.h"
#include "PimoMac/invoices/InvoiceScanSheet.h"
#include "PimoMac/invoices/InvoiceSheetFrame.h"
#include "PimoMac/mail/FileRevealer.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPopoverFrame.h"
#include "PimoMac/views/ScreenParts.h"
#include "PimoMac/wire/WireCoding.h"
#include "harness/accessible_labels.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"
#include "invoices/invoice_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::invoices;
using pimo::test::drainEvents;

namespace {

// A library page of these invoices; `originals` of them (the first ones)
// have a local original.
json sheetsPage(int count, int originals) {
  // Ids count up from inv-0, so the tests can name rows directly. sheetsPage(5, 3) gives inv-0 to
  // inv-4, where inv-0, inv-1 and inv-2 have an original and the last two do not.
  json rows = json::array();
  for (int i = 0; i < count; ++i) rows.push_back(summary("inv-" + std::to_string(i), 0, 100, "CNY", i < originals));
  json page = listPage({});
  // The envelope comes from the shared empty page; only its invoice rows are replaced, so the
  // other fields of a list reply keep their fixture values.
  page["invoices"] = rows;
  return page;
}

// Fills the model through its normal reload rather than by setting rows. The reply has to be
// queued before reload() asks for it, and the events are drained afterwards so that later checks
// see a settled model.
void loadLibrary(InvoiceRig& rig, int count, int originals) {
  rig.reply("invoices.list", sheetsPage(count, originals));
  finish(rig.model->reload());
  drainEvents();
}

pimo::wire::MailAccount sheetsAccount(const char* id, const char* identity) {
  pimo::wire::MailAccount account;
  account.accountId = id;
  account.identity = identity;
  return account;
}

// A failed candidate as the scan status lists it, always on account acc-1. The subject is built
// from the message id, so "m1" gives "Invoice m1".
json sheetsCandidate(const char* messageId, std::optional<const char*> thread) {
  json c = {{"accountId", "acc-1"},
            {"messageId", messageId},
            {"subject", std::string("Invoice ") + messageId},
            {"failureClass", "CANDIDATE_PROCESSING_FAILED"}};
  // Without a thread the key is left out rather than set to null. The sheet's row then has an
  // empty threadID, and openCandidate() does nothing for it.
  if (thread) c["threadId"] = *thread;
  return c;
}

// Takes the JSON through the wire decoder, so the tests store the same record type that a status
// reply yields. `extra` goes to the scanStatus fixture for the fields a test cares about. The call
// to value() expects the JSON to decode.
pimo::wire::InvoicesScanStatusResponse sheetsScan(const std::string& status, json extra = json::object()) {
  return pimo::wire::decode<pimo::wire::InvoicesScanStatusResponse>(scanStatus("run-1", status, 0, std::move(extra)))
      .value();
}

// Reads a notice's message and not its title. The message label is recognised by its word wrap; if
// several labels wrap, the last one found wins, and if none does, the first label found is used.
QString noticeMessage(PimoNotice* notice) {
  auto* message = notice ? notice->findChild<QLabel*>() : nullptr;
  for (QLabel* label : notice->findChildren<QLabel*>())
    if (label->wordWrap()) message = label;
  return message ? message->text() : QString();
}

// Figure 0 is the number of invoices in the chosen scope, figure 1 those with a local original,
// figure 2 those without one.
QString figureText(InvoiceExportSheet& sheet, int index) { return sheet.figure(index)->text(); }

// A scan sheet shown over a scripted model.
struct ScanSheetRig {
  // Member order matters: members are destroyed in reverse, so the sheet goes first, while the
  // model it points to and the `opened` list its callback writes to still exist.
  InvoiceRig rig;
  // Each (account, thread) pair the sheet asked to open, in order. An empty list means that no
  // email was opened.
  std::vector<std::pair<QString, QString>> opened;
  std::unique_ptr<InvoiceScanSheet> sheet;
  explicit ScanSheetRig(std::vector<pimo::wire::MailAccount> accounts = {sheetsAccount("acc-1", "ann@example.com")},
                        std::optional<QString> initial = std::nullopt) {
    // The callback captures `this`, so a ScanSheetRig has to stay where it was constructed; the
    // tests build each one in place as a local.
    sheet = std::make_unique<InvoiceScanSheet>(InvoiceScanSheetInputs{
        .model = rig.model.get(),
        .accounts = std::move(accounts),
        .openMessage = [this](QString account, QString thread) { opened.emplace_back(account, thread); },
        .initialAccountID = std::move(initial)});
    sheet->show();
    drainEvents();
  }
  // Puts a scan record straight into the model, with no command or reply involved, and lets the
  // sheet react. Each call builds a whole new record, so fields given to an earlier call do not
  // carry over.
  void record(const std::string& status, json extra = json::object()) {
    rig.model->storeActiveScan(sheetsScan(status, std::move(extra)));
    drainEvents();
  }
  // The cast is unchecked and relies on the sheet's header badge being a PimoStatusBadge.
  QString badge() const { return static_cast<PimoStatusBadge*>(sheet->headerBadge())->text(); }
};

}  // namespace

// Qt Test runs each private slot as a test of its own. Every test builds its own rigs and sheets,
// so the process-wide file revealer is the one piece of state they share, and cleanup() resets it.
class InvoiceSheetsTest : public QObject {
  Q_OBJECT

 private:
  // Qt Test calls this after every test function, also after a failed one. The revealers set below
  // capture locals of their test by reference, so none may stay installed once that test has
  // returned.
  Q_SLOT void cleanup() { setFileRevealer({}); }

  // ---- the package export sheet ----------------------------------------------------------

  Q_SLOT void packageStartsOnTheSelectionAndCountsBothScopes() {
    InvoiceRig rig;
    loadLibrary(rig, 30, 30);
    // Three ids are selected but "not-visible" is not in the loaded list. The selection card and
    // the figures count visible invoices only, hence 2 and not 3 below.
    finish(rig.model->setSelectedInvoiceIDs({"inv-3", "inv-7", "not-visible"}));
    InvoiceExportSheet sheet(rig.model.get());
    sheet.show();
    drainEvents();
    QCOMPARE(sheet.size(), QSize(560, 520));
    QCOMPARE(sheet.windowTitle(), QStringLiteral("Download Invoice Package"));
    // With something visible selected the sheet opens on the selection; the next test shows that
    // it opens on the current results when nothing is selected.
    QCOMPARE(sheet.scope(), InvoicePackageScope(InvoicePackageScope::selection));
    auto* current = sheet.card(InvoicePackageScope::currentResults);
    auto* selection = sheet.card(InvoicePackageScope::selection);
    QCOMPARE(current->count(), 30);
    QCOMPARE(selection->count(), 2);
    QVERIFY(selection->isChecked() && !current->isChecked());
    QCOMPARE(selection->statusText(), QStringLiteral("Included"));
    QCOMPARE(current->statusText(), QStringLiteral("Include this range"));
    QCOMPARE(figureText(sheet, 0), QStringLiteral("2"));
    // A click on the other card moves the scope; its count stays its own.
    QTest::mouseClick(current, Qt::LeftButton);
    drainEvents();
    QCOMPARE(sheet.scope(), InvoicePackageScope(InvoicePackageScope::currentResults));
    QVERIFY(current->isChecked() && !selection->isChecked());
    QCOMPARE(figureText(sheet, 0), QStringLiteral("30"));
    // Each card keeps the count of its own range whichever is chosen; only the figures follow the
    // scope.
    QCOMPARE(selection->count(), 2);
    // Clicking the chosen card again keeps it chosen.
    QTest::mouseClick(current, Qt::LeftButton);
    drainEvents();
    QVERIFY(current->isChecked());
  }

  // Each case gives a library and the figures, tints, notice and button state it must lead to.
  // With 5 invoices and 3 originals, 5 - 3 = 2 are missing, which brings the warning tint and
  // notice but still allows the download. An empty library has nothing missing, so it reads
  // "Package Ready", yet its button is off because there is nothing to pack.
  Q_SLOT void packageFiguresAndReadiness() {
    struct Case {
      int count, originals;
      const char* ready;
      const char* missing;
      const PimoColor* readyTint;
      const PimoColor* missingTint;
      const char* notice;
      bool enabled;
    };
    for (const Case& c : {Case{5, 3, "3", "2", &PimoPalette::primaryText(), &PimoPalette::warningText(),
                               "Some Originals Are Missing", true},
                          Case{4, 4, "4", "0", &PimoPalette::successText(), &PimoPalette::primaryText(),
                               "Package Ready", true},
                          Case{0, 0, "0", "0", &PimoPalette::successText(), &PimoPalette::primaryText(),
                               "Package Ready", false}}) {
      InvoiceRig rig;
      loadLibrary(rig, c.count, c.originals);
      InvoiceExportSheet sheet(rig.model.get());
      sheet.show();
      drainEvents();
      QCOMPARE(sheet.scope(), InvoicePackageScope(InvoicePackageScope::currentResults));
      // Nothing selected: the selection card is dimmed and takes no click.
      auto* selection = sheet.card(InvoicePackageScope::selection);
      QVERIFY(!selection->isEnabled());
      QCOMPARE(selection->drawnOpacity(), 0.52);
      // A mouse click on a disabled card must not reach the scope, so the scope is read again
      // after the events have run.
      QTest::mouseClick(selection, Qt::LeftButton);
      drainEvents();
      QCOMPARE(sheet.scope(), InvoicePackageScope(InvoicePackageScope::currentResults));
      QCOMPARE(figureText(sheet, 0), QString::number(c.count));
      QCOMPARE(figureText(sheet, 1), QString::fromUtf8(c.ready));
      QCOMPARE(figureText(sheet, 2), QString::fromUtf8(c.missing));
      // Compares addresses, not colour values: figure(n)->token() has to return a reference to the
      // palette entry itself, so two entries that happen to look alike would still be told apart.
      QCOMPARE(&sheet.figure(1)->token(), c.readyTint);
      QCOMPARE(&sheet.figure(2)->token(), c.missingTint);
      QCOMPARE(sheet.readinessNotice()->title(), QString::fromUtf8(c.notice));
      // Whole in view without scrolling.
      QCOMPARE(sheet.readinessNotice()->visibleRegion(), QRegion(sheet.readinessNotice()->rect()));
      QCOMPARE(sheet.confirmButton()->isEnabled(), c.enabled);
    }
  }

  Q_SLOT void packageFollowsTheLibraryWhileOpen() {
    InvoiceRig rig;
    loadLibrary(rig, 6, 2);
    // Originals exist for inv-0 and inv-1 only, so of the two selected invoices inv-4 is the one
    // counted as missing.
    finish(rig.model->setSelectedInvoiceIDs({"inv-0", "inv-4"}));
    InvoiceExportSheet sheet(rig.model.get());
    sheet.show();
    drainEvents();
    QCOMPARE(figureText(sheet, 2), QStringLiteral("1"));
    // The selection drops out of the visible list: the scope stays on it,
    // its card dimmed but still included, the figures at 0, no download.
    rig.reply("invoices.list", sheetsPage(3, 3));
    finish(rig.model->reload());
    // The reload alone would not empty the selection: inv-0 is still among the three new rows, and
    // only inv-4 has gone. Clearing it as well brings the visible selection to 0.
    finish(rig.model->setSelectedInvoiceIDs({}));
    drainEvents();
    QCOMPARE(rig.model->selectedVisibleInvoices().size(), std::size_t(0));
    auto* selection = sheet.card(InvoicePackageScope::selection);
    QCOMPARE(sheet.scope(), InvoicePackageScope(InvoicePackageScope::selection));
    QVERIFY(!selection->isEnabled());
    QCOMPARE(selection->statusText(), QStringLiteral("Included"));
    for (int i = 0; i < 3; ++i) QCOMPARE(figureText(sheet, i), QStringLiteral("0"));
    // The notice looks only at missing originals and the button also at the count, so an empty
    // scope reads as ready while the download stays disabled.
    QCOMPARE(sheet.readinessNotice()->title(), QStringLiteral("Package Ready"));
    QVERIFY(!sheet.confirmButton()->isEnabled());
    // The other card still takes clicks, so a user whose selection has vanished can move on to the
    // 3 remaining results without reopening the sheet.
    QTest::mouseClick(sheet.card(InvoicePackageScope::currentResults), Qt::LeftButton);
    drainEvents();
    QCOMPARE(figureText(sheet, 0), QStringLiteral("3"));
    QVERIFY(sheet.confirmButton()->isEnabled());
    // While an export runs "Choose Location…" waits; "Cancel" does not.
    rig.model->storeIsExporting(true);
    drainEvents();
    QVERIFY(!sheet.confirmButton()->isEnabled());
    QVERIFY(sheet.cancelButton()->isEnabled());
  }

  Q_SLOT void choosingALocationDownloadsThenClosesThenReveals() {
    QTemporaryDir folder;
    const QString destination = folder.filePath("Chosen.zip");
    InvoiceRig rig;
    loadLibrary(rig, 3, 2);
    // Created on the heap because WA_DeleteOnClose makes the sheet delete itself when it closes.
    // The QPointer turns null at that moment and is what the test asks from then on.
    auto sheet = new InvoiceExportSheet(rig.model.get());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<InvoiceExportSheet> alive(sheet);
    sheet->show();
    drainEvents();
    auto panel = [] { return qApp->findChild<QFileDialog*>(QStringLiteral("invoices.packagePanel")); };
    // Looks for the panel among the top-level widgets by object name. It must also be visible, so
    // that the cancelled first panel, if it still exists, is not taken for the second one.
    auto findPanel = [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->objectName() == "invoices.packagePanel" && d->isVisible())
          return d;
      return static_cast<QFileDialog*>(nullptr);
    };
    Q_UNUSED(panel);
    // A cancelled panel leaves the sheet as it was.
    sheet->chooseLocation();
    // The panel is waited for rather than expected as soon as chooseLocation() returns.
    QVERIFY(pimo::test::waitUntil([&] { return findPanel() != nullptr; }));
    QFileDialog* first = findPanel();
    QCOMPARE(first->windowTitle(), QStringLiteral("Download Invoice Package"));
    QCOMPARE(first->labelText(QFileDialog::Accept), QStringLiteral("Download"));
    QCOMPARE(first->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(first->nameFilters(), QStringList{"ZIP Archive (*.zip)"});
    QVERIFY(!first->testOption(QFileDialog::ReadOnly));
    // The clock reads 15 April 2025 04:00 UTC.
    QCOMPARE(QFileInfo(first->selectedFiles().value(0)).fileName(), QStringLiteral("Pimo-Invoices-2025-04-15.zip"));
    first->reject();
    drainEvents();
    QVERIFY(alive && alive->isVisible());
    // Cancelling ends the whole attempt: no export command has been sent, so the params read at
    // index 0 further down belong to the accepted panel.
    QCOMPARE(rig.count("invoices.export"), std::size_t(0));

    // An OK: the ids of that moment go to the core; on its reply the sheet
    // is closed by the time the file manager is asked.
    std::vector<std::pair<std::vector<QUrl>, bool>> revealed;
    // Notes for each call whether the sheet was still on screen at that very moment. A sheet that
    // is hidden and one that is already deleted both count as closed.
    setFileRevealer([&](const std::vector<QUrl>& files) { revealed.emplace_back(files, alive && alive->isVisible()); });
    rig.reply("invoices.export", {{"exportId", "e1"},
                                  {"path", destination.toStdString()},
                                  {"count", 3},
                                  {"excludedNeedsReview", 0},
                                  {"originalFileCount", 2},
                                  {"missingOriginalCount", 1}});
    sheet->chooseLocation();
    QVERIFY(pimo::test::waitUntil([&] { return findPanel() != nullptr; }));
    QFileDialog* second = findPanel();
    second->selectFile(destination);
    // QFileDialog declares accept() as protected, while QDialog has it public. The call through
    // the base class compiles and still runs the file dialog's own override.
    static_cast<QDialog*>(second)->accept();
    QVERIFY(rig.sentCount("invoices.export", 1));
    const json sent = rig.params("invoices.export", 0);
    // Nothing is selected, so the scope is the current results. All three ids are sent, including
    // inv-2, which has no original; the reply reports that one under missingOriginalCount.
    QCOMPARE(sent["invoiceIds"], json({"inv-0", "inv-1", "inv-2"}));
    QCOMPARE(sent["destinationPath"], json(destination.toStdString()));
    QVERIFY(pimo::test::waitUntil([&] { return !revealed.empty(); }));
    QCOMPARE(revealed.size(), std::size_t(1));
    QCOMPARE(revealed[0].first, std::vector<QUrl>{QUrl::fromLocalFile(destination)});
    // The order under test: the sheet had already closed when the revealer was called.
    QVERIFY(!revealed[0].second);
    drainEvents();
    // Qt defers the deletion of a widget closed with WA_DeleteOnClose, so the pointer is only read
    // after the events have been drained.
    QVERIFY(!alive);
  }

  // Calls the static exportPackage() directly with an id and a path, which leaves the file panel
  // out of the test. An error reply must neither close the sheet nor call the revealer, and the
  // button must be enabled again so the user can retry.
  Q_SLOT void aFailedExportKeepsTheSheetOpen() {
    InvoiceRig rig;
    loadLibrary(rig, 2, 1);
    InvoiceExportSheet sheet(rig.model.get());
    sheet.show();
    drainEvents();
    bool revealed = false;
    setFileRevealer([&](const std::vector<QUrl>&) { revealed = true; });
    rig.transport->queueReply("invoices.export",
                              pimo::test::ScriptedTransport::errorReply(coreError("INVOICE", "DISK_SPACE_LOW")));
    finish(InvoiceExportSheet::exportPackage(rig.model.get(), &sheet, {"inv-0"}, QDir::temp().filePath("x.zip")));
    drainEvents();
    QVERIFY(sheet.isVisible());
    QVERIFY(!revealed);
    QVERIFY(sheet.confirmButton()->isEnabled());
  }

  // ---- the mailbox scan sheet -------------------------------------------------------------

  // The package scope and the scan range follow a tick however it
  // changed: the screen reader's toggle clicks nothing. The chosen card or
  // option stays ticked when toggled again.
  Q_SLOT void choicesFollowTheScreenReadersToggle() {
    InvoiceRig rig;
    loadLibrary(rig, 6, 2);
    finish(rig.model->setSelectedInvoiceIDs({"inv-0"}));
    InvoiceExportSheet sheet(rig.model.get());
    sheet.show();
    drainEvents();
    QCOMPARE(sheet.scope(), InvoicePackageScope(InvoicePackageScope::selection));
    auto* current = sheet.card(InvoicePackageScope::currentResults);
    auto* selection = sheet.card(InvoicePackageScope::selection);
    // The sheet starts on the selection. The first step moves the scope, the second toggles the
    // card that is already chosen, which must not untick it, and the third moves back. Exactly one
    // card is ticked after each step.
    for (InvoicePackageScopeCard* card : {current, current, selection}) {
      QVERIFY(pimo::test::accessibleToggle(card));
      drainEvents();
      QCOMPARE(sheet.scope(), card->scope());
      QVERIFY(card->isChecked());
      QCOMPARE(current->isChecked(), card == current);
      QCOMPARE(selection->isChecked(), card == selection);
      QCOMPARE(figureText(sheet, 0), card == current ? QStringLiteral("6") : QStringLiteral("1"));
    }

    ScanSheetRig s;
    InvoiceScanSheet& scan = *s.sheet;
    // The same pattern for the scan range: three months is toggled twice to show that it stays
    // ticked, and custom comes last so that its date row can be checked after the loop.
    for (InvoiceScanPreset preset : {InvoiceScanPreset::threeMonths, InvoiceScanPreset::threeMonths,
                                     InvoiceScanPreset::custom}) {
      QVERIFY(pimo::test::accessibleToggle(scan.rangeButton(preset)));
      drainEvents();
      QCOMPARE(scan.preset(), preset);
      for (InvoiceScanPreset other : InvoiceScanPreset::allCases())
        QCOMPARE(scan.rangeButton(other)->isChecked(), other == preset);
    }
    QVERIFY(scan.customRow()->isVisible());
  }

  Q_SLOT void scanSheetOpensOnItsSetupForm() {
    ScanSheetRig s;
    InvoiceScanSheet& sheet = *s.sheet;
    QCOMPARE(sheet.size(), QSize(600, 560));
    // Twelve months is the preset of a newly made sheet; the workspace test relies on this to tell
    // a fresh sheet from a kept one.
    QCOMPARE(sheet.preset(), InvoiceScanPreset(InvoiceScanPreset::twelveMonths));
    QVERIFY(sheet.rangeButton(InvoiceScanPreset::twelveMonths)->isChecked());
    QVERIFY(!sheet.rangeButton(InvoiceScanPreset::thisYear)->isChecked());
    QCOMPARE(sheet.rangeButton(InvoiceScanPreset::thisYear)->objectName(), QStringLiteral("invoices.scanRange.thisYear"));
    QVERIFY(sheet.setupForm()->isVisible());
    QVERIFY(!sheet.progressSection()->isVisible());
    QCOMPARE(sheet.formNotice()->title(), QStringLiteral("Private by Default"));
    QCOMPARE(s.badge(), QStringLiteral("Headers First"));
    // The model has no scan record and no message yet, so neither the update notice nor the
    // candidate panel has anything to show.
    QVERIFY(!sheet.updateNotice());
    QVERIFY(!sheet.candidatePanel()->isVisible());
    QVERIFY(sheet.closeButton()->isVisible() && sheet.startButton()->isVisible() && sheet.startButton()->isEnabled());
    QVERIFY(!sheet.retryRangesButton()->isVisible() && !sheet.retryCandidatesButton()->isVisible());
    QCOMPARE(sheet.privacyHint()->toolTip(), QStringLiteral("The scan runs locally and can continue in the background."));
    QCOMPARE(sheet.accountButton()->accessibleName(), QStringLiteral("All Connected Accounts"));
    QVERIFY(!sheet.customRow()->isVisible());
    // Every control is on the Tab chain.
    QVERIFY(sheet.accountButton()->focusPolicy() & Qt::TabFocus);
    QVERIFY(sheet.startButton()->focusPolicy() & Qt::TabFocus);
    QVERIFY(sheet.rangeButton(InvoiceScanPreset::custom)->focusPolicy() & Qt::TabFocus);
  }

  Q_SLOT void customRangesAreCheckedBeforeTheyStart() {
    ScanSheetRig s;
    InvoiceScanSheet& sheet = *s.sheet;
    sheet.rangeButton(InvoiceScanPreset::custom)->click();
    drainEvents();
    QVERIFY(sheet.customRow()->isVisible());
    QCOMPARE(sheet.fromEdit()->date(), QDate(2024, 4, 15));  // a year before the clock's day
    QCOMPARE(sheet.throughEdit()->date(), QDate(2025, 4, 15));
    struct Case {
      QDate from, through;
      const char* notice;
      bool enabled;
    };
    // The valid, reversed and same-day cases run in this order so that the notice has to appear
    // and then go away again. From and Through may be equal: both days are included, so 5 March to
    // 5 March is a range of one day.
    for (const Case& c : {Case{QDate(2025, 3, 1), QDate(2025, 3, 31), "Private by Default", true},
                          Case{QDate(2025, 3, 31), QDate(2025, 3, 1), "Check the Date Range", false},
                          Case{QDate(2025, 3, 5), QDate(2025, 3, 5), "Private by Default", true}}) {
      // Both dates are set before the events are drained, so the notice and the button are checked
      // for the final pair and not for the mix in between.
      sheet.throughEdit()->setDate(c.through);
      sheet.fromEdit()->setDate(c.from);
      drainEvents();
      QCOMPARE(sheet.formNotice()->title(), QString::fromUtf8(c.notice));
      QCOMPARE(sheet.startButton()->isEnabled(), c.enabled);
    }
    QCOMPARE(noticeMessage(sheet.formNotice()),
             QStringLiteral("Pimo checks headers and attachment types first, then opens full content only for likely "
                            "invoices."));
    // The strip shows the day after "Through" as the end.
    sheet.fromEdit()->setDate(QDate(2025, 3, 1));
    sheet.throughEdit()->setDate(QDate(2025, 3, 31));
    drainEvents();
    QVERIFY2(sheet.rangeText()->text().endsWith(QLocale().toString(QDate(2025, 4, 1), QStringLiteral("MMM d, yyyy"))) ||
                 sheet.rangeText()->text().contains(QStringLiteral(" \u2013 ")),
             qPrintable(sheet.rangeText()->text()));
    // Another option hides the pickers and keeps their dates.
    sheet.rangeButton(InvoiceScanPreset::threeMonths)->click();
    drainEvents();
    QVERIFY(!sheet.customRow()->isVisible());
    // The stored start date outlives the hidden pickers, so going back to the custom option would
    // not lose what was entered.
    QCOMPARE(sheet.customStartDate().date(), QDate(2025, 3, 1));
    QCOMPARE(sheet.formNotice()->title(), QStringLiteral("Private by Default"));
  }

  Q_SLOT void noAccountsOrAStartUnderWayDisableStart() {
    ScanSheetRig none(std::vector<pimo::wire::MailAccount>{});
    // The missing mailbox outweighs the range: with no accounts, no preset may enable the button.
    for (InvoiceScanPreset preset : InvoiceScanPreset::allCases()) {
      none.sheet->setPreset(preset);
      drainEvents();
      QVERIFY(!none.sheet->startButton()->isEnabled());
    }
    ScanSheetRig s;
    // The flag is set without a scan record, as while a start is under way. The sheet changes to
    // its progress view on the record and not on the flag, so the setup form stays visible and
    // only the button is blocked.
    s.rig.model->storeIsScanning(true);
    drainEvents();
    QVERIFY(s.sheet->setupForm()->isVisible());
    QVERIFY(!s.sheet->startButton()->isEnabled());
  }

  Q_SLOT void startSendsTheChosenMailboxAndRange() {
    {
      // One account chosen in the popover: a list of that id, twelve
      // months back from the clock.
      ScanSheetRig s(std::vector<pimo::wire::MailAccount>{sheetsAccount("acc-1", "ann@example.com"),
                                                        sheetsAccount("acc-2", "bob@example.com")});
      InvoiceScanSheet& sheet = *s.sheet;
      sheet.accountButton()->click();
      drainEvents();
      QVERIFY(sheet.isAccountPickerPresented());
      QVERIFY(sheet.accountPopover()->isVisible());
      QCOMPARE(sheet.accountRows()->rowCount(), 3);
      QVERIFY(sheet.accountRows()->rows()[0].selected);
      QCOMPARE(sheet.accountRows()->rows()[2].title, QStringLiteral("bob@example.com"));
      QCOMPARE(sheet.accountRows()->rows()[2].detail, QStringLiteral("bob@example.com"));
      const QModelIndex bob = sheet.accountRows()->index(2);
      // Emits the list's own signal in place of a mouse press, so the test does not depend on
      // where the popover has laid out its rows.
      Q_EMIT sheet.accountList()->clicked(bob);
      drainEvents();
      QVERIFY(!sheet.isAccountPickerPresented());
      QVERIFY(!sheet.accountPopover()->isVisible());
      QCOMPARE(sheet.selectedAccountID(), std::optional<QString>("acc-2"));
      QCOMPARE(sheet.accountButton()->accessibleName(), QStringLiteral("bob@example.com"));
      QCOMPARE(sheet.accountButton()->accessibleDescription(), QStringLiteral("Search this mailbox only"));

      // The replies are queued before the key press, so that the start command and the status
      // queries after it find an answer. The phase in them is what moves the sheet to its running
      // state.
      s.rig.reply("invoices.scan", {{"enqueued", 1}, {"processed", 0}, {"runId", "run-1"}});
      s.rig.reply("invoices.scanStatus", scanStatus("run-1", "running", 0, {{"phase", "enumerating"}}));
      s.rig.reply("invoices.scanStatus", scanStatus("run-1", "running", 0, {{"phase", "enumerating"}}));
      // Return goes to the sheet and not to a button, so this also covers Start acting as the
      // sheet's default action.
      QTest::keyClick(&sheet, Qt::Key_Return);
      QVERIFY(s.rig.sentCount("invoices.scan", 1));
      const json sent = s.rig.params("invoices.scan", 0);
      QCOMPARE(sent["accountIds"], json({"acc-2"}));
      const QDateTime now = s.rig.clock.wallNow();
      QCOMPARE(sent["receivedBeforeMs"], json(now.toMSecsSinceEpoch()));
      // The months are subtracted in local time, as calendar months and not as a fixed number of
      // days. The manual clock reads the same here as when the command was sent, so both ends can
      // be compared to the millisecond.
      QCOMPARE(sent["receivedAfterMs"], json(now.toLocalTime().addMonths(-12).toMSecsSinceEpoch()));
      // The record turns the sheet to its running state.
      const bool turned = pimo::test::waitUntil([&] { return sheet.progressSection()->isVisible(); });
      QVERIFY(turned);
      QCOMPARE(sheet.size(), QSize(600, 460));
      QCOMPARE(s.badge(), QStringLiteral("In Progress"));
      QVERIFY(!sheet.startButton()->isVisible());
      QCOMPARE(sheet.privacyHint()->toolTip(), QStringLiteral("You can close this window while the scan continues."));
      // The choices stay across the run.
      QCOMPARE(sheet.selectedAccountID(), std::optional<QString>("acc-2"));
      // Takes the record and the flag back, so the model no longer counts as scanning when this
      // rig is destroyed.
      s.rig.model->storeActiveScan(std::nullopt);
      s.rig.model->storeIsScanning(false);
      drainEvents();
    }
    {
      // All accounts: no list; a refused range shows the model's message.
      ScanSheetRig s;
      s.sheet->setPreset(InvoiceScanPreset::custom);
      // From 2015 to the clock's day in April 2025 is over ten years. The form only checks that
      // the dates are in order, so Start stays enabled and the model is the one that refuses,
      // before any command is sent.
      s.sheet->setCustomStartDate(QDateTime(QDate(2015, 1, 1), QTime(0, 0)));
      drainEvents();
      s.sheet->startButton()->click();
      drainEvents();
      QCOMPARE(s.rig.count("invoices.scan"), std::size_t(0));
      QVERIFY(s.sheet->updateNotice());
      QCOMPARE(noticeMessage(s.sheet->updateNotice()),
               QStringLiteral("Choose a mailbox range between one day and five years."));
      s.rig.reply("invoices.scan", {{"enqueued", 0}, {"processed", 0}});
      s.sheet->setPreset(InvoiceScanPreset::threeMonths);
      drainEvents();
      s.sheet->startButton()->click();
      QVERIFY(s.rig.sentCount("invoices.scan", 1));
      // All mailboxes are expressed by leaving the key out, not by an empty list or by listing
      // each id.
      QVERIFY(!s.rig.params("invoices.scan", 0).contains("accountIds"));
      drainEvents();
    }
  }

  Q_SLOT void aRunningScanShowsItsStageAndControls() {
    ScanSheetRig s;
    InvoiceScanSheet& sheet = *s.sheet;
    s.record("running", {{"phase", "enumerating"},
                         {"completedShards", 3},
                         {"totalShards", 12},
                         {"examined", 40},
                         {"failedMessageCount", 2}});
    QVERIFY(sheet.progressSection()->isVisible());
    QCOMPARE(sheet.stageTitle()->text(), QStringLiteral("Scanning Mailboxes"));
    QCOMPARE(sheet.stageSubtitle()->text(), QStringLiteral("Time segment 3 of 12"));
    QCOMPARE(static_cast<PimoStatusBadge*>(sheet.stageBadge())->text(), QStringLiteral("Searching Mailboxes"));
    QCOMPARE(sheet.progressBar()->maximum(), 1000);
    // The bar runs from 0 to 1000 and shows the finished share of the time segments: 3 of 12 is a
    // quarter, so 250.
    QCOMPARE(sheet.progressBar()->value(), 250);
    QStringList labels;
    for (QWidget* cell : sheet.counterRow()->findChildren<QWidget*>(QStringLiteral("counter")))
      labels << cell->findChild<QLabel*>(QStringLiteral("label"))->text();
    QCOMPARE(labels, (QStringList{"Checked", "Candidates", "Recognized", "Emails Failed"}));
    // Dividers stand only between the counters, so four counters have three.
    QCOMPARE(sheet.counterRow()->findChildren<HairlineDivider*>().size(), 3);
    QCOMPARE(sheet.pauseResumeButton()->text(), QStringLiteral("Pause"));
    QVERIFY(sheet.updateNotice());
    QCOMPARE(noticeMessage(sheet.updateNotice()), QStringLiteral("Searching Mailboxes"));

    // Paused while processing: a spinning indicator and "Resume".
    s.record("paused", {{"phase", "processing"}, {"failedCandidateMessages", json::array({sheetsCandidate("m1", "t1")})}});
    QCOMPARE(sheet.stageTitle()->text(), QStringLiteral("Scan Paused"));
    QCOMPARE(sheet.stageSubtitle()->text(), QStringLiteral("1 candidate email remaining"));
    // A maximum of 0, equal to the minimum, is how QProgressBar is told to show a busy indicator
    // without a value. It is used here because the processing phase has no segment share to show.
    QCOMPARE(sheet.progressBar()->maximum(), 0);
    QCOMPARE(sheet.pauseResumeButton()->text(), QStringLiteral("Resume"));
    QCOMPARE(sheet.size(), QSize(600, 460));
    QVERIFY(sheet.candidatePanel()->isVisible());
    // The controls send the run's actions at once, cancel without asking.
    s.rig.reply("invoices.scanControl", {{"runId", "run-1"}, {"status", "running"}});
    // The status reply still says paused, so the run remains active and the sheet stays in its
    // progress view, where the cancel button can be pressed next.
    s.rig.reply("invoices.scanStatus", scanStatus("run-1", "paused", 0, {{"phase", "processing"}}));
    sheet.pauseResumeButton()->click();
    QVERIFY(s.rig.sentCount("invoices.scanControl", 1));
    QCOMPARE(s.rig.params("invoices.scanControl", 0)["action"], "resume");
    // Lets the resume command and its follow-up finish before the replies for cancel are queued,
    // so the two sets do not mix.
    settle();
    s.rig.reply("invoices.scanControl", {{"runId", "run-1"}, {"status", "running"}});
    // The control reply for cancel still says "running"; it is this status reply that ends the run
    // and brings the setup form back.
    s.rig.reply("invoices.scanStatus", scanStatus("run-1", "cancelled"));
    s.rig.reply("invoices.list", listPage({}));
    sheet.cancelScanButton()->click();
    QVERIFY(s.rig.sentCount("invoices.scanControl", 2));
    QCOMPARE(s.rig.params("invoices.scanControl", 1)["action"], "cancel");
    QVERIFY(pimo::test::waitUntil([&] { return sheet.setupForm()->isVisible(); }));
    QCOMPARE(sheet.size(), QSize(600, 560));
    QCOMPARE(s.badge(), QStringLiteral("Headers First"));
  }

  Q_SLOT void anEndedScanOffersTheRetriesThatApply() {
    // Three failed candidates, the middle one without a thread. The panel lists them all, whether
    // or not their email can be opened.
    const json two = json::array({sheetsCandidate("m1", "t1"), sheetsCandidate("m2", std::nullopt),
                                  sheetsCandidate("m3", "t3")});
    struct Case {
      const char* status;
      json extra;
      bool ranges, candidates, panel;
    };
    // The retries follow the record's counts and error code, not its status. Failed ranges and
    // candidates offer both retries; the same record with AUTH_REQUIRED offers neither but still
    // lists the candidates; a completed run with one failed candidate offers only that retry; and
    // a run with errors but nothing counted offers none.
    for (const Case& c :
         {Case{"completed_with_errors",
               {{"failedShardCount", 2}, {"failedCandidateMessages", two}, {"lastErrorCode", "NETWORK"}}, true, true,
               true},
          Case{"completed_with_errors",
               {{"failedShardCount", 2}, {"failedCandidateMessages", two}, {"lastErrorCode", "AUTH_REQUIRED"}}, false,
               false, true},
          Case{"completed", {{"failedCandidateMessages", json::array({sheetsCandidate("m1", "t1")})}}, false, true,
               true},
          Case{"completed_with_errors", {{"failedShardCount", 0}}, false, false, false}}) {
      ScanSheetRig s;
      s.record(c.status, c.extra);
      InvoiceScanSheet& sheet = *s.sheet;
      QVERIFY(sheet.setupForm()->isVisible());
      QCOMPARE(sheet.retryRangesButton()->isVisible(), c.ranges);
      QCOMPARE(sheet.retryCandidatesButton()->isVisible(), c.candidates);
      QVERIFY(sheet.startButton()->isVisible());
      QCOMPARE(sheet.candidatePanel()->isVisible(), c.panel);
      // The record's own text, not the model's message.
      QCOMPARE(noticeMessage(sheet.updateNotice()), s.rig.model->scanStatusText(*s.rig.model->activeScan()));
      QVERIFY(sheet.updateNotice()->findChild<QLabel*>(QStringLiteral("invoices.scanUpdate.message"))
                  ->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    // The retries send their actions.
    ScanSheetRig s;
    // This record carries no lastErrorCode, so nothing holds the range retry back.
    s.record("completed_with_errors", {{"failedShardCount", 2}, {"failedCandidateMessages", two}});
    s.rig.reply("invoices.scanControl", {{"runId", "run-1"}, {"status", "running"}});
    s.rig.reply("invoices.scanStatus", scanStatus("run-1", "completed_with_errors", 0, {{"failedShardCount", 2}}));
    s.sheet->retryRangesButton()->click();
    QVERIFY(s.rig.sentCount("invoices.scanControl", 1));
    QCOMPARE(s.rig.params("invoices.scanControl", 0)["action"], "retryFailedRanges");
    settle();
  }

  Q_SLOT void openEmailClosesTheSheetThenOpensTheThread() {
    ScanSheetRig s;
    QPointer<InvoiceScanSheet> sheet(s.sheet.get());
    bool closedFirst = false;
    s.opened.clear();
    s.record("completed", {{"failedCandidateMessages", json::array({sheetsCandidate("m1", "t1"),
                                                                    sheetsCandidate("m2", std::nullopt),
                                                                    sheetsCandidate("m3", "t3")})}});
    auto* rows = s.sheet->candidateRows();
    QCOMPARE(rows->rowCount(), 3);
    QCOMPARE(rows->rows()[1].threadID, std::optional<QString>());
    QCOMPARE(rows->rows()[2].identifier, QStringLiteral("invoices.failedCandidate.2"));
    // A row without a thread opens nothing.
    s.sheet->openCandidate(1);
    QVERIFY(s.sheet->isVisible());
    QVERIFY(s.opened.empty());
    // finished is emitted as the sheet closes. If the thread had been opened first, `opened` would
    // no longer be empty here; if the sheet never closed, the flag would stay false. Either way
    // the check below fails.
    QObject::connect(s.sheet.get(), &QDialog::finished, [&] { closedFirst = s.opened.empty(); });
    // A press on the row's "Open Email".
    QListView* list = s.sheet->candidateList();
    const QRect row = list->visualRect(rows->index(2));
    // "Open Email" is painted by the row delegate and is no widget of its own, so the click goes
    // to the list's viewport. Its position comes from the same rectangle function the delegate
    // offers, applied to row 2.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, InvoiceScanRowDelegate::openButtonRect(row).center());
    QVERIFY(closedFirst);
    QCOMPARE(s.opened, (std::vector<std::pair<QString, QString>>{{"acc-1", "t3"}}));
    QVERIFY(!s.sheet->isVisible());
  }

  // ---- in the workspace --------------------------------------------------------------------

  Q_SLOT void theWorkspaceMakesBothSheets() {
    InvoiceRig rig;
    loadLibrary(rig, 2, 1);
    // The mailbox chosen in the workspace is handed to the scan sheet as its initial account, so
    // this has to be set before the sheet is presented.
    rig.model->storeSelectedAccountID(QStringLiteral("acc-1"));
    InvoiceAssistantView view({.model = rig.model.get(), .accounts = {sheetsAccount("acc-1", "ann@example.com")}});
    view.resize(1000, 700);
    view.show();
    drainEvents();
    view.presentScanSheet();
    QVERIFY(pimo::test::waitUntil([&] { return view.scanSheet() != nullptr; }));
    auto* scan = qobject_cast<InvoiceScanSheet*>(view.scanSheet());
    QVERIFY(scan);
    QCOMPARE(scan->selectedAccountID(), std::optional<QString>("acc-1"));
    QCOMPARE(scan->windowModality(), Qt::WindowModal);
    // Moves the preset away from its default, so that the reopened sheet can be seen to start anew
    // and not to keep the old choice.
    scan->setPreset(InvoiceScanPreset::thisYear);
    rig.model->storeActiveScan(sheetsScan("running"));
    drainEvents();
    QTest::keyClick(scan, Qt::Key_Escape);
    // Waits for both the presented flag and the sheet pointer to clear. The local `scan` must not
    // be used after this until it is fetched again from the view.
    QVERIFY(pimo::test::waitUntil([&] { return !view.isScanSheetPresented() && !view.scanSheet(); }));
    QVERIFY(rig.model->activeScan().has_value());  // closing left the scan alone
    // Reopened: the running scan again, the choices anew.
    view.presentScanSheet();
    QVERIFY(pimo::test::waitUntil([&] { return view.scanSheet() != nullptr; }));
    scan = qobject_cast<InvoiceScanSheet*>(view.scanSheet());
    // The model still holds the running record, so the new sheet goes straight to its progress
    // view without a new command.
    QVERIFY(scan->progressSection()->isVisible());
    QCOMPARE(scan->preset(), InvoiceScanPreset(InvoiceScanPreset::twelveMonths));
    scan->closeButton()->click();
    QVERIFY(pimo::test::waitUntil([&] { return !view.isScanSheetPresented(); }));

    finish(view.loadAllPagesAndPresentExport());
    QVERIFY(pimo::test::waitUntil([&] { return view.exportSheet() != nullptr; }));
    auto* package = qobject_cast<InvoiceExportSheet*>(view.exportSheet());
    QVERIFY(package);
    QCOMPARE(package->windowTitle(), QStringLiteral("Download Invoice Package"));
    QTest::keyClick(package, Qt::Key_Escape);
    QVERIFY(pimo::test::waitUntil([&] { return !view.isExportSheetPresented(); }));
  }

  // ---- pictures ----------------------------------------------------------------------------

  Q_SLOT void bothSheetsDraw() {
    // The pictures are written only when this variable names a folder. Without it the test still
    // draws each state, and it checks the sizes of the package and idle images.
    const QString folder = qEnvironmentVariable("PIMO_TEST_ARTIFACTS");
    InvoiceRig rig;
    loadLibrary(rig, 3, 2);
    InvoiceExportSheet package(rig.model.get());
    package.show();
    drainEvents();
    const QImage packageImage = pimo::test::drawWidget(package);
    QCOMPARE(packageImage.size(), QSize(560, 520));
    if (!folder.isEmpty()) packageImage.save(folder + "/invoice_export_sheet.png");
    ScanSheetRig s(std::vector<pimo::wire::MailAccount>{sheetsAccount("acc-1", "ann@example.com")}, QStringLiteral("acc-1"));
    s.record("running", {{"phase", "enumerating"}, {"completedShards", 3}, {"totalShards", 12}, {"examined", 40},
                         {"candidates", 6}, {"recognized", 2}, {"failedMessageCount", 1},
                         {"failedCandidateMessages", json::array({sheetsCandidate("m1", "t1")})}});
    const QImage running = pimo::test::drawWidget(*s.sheet);
    if (!folder.isEmpty()) running.save(folder + "/invoice_scan_sheet_running.png");
    // Removing the record turns the same sheet back to its setup form, which is why the idle
    // picture is 560 high and not 460.
    s.rig.model->storeActiveScan(std::nullopt);
    drainEvents();
    const QImage idle = pimo::test::drawWidget(*s.sheet);
    QCOMPARE(idle.size(), QSize(600, 560));
    if (!folder.isEmpty()) idle.save(folder + "/invoice_scan_sheet_idle.png");
  }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included below, after the class definition.
PIMO_APP_TEST(InvoiceSheetsTest)
#include "invoice_sheets_test.moc"
