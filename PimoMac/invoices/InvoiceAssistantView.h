// The invoice workspace: what the mail window shows in place of the list and
// the reader once "Invoices" is chosen in the sidebar. A library column (the
// header row with the toolbar, the filter bar, the status area, a divider and
// the library area) and a detail drawer that slides up from the bottom over
// it; the import results, package and scan sheets; the space key's preview;
// a drop target for local invoice files.
//
//   auto* workspace = new InvoiceAssistantView({.model = invoices, .accounts = mailbox->accounts(),
//                                               .openMailMessage = openThread});
//   workspace->openInvoice("inv-1");        // the drawer, compact
//   workspace->toggleDetailExpanded();      // nearly the full height
//
// The view keeps presentation state only (the properties below); every fact
// of the library is the model's, and every piece redraws from it through
// bindView. It starts no load of its own: the host calls the model's
// loadArchiveSettings(). Its pieces live in InvoiceWorkspaceHeader.cpp (the
// header row, the status area and the library area), InvoiceWorkspaceToolbar.cpp
// (the toolbar and its operations), InvoiceWorkspaceSummary.cpp (the import
// banner and the summary bar) and InvoiceWorkspaceSlots.cpp (the pieces other
// views fill in). GUI thread only.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "PimoMac/invoices/InvoiceLibraryRecords.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/AccountRecords.h"

class QMimeData;
class QPropertyAnimation;
class QShortcut;

namespace pimo::ui {

class InvoiceModel;
class InvoiceDrawer;

using InvoiceOptionalText = std::optional<QString>;
using InvoiceOptionalURL = std::optional<QUrl>;
using InvoiceAccountList = std::vector<wire::MailAccount>;

struct InvoiceAssistantInputs {
  InvoiceModel* model = nullptr;  // required
  InvoiceAccountList accounts{};
  // Present only while the host's sidebar is hidden: "Show Sidebar".
  std::function<void()> showSidebar{};
  // Back to the mail workspace with that thread of that account open.
  std::function<void(QString accountID, QString threadID)> openMailMessage{};
};

class InvoiceAssistantView : public QWidget {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(InvoiceAssistantView)
  PIMO_OBSERVABLE(bool, isImportResultsPresented, IsImportResultsPresented)
  PIMO_OBSERVABLE(bool, isExportSheetPresented, IsExportSheetPresented)
  PIMO_OBSERVABLE(bool, isScanSheetPresented, IsScanSheetPresented)
  PIMO_OBSERVABLE(bool, isDetailPresented, IsDetailPresented)
  PIMO_OBSERVABLE(bool, isDetailExpanded, IsDetailExpanded)
  PIMO_OBSERVABLE(pimo::ui::InvoiceOptionalText, detailInvoiceID, DetailInvoiceID)
  PIMO_OBSERVABLE(bool, isDateFilterPopoverPresented, IsDateFilterPopoverPresented)
  PIMO_OBSERVABLE(bool, isFilterPopoverPresented, IsFilterPopoverPresented)
  PIMO_OBSERVABLE(pimo::ui::InvoiceDateFilter, dateFilterDraft, DateFilterDraft)
  PIMO_OBSERVABLE(QDateTime, customRangeStart, CustomRangeStart)
  PIMO_OBSERVABLE(QDateTime, customRangeEnd, CustomRangeEnd)
  // The file the preview shows; cleared when the preview closes.
  PIMO_OBSERVABLE(pimo::ui::InvoiceOptionalURL, previewURL, PreviewURL)
  // Raises "Preview Unavailable" while it holds a text.
  PIMO_OBSERVABLE(pimo::ui::InvoiceOptionalText, previewErrorMessage, PreviewErrorMessage)
  // The width the header row and the filter bar are laid out in.
  PIMO_OBSERVABLE(int, availableWidth, AvailableWidth)
  // Whether "Show Sidebar" is offered (the host's sidebar is hidden).
  PIMO_OBSERVABLE(bool, showsSidebarButton, ShowsSidebarButton)

 public:
  // Below this width the export button and the filter bar use compact labels.
  static constexpr int kCompactLayoutWidth = 760;
  // The drawer's open, close and resize.
  static constexpr int kDrawerAnimationMs = 340;
  static constexpr qreal kDrawerCornerRadius = 16;
  static constexpr qreal kDrawerBorderWidth = 0.75;
  // Drawer heights from the workspace's height.
  static int compactDrawerHeight(int height);
  static int expandedDrawerHeight(int height);
  // The scan statuses after which a run is over.
  static bool isTerminalScanStatus(const std::string& status);
  // The local files among dropped URLs, in order (web links left out).
  static QStringList localFilePaths(const QList<QUrl>& urls);

  explicit InvoiceAssistantView(InvoiceAssistantInputs inputs, QWidget* parent = nullptr);
  ~InvoiceAssistantView() override;

  InvoiceModel& model() const { return *model_; }
  const InvoiceAccountList& accounts() const { return accounts_; }
  void setAccounts(InvoiceAccountList accounts) { accounts_ = std::move(accounts); }
  // The host's layout decides; none hides "Show Sidebar".
  void setShowSidebar(std::function<void()> action);
  void showSidebar() const;
  void openMailMessage(const QString& accountID, const QString& threadID) const;

  // --- the drawer ---------------------------------------------------------------
  // Shows the invoice in the compact drawer and selects it in the model.
  void openInvoice(const QString& invoiceID);
  void closeDetail();
  // Closes the drawer as the person does (Escape, its close button) and
  // hands the keyboard focus back to the invoice's card.
  void closeDetailToCard();
  void toggleDetailExpanded();
  // The drawer's height now (0 while closed).
  int drawerHeight() const;
  QWidget* drawer() const;

  // --- the date popover's draft --------------------------------------------------
  void syncDateFilterDraft();

  // --- toolbar operations (InvoiceWorkspaceToolbar.cpp) -------------------------
  // Loads every remaining page, then opens the package sheet when none is left.
  Task<void> loadAllPagesAndPresentExport();
  void chooseArchiveFolder();
  void showArchiveInFinder(const QString& path);
  void stopAutomaticArchiving();
  void presentImportPanel();
  void presentScanSheet();

  // --- banner and summary operations (InvoiceWorkspaceSummary.cpp) --------------
  void presentImportResults();
  void dismissImportResults();
  void toggleSelectAllVisible();
  void toggleNeedsReviewOnly();
  void showOtherMatchingInvoices();
  void clearSelection();

  // The sheets and the alert while shown (for tests), else none.
  QDialog* importResultsSheet() const { return importResultsSheet_; }
  QDialog* exportSheet() const { return exportSheet_; }
  QDialog* scanSheet() const { return scanSheet_; }
  QWidget* previewAlert() const;
  // The preview window while it shows previewURL(), else none.
  QDialog* previewWindow() const;

 Q_SIGNALS:
  // The drawer of that invoice was closed by the person: its card takes the
  // focus.
  void cardFocusRequested(const QString& invoiceID);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void buildColumn();
  void followModel();
  void followSheets();
  void syncDrawer(bool animated);
  QRect drawerGeometry(bool shown) const;
  void syncImportResultsSheet(bool shown);
  void syncExportSheet(bool shown);
  void syncScanSheet(bool shown);
  void syncPreviewAlert(const InvoiceOptionalText& message);
  bool acceptsDrop(const QMimeData* data) const;

  QPointer<InvoiceModel> model_;
  InvoiceAccountList accounts_;
  std::function<void()> showSidebar_;
  std::function<void(QString, QString)> openMailMessage_;

  QWidget* column_ = nullptr;
  InvoiceDrawer* drawer_ = nullptr;
  QPointer<QWidget> drawerContent_;
  QPropertyAnimation* drawerAnimation_ = nullptr;
  QShortcut* spaceKey_ = nullptr;
  QShortcut* escapeKey_ = nullptr;
  QPointer<QDialog> importResultsSheet_;
  QPointer<QDialog> exportSheet_;
  QPointer<QDialog> scanSheet_;
  QPointer<QWidget> previewAlert_;
  QPointer<QDialog> previewWindow_;
  bool appeared_ = false;
};

}  // namespace pimo::ui
