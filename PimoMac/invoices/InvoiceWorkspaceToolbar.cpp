/*
 * Builds the controls of the invoice header and the scan strip, and carries out what their clicks
 * ask for. Each click goes to an InvoiceAssistantView method, which opens a file panel, sets a
 * presentation flag or starts work on the model. State comes back through bindView: its first
 * function reads a value from the model or view, its second applies that value to the widgets. The
 * closures hold QPointers to the workspace and its model and test them before use, because either
 * may be destroyed while a button, panel or binding still exists.
 */
#include "PimoMac/invoices/InvoiceWorkspaceToolbar.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <algorithm>

#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceFilePanels.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/mail/FileRevealer.h"
#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {

QString invoiceScanButtonTitle(const InvoiceOptionalScan& scan) {
  // The presence test has to come first, since status can only be read from a run that exists.
  if (!scan || InvoiceAssistantView::isTerminalScanStatus(scan->status)) return pimo::ui::tr("Scan Mailboxes");
  return pimo::ui::tr("Scan Progress");
}

double invoiceScanProgressValue(const InvoiceOptionalScan& scan) {
  // Keeps a run whose shards are not yet counted from dividing by zero; it shows as 0 instead.
  if (!scan || scan->totalShards < 1) return 0;
  // The casts avoid integer division, which would turn 3 of 4 into 0 rather than 0.75. The cap
  // holds the result at 1.0 if more shards are reported done than the total, say 5 of 4.
  return std::min(static_cast<double>(scan->completedShards) / static_cast<double>(scan->totalShards), 1.0);
}

QString invoiceScanProgressTitle(const InvoiceOptionalScan& scan) {
  // Only "paused" is singled out: no run and a finished run also give "Scanning Mailboxes", so
  // this title is no evidence that a scan is active.
  return scan && scan->status == "paused" ? pimo::ui::tr("Mailbox Scan Paused") : pimo::ui::tr("Scanning Mailboxes");
}

namespace {

QIcon symbol(const char* name) {
  return SymbolIcon::named(QString::fromLatin1(name)).icon(PimoPalette::primaryText().color());
}

// The help text serves both hovering and assistive technologies. The separate accessible name
// keeps a control identifiable when it shows no text, as the export button does in its compact
// form.
void describe(QWidget* control, const QString& name, const QString& help) {
  control->setAccessibleName(name);
  control->setToolTip(help);
  control->setAccessibleDescription(help);
}

QPushButton* exportPackageButton(InvoiceAssistantView& workspace) {
  auto* button = new QPushButton();
  button->setObjectName(QStringLiteral("invoices.exportPackage"));
  button->setIcon(symbol("archivebox"));
  describe(button, pimo::ui::tr("Download Package"), pimo::ui::tr("Download Current Invoice Results"));
  QPointer<InvoiceAssistantView> view(&workspace);
  // The button is the connection's context object, so the connection ends with it; the workspace
  // can go earlier, hence the test inside.
  QObject::connect(button, &QPushButton::clicked, button, [view] {
    if (view) Task<void> started = view->loadAllPagesAndPresentExport();
  });
  QPointer<InvoiceModel> watched(&workspace.model());
  bindView(
      button,
      [watched, view] {
        // Without a workspace the width is unknown and the full-width form is used.
        const bool compact = view && view->availableWidth() < InvoiceAssistantView::kCompactLayoutWidth;
        const bool exporting = watched && watched->isExporting();
        // A missing model counts as empty, which disables the button; the short circuit also keeps
        // the null pointer from being dereferenced.
        const bool empty = !watched || watched->sharedVisibleInvoices()->size() == 0;
        // The second value means "blocked": an export is running or there is nothing to export. It
        // is negated where the button is enabled.
        return std::pair(compact, exporting || empty);
      },
      [button](const std::pair<bool, bool>& s) {
        button->setText(s.first ? QString() : pimo::ui::tr("Download Package"));
        // setFixedWidth() sets both the minimum and the maximum width, so the other branch must
        // reset both. Resetting one alone would leave the button limited to 34 pixels or unable to
        // shrink below them after the window widens.
        if (s.first) button->setFixedWidth(34);
        else {
          button->setMinimumWidth(0);
          button->setMaximumWidth(QWIDGETSIZE_MAX);
        }
        button->setEnabled(!s.second);
      });
  return button;
}

QPushButton* archiveMenuButton(InvoiceAssistantView& workspace) {
  // A push button that opens its menu without waiting for it: assistive
  // technologies open it with its press, as a click does.
  auto* button = new QPushButton();
  button->setObjectName(QStringLiteral("invoices.archiveMenu"));
  button->setText(pimo::ui::tr("Automatic Archive"));
  button->setIcon(symbol("folder.badge.gearshape"));
  describe(button, pimo::ui::tr("Automatic Archive"),
           pimo::ui::tr("Automatically copy invoice originals to a chosen local folder."));
  // The button owns the menu, so both go together and the click handler cannot outlive either.
  auto* menu = new QMenu(button);
  menu->setObjectName(QStringLiteral("invoices.archiveMenu.items"));
  // popup() takes global coordinates; the point (0, height) puts the menu's corner at the button's
  // lower left.
  QObject::connect(button, &QPushButton::clicked, menu,
                   [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
  QPointer<InvoiceAssistantView> view(&workspace);
  QPointer<InvoiceModel> watched(&workspace.model());
  bindView(
      button, [watched] { return watched ? watched->archiveSettings().archiveFolder : std::nullopt; },
      [menu, view](const std::optional<std::string>& folder) {
        // The menu is rebuilt whenever a folder value is applied. clear() deletes the actions the
        // menu owns, and their connections with them, so no entry keeps opening a previous folder.
        menu->clear();
        QAction* choose = menu->addAction(pimo::ui::tr("Choose Automatic Archive Folder…"));
        QObject::connect(choose, &QAction::triggered, menu, [view] {
          if (view) view->chooseArchiveFolder();
        });
        // With no archive folder set there is nothing to show or stop, so choosing a folder stays
        // the only entry.
        if (!folder) return;
        const QString path = QString::fromStdString(*folder);
        QAction* show = menu->addAction(pimo::ui::tr("Show Archive in File Manager"));
        // The path is captured by value: the entry opens the folder the menu was built for,
        // without asking the model again.
        QObject::connect(show, &QAction::triggered, menu, [view, path] {
          if (view) view->showArchiveInFinder(path);
        });
        QAction* stop = menu->addAction(pimo::ui::tr("Stop Automatic Archiving"));
        QObject::connect(stop, &QAction::triggered, menu, [view] {
          if (view) view->stopAutomaticArchiving();
        });
      });
  return button;
}

QWidget* importAndScanButtons(InvoiceAssistantView& workspace) {
  auto* group = new QWidget();
  group->setObjectName(QStringLiteral("invoices.importAndScan"));
  auto* row = new QHBoxLayout(group);
  row->setContentsMargins(0, 0, 0, 0);
  // Tighter than the toolbar's own spacing of 10, so import and scan read as one group.
  row->setSpacing(4);
  auto* import = new QPushButton(pimo::ui::tr("Import Invoice"), group);
  import->setObjectName(QStringLiteral("invoices.import"));
  import->setIcon(symbol("square.and.arrow.down"));
  describe(import, pimo::ui::tr("Import Invoice"), pimo::ui::tr("Import PDF, OFD, XML, images, or ZIP files"));
  auto* scan = new PimoToolbarButton(
      MacToolbarIconLabel{pimo::ui::tr("Scan Mailboxes"), QStringLiteral("arrow.triangle.2.circlepath"), 34}, group);
  scan->setObjectName(QStringLiteral("invoices.scan"));
  describe(scan, pimo::ui::tr("Scan Mailboxes"), pimo::ui::tr("Scan Mailboxes"));
  row->addWidget(import);
  row->addWidget(scan);
  QPointer<InvoiceAssistantView> view(&workspace);
  QObject::connect(import, &QPushButton::clicked, import, [view] {
    if (view) view->presentImportPanel();
  });
  QObject::connect(scan, &QAbstractButton::clicked, scan, [view] {
    if (view) view->presentScanSheet();
  });
  QPointer<InvoiceModel> watched(&workspace.model());
  bindView(import, [watched] { return watched && watched->isImporting(); },
           [import](bool importing) { import->setEnabled(!importing); });
  // A missing model is treated as no run and gives "Scan Mailboxes". The click opens the same
  // sheet in either state; only the label changes.
  bindView(scan, [watched] { return invoiceScanButtonTitle(watched ? watched->activeScan() : std::nullopt); },
           [scan](const QString& title) {
             scan->setLabel(MacToolbarIconLabel{title, QStringLiteral("arrow.triangle.2.circlepath"), 34});
             // The help stays the same in every state.
             scan->setToolTip(pimo::ui::tr("Scan Mailboxes"));
             scan->setAccessibleDescription(pimo::ui::tr("Scan Mailboxes"));
           });
  return group;
}

}  // namespace

QWidget* makeInvoiceToolbar(InvoiceAssistantView& workspace) {
  auto* toolbar = new QWidget();
  toolbar->setObjectName(QStringLiteral("invoices.toolbar"));
  auto* row = new QHBoxLayout(toolbar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // The builders return widgets without a parent; adding them to this row makes the toolbar their
  // owner. The order of these calls is the order on screen.
  row->addWidget(exportPackageButton(workspace));
  row->addWidget(archiveMenuButton(workspace));
  row->addWidget(importAndScanButtons(workspace));
  return toolbar;
}

QWidget* makeInvoiceScanProgressContent(InvoiceAssistantView& workspace) {
  auto* content = new QWidget();
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* bar = new QProgressBar(content);
  bar->setObjectName(QStringLiteral("invoices.scanProgress.bar"));
  bar->setFixedWidth(110);
  // QProgressBar counts in integers, so the fraction is scaled to thousandths: 1 of 3 shards
  // becomes 333, where a range of 100 would move in coarser steps.
  bar->setRange(0, 1000);
  bar->setTextVisible(false);
  row->addWidget(bar);
  auto* lines = new QVBoxLayout();
  lines->setSpacing(1);
  auto* title = new QLabel(content);
  title->setObjectName(QStringLiteral("invoices.scanProgress.title"));
  // Plain text stops QLabel from detecting and rendering markup in the string.
  title->setTextFormat(Qt::PlainText);
  title->setFont(appFontOfSize(11, QFont::DemiBold));
  auto* counts = new QLabel(content);
  counts->setObjectName(QStringLiteral("invoices.scanProgress.counts"));
  counts->setTextFormat(Qt::PlainText);
  counts->setFont(appFontOfSize(10, QFont::Normal));
  counts->setStyleSheet(QStringLiteral("color: %1;").arg(PimoPalette::secondaryText().color().name()));
  lines->addWidget(title);
  lines->addWidget(counts);
  row->addLayout(lines);
  auto* details = new QPushButton(pimo::ui::tr("Details"), content);
  details->setObjectName(QStringLiteral("invoices.scanProgress.details"));
  details->setFlat(true);
  QPointer<InvoiceAssistantView> view(&workspace);
  QObject::connect(details, &QPushButton::clicked, details, [view] {
    if (view) view->presentScanSheet();
  });
  row->addWidget(details);
  // Takes up the spare width, so the bar, labels and button stay together at the leading edge.
  row->addStretch(1);
  QPointer<InvoiceModel> watched(&workspace.model());
  bindView(
      content, [watched] { return watched ? watched->activeScan() : std::nullopt; },
      [bar, title, counts](const InvoiceOptionalScan& scan) {
        bar->setValue(static_cast<int>(std::lround(invoiceScanProgressValue(scan) * 1000)));
        title->setText(invoiceScanProgressTitle(scan));
        // "%lld" needs 64-bit arguments, hence the casts; without a run all three counts read 0.
        counts->setText(format(pimo::ui::tr("%lld checked · %lld candidates · %lld recognized"),
                               static_cast<qint64>(scan ? scan->examined : 0),
                               static_cast<qint64>(scan ? scan->candidates : 0),
                               static_cast<qint64>(scan ? scan->recognized : 0)));
      });
  return content;
}

// ---- the workspace's toolbar operations --------------------------------------------------------

Task<void> InvoiceAssistantView::loadAllPagesAndPresentExport() {
  // Other code runs while a page loads, so the model may be gone on resumption. This QPointer then
  // reads null, and it is tested right after the await.
  QPointer<InvoiceModel> model = model_;
  while (model && model->hasMoreInvoices() && !model->isLoadingMore()) {
    // Copied before the await, because loading changes it: going from one cursor to another
    // continues the loop, the same cursor twice ends it.
    const std::optional<std::string> before = model->nextPageCursor();
    co_await model->loadMoreInvoices();
    if (!model) co_return;
    // A page that left the cursor where it was ends the loop: a failing
    // load cannot make it spin.
    if (model->nextPageCursor() == before) break;
  }
  // Opens the sheet only once every page is in. If the loop stopped on an unchanged cursor or a
  // load already under way and pages remain, nothing is presented.
  if (model && !model->hasMoreInvoices()) setIsExportSheetPresented(true);
}

void InvoiceAssistantView::chooseArchiveFolder() {
  auto* panel = new QFileDialog();
  panel->setObjectName(QStringLiteral("invoices.archiveFolderPanel"));
  panel->setFileMode(QFileDialog::Directory);
  // Takes effect only in Directory mode, so it depends on the file mode set just above.
  panel->setOption(QFileDialog::ShowDirsOnly, true);
  QPointer<InvoiceModel> model = model_;
  // Captures the model rather than the workspace, so a choice made after the workspace closes
  // still reaches it. The panel must be alive while this runs, since the selection is read from it
  // here.
  presentInvoiceFilePanel(panel, [panel, model](int result) {
    if (model) completeArchiveFolderPanel(*model, result, panel->selectedFiles());
  });
}

void InvoiceAssistantView::showArchiveInFinder(const QString& path) { revealFolder(path); }

void InvoiceAssistantView::stopAutomaticArchiving() {
  // An empty folder means no archiving; once the setting changes, the bound menu drops its show
  // and stop entries.
  if (model_) Task<void> started = model_->setArchiveFolder(std::nullopt);
}

void InvoiceAssistantView::presentImportPanel() {
  auto* panel = new QFileDialog(nullptr, pimo::ui::tr("Import Invoice"));
  panel->setObjectName(QStringLiteral("invoices.importPanel"));
  panel->setFileMode(QFileDialog::ExistingFiles);
  panel->setLabelText(QFileDialog::Accept, pimo::ui::tr("Import"));
  // Only the caption is translated; the patterns stay outside tr() so no translation can alter
  // them. Both letter cases are listed because matching may be case-sensitive, depending on the
  // platform.
  panel->setNameFilter(pimo::ui::tr("Invoice Files") +
                       QStringLiteral(" (*.pdf *.PDF *.xml *.XML *.zip *.ZIP *.ofd *.OFD *.png *.PNG *.jpg *.JPG "
                                      "*.jpeg *.JPEG)"));
  QPointer<InvoiceModel> model = model_;
  presentInvoiceFilePanel(panel, [panel, model](int result) {
    if (model) completeImportPanel(*model, result, panel->selectedFiles());
  });
}

void InvoiceAssistantView::presentScanSheet() { setIsScanSheetPresented(true); }

}  // namespace pimo::ui
