/*
 * Builds the import banner and the summary bar, and defines the workspace methods that their
 * buttons call. Each widget is driven by a snapshot: a reader copies what it needs from the model
 * into a small struct, and an applier sets texts, icons and visibility from that struct alone.
 * Clicks don't touch the widgets; they go through the workspace to its own state or the model, and
 * the bindings bring model changes back. The counting and amount helpers at the top supply the
 * figures for the bar.
 */
#include "PimoMac/invoices/InvoiceWorkspaceSummary.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>

#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceWorkspaceSlots.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {

// Selected invoices that aren't visible make no difference. With A and B visible, a selection of
// A, B and C gives true, and a selection of A and C gives false.
bool allVisibleInvoicesSelected(const InvoiceModel& model) {
  const auto visible = model.sharedVisibleInvoices();
  const QSet<QString> selected = model.selectedInvoiceIDs();
  // std::all_of is true for an empty range, so without this check an empty list would count as
  // fully selected and the bar would offer "Clear Selection".
  if (visible->size() == 0) return false;
  return std::all_of(visible->begin(), visible->end(), [&](const wire::InvoiceSummary& invoice) {
    return selected.contains(QString::fromStdString(invoice.invoiceId));
  });
}

// Amounts in different currencies can't be added up, so only a single currency is shown as an
// amount. Totals for CNY and USD give "2 currencies", and no totals at all give a zero amount in
// CNY.
QString amountSummaryText(const InvoiceCurrencyTotals& totals) {
  if (totals.empty()) return invoiceAmountText(QStringLiteral("CNY"), 0, false);
  if (totals.size() == 1) return invoiceAmountText(totals.begin()->first, totals.begin()->second, false);
  return format(pimo::ui::tr("%lld currencies"), static_cast<qint64>(totals.size()));
}

// Prefers the library's total, which can exceed what is loaded: with a total of 240 and 50 visible
// invoices the result is 240. Until totals exist, it is the 50.
std::int64_t invoiceMatchingCount(const InvoiceModel& model) {
  const auto totals = model.libraryTotals();
  const auto visible = model.sharedVisibleInvoices();
  return totals ? totals->totalCount : static_cast<std::int64_t>(visible->size());
}

namespace {

// QColor::name() gives the #rrggbb form, which leaves out the alpha channel, so a translucent
// colour would come out opaque.
QString colorRule(const QColor& color) { return QStringLiteral("color: %1;").arg(color.name()); }

// QLabel guesses the format by default and could render text that looks like HTML as markup.
// Fixing it to plain text shows such characters literally, which matters for text that comes from
// the model.
QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A symbol and a text side by side, both in one colour; the text is its
// accessible name.
class SymbolText : public QWidget {
 public:
  explicit SymbolText(QWidget* parent = nullptr) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    icon_ = new QLabel(this);
    text_ = plainLabel(this);
    row->addWidget(icon_);
    row->addWidget(text_);
  }
  // Replaces symbol, text, colour and accessible name together, so none of them can lag behind
  // when the state changes.
  void set(const QString& symbol, const QString& text, const QColor& color) {
    icon_->setPixmap(SymbolIcon::named(symbol).pixmap(13, color));
    text_->setText(text);
    text_->setStyleSheet(colorRule(color));
    setAccessibleName(text);
  }
  QLabel* text() const { return text_; }

 private:
  QLabel* icon_;
  QLabel* text_;
};

QToolButton* borderless(const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Tab reaches the button, but a click doesn't move the keyboard focus to it.
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

// Sets the whole look of a borderless button. An empty symbol clears the icon explicitly, so one
// from an earlier call doesn't stay behind.
void setButton(QToolButton* button, const QString& symbol, const QString& text, const QColor& color) {
  button->setText(text);
  button->setAccessibleName(text);
  if (symbol.isEmpty()) button->setIcon(QIcon());
  else button->setIcon(SymbolIcon::named(symbol).icon(color, 14));
  button->setStyleSheet(colorRule(color));
}

// What the banner shows at one moment. The default value stands for no import running and nothing
// failed, and is also what the reader returns once the model is gone.
struct BannerState {
  bool importing = false;
  // Shown as first/second, so {3, 10} reads "3/10"; when empty, the count is hidden.
  std::optional<std::pair<std::int64_t, std::int64_t>> progress;
  bool anyFailed = false;
  QString summary;
  bool operator==(const BannerState&) const = default;
};

// What the summary bar shows at one moment. Comparison covers every field, so a newly added field
// takes part in it without further work.
struct BarState {
  bool allSelected = false;
  std::int64_t matching = 0;
  QString amount;
  std::int64_t ready = 0;
  std::int64_t needsReview = 0;
  bool reviewOnly = false;
  // Size of the whole selection, including selected invoices that aren't visible.
  std::int64_t selected = 0;
  bool operator==(const BarState&) const = default;
};

}  // namespace

// ---- import banner ----------------------------------------------------------------------------

QWidget* makeInvoiceImportBanner(InvoiceAssistantView& workspace) {
  // Created without a parent, so the caller has to put it into a layout or otherwise take
  // ownership.
  auto* banner = new QWidget();
  banner->setObjectName(QStringLiteral("invoices.importBanner"));
  auto* row = new QHBoxLayout(banner);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* spinner = new QProgressBar(banner);
  // A range of 0 to 0 switches QProgressBar to its busy animation, which needs no known total.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(40, 10);
  auto* importing = plainLabel(banner);
  importing->setText(pimo::ui::tr("Importing invoices…"));
  auto* count = plainLabel(banner);
  count->setObjectName(QStringLiteral("invoices.importBanner.progress"));
  QFont digits = PimoTypography::caption();
  // Digits of equal width keep the count from shifting as it advances. The style hint helps Qt
  // pick a substitute if the named family isn't found.
  digits.setFamilies({QStringLiteral("monospace")});
  digits.setStyleHint(QFont::Monospace);
  count->setFont(digits);
  auto* symbol = new QLabel(banner);
  symbol->setObjectName(QStringLiteral("invoices.importBanner.symbol"));
  auto* complete = plainLabel(banner);
  complete->setText(pimo::ui::tr("Import Complete"));
  QFont semibold = PimoTypography::caption();
  semibold.setWeight(QFont::DemiBold);
  complete->setFont(semibold);
  auto* summary = plainLabel(banner);
  summary->setObjectName(QStringLiteral("invoices.importBanner.summary"));
  summary->setWordWrap(true);
  // Limits the wrapped summary to about two lines: with a line spacing of 16 the maximum height is
  // 34 pixels. The font is measured once, here.
  summary->setMaximumHeight(summary->fontMetrics().lineSpacing() * 2 + 2);
  auto* results = new QPushButton(pimo::ui::tr("View Results"), banner);
  results->setObjectName(QStringLiteral("invoices.viewImportResults"));
  results->setFlat(true);
  auto* dismiss = new QToolButton(banner);
  dismiss->setObjectName(QStringLiteral("invoices.dismissImportResults"));
  dismiss->setAutoRaise(true);
  dismiss->setFocusPolicy(Qt::TabFocus);
  dismiss->setIcon(SymbolIcon::named(QStringLiteral("xmark")).icon(PimoPalette::secondaryText().color(), 12));
  dismiss->setToolTip(pimo::ui::tr("Dismiss Import Results"));
  // The button shows only an icon, so this name is what a screen reader has to announce.
  dismiss->setAccessibleName(pimo::ui::tr("Dismiss Import Results"));
  // Parts for the running and the finished import share this one row; the applier below hides
  // whichever set doesn't fit the state.
  for (QWidget* part : std::initializer_list<QWidget*>{spinner, importing, count, symbol, complete})
    row->addWidget(part);
  // The stretch gives spare width to the summary and so pushes the two buttons to the right edge.
  row->addWidget(summary, 1);
  row->addSpacing(8);
  row->addWidget(results);
  row->addWidget(dismiss);
  QPointer<InvoiceAssistantView> view(&workspace);
  QObject::connect(results, &QPushButton::clicked, banner, [view] {
    if (view) view->presentImportResults();
  });
  QObject::connect(dismiss, &QToolButton::clicked, banner, [view] {
    if (view) view->dismissImportResults();
  });
  // The reader needs only the model, so it watches the model itself and falls back to default
  // values if that is destroyed.
  QPointer<InvoiceModel> watched(&workspace.model());
  bindView(
      banner,
      [watched]() -> BannerState {
        if (!watched) return {};
        // Kept in a local so that begin() and end() below are taken from the same container.
        const auto rows = watched->importResults();
        BannerState s;
        s.importing = watched->isImporting();
        s.progress = watched->importProgress();
        // False for an empty result list, so the banner then uses the success symbol.
        s.anyFailed = std::any_of(rows.begin(), rows.end(),
                                  [](const InvoiceImportResult& r) { return r.outcome == QLatin1String("failed"); });
        s.summary = watched->importSummary();
        return s;
      },
      [=](const BannerState& s) {
        spinner->setVisible(s.importing);
        importing->setVisible(s.importing);
        // An import can run without progress figures. The count is then hidden, and its old text
        // is left alone until new figures arrive.
        count->setVisible(s.importing && s.progress.has_value());
        if (s.progress)
          count->setText(format(pimo::ui::tr("%lld/%lld"), static_cast<qint64>(s.progress->first),
                                static_cast<qint64>(s.progress->second)));
        symbol->setVisible(!s.importing);
        const bool failed = s.anyFailed;
        const QString name = failed ? QStringLiteral("exclamationmark.circle") : QStringLiteral("checkmark.circle.fill");
        symbol->setPixmap(SymbolIcon::named(name).pixmap(
            13, failed ? PimoPalette::warningText().color() : PimoPalette::successText().color()));
        symbol->setAccessibleName(name);
        complete->setVisible(!s.importing);
        summary->setText(s.summary);
        // Dismissing is offered only after the import ends, matching the check in
        // dismissImportResults().
        dismiss->setVisible(!s.importing);
      });
  return banner;
}

// ---- summary bar ---------------------------------------------------------------------------------

QWidget* makeInvoiceSummaryBar(InvoiceAssistantView& workspace) {
  auto* bar = new QWidget();
  bar->setObjectName(QStringLiteral("invoices.summaryBar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  auto* selectAll = borderless("invoices.selectAll", bar);
  auto* divider = new QFrame(bar);
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedHeight(18);
  auto* count = new SymbolText(bar);
  count->setObjectName(QStringLiteral("invoices.summary.count"));
  auto* amount = plainLabel(bar);
  amount->setObjectName(QStringLiteral("invoices.summary.amount"));
  QFont amountFont = appFontOfSize(12, QFont::Medium);
  amount->setFont(amountFont);
  auto* ready = new SymbolText(bar);
  ready->setObjectName(QStringLiteral("invoices.summary.ready"));
  auto* missing = new SymbolText(bar);
  missing->setObjectName(QStringLiteral("invoices.summary.missing"));
  auto* review = borderless("invoices.needsReviewSummary", bar);
  auto* otherMatching = borderless("invoices.clearReviewFilter", bar);
  // This text and the one for clearing the selection never change, so they are set once here
  // instead of in the applier.
  setButton(otherMatching, QString(), pimo::ui::tr("Show Other Matching Invoices"), PimoPalette::accent().color());
  auto* selectedText = plainLabel(bar);
  selectedText->setObjectName(QStringLiteral("invoices.summary.selected"));
  selectedText->setStyleSheet(colorRule(PimoPalette::secondaryText().color()));
  auto* clear = borderless("invoices.clearSelection", bar);
  setButton(clear, QString(), pimo::ui::tr("Clear Selection"), PimoPalette::accent().color());
  for (QWidget* part : std::initializer_list<QWidget*>{selectAll, divider, count, amount, ready, missing, review,
                                                       otherMatching})
    row->addWidget(part);
  // Keeps the selection count and its clear button at the right edge, apart from the figures for
  // the library.
  row->addStretch(1);
  row->addWidget(selectedText);
  row->addWidget(clear);

  QPointer<InvoiceAssistantView> view(&workspace);
  QObject::connect(selectAll, &QToolButton::clicked, bar, [view] {
    if (view) view->toggleSelectAllVisible();
  });
  QObject::connect(review, &QToolButton::clicked, bar, [view] {
    if (view) view->toggleNeedsReviewOnly();
  });
  QObject::connect(otherMatching, &QToolButton::clicked, bar, [view] {
    if (view) view->showOtherMatchingInvoices();
  });
  QObject::connect(clear, &QToolButton::clicked, bar, [view] {
    if (view) view->clearSelection();
  });
  QPointer<InvoiceModel> watched(&workspace.model());
  bindView(
      bar,
      [watched]() -> BarState {
        if (!watched) return {};
        BarState s;
        s.allSelected = allVisibleInvoicesSelected(*watched);
        s.matching = invoiceMatchingCount(*watched);
        s.amount = amountSummaryText(watched->currencyTotals());
        s.ready = watched->readyOriginalCount();
        s.needsReview = watched->needsReviewCount();
        s.reviewOnly = watched->needsReviewOnly();
        s.selected = watched->selectedInvoiceIDs().size();
        return s;
      },
      [=](const BarState& s) {
        // Colours are looked up on every update rather than captured when the bar is built.
        const QColor accent = PimoPalette::accent().color();
        const QColor primary = PimoPalette::primaryText().color();
        const QColor success = PimoPalette::successText().color();
        const QColor warning = PimoPalette::warningText().color();
        // The title follows what a click will do: toggleSelectAllVisible() deselects when every
        // visible invoice is selected and selects otherwise.
        const QString selectTitle = s.allSelected ? pimo::ui::tr("Clear Selection") : pimo::ui::tr("Select All");
        setButton(selectAll, s.allSelected ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
                  selectTitle, accent);
        selectAll->setToolTip(selectTitle);
        count->set(QStringLiteral("doc.text"), format(pimo::ui::tr("%lld invoices"), static_cast<qint64>(s.matching)),
                   primary);
        amount->setText(s.amount);
        ready->set(QStringLiteral("checkmark.circle"),
                   format(pimo::ui::tr("%lld originals ready"), static_cast<qint64>(s.ready)), success);
        // With 12 matching invoices and 9 originals ready this is 3, shown as "3 missing". The two
        // counts are read separately, so anything below 1, including a negative difference, hides
        // the label.
        const std::int64_t lacking = s.matching - s.ready;
        missing->setVisible(lacking >= 1);
        if (lacking >= 1)
          missing->set(QStringLiteral("exclamationmark.triangle"),
                       format(pimo::ui::tr("%lld missing"), static_cast<qint64>(lacking)), warning);
        // The button stays while the review filter is on, even with a count of 0, because it also
        // switches that filter off. In that case it reads "0 need review" in the success colour
        // with the filled check mark.
        const bool reviewShown = s.needsReview > 0 || s.reviewOnly;
        review->setVisible(reviewShown);
        setButton(review, s.reviewOnly ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle"),
                  format(pimo::ui::tr("%lld need review"), static_cast<qint64>(s.needsReview)),
                  s.needsReview < 1 ? success : warning);
        const QString reviewHelp = s.reviewOnly ? pimo::ui::tr("Show Other Matching Invoices")
                                                : pimo::ui::tr("Show Invoices Needing Review");
        review->setToolTip(reviewHelp);
        review->setAccessibleDescription(reviewHelp);
        otherMatching->setVisible(reviewShown && s.reviewOnly);
        selectedText->setVisible(s.selected > 0);
        selectedText->setText(format(pimo::ui::tr("%lld selected"), static_cast<qint64>(s.selected)));
        clear->setVisible(s.selected > 0);
      });
  return bar;
}

// ---- the workspace's banner and summary operations ---------------------------------------------

void InvoiceAssistantView::presentImportResults() { setIsImportResultsPresented(true); }

// Results of a running import are kept. The banner hides its dismiss button during that time, but
// the check here also covers other callers.
void InvoiceAssistantView::dismissImportResults() {
  if (model_ && !model_->isImporting()) model_->clearImportResults();
}

// Deselecting removes only the visible invoices: with A and B visible and A, B and C selected, C
// stays selected. If even one visible invoice is unselected, the model's own select-all runs
// instead.
void InvoiceAssistantView::toggleSelectAllVisible() {
  if (!model_) return;
  QSet<QString> visible;
  // Held in a local so that the pointer lasts for the whole loop that reads through it.
  const auto invoices = model_->sharedVisibleInvoices();
  for (const wire::InvoiceSummary& invoice : *invoices) visible.insert(QString::fromStdString(invoice.invoiceId));
  const QSet<QString> selected = model_->selectedInvoiceIDs();
  // A set contains every empty set, so with nothing visible this branch sets the selection again
  // unchanged.
  if (selected.contains(visible)) {
    // subtract() modifies the set it is called on, so it works on a copy of the constant
    // selection.
    Task<void> started = model_->setSelectedInvoiceIDs(QSet<QString>(selected).subtract(visible));
  } else {
    Task<void> started = model_->selectAllInvoices();
  }
}

// Starts the change without waiting for it; the bar updates through its binding once the model's
// flag has changed.
void InvoiceAssistantView::toggleNeedsReviewOnly() {
  if (model_) Task<void> started = model_->setNeedsReviewOnly(!model_->needsReviewOnly());
}

// Sets the filter off instead of toggling it, so a repeated call can't switch it back on.
void InvoiceAssistantView::showOtherMatchingInvoices() {
  if (model_) Task<void> started = model_->setNeedsReviewOnly(false);
}

void InvoiceAssistantView::clearSelection() {
  // The empty set also drops selected invoices that the current filter hides, unlike deselecting
  // through toggleSelectAllVisible().
  if (model_) Task<void> started = model_->setSelectedInvoiceIDs({});
}

}  // namespace pimo::ui
