// The mailbox scan sheet: the user picks one mailbox or all of them and a
// received-time range, starts a scan of the core, follows it (pause, resume,
// cancel), retries the parts of an ended scan that failed, and opens the
// candidate emails whose processing failed.
//
//   auto* sheet = new InvoiceScanSheet({.model = model, .accounts = accounts,
//                                       .openMessage = openThread, .initialAccountID = model->selectedAccountID()});
//   sheet->open();                                   // window-modal in the workspace
//
// The sheet keeps only its choices (the properties below, which start over
// with each sheet); the scan is the model's. It reads the model's
// activeScan, isScanning and statusMessage on each of their changes and
// never polls: idle (no record, or a finished one) it shows the setup form,
// 600 × 560; while a record's status is not finished, the progress section,
// 600 × 460. Closing ("Close", Escape, "Open Email") never touches the
// scan. The progress section and the candidate list live in
// InvoiceScanSheetProgress.cpp. GUI thread only.
#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>
#include <optional>
#include <vector>

#include "PimoMac/invoices/InvoiceSheetChoices.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/wire/AccountRecords.h"

class QBoxLayout;
class QDateEdit;
class QLabel;
class QListView;
class QProgressBar;

namespace pimo::ui {

class InvoiceModel;
class InvoiceTintLabel;
class PimoActionButton;
class PimoNotice;
class PimoPopoverFrame;

using InvoiceScanAccountChoice = std::optional<QString>;

struct InvoiceScanSheetInputs {
  InvoiceModel* model = nullptr;  // required
  std::vector<wire::MailAccount> accounts;
  // Shows that thread of that account in the mail workspace.
  std::function<void(QString accountID, QString threadID)> openMessage;
  // The first choice of mailbox (none: all).
  InvoiceScanAccountChoice initialAccountID;
};

// The rows of a list the sheet draws: the failed candidate emails, or the
// account choices of the popover.
class InvoiceScanRowsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    titleRole = Qt::UserRole + 1,
    detailRole,
    accountIDRole,  // none for the all-accounts row
    threadIDRole,   // candidates: "Open Email" only with one
    selectedRole,   // accounts: the chosen row
    identifierRole  // candidates: "invoices.failedCandidate.<position>"
  };
  struct Row {
    QString title;
    QString detail;
    std::optional<QString> accountID;
    std::optional<QString> threadID;
    bool selected = false;
    QString identifier;
    bool operator==(const Row&) const = default;
  };
  using QAbstractListModel::QAbstractListModel;
  void setRows(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<Row> rows_;
};

// Draws a row of either list: the candidates' two lines with "Open Email",
// or an account's tile, title, subtitle and check mark.
class InvoiceScanRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  enum class Kind { candidate, account };
  static constexpr int kCandidateRowHeight = 58;
  static constexpr int kAccountRowHeight = 48;
  InvoiceScanRowDelegate(Kind kind, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Where a row's "Open Email" sits inside its rectangle.
  static QRect openButtonRect(const QRect& row);

 private:
  Kind kind_;
};

class InvoiceScanSheet : public QDialog {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(InvoiceScanSheet)
  PIMO_OBSERVABLE(pimo::ui::InvoiceScanPreset, preset, Preset)
  PIMO_OBSERVABLE(pimo::ui::InvoiceScanAccountChoice, selectedAccountID, SelectedAccountID)
  PIMO_OBSERVABLE(QDateTime, customStartDate, CustomStartDate)
  PIMO_OBSERVABLE(QDateTime, customEndDate, CustomEndDate)
  PIMO_OBSERVABLE(bool, isAccountPickerPresented, IsAccountPickerPresented)

 public:
  static constexpr int kWidth = 600;
  static constexpr int kIdleHeight = 560;
  static constexpr int kRunningHeight = 460;

  explicit InvoiceScanSheet(InvoiceScanSheetInputs inputs, QWidget* parent = nullptr);
  ~InvoiceScanSheet() override;

  const std::vector<wire::MailAccount>& accounts() const { return accounts_; }
  // The range "Start Scan" would send now.
  InvoiceScanRange scanRange() const;
  bool canStart() const;

  // The actions; each starts the model's task and returns at once.
  void startScan();
  void retryFailedRanges();
  void retryFailedCandidates();
  void controlScan(const QString& action);
  // "Open Email" of a candidate row: the sheet closes, then the thread opens.
  void openCandidate(int position);
  // Chooses a mailbox (none: all) and closes the popover.
  void chooseAccount(InvoiceScanAccountChoice accountID);

  // For tests.
  QWidget* setupForm() const { return setup_; }
  QWidget* progressSection() const { return progress_; }
  QAbstractButton* accountButton() const { return accountButton_; }
  PimoPopoverFrame* accountPopover() const { return popover_; }
  InvoiceScanRowsModel* accountRows() const { return accountRows_; }
  QListView* accountList() const { return accountList_; }
  QAbstractButton* rangeButton(InvoiceScanPreset preset) const;
  QDateEdit* fromEdit() const { return fromEdit_; }
  QDateEdit* throughEdit() const { return throughEdit_; }
  QWidget* customRow() const { return customRow_; }
  QLabel* rangeText() const { return rangeText_; }
  PimoNotice* formNotice() const { return formNotice_; }
  PimoNotice* updateNotice() const { return updateNotice_; }
  QWidget* candidatePanel() const { return candidatePanel_; }
  InvoiceScanRowsModel* candidateRows() const { return candidateRows_; }
  QListView* candidateList() const { return candidateList_; }
  QWidget* headerBadge() const { return badge_; }
  QLabel* privacyHint() const { return hint_; }
  PimoActionButton* closeButton() const { return close_; }
  PimoActionButton* startButton() const { return start_; }
  PimoActionButton* retryRangesButton() const { return retryRanges_; }
  PimoActionButton* retryCandidatesButton() const { return retryCandidates_; }
  // The progress section's pieces.
  QLabel* stageTitle() const { return stageTitle_; }
  QLabel* stageSubtitle() const { return stageSubtitle_; }
  QWidget* stageBadge() const { return stageBadge_; }
  QProgressBar* progressBar() const { return bar_; }
  QWidget* counterRow() const { return counters_; }
  PimoActionButton* pauseResumeButton() const { return pauseResume_; }
  PimoActionButton* cancelScanButton() const { return cancelScan_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* buildSetupForm();
  QWidget* buildAccountPicker();
  QWidget* buildRangeCard();
  // InvoiceScanSheetProgress.cpp
  QWidget* buildProgressSection();
  QWidget* buildCandidatePanel();
  void showProgress(const wire::InvoicesScanStatusResponse& scan);
  void showCandidates(const wire::InvoicesScanStatusResponse* scan);

  void followChoices();
  void followModel();
  void syncAccountLabel();
  void syncPopover(bool shown);

  QPointer<InvoiceModel> model_;
  std::vector<wire::MailAccount> accounts_;
  std::function<void(QString, QString)> openMessage_;

  QBoxLayout* badgeSlot_ = nullptr;
  QWidget* badge_ = nullptr;
  std::optional<bool> badgeRunning_;
  QWidget* setup_ = nullptr;
  QWidget* progress_ = nullptr;
  // The setup form.
  QAbstractButton* accountButton_ = nullptr;
  QBoxLayout* accountIconSlot_ = nullptr;
  QLabel* accountTitle_ = nullptr;
  QLabel* accountSubtitle_ = nullptr;
  PimoPopoverFrame* popover_ = nullptr;
  InvoiceScanRowsModel* accountRows_ = nullptr;
  QListView* accountList_ = nullptr;
  std::vector<QAbstractButton*> rangeButtons_;
  QWidget* customRow_ = nullptr;
  QDateEdit* fromEdit_ = nullptr;
  QDateEdit* throughEdit_ = nullptr;
  QLabel* rangeText_ = nullptr;
  QBoxLayout* formNoticeSlot_ = nullptr;
  PimoNotice* formNotice_ = nullptr;
  std::optional<bool> formNoticeIsError_;
  // The notice and the candidates under either.
  QBoxLayout* updateNoticeSlot_ = nullptr;
  PimoNotice* updateNotice_ = nullptr;
  std::optional<QString> updateNoticeText_;
  QWidget* candidatePanel_ = nullptr;
  InvoiceScanRowsModel* candidateRows_ = nullptr;
  QListView* candidateList_ = nullptr;
  // The progress section.
  QLabel* stageTitle_ = nullptr;
  QLabel* stageSubtitle_ = nullptr;
  QBoxLayout* stageBadgeSlot_ = nullptr;
  QWidget* stageBadge_ = nullptr;
  std::optional<std::pair<QString, QString>> stageBadgeShown_;
  QProgressBar* bar_ = nullptr;
  QWidget* counters_ = nullptr;
  QBoxLayout* counterSlot_ = nullptr;
  std::vector<InvoiceScanCounter> countersShown_;
  PimoActionButton* pauseResume_ = nullptr;
  PimoActionButton* cancelScan_ = nullptr;
  QString pauseResumeAction_;
  // The footer.
  QLabel* hint_ = nullptr;
  PimoActionButton* close_ = nullptr;
  PimoActionButton* retryRanges_ = nullptr;
  PimoActionButton* retryCandidates_ = nullptr;
  PimoActionButton* start_ = nullptr;
};

}  // namespace pimo::ui
