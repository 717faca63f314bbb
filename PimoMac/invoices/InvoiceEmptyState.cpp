/*
 * Shows why no invoice is listed and offers buttons that lead out of that state. The model's
 * filter, option and list signals, like a new set of accounts, lead to rebuild(), which throws the
 * whole content widget away and builds it again from the model as it is then. Nothing is patched
 * in place, so pointers taken from stateView(), summaryLabel() or buttons() are good only until
 * the next rebuild. The model is held through a QPointer; once it is gone, the last content stays
 * as it was.
 */
#include "PimoMac/invoices/InvoiceEmptyState.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

// The review toggle is tested before the general filter check, so its message wins when both calls
// answer true. Kind::emptyLibrary is the fallback and does not prove that the library is empty, as
// the list itself is not looked at here.
InvoiceEmptyState::Kind InvoiceEmptyState::kindFor(const InvoiceModel& model) {
  if (model.needsReviewOnly()) return Kind::noneNeedReview;
  if (model.filtersHideAllInvoices()) return Kind::noMatches;
  return Kind::emptyLibrary;
}

InvoiceEmptyState::InvoiceEmptyState(InvoiceModel& model, InvoiceMailAccounts accounts,
                                     std::function<void()> presentImportPanel, std::function<void()> presentScanSheet,
                                     QWidget* parent)
    : QWidget(parent),
      model_(&model),
      accounts_(std::move(accounts)),
      presentImportPanel_(std::move(presentImportPanel)),
      presentScanSheet_(std::move(presentScanSheet)) {
  setObjectName(QStringLiteral("invoices.emptyState"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(24, 24, 24, 24);
  const auto follow = [this] { rebuild(); };
  // The braced list compiles only while these signals share one member pointer type; a signal with
  // other parameters needs its own connect().
  for (auto signal : {&InvoiceModel::dateFilterChanged, &InvoiceModel::originalFilterChanged,
                      &InvoiceModel::needsReviewOnlyChanged, &InvoiceModel::customDateRangeChanged,
                      &InvoiceModel::selectedSourceChanged, &InvoiceModel::selectedIssuerKeysChanged,
                      &InvoiceModel::selectedBuyerKeysChanged, &InvoiceModel::selectedAccountIDChanged,
                      &InvoiceModel::searchTextChanged, &InvoiceModel::issuerOptionsChanged,
                      &InvoiceModel::buyerOptionsChanged})
    connect(&model, signal, this, follow);
  // The list is written invoices first: the state is only known once the
  // visible rows follow.
  connect(&model, &InvoiceModel::invoicesChanged, this, follow);
  connect(&model, &InvoiceModel::visibleInvoicesChanged, this, follow);
  rebuild();
}

// The accounts feed the filter summary, so a new set needs a rebuild even when the model has not
// changed.
void InvoiceEmptyState::setAccounts(InvoiceMailAccounts accounts) {
  accounts_ = std::move(accounts);
  rebuild();
}

void InvoiceEmptyState::rebuild() {
  if (!model_) return;
  // Deleting the widget also deletes the labels and buttons inside it and takes its item out of
  // column_. The two lines below drop the pointers that would otherwise dangle.
  delete content_;
  buttons_.clear();
  summary_ = nullptr;
  kind_ = kindFor(*model_);
  content_ = new QWidget();
  auto* stack = new QVBoxLayout(content_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  PimoStateView::Content content;
  struct Action {
    QString title;
    QString identifier;
    std::function<void()> run;
  };
  // Each kind fills this list, and the loop further down turns it into buttons in the same order.
  std::vector<Action> actions;
  switch (kind_) {
    case Kind::noneNeedReview:
      content.title = tr("No Invoices Need Review");
      content.systemImage = QStringLiteral("checkmark.circle");
      content.message =
          tr("No invoices need review with the current filters. Your other invoices are still in the library.");
      actions.push_back({tr("Show Other Matching Invoices"), QStringLiteral("invoices.showOtherMatchingInvoices"),
                         [this] {
                           if (model_) model_->setNeedsReviewOnly(false);  // detached
                         }});
      break;
    case Kind::noMatches:
      content.title = tr("No Matching Invoices");
      content.systemImage = QStringLiteral("line.3.horizontal.decrease.circle");
      content.message = tr("No invoices match the current account, date, status, and search filters.");
      actions.push_back({tr("Clear Filters"), QStringLiteral("invoices.clearFilters"), [this] {
                           if (model_) model_->resetFilters();  // detached
                         }});
      break;
    case Kind::emptyLibrary:
      content.title = tr("No Invoices");
      content.systemImage = QStringLiteral("doc.text.magnifyingglass");
      content.message =
          tr("Collect invoices from mail or import PDF, OFD, XML, images, and ZIP files. You can also drag files here.");
      // An empty identifier leaves the button without an object name. The callback is tested first
      // because calling an empty std::function throws.
      actions.push_back({tr("Import Invoice…"), {}, [this] {
                           if (presentImportPanel_) presentImportPanel_();
                         }});
      actions.push_back({tr("Scan Mailboxes"), {}, [this] {
                           if (presentScanSheet_) presentScanSheet_();
                         }});
      break;
  }
  state_ = new PimoStateView(content);
  stack->addWidget(state_);
  // An empty library has no filters to sum up, so summary_ stays null and summaryLabel() returns
  // null for that kind.
  if (kind_ != Kind::emptyLibrary) {
    summary_ = new QLabel(filterSummaryText(*model_, accounts_));
    // By default a QLabel guesses the format and would render text that looks like markup, such as
    // "<b>", as rich text.
    summary_->setTextFormat(Qt::PlainText);
    summary_->setObjectName(QStringLiteral("invoices.filterSummary"));
    summary_->setFont(PimoTypography::caption());
    summary_->setAlignment(Qt::AlignCenter);
    summary_->setWordWrap(true);
    QPalette secondary = summary_->palette();
    secondary.setColor(QPalette::WindowText, PimoPalette::secondaryText().color());
    summary_->setPalette(secondary);
    stack->addWidget(summary_);
  }
  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  row->addStretch(1);
  for (Action& action : actions) {
    auto* button = new QPushButton(action.title);
    if (!action.identifier.isEmpty()) button->setObjectName(action.identifier);
    // connect() keeps its own copy of the function, so it outlives the local actions list.
    connect(button, &QPushButton::clicked, this, action.run);
    row->addWidget(button);
    buttons_.push_back(button);
  }
  row->addStretch(1);
  stack->addLayout(row);
  // From the second rebuild on, column_ still holds the two old stretches here. Adding three items
  // makes five, and the loop takes two from the front, leaving stretch, content, stretch.
  column_->addStretch(1);
  column_->addWidget(content_);
  column_->addStretch(1);
  // Only the newest pair of stretches stays.
  while (column_->count() > 3) delete column_->takeAt(0);
}

}  // namespace pimo::ui
