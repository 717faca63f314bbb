// The scan sheet's progress section (the stage of a running scan, its
// indicator and counters, pause, resume and cancel, "Safe to Close") and
// its list of the candidate emails that failed.
#include <QtGui/QMouseEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QProgressBar>

#include "PimoMac/invoices/InvoiceScanSheet.h"
#include "PimoMac/invoices/InvoiceSheetFrame.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// QProgressBar counts in whole numbers, so a fraction from 0 to 1 is scaled to this many steps.
constexpr int kFractionSteps = 1000;

// The candidates' list: a press on a row's "Open Email" opens it; Return
// or a double click on a row with a thread too.
class CandidateListView : public QListView {
 public:
  explicit CandidateListView(QWidget* parent) : QListView(parent) {}
  std::function<void(int)> open;

 protected:
  // Takes the release itself only when it falls on a row that has a thread, inside that row's
  // button rectangle, and a handler is set. All other releases go on to QListView, which keeps
  // selection and activation working.
  void mouseReleaseEvent(QMouseEvent* event) override {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && index.data(InvoiceScanRowsModel::threadIDRole).isValid() &&
        InvoiceScanRowDelegate::openButtonRect(visualRect(index)).contains(event->position().toPoint()) && open) {
      open(index.row());
      // The base class must not see this release too: on styles that activate on a single click it
      // would emit activated, and the same thread would be opened twice.
      return;
    }
    QListView::mouseReleaseEvent(event);
  }
};

}  // namespace

// Builds the widgets once, with the stage texts, badge slot and counter row left empty;
// showProgress fills them from a scan record and must run before the section has anything to say.
// The returned section has no parent, so the caller has to place it.
QWidget* InvoiceScanSheet::buildProgressSection() {
  auto* section = new QWidget();
  section->setObjectName(QStringLiteral("invoices.scanProgress"));
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  auto* card = new SurfaceCard(section);
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(16, 16, 16, 16);
  cardColumn->setSpacing(14);
  auto* header = new QHBoxLayout();
  header->setSpacing(12);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  stageTitle_ = screenLabel(QString(), PimoPalette::primaryText(), PimoTypography::bodySemibold(), card);
  stageTitle_->setObjectName(QStringLiteral("invoices.scanStage"));
  stageSubtitle_ = screenLabel(QString(), PimoPalette::tertiaryText(), PimoTypography::caption(), card);
  stageSubtitle_->setObjectName(QStringLiteral("invoices.scanStageDetail"));
  texts->addWidget(stageTitle_);
  texts->addWidget(stageSubtitle_);
  header->addLayout(texts, 1);
  // The badge gets a layout of its own because showProgress swaps the whole widget; the slot keeps
  // its place at the right end of the header.
  stageBadgeSlot_ = new QHBoxLayout();
  stageBadgeSlot_->setContentsMargins(0, 0, 0, 0);
  header->addLayout(stageBadgeSlot_);
  cardColumn->addLayout(header);

  bar_ = new QProgressBar(card);
  bar_->setObjectName(QStringLiteral("invoices.scanIndicator"));
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  QPalette tinted = bar_->palette();
  tinted.setColor(QPalette::Highlight, PimoPalette::accent().color());
  bar_->setPalette(tinted);
  cardColumn->addWidget(bar_);

  counters_ = new QWidget(card);
  counters_->setObjectName(QStringLiteral("invoices.scanCounters"));
  counterSlot_ = new QHBoxLayout(counters_);
  counterSlot_->setContentsMargins(0, 0, 0, 0);
  counterSlot_->setSpacing(12);
  cardColumn->addWidget(counters_);
  column->addWidget(card);

  auto* controls = new QHBoxLayout();
  controls->setSpacing(8);
  pauseResume_ = new PimoSecondaryActionButton(pimo::ui::tr("Pause"), section);
  pauseResume_->setSymbol(QStringLiteral("pause.fill"));
  // The action is read at the moment of the click, so this one connection serves both pause and
  // resume as showProgress changes pauseResumeAction_.
  connect(pauseResume_, &QAbstractButton::clicked, this, [this] { controlScan(pauseResumeAction_); });
  controls->addWidget(pauseResume_);
  // No confirmation: the scan can be started again.
  cancelScan_ = new PimoSecondaryActionButton(pimo::ui::tr("Cancel Scan"), section);
  cancelScan_->setSymbol(QStringLiteral("xmark"));
  connect(cancelScan_, &QAbstractButton::clicked, this, [this] { controlScan(QStringLiteral("cancel")); });
  controls->addWidget(cancelScan_);
  controls->addStretch(1);
  column->addLayout(controls);

  column->addWidget(new PimoNotice(
      QStringLiteral("Safe to Close"),
      pimo::ui::tr("The scan keeps running in the background and progress remains available from Invoice Assistant."),
      PimoNoticeTone::info, std::nullopt, {}, section));
  return section;
}

// Brings the section in line with one scan record. Texts and bar are set on each call, while the
// badge, the counters and the pause button are compared with what was last shown and touched only
// on a difference, so frequent updates do not rebuild widgets.
void InvoiceScanSheet::showProgress(const wire::InvoicesScanStatusResponse& scan) {
  const InvoiceScanStage stage = scanStage(scan);
  stageTitle_->setText(stage.title);
  stageSubtitle_->setText(stage.subtitle);
  const std::pair<QString, QString> badge{stage.badgeTitle, stage.badgeSymbol};
  // The tone is not part of the comparison and need not be: scanStage picks symbol and tone from
  // the same paused flag, so a change of tone comes with a change of symbol.
  if (stageBadgeShown_ != badge) {
    stageBadgeShown_ = badge;
    // The title is already translated; the badge looks it up again and
    // finds the same text.
    stageBadge_ = new PimoStatusBadge(stage.badgeTitle, stage.badgeSymbol,
                                      stage.badgeTone == InvoiceScanStageTone::warning ? PimoStatusTone::warning
                                                                                       : PimoStatusTone::success);
    stageBadge_->setObjectName(QStringLiteral("invoices.scanStageBadge"));
    replaceSlotWidget(stageBadgeSlot_, stageBadge_);
  }
  if (stage.isIndeterminate) {
    // A range of 0 to 0 is how QProgressBar is told to show a busy indicator without a value.
    bar_->setRange(0, 0);
  } else {
    // The range comes before the value, since a bar coming back from the busy state still has the
    // range 0 to 0.
    bar_->setRange(0, kFractionSteps);
    // Adding 0.5 before the cast rounds to the nearest step: 1 of 3 segments gives 333, 2 of 3
    // gives 667 rather than 666.
    bar_->setValue(static_cast<int>(stage.fraction * kFractionSteps + 0.5));
  }
  const std::vector<InvoiceScanCounter> counters = scanCounters(scan);
  if (counters != countersShown_) {
    countersShown_ = counters;
    // takeAt hands the item over to the caller but leaves its widget a child of counters_, so both
    // are deleted here, the widget first because it is reached through the item. Old cells would
    // otherwise stay visible under the new ones.
    while (QLayoutItem* item = counterSlot_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    bool first = true;
    for (const InvoiceScanCounter& counter : counters) {
      // A divider precedes each cell but the first, so three counters get two dividers.
      if (!first) counterSlot_->addWidget(new HairlineDivider(Qt::Vertical, 42, counters_));
      first = false;
      auto* cell = new QWidget(counters_);
      cell->setObjectName(QStringLiteral("counter"));
      auto* lines = new QVBoxLayout(cell);
      lines->setContentsMargins(0, 0, 0, 0);
      lines->setSpacing(2);
      auto* number = new InvoiceTintLabel(counter.isWarning ? PimoPalette::warningText() : PimoPalette::primaryText(),
                                          appFontOfSize(20, QFont::DemiBold), cell);
      number->setObjectName(QStringLiteral("value"));
      // The cast matches the argument to the %lld in the pattern, whatever integer type the
      // counter holds.
      number->setText(format(QStringLiteral("%lld"), static_cast<long long>(counter.value)));
      number->setAccessibleDescription(counter.label);
      lines->addWidget(number);
      auto* label = screenLabel(counter.label, PimoPalette::tertiaryText(), PimoTypography::caption(), cell);
      label->setObjectName(QStringLiteral("label"));
      lines->addWidget(label);
      // Equal stretch gives the cells equal shares of the width, whether there are three or five.
      counterSlot_->addWidget(cell, 1);
    }
  }
  // pauseResumeAction_ starts empty, so the first record always sets the button. Title and symbol
  // depend on the same paused flag as the action, which makes comparing the action enough.
  if (pauseResumeAction_ != stage.controlAction) {
    pauseResumeAction_ = stage.controlAction;
    pauseResume_->setText(stage.controlTitle);
    pauseResume_->setAccessibleName(stage.controlTitle);
    pauseResume_->setSymbol(stage.controlSymbol);
    pauseResume_->updateGeometry();
    pauseResume_->update();
  }
}

QWidget* InvoiceScanSheet::buildCandidatePanel() {
  auto* panel = new SurfaceCard();
  panel->setObjectName(QStringLiteral("invoices.failedCandidates"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  auto* heading = new QHBoxLayout();
  heading->setSpacing(8);
  heading->addWidget(new SymbolGlyph(QStringLiteral("envelope.badge"), 14, PimoPalette::primaryText(), 16, panel));
  heading->addWidget(screenLabel(pimo::ui::tr("Candidate Emails Needing Review"), PimoPalette::primaryText(),
                                 appFontOfSize(14, QFont::DemiBold), panel));
  heading->addStretch(1);
  column->addLayout(heading);
  // A view does not own its model or its delegate, so each gets a parent to delete it: the sheet
  // for the rows, the list for the delegate.
  candidateRows_ = new InvoiceScanRowsModel(this);
  auto* list = new CandidateListView(panel);
  list->open = [this](int row) { openCandidate(row); };
  candidateList_ = list;
  candidateList_->setObjectName(QStringLiteral("invoices.failedCandidateRows"));
  candidateList_->setAccessibleName(pimo::ui::tr("Candidate Emails Needing Review"));
  candidateList_->setModel(candidateRows_);
  candidateList_->setItemDelegate(
      new InvoiceScanRowDelegate(InvoiceScanRowDelegate::Kind::candidate, candidateList_));
  candidateList_->setFrameShape(QFrame::NoFrame);
  candidateList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  candidateList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  candidateList_->setSelectionMode(QAbstractItemView::SingleSelection);
  candidateList_->viewport()->setAutoFillBackground(false);
  // Covers Return and double click, which do not pass through the button test in
  // CandidateListView. Rows without a thread are ignored here as well, because there is nothing to
  // open.
  connect(candidateList_, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
    if (index.data(InvoiceScanRowsModel::threadIDRole).isValid()) openCandidate(index.row());
  });
  column->addWidget(candidateList_);
  // Stays hidden until showCandidates finds at least one row.
  panel->hide();
  return panel;
}

// Replaces all rows from the given record. A null scan, like a record without failed candidates,
// leaves the list empty and hides the panel.
void InvoiceScanSheet::showCandidates(const wire::InvoicesScanStatusResponse* scan) {
  std::vector<InvoiceScanRowsModel::Row> rows;
  if (scan)
    for (const InvoiceCandidateRow& row : pimo::ui::candidateRows(*scan))
      rows.push_back({row.title, row.detail, row.accountID, row.threadID, false, row.openIdentifier()});
  // Read before the rows are moved into the model, after which the local vector can no longer be
  // relied on.
  const bool shown = !rows.empty();
  candidateRows_->setRows(std::move(rows));
  // The list has no scroll bars, so it is made tall enough for all its rows: 3 rows give 3 × 58 +
  // 2 = 176 pixels.
  candidateList_->setFixedHeight(candidateRows_->rowCount() * InvoiceScanRowDelegate::kCandidateRowHeight + 2);
  setVisibleIfChanged(candidatePanel_, shown);
}

}  // namespace pimo::ui
