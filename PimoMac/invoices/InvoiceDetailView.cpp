/*
 * Shows the selected invoice in a drawer: a header, a review banner, and one of four pages for
 * loading, error, no selection or the detail. Model signals do not touch widgets directly; they
 * ask scheduleSync for one queued pass, and sync then reads the model's whole state and writes it
 * to the widgets. When the detail has changed, sync calls rebuildDetail, which refills the cards
 * or makes them anew, and placePanes puts them in one column or two panes by width. The correction
 * sheet and the preview window follow the isEditing and previewURL properties.
 */
#include "PimoMac/invoices/InvoiceDetailView.h"

#include <QtCore/QLocale>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include <algorithm>

#include "PimoMac/invoices/InvoiceCardTexts.h"
#include "PimoMac/invoices/InvoiceDates.h"
#include "PimoMac/invoices/InvoiceDetailTexts.h"
#include "PimoMac/invoices/InvoiceEditDraft.h"
#include "PimoMac/invoices/InvoiceEditSheet.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/InvoicePreviewWindowSync.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {
namespace {

// Either flag shows the banner. The second one also blocks the confirm button, see sync().
constexpr std::int64_t kDrawerReviewMask = wire::kInvoiceFlagNeedsReview | wire::kInvoiceFlagTotalNotRecognised;

// A QLabel guesses the format by default and would render text that looks like HTML. Names and
// messages from mail pass through here, so the format is fixed to plain text.
QLabel* drawerLabel(const QString& text, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* drawerSymbol(const QString& symbol, const QColor& color, int size) {
  auto* label = new QLabel();
  label->setPixmap(SymbolIcon::named(symbol).icon(color).pixmap(size, size));
  // The label is four pixels larger than the symbol, which leaves two on each side once it is
  // centred.
  label->setFixedSize(size + 4, size + 4);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// Writes a colour for a style sheet with its alpha as a fraction from 0 to 1, so that translucent
// palette colours keep their transparency.
QString drawerCss(const QColor& color) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

// A card of the detail: its header (symbol and title), a divider and the
// content the caller fills into *body.
QFrame* drawerCard(const QString& title, const QString& symbol, const char* headerIdentifier, QVBoxLayout** body) {
  auto* card = new QFrame();
  // The style below selects by this name. A bare QFrame selector would also reach frames inside
  // the card, such as the divider, and give them a border and round corners.
  card->setObjectName(QStringLiteral("invoicesDetailCard"));
  card->setStyleSheet(QStringLiteral("QFrame#invoicesDetailCard { background: %1; border: 1px solid %2; "
                                     "border-radius: 12px; }")
                          .arg(drawerCss(PimoPalette::cardBackground().color()),
                               drawerCss(PimoPalette::cardBorder().color())));
  auto* stack = new QVBoxLayout(card);
  stack->setContentsMargins(14, 12, 14, 12);
  stack->setSpacing(8);
  auto* header = new QWidget();
  // The identifier may be null, for cards whose header needs no object name.
  if (headerIdentifier) header->setObjectName(QLatin1String(headerIdentifier));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(drawerSymbol(symbol, PimoPalette::secondaryText().color(), 14));
  auto* heading = drawerLabel(title);
  heading->setFont(AppFont::semibold14());
  row->addWidget(heading, 1);
  stack->addWidget(header);
  auto* rule = new QFrame();
  rule->setFrameShape(QFrame::HLine);
  rule->setFixedHeight(1);
  rule->setStyleSheet(QStringLiteral("QFrame { border: none; background: %1; }")
                          .arg(drawerCss(PimoPalette::separator().color())));
  stack->addWidget(rule);
  // The card owns this layout; the caller gets only a borrowed pointer, good while the card lives.
  auto* content = new QVBoxLayout();
  content->setSpacing(6);
  stack->addLayout(content);
  *body = content;
  return card;
}

// Absent and empty values look alike to the user, a dash, so a row never seems to be missing its
// text.
QString drawerValue(const std::optional<std::string>& value) {
  if (!value || value->empty()) return QStringLiteral("—");
  return QString::fromStdString(*value);
}

}  // namespace

// The header, banner and pages are built before followModel(), whose closing sync() writes to
// their labels, buttons and layouts. Anything new that sync() touches has to be created above that
// call as well.
InvoiceDetailView::InvoiceDetailView(InvoiceDetailInputs inputs, QWidget* parent)
    : QWidget(parent),
      model_(inputs.model),
      accounts_(std::move(inputs.accounts)),
      onToggleExpanded_(std::move(inputs.onToggleExpanded)),
      onClose_(std::move(inputs.onClose)),
      openSourceEmail_(std::move(inputs.openSourceEmail)) {
  Q_ASSERT(model_);
  setObjectName(QStringLiteral("invoices.detailView"));
  setIsExpanded(false);
  setIsEditing(false);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 6, 0, 0);
  stack->setSpacing(0);
  auto* grabber = new PimoRoundedFill(PimoPalette::separator(), 2);
  grabber->setObjectName(QStringLiteral("invoices.detailGrabber"));
  grabber->setFixedSize(42, 4);
  stack->addWidget(grabber, 0, Qt::AlignHCenter);
  stack->addWidget(buildHeader());
  stack->addWidget(buildBanner());

  content_ = new QStackedWidget();
  content_->setObjectName(QStringLiteral("invoices.detailContent"));
  loadingPage_ = new PimoLoadingState("Loading Invoice…");
  errorPage_ = new QWidget();
  // Left empty here; sync() puts a state view into it when there is an error to show.
  errorLayout_ = new QVBoxLayout(errorPage_);
  nonePage_ = new PimoStateView({.title = pimo::ui::tr("No Invoice Selected"),
                                 .message = pimo::ui::tr(
                                     "Select an invoice to view its original file and extracted information."),
                                 .systemImage = QStringLiteral("doc.text")});
  nonePage_->setObjectName(QStringLiteral("invoices.detailNone"));
  detailPage_ = new QStackedWidget();
  detailPage_->setObjectName(QStringLiteral("invoices.detailBody"));
  // One scrolled column, or two scrolled panes side by side.
  columnScroll_ = new QScrollArea();
  columnScroll_->setWidgetResizable(true);
  columnScroll_->setFrameShape(QFrame::NoFrame);
  auto* column = new QWidget();
  columnLayout_ = new QVBoxLayout(column);
  columnLayout_->setContentsMargins(16, 12, 16, 16);
  columnLayout_->setSpacing(12);
  // The stretch stays last and pushes the cards to the top. placePanes inserts at indexes 0 and 1,
  // in front of it; adding at the end would put a card below the empty space.
  columnLayout_->addStretch(1);
  columnScroll_->setWidget(column);
  splitter_ = new QSplitter(Qt::Horizontal);
  splitter_->setObjectName(QStringLiteral("invoices.detailSplit"));
  // Keeps a pane from being dragged down to nothing, which would hide a whole card.
  splitter_->setChildrenCollapsible(false);
  // Both panes are set up alike; the pointers to the members let one loop fill leftLayout_ and
  // rightLayout_. The left pane, for the information card, gets the slightly larger minimum width.
  for (QVBoxLayout** layout : {&leftLayout_, &rightLayout_}) {
    auto* pane = new QScrollArea();
    pane->setWidgetResizable(true);
    pane->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget();
    *layout = new QVBoxLayout(holder);
    (*layout)->setContentsMargins(16, 12, 16, 16);
    (*layout)->setSpacing(12);
    (*layout)->addStretch(1);
    pane->setWidget(holder);
    pane->setMinimumWidth(layout == &leftLayout_ ? 380 : 360);
    splitter_->addWidget(pane);
  }
  splitter_->setSizes({560, 520});
  detailPage_->addWidget(columnScroll_);
  detailPage_->addWidget(splitter_);
  // The order does not matter: sync() and content() go by the page pointers, not by index.
  for (QWidget* page : {loadingPage_, errorPage_, nonePage_, static_cast<QWidget*>(detailPage_)})
    content_->addWidget(page);
  stack->addWidget(content_, 1);
  followModel();
}

// Their parent is not this widget, so Qt would not delete them along with it, and they would be
// left open without the drawer that drives them. Deleting a null pointer is harmless when neither
// is open.
InvoiceDetailView::~InvoiceDetailView() {
  // The sheet and the preview belong to the window; they end with the drawer.
  delete editSheet_.data();
  delete previewWindow_.data();
}

// Read from the page on display instead of a separate field, so the answer cannot drift from what
// is shown. It changes when sync() runs, not at the moment the model changes.
InvoiceDetailView::Content InvoiceDetailView::content() const {
  QWidget* current = content_->currentWidget();
  if (current == loadingPage_) return Content::loading;
  if (current == errorPage_) return Content::error;
  if (current == nonePage_) return Content::none;
  return Content::detail;
}

InvoiceEditSheet* InvoiceDetailView::editSheet() const { return editSheet_; }

QDialog* InvoiceDetailView::previewWindow() const { return previewWindow_; }

bool InvoiceDetailView::isSplitLayout() const { return detailPage_->currentWidget() == splitter_; }

// ---- header and banner -------------------------------------------------------------

QWidget* InvoiceDetailView::buildHeader() {
  // Builds the fixed parts of the header once. The party, amount, progress, edit and resize
  // widgets are kept in fields because sync() updates them; the close button never changes and
  // needs no field.
  auto* header = new QWidget();
  header->setObjectName(QStringLiteral("invoices.detailHeader"));
  header->setAccessibleName(pimo::ui::tr("Invoice Details"));
  header->setMinimumHeight(44);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 4, 12, 4);
  row->setSpacing(8);
  row->addWidget(drawerSymbol(QStringLiteral("doc.text.magnifyingglass"), PimoPalette::primaryText().color(), 16));
  auto* title = drawerLabel(pimo::ui::tr("Invoice Details"));
  title->setObjectName(QStringLiteral("invoices.detailHeaderTitle"));
  title->setFont(AppFont::semibold14());
  row->addWidget(title);
  party_ = drawerLabel(QString());
  party_->setObjectName(QStringLiteral("invoices.detailHeaderParty"));
  party_->setStyleSheet(QStringLiteral("color: %1;").arg(drawerCss(PimoPalette::secondaryText().color())));
  row->addWidget(party_);
  amount_ = drawerLabel(QString());
  amount_->setObjectName(QStringLiteral("invoices.detailHeaderAmount"));
  QFont amountFont = AppFont::semibold13();
  amount_->setFont(amountFont);
  amount_->setStyleSheet(party_->styleSheet());
  row->addWidget(amount_);
  row->addStretch(1);
  row->addSpacing(12);
  progress_ = new QProgressBar();
  progress_->setObjectName(QStringLiteral("invoices.detailProgress"));
  // An empty range makes Qt show a busy indicator, as there is no measure of how far an update has
  // come.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(48, 8);
  row->addWidget(progress_);
  edit_ = new QPushButton(SymbolIcon::named(QStringLiteral("pencil")).icon(PimoPalette::primaryText().color()),
                          pimo::ui::tr("Edit"));
  edit_->setObjectName(QStringLiteral("invoices.edit"));
  edit_->setToolTip(pimo::ui::tr("Edit Invoice Information"));
  row->addWidget(edit_);
  resize_ = new QToolButton();
  resize_->setObjectName(QStringLiteral("invoices.detailResize"));
  resize_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  row->addWidget(resize_);
  auto* close = new QToolButton();
  close->setObjectName(QStringLiteral("invoices.detailCollapse"));
  close->setAutoRaise(true);
  close->setIcon(SymbolIcon::named(QStringLiteral("chevron.down")).icon(PimoPalette::primaryText().color()));
  close->setText(pimo::ui::tr("Invoice Details"));
  close->setAccessibleName(pimo::ui::tr("Invoice Details"));
  close->setToolTip(pimo::ui::tr("Invoice Details"));
  row->addWidget(close);
  // The click only sets the property; the binding in followModel sees the change and opens the
  // sheet through syncEditSheet. Setting the property from elsewhere takes the same path.
  connect(edit_, &QPushButton::clicked, this, [this] { setIsEditing(true); });
  // The click changes nothing here. The owner's callback decides, and the button's text and icon
  // follow once isExpanded changes. The callback may be empty, and calling an empty std::function
  // throws, hence the test.
  connect(resize_, &QToolButton::clicked, this, [this] {
    if (onToggleExpanded_) onToggleExpanded_();
  });
  connect(close, &QToolButton::clicked, this, [this] {
    if (onClose_) onClose_();
  });
  return header;
}

QWidget* InvoiceDetailView::buildBanner() {
  banner_ = new QWidget();
  banner_->setObjectName(QStringLiteral("invoices.reviewExplanation"));
  banner_->setAttribute(Qt::WA_StyledBackground, true);
  QColor tint = PimoPalette::warningText().color();
  tint.setAlphaF(0.07);
  // The object name contains a dot, which in a selector would begin a class name, so it is
  // escaped. The tint is the warning colour at 7 percent opacity, with the labels in the full
  // colour.
  banner_->setStyleSheet(QStringLiteral("QWidget#invoices\\.reviewExplanation { background: %1; } QLabel { color: %2; }")
                             .arg(drawerCss(tint), drawerCss(PimoPalette::warningText().color())));
  auto* row = new QHBoxLayout(banner_);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(8);
  row->addWidget(drawerSymbol(QStringLiteral("exclamationmark.circle.fill"), PimoPalette::warningText().color(), 12),
                 0, Qt::AlignTop);
  auto* title = drawerLabel(pimo::ui::tr("Needs Review"));
  title->setFont(appFontOfSize(11, QFont::DemiBold));
  row->addWidget(title, 0, Qt::AlignTop);
  hint_ = drawerLabel(QString());
  hint_->setObjectName(QStringLiteral("invoices.reviewReason"));
  hint_->setFont(PimoTypography::caption());
  hint_->setWordWrap(true);
  row->addWidget(hint_, 1, Qt::AlignTop);
  confirm_ = new QPushButton(pimo::ui::tr("Confirm Information"));
  confirm_->setObjectName(QStringLiteral("invoices.confirmInformation"));
  row->addWidget(confirm_, 0, Qt::AlignTop);
  connect(confirm_, &QPushButton::clicked, this, [this] {
    if (model_) Task<void> started = model_->confirmReview();
  });
  // Hidden until sync() finds a detail with one of the review flags.
  banner_->hide();
  return banner_;
}

// ---- following the model -----------------------------------------------------------

void InvoiceDetailView::followModel() {
  // The model's signals, not one binding over them all: a binding over
  // several properties that the model changes in one update group loses
  // some of them in Qt 6.4, and would stop following them.
  const auto later = [this] { scheduleSync(); };
  // Each signal only asks for a pass, and sync() reads everything anew, so it does not matter
  // which one fired or in what order. A model property that sync() starts to read needs its own
  // connection here, or the drawer will show an old value until something else changes.
  connect(model_, &InvoiceModel::invoicesChanged, this, later);
  connect(model_, &InvoiceModel::selectedInvoiceIDChanged, this, later);
  connect(model_, &InvoiceModel::detailChanged, this, later);
  connect(model_, &InvoiceModel::isLoadingDetailChanged, this, later);
  connect(model_, &InvoiceModel::detailErrorMessageChanged, this, later);
  connect(model_, &InvoiceModel::isUpdatingChanged, this, later);
  connect(model_, &InvoiceModel::isFetchingOriginalChanged, this, later);
  connect(model_, &InvoiceModel::statusMessageChanged, this, later);
  // Two of the view's own properties also feed sync(): the expanded state sets the resize button,
  // the action message the status line.
  connect(this, &InvoiceDetailView::isExpandedChanged, this, later);
  connect(this, &InvoiceDetailView::actionMessageChanged, this, later);
  // These two open and close windows instead of updating labels, and each depends on a single
  // property, so they are bound directly and do not wait for the queued pass.
  bindView(this, [this] { return isEditing(); }, [this](bool shown) { syncEditSheet(shown); });
  bindView(this, [this] { return previewURL(); },
           [this](const InvoiceDetailOptionalURL& file) {
             syncInvoicePreviewWindow(previewWindow_, this, file, [this] { setPreviewURL(std::nullopt); });
           });
  // The first pass runs at once, so the drawer has its content before the event loop turns.
  sync();
}

void InvoiceDetailView::scheduleSync() {
  // Joins a burst of signals into one pass: if one model update changes the list, the selection
  // and the detail, the first signal queues a pass and the other two return here.
  if (syncScheduled_) return;
  syncScheduled_ = true;
  QPointer<InvoiceDetailView> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        // Cleared before the pass, so that a change made while sync() runs can queue another one.
        // Cleared afterwards, that change would be lost.
        self->syncScheduled_ = false;
        self->sync();
      },
      Qt::QueuedConnection);
}

// Brings every part of the drawer in line with the model: header, banner, page, then the cards. It
// may run at any time and repeatedly, since it compares with shownError_ and shownDetail_ before
// it replaces widgets.
void InvoiceDetailView::sync() {
  if (!model_) return;
  const std::optional<wire::InvoiceDetail> detail = model_->detail();
  const bool updating = model_->isUpdating();

  // The header: the party and the amount from the loaded list only.
  std::optional<QString> party;
  std::optional<QString> amount;
  // With nothing selected, or a selection the loaded list does not hold, both texts stay unset and
  // their labels are hidden. The detail page can still show the invoice in that case.
  if (const std::optional<QString> selected = model_->selectedInvoiceID()) {
    const SharedValue<InvoiceSummaryList> invoices = model_->sharedInvoices();
    const std::string wanted = selected->toStdString();
    const auto found = std::find_if(invoices->begin(), invoices->end(),
                                    [&](const wire::InvoiceSummary& s) { return s.invoiceId == wanted; });
    if (found != invoices->end()) {
      party = headerPartyName(*found);
      amount = invoiceAmountText(QString::fromStdString(found->currency), found->amountTotalMinor, false);
    }
  }
  party_->setText(party.value_or(QString()));
  setVisibleIfChanged(party_, party.has_value());
  amount_->setText(amount.value_or(QString()));
  setVisibleIfChanged(amount_, amount.has_value());
  setVisibleIfChanged(progress_, updating);
  setVisibleIfChanged(edit_, detail.has_value());
  // The button stays visible during an update but cannot be pressed, so no new correction is
  // started from here while one is being written.
  edit_->setEnabled(!updating);
  const bool expanded = isExpanded();
  const QString title = expanded ? pimo::ui::tr("Restore Invoice Drawer") : pimo::ui::tr("Expand Invoice Drawer");
  resize_->setText(title);
  resize_->setToolTip(title);
  resize_->setAccessibleName(title);
  resize_->setIcon(SymbolIcon::named(expanded ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                              : QStringLiteral("arrow.up.left.and.arrow.down.right"))
                       .icon(PimoPalette::primaryText().color()));

  // The banner follows the detail alone.
  const std::int64_t flags = detail ? detail->systemFlags : 0;
  const QString hint = invoiceReviewHint(flags);
  hint_->setText(hint);
  hint_->setAccessibleName(hint);
  // With only the needs-review flag set, the banner appears and can be confirmed. With the
  // total-not-recognised flag the banner appears too, but the button stays disabled, whatever the
  // other flags say.
  confirm_->setEnabled((flags & wire::kInvoiceFlagTotalNotRecognised) == 0 && !updating);
  setVisibleIfChanged(banner_, detail && (flags & kDrawerReviewMask) != 0);

  // The content: loading, then error, then none, then the detail.
  const std::optional<QString> error = model_->detailErrorMessage();
  if (model_->isLoadingDetail()) {
    content_->setCurrentWidget(loadingPage_);
  } else if (error) {
    // The state view is made again only for a different message. shownError_ is kept when the
    // error goes away, so the same error coming back finds its view still in place, along with any
    // text selected in it.
    if (error != shownError_) {
      shownError_ = error;
      while (QLayoutItem* item = errorLayout_->takeAt(0)) {
        // takeAt hands over the layout item, and an item does not own its widget, so both are
        // deleted. Otherwise the old message would stay on the page under the new one.
        delete item->widget();
        delete item;
      }
      auto* state = new PimoStateView({.title = pimo::ui::tr("Invoice Unavailable"),
                                       .message = *error,
                                       .systemImage = QStringLiteral("exclamationmark.triangle"),
                                       .tone = PimoStateTone::error,
                                       .isMessageSelectable = true});
      state->setObjectName(QStringLiteral("invoices.detailError"));
      errorLayout_->addWidget(state);
    }
    content_->setCurrentWidget(errorPage_);
  } else if (!detail) {
    content_->setCurrentWidget(nonePage_);
  } else {
    content_->setCurrentWidget(detailPage_);
  }
  // Compares by value, so a reload that brings the same data leaves the cards alone. shownDetail_
  // is not cleared when the detail goes away: the cards stay filled behind the other pages and are
  // right again if the same detail returns.
  if (detail && detail != shownDetail_) {
    shownDetail_ = detail;
    rebuildDetail(*detail);
  }
  // Fetching and the status message can change while the detail stays the same, so they are
  // applied on each pass and not only after a rebuild.
  applyFetching();
  applyStatusLine();
}

void InvoiceDetailView::paintEvent(QPaintEvent*) {
  // The window background, looked up at paint time to follow the appearance.
  QPainter painter(this);
  painter.fillRect(rect(), PimoPalette::windowBackground().color());
}

void InvoiceDetailView::resizeEvent(QResizeEvent* event) {
  // The width decides between one column and two panes, so each resize checks it again.
  QWidget::resizeEvent(event);
  placePanes();
}

// Moves the same two cards between the layouts instead of keeping a set for each. Inserting a
// widget into another layout takes it out of its old one and gives it a new parent. Running it
// again at the same width leaves the order as it was.
void InvoiceDetailView::placePanes() {
  const bool split = width() >= kSplitLayoutWidth;
  if (information_) {
    if (split) leftLayout_->insertWidget(0, information_);
    else columnLayout_->insertWidget(0, information_);
  }
  // In one column the originals follow the information card, at index 1, or come first when that
  // card does not exist. In the split they have the right pane to themselves, so the index is 0.
  if (originals_) {
    if (split) rightLayout_->insertWidget(0, originals_);
    else columnLayout_->insertWidget(information_ ? 1 : 0, originals_);
  }
  detailPage_->setCurrentWidget(split ? static_cast<QWidget*>(splitter_) : columnScroll_);
}

void InvoiceDetailView::rebuildDetail(const wire::InvoiceDetail& detail) {
  // The information card keeps its widgets and takes the new values; so do
  // the originals column's rows while the column keeps its form, and it is
  // made again only for another form.
  bool made = false;
  // The card's rows are the same for each invoice, so after the first time only their texts
  // change.
  if (information_) {
    fillInformationCard(detail);
  } else {
    information_ = buildInformationCard(detail);
    made = true;
  }
  std::string form = originalsColumnForm(detail);
  // Rows are refilled only if the form is unchanged and there is one row per document. The size
  // test also keeps the index into detail.documents in range.
  if (originals_ && form == originalsForm_ && documentRows_.size() == detail.documents.size()) {
    for (std::size_t i = 0; i < documentRows_.size(); ++i) fillDocumentRow(documentRows_[i], detail.documents[i]);
  } else {
    // The old column goes first, and the lists that point into it are emptied before the new one
    // is built. Otherwise they would mix entries of the deleted column with those of its
    // successor.
    delete originals_.data();
    fetchButtons_.clear();
    fetchSpinners_.clear();
    documentRows_.clear();
    originals_ = buildOriginalsColumn(detail);
    originalsForm_ = std::move(form);
    made = true;
  }
  // A new card belongs to no layout until placePanes inserts it. Refilled cards are already in
  // place.
  if (made) placePanes();
  // New buttons, spinners and the status label start without the current state, so it is applied
  // here, before they are first seen.
  applyFetching();
  applyStatusLine();
}

namespace {

// Labels and values are paired by position: entry i here names entry i of informationValues().
// Add, remove or move an entry in both places together; with fewer values than keys,
// fillInformationCard would read past the end.
constexpr const char* kInformationKeys[] = {"Invoice Title", "Seller",         "Category",
                                            "Issue Date",    "Invoice Number", "Amount"};

std::vector<QString> informationValues(const wire::InvoiceDetail& detail) {
  const std::optional<QString> issuer =
      detail.issuer ? std::optional(QString::fromStdString(*detail.issuer)) : std::nullopt;
  // A buyer that is present but empty still counts and shows a dash; headerPartyName passes on to
  // the issuer in that case.
  const std::optional<std::string> title = detail.buyer ? detail.buyer : detail.issuer;
  // The last argument tells the text function that the total was not recognised. The header works
  // from the list's summary and passes false there.
  const QString amount = invoiceAmountText(QString::fromStdString(detail.currency), detail.amountTotalMinor,
                                           (detail.systemFlags & wire::kInvoiceFlagTotalNotRecognised) != 0);
  std::vector<QString> values = {
      drawerValue(title),
      drawerValue(detail.issuer),
      invoiceCategoryTitle(invoiceCategory(QString::fromStdString(detail.providerKind), issuer)),
      detail.issuedAtMs ? invoiceDateText(*detail.issuedAtMs, QLocale()) : QStringLiteral("—"),
      drawerValue(detail.invoiceNumber),
      amount,
  };
  // Category and amount come from functions that do not go through drawerValue, so an empty text
  // from them, or from the date, becomes a dash here.
  for (QString& value : values)
    if (value.isEmpty()) value = QStringLiteral("—");
  return values;
}

}  // namespace

QWidget* InvoiceDetailView::buildInformationCard(const wire::InvoiceDetail& detail) {
  QVBoxLayout* body = nullptr;
  QFrame* card = drawerCard(pimo::ui::tr("Basic Information"), QStringLiteral("info.circle"),
                            "invoices.informationHeader", &body);
  card->setObjectName(QStringLiteral("invoicesDetailCard"));
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  grid->setColumnMinimumWidth(0, 112);
  grid->setColumnStretch(1, 1);
  // The labels are collected anew in row order, which is the order fillInformationCard relies on.
  informationValues_.clear();
  int line = 0;
  for (const char* key : kInformationKeys) {
    auto* label = drawerLabel(pimo::ui::tr(key));
    label->setFixedWidth(112);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(drawerCss(PimoPalette::secondaryText().color())));
    // Created empty; fillInformationCard writes the first text as well as later ones, so the
    // values are put in at one place.
    auto* shown = drawerLabel(QString());
    shown->setObjectName(QStringLiteral("invoices.information.%1").arg(line));
    shown->setAccessibleName(pimo::ui::tr(key));
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    grid->addWidget(label, line, 0, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(shown, line, 1);
    informationValues_.push_back(shown);
    ++line;
  }
  body->addLayout(grid);
  information_ = card;
  fillInformationCard(detail);
  return card;
}

// Writes only the labels whose value differs, and leaves the others untouched.
void InvoiceDetailView::fillInformationCard(const wire::InvoiceDetail& detail) {
  const std::vector<QString> values = informationValues(detail);
  for (std::size_t i = 0; i < informationValues_.size(); ++i) {
    QLabel* shown = informationValues_[i];
    if (shown->text() != values[i]) shown->setText(values[i]);
  }
}

// Stacks the parts an invoice has: the originals card, all source emails, the recovery notice, the
// source kinds, the source email card and the status line. Whether a part appears depends on the
// detail, so originalsColumnForm has to change whenever a part built here would look different;
// rebuildDetail otherwise keeps the old column.
QWidget* InvoiceDetailView::buildOriginalsColumn(const wire::InvoiceDetail& detail) {
  auto* column = new QWidget();
  column->setObjectName(QStringLiteral("invoices.originalsColumn"));
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(12);
  stack->addWidget(buildOriginalsCard(detail));
  // The source list is part of the column's form; the source reference is
  // read when its button is pressed.
  const auto open = [this](const std::string& account, const std::string& thread) {
    if (openSourceEmail_) openSourceEmail_(QString::fromStdString(account), QString::fromStdString(thread));
  };
  // The list is for two sources or more. A single one gets no list, and the source email card
  // below covers the detail's own reference.
  if (detail.sources && detail.sources->size() > 1) {
    QVBoxLayout* body = nullptr;
    stack->addWidget(drawerCard(pimo::ui::tr("All Source Emails"), QStringLiteral("envelope.on.envelope"), nullptr,
                                &body));
    for (const wire::InvoiceMailOrigin& origin : *detail.sources) {
      // Without a thread there is nothing to open, so the entry is a note and not a button.
      if (!origin.threadId) {
        auto* gone = drawerLabel(pimo::ui::tr("Source email is no longer cached. The saved original is retained."));
        gone->setWordWrap(true);
        gone->setStyleSheet(QStringLiteral("color: %1;").arg(drawerCss(PimoPalette::secondaryText().color())));
        body->addWidget(gone);
        continue;
      }
      QString name = pimo::ui::tr("Source Email");
      // The button is named after the account's display name, else its identity. An account that
      // is not in accounts_ leaves the general name, and the button still works because it uses
      // the ids alone.
      const auto account = std::find_if(accounts_.begin(), accounts_.end(),
                                        [&](const wire::MailAccount& a) { return a.accountId == origin.accountId; });
      if (account != accounts_.end())
        name = QString::fromStdString(account->displayName ? *account->displayName : account->identity);
      auto* button = new QPushButton(
          SymbolIcon::named(QStringLiteral("envelope")).icon(PimoPalette::accent().color()), name);
      button->setObjectName(QStringLiteral("invoices.source.%1.%2")
                                .arg(QString::fromStdString(origin.accountId), QString::fromStdString(origin.messageId)));
      button->setFlat(true);
      // Copied because origin refers into the caller's detail, while the click can come long after
      // that is gone.
      const std::string accountID = origin.accountId;
      const std::string threadID = *origin.threadId;
      connect(button, &QPushButton::clicked, this, [open, accountID, threadID] { open(accountID, threadID); });
      body->addWidget(button, 0, Qt::AlignLeft);
    }
  }
  if (const std::optional<QString> recovery = originalRecoveryText(detail.originalHealth)) {
    auto* notice = drawerLabel(*recovery);
    notice->setObjectName(QStringLiteral("invoices.originalRecovery"));
    notice->setWordWrap(true);
    notice->setFont(PimoTypography::caption());
    notice->setStyleSheet(QStringLiteral("color: %1;").arg(drawerCss(PimoPalette::secondaryText().color())));
    stack->addWidget(notice);
  }
  if (detail.sourceKinds && !detail.sourceKinds->empty()) {
    auto* sources = new QWidget();
    sources->setObjectName(QStringLiteral("invoices.sourceKinds"));
    auto* row = new QHBoxLayout(sources);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* heading = drawerLabel(pimo::ui::tr("Sources"));
    heading->setFont(PimoTypography::caption());
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(drawerCss(PimoPalette::secondaryText().color())));
    row->addWidget(heading);
    for (const std::string& kind : *detail.sourceKinds) {
      row->addWidget(drawerSymbol(sourceKindSymbol(kind), PimoPalette::secondaryText().color(), 11));
      auto* label = drawerLabel(sourceKindTitle(kind));
      label->setFont(PimoTypography::caption());
      row->addWidget(label);
    }
    row->addStretch(1);
    stack->addWidget(sources);
  }
  // Both ids are needed to open the message, so with either one absent the whole card is left out.
  if (detail.sourceRef && detail.sourceRef->accountId && detail.sourceRef->threadId) {
    QVBoxLayout* body = nullptr;
    stack->addWidget(drawerCard(pimo::ui::tr("Source Email"), QStringLiteral("envelope"), nullptr, &body));
    auto* row = new QHBoxLayout();
    auto* texts = new QVBoxLayout();
    auto* title = drawerLabel(pimo::ui::tr("Source Email"));
    title->setFont(appFontOfSize(13, QFont::Medium));
    auto* line = drawerLabel(pimo::ui::tr("Open the message that contained this invoice."));
    line->setStyleSheet(QStringLiteral("color: %1;").arg(drawerCss(PimoPalette::secondaryText().color())));
    texts->addWidget(title);
    texts->addWidget(line);
    row->addLayout(texts);
    row->addStretch(1);
    row->addSpacing(12);
    auto* button = new QPushButton(
        SymbolIcon::named(QStringLiteral("arrow.up.right.square")).icon(PimoPalette::primaryText().color()),
        pimo::ui::tr("Open Source Email"));
    button->setObjectName(QStringLiteral("invoices.openSourceMail"));
    // Nothing from this detail is captured: the column may be kept for a later detail of the same
    // form, and captured ids would then open the wrong message.
    connect(button, &QPushButton::clicked, this, [this] { openShownSourceEmail(); });
    row->addWidget(button);
    body->addLayout(row);
  }
  auto* status = new QLabel();
  status->setObjectName(QStringLiteral("invoices.detailStatus"));
  status->setTextFormat(Qt::PlainText);
  status->setWordWrap(true);
  status->setFont(PimoTypography::caption());
  status->setStyleSheet(QStringLiteral("color: %1;").arg(drawerCss(PimoPalette::secondaryText().color())));
  status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The label is made empty with each column and remembered here, so that applyStatusLine always
  // writes to the current one.
  statusLine_ = status;
  stack->addWidget(status);
  return column;
}

void InvoiceDetailView::applyStatusLine() {
  // sync() calls this even when no originals column has been built yet.
  if (!statusLine_) return;
  // The view's own action message comes first; the model's status shows only while there is none.
  // With neither, the label is hidden and takes no room in the column.
  std::optional<QString> message = actionMessage();
  if (!message && model_) message = model_->statusMessage();
  statusLine_->setText(message.value_or(QString()));
  statusLine_->setAccessibleName(message.value_or(QString()));
  statusLine_->setVisible(message.has_value());
}

void InvoiceDetailView::applyFetching() {
  const bool fetching = model_ && model_->isFetchingOriginal();
  // Buttons are disabled and spinners shown together while an original is fetched. The entries are
  // guarded pointers, so one whose widget has been deleted reads as null and is skipped. Without a
  // model nothing counts as being fetched.
  for (const QPointer<QWidget>& button : fetchButtons_)
    if (button) button->setEnabled(!fetching);
  for (const QPointer<QWidget>& spinner : fetchSpinners_)
    if (spinner) spinner->setVisible(fetching);
}

// ---- the correction sheet -------------------------------------------------------------

void InvoiceDetailView::syncEditSheet(bool shown) {
  if (!shown) {
    // Rejecting ends in the finished signal, which sets isEditing to false; it already is when the
    // property was what asked for the close.
    if (editSheet_) editSheet_->reject();
    return;
  }
  // At most one sheet is open at a time, so corrections being typed are not replaced by a second
  // sheet.
  if (editSheet_ || !model_) return;
  const std::optional<wire::InvoiceDetail> detail = model_->detail();
  if (!detail) {
    // Takes the request back when there is nothing to edit; the property would otherwise stay true
    // with no sheet on screen.
    setIsEditing(false);
    return;
  }
  // The window is the parent, so the sheet is attached to it and not to the drawer, and the
  // destructor has to delete it.
  editSheet_ = new InvoiceEditSheet(*model_, InvoiceEditDraft(*detail), window());
  // A closed sheet deletes itself and editSheet_ becomes null, so the next edit starts with a new
  // draft from the detail of that time.
  editSheet_->setAttribute(Qt::WA_DeleteOnClose);
  // The signal comes for accepting and rejecting alike, so the property returns to false however
  // the sheet ends.
  connect(editSheet_, &QDialog::finished, this, [this] { setIsEditing(false); });
  // Returns at once, unlike exec(), so the view goes on following the model while the sheet is
  // open.
  editSheet_->open();
}

}  // namespace pimo::ui

#include "moc_InvoiceDetailView.cpp"
