/*
 * Lets the user pick which invoices go into a ZIP package, shows how many originals are ready or
 * missing, and starts the export. The scope is the shared state: the two cards set it, and
 * follow() binds it and the model's lists to the cards, figures, notice and confirm button.
 * Confirming fixes the invoice ids, asks for a file location and hands both to exportPackage(),
 * which works without the sheet. The sheet closes itself only after an export that gave a
 * response.
 */
#include "PimoMac/invoices/InvoiceExportSheet.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>

#include "PimoMac/invoices/InvoiceFilePanels.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoiceSheetFrame.h"
#include "PimoMac/mail/FileRevealer.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/ScreenParts.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {

// ---- a scope card ---------------------------------------------------------------------------

namespace {

QString cardSymbol(InvoicePackageScope scope) {
  return scope == InvoicePackageScope::currentResults ? QStringLiteral("line.3.horizontal.decrease.circle")
                                                      : QStringLiteral("checkmark.square");
}

constexpr int kCardPadding = 14;
constexpr int kCapsuleHeight = 22;

}  // namespace

InvoicePackageScopeCard::InvoicePackageScopeCard(InvoicePackageScope scope, QWidget* parent)
    : QAbstractButton(parent), scope_(scope) {
  setObjectName(QStringLiteral("invoices.packageScope.") + scope.rawValue());
  setCheckable(true);
  // The sheet keeps the two cards exclusive through its scope, so Qt's own grouping of sibling
  // buttons stays off.
  setAutoExclusive(false);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setText(scope.title());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  describe();
}

// An unchanged count returns early, which spares a repaint each time the sheet applies a state.
void InvoicePackageScopeCard::setCount(std::int64_t count) {
  if (count_ == count) return;
  count_ = count;
  describe();
  update();
}

QString InvoicePackageScopeCard::detailText() const {
  return scope_ == InvoicePackageScope::currentResults ? tr("Uses the filters visible in the invoice workspace.")
                                                       : tr("Exports only the cards you explicitly selected.");
}

QString InvoicePackageScopeCard::statusText() const {
  return isChecked() ? tr("Included") : tr("Include this range");
}

// The accessible description ends with the status text, which depends on the check state, so it
// has to be put together again here.
void InvoicePackageScopeCard::checkStateSet() {
  describe();
  update();
}

// The card paints its own texts, so a screen reader learns the count, detail and status from this
// description. A ticked card of three invoices reads "3 · Uses the filters visible in the invoice
// workspace. · Included". Call it after any change of count or check state.
void InvoicePackageScopeCard::describe() {
  setAccessibleName(text());
  setAccessibleDescription(QString::number(count_) + QStringLiteral(" · ") + detailText() + QStringLiteral(" · ") +
                           statusText());
}

// Both hints share the height 126 because paintEvent() places its rows at fixed offsets; only the
// width may shrink, and the title is then elided.
QSize InvoicePackageScopeCard::sizeHint() const { return {220, 126}; }
QSize InvoicePackageScopeCard::minimumSizeHint() const { return {160, 126}; }

void InvoicePackageScopeCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(drawnOpacity());
  const bool selected = isChecked();
  const QColor tint = selected ? PimoPalette::accent().color() : PimoPalette::tertiaryText().color();
  // Half a pixel of inset keeps the border, which is centred on the path, inside the widget
  // instead of cut at its edge.
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(frame, 12, 12);
  painter.fillPath(shape, selected ? PimoPalette::accent().color(0.07) : PimoPalette::cardBackground().color());
  painter.setPen(selected ? QPen(PimoPalette::accent().color(0.40), 1.0)
                          : QPen(PimoPalette::cardBorder().color(), 0.75));
  painter.drawPath(shape);
  if (hasFocus()) {
    painter.setPen(QPen(PimoPalette::focusRing().color(), 2));
    // A pen 2 wide on a rect inset by 1 covers the outermost two pixels. No brush is set, so the
    // fill below stays visible.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
  }

  const int left = kCardPadding;
  const int right = width() - kCardPadding;
  int y = kCardPadding;
  // The row: symbol, title, count capsule.
  SymbolIcon::named(cardSymbol(scope_)).paint(painter, QRectF(left, y + 3, 16, 16), tint);
  const QString count = QString::number(count_);
  const QFont countFont = appFontOfSize(12, QFont::DemiBold);
  // The capsule is never narrower than it is high, so a short number sits in a circle: a text 5
  // wide gives 21 and is raised to 22, while a text 30 wide gives 46.
  const int capsuleWidth = std::max(kCapsuleHeight, QFontMetrics(countFont).horizontalAdvance(count) + 16);
  const QRectF capsule(right - capsuleWidth, y, capsuleWidth, kCapsuleHeight);
  QPainterPath pill;
  pill.addRoundedRect(capsule, kCapsuleHeight / 2.0, kCapsuleHeight / 2.0);
  painter.fillPath(pill, selected ? PimoPalette::accent().color(0.10) : PimoPalette::chipFill().color());
  painter.setFont(countFont);
  painter.setPen(tint);
  painter.drawText(capsule, Qt::AlignCenter, count);
  painter.setFont(PimoTypography::bodySemibold());
  painter.setPen(PimoPalette::primaryText().color());
  // The title starts 6 after the 16 wide symbol. Taking 30 off the width makes it end 8 before the
  // capsule, so a long title is elided rather than drawn under the count.
  const QRectF titleRect(left + 22, y, capsule.left() - left - 30, kCapsuleHeight);
  painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(painter.font()).elidedText(text(), Qt::ElideRight, int(titleRect.width())));
  // Moves y from 14 to 44, the top of the detail text.
  y += kCapsuleHeight + 8;
  // The detail, wrapped.
  painter.setFont(PimoTypography::caption());
  painter.setPen(PimoPalette::secondaryText().color());
  // The text has 36 of height and y then moves on by 40, which leaves a gap of 4 before the status
  // line at 84.
  const QRectF detailRect(left, y, right - left, 36);
  painter.drawText(detailRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, detailText());
  y += 40;
  // The status line.
  SymbolIcon::named(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"))
      .paint(painter, QRectF(left, y + 1, 13, 13), tint);
  painter.setFont(appFontOfSize(11, QFont::DemiBold));
  painter.setPen(tint);
  painter.drawText(QRectF(left + 19, y, right - left - 19, 15), Qt::AlignLeft | Qt::AlignVCenter, statusText());
}

// ---- the sheet -------------------------------------------------------------------------------

namespace {

// One snapshot of what the sheet draws from, so the apply step in follow() needs no further reads
// from the model. The scope has no initializer here, so whoever makes a state has to give it.
struct PackageState {
  SharedValue<InvoiceSummaryList> visible{};
  SharedValue<InvoiceSummaryList> selected{};
  bool exporting = false;
  InvoicePackageScope scope;
  bool operator==(const PackageState&) const = default;
};

// One figure: symbol and number tinted together over a caption.
InvoiceTintLabel* addFigure(QBoxLayout* row, const QString& symbol, const QString& caption, const char* name,
                            QWidget* parent) {
  // The number label is returned so that the sheet can change its text and colour later, while the
  // caption is fixed. The caption also becomes the number's accessible description, since the
  // figure alone would not tell what is counted.
  auto* cell = new QWidget(parent);
  auto* column = new QVBoxLayout(cell);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* number = new InvoiceTintLabel(PimoPalette::primaryText(), appFontOfSize(24, QFont::DemiBold), cell);
  number->setSymbol(symbol);
  number->setObjectName(QLatin1String(name));
  number->setAccessibleDescription(caption);
  column->addWidget(number);
  column->addWidget(screenLabel(caption, PimoPalette::secondaryText(), PimoTypography::caption(), cell));
  row->addWidget(cell, 1);
  return number;
}

}  // namespace

// Builds the parts from top to bottom, then picks the starting scope, then binds. The model may be
// null; the sheet is still built, but chooseLocation() does nothing.
InvoiceExportSheet::InvoiceExportSheet(InvoiceModel* model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("invoices.exportSheet"));
  setWindowTitle(pimo::ui::tr("Download Invoice Package"));
  setAccessibleName(pimo::ui::tr("Download Invoice Package"));
  setFixedSize(kWidth, kHeight);

  InvoiceSheetFrame frame =
      buildInvoiceSheetFrame(this, QStringLiteral("archivebox.fill"), pimo::ui::tr("Download Invoice Package"),
                             pimo::ui::tr("Original files and an Excel list, ready as one ZIP."));
  // A little tighter than the frame's column, so the readiness notice at its
  // end is in view without scrolling in the sheet's fixed height.
  frame.body->setContentsMargins(24, 12, 24, 12);
  frame.body->setSpacing(12);
  frame.badgeSlot->addWidget(
      new PimoStatusBadge(QStringLiteral("ZIP + Excel"), QStringLiteral("lock.fill"), PimoStatusTone::info, this));

  // The scope section.
  frame.body->addWidget(
      screenLabel(pimo::ui::tr("Choose what to include"), PimoPalette::primaryText(), AppFont::semibold14()));
  auto* cards = new QHBoxLayout();
  cards->setSpacing(12);
  currentCard_ = new InvoicePackageScopeCard(InvoicePackageScope::currentResults);
  selectionCard_ = new InvoicePackageScopeCard(InvoicePackageScope::selection);
  // Clicking the card already chosen unticks it for a moment: toggled(false) arrives while scope()
  // is still that card's, and the handler ticks it again. When the other card is chosen, the old
  // one is unticked after the scope has moved on, so its toggled(false) has no effect.
  for (InvoicePackageScopeCard* card : {currentCard_, selectionCard_}) {
    cards->addWidget(card, 1);
    // A card ticked, however (a click, Space, the screen reader's toggle),
    // chooses its scope and nothing else; the chosen card stays ticked.
    connect(card, &QAbstractButton::toggled, this, [this, card](bool on) {
      if (on) setScope(card->scope());
      else if (scope() == card->scope()) card->setChecked(true);
    });
  }
  frame.body->addLayout(cards);

  // The summary card.
  auto* summary = new SurfaceCard();
  summary->setObjectName(QStringLiteral("invoices.packageSummary"));
  auto* summaryColumn = new QVBoxLayout(summary);
  summaryColumn->setContentsMargins(16, 12, 16, 12);
  summaryColumn->setSpacing(10);
  auto* heading = new QHBoxLayout();
  heading->setSpacing(8);
  heading->addWidget(new SymbolGlyph(QStringLiteral("chart.bar.doc.horizontal"), 15, PimoPalette::primaryText(), 16,
                                     summary));
  heading->addWidget(
      screenLabel(pimo::ui::tr("Package Summary"), PimoPalette::primaryText(), AppFont::semibold14(), summary));
  heading->addStretch(1);
  summaryColumn->addLayout(heading);
  summaryColumn->addWidget(new HairlineDivider(Qt::Horizontal, 0, summary));
  auto* figures = new QHBoxLayout();
  figures->setSpacing(16);
  // follow() reads figures_ by index, so the order of these calls counts: 0 is the total, 1 the
  // originals ready, 2 the missing ones.
  figures_.push_back(
      addFigure(figures, QStringLiteral("doc.text"), pimo::ui::tr("Invoices"), "invoices.packageInvoices", summary));
  figures->addWidget(new HairlineDivider(Qt::Vertical, 44, summary));
  figures_.push_back(addFigure(figures, QStringLiteral("checkmark.circle.fill"), pimo::ui::tr("Originals Ready"),
                               "invoices.packageReady", summary));
  figures->addWidget(new HairlineDivider(Qt::Vertical, 44, summary));
  figures_.push_back(addFigure(figures, QStringLiteral("exclamationmark.triangle.fill"), pimo::ui::tr("Missing"),
                               "invoices.packageMissing", summary));
  summaryColumn->addLayout(figures);
  frame.body->addWidget(summary);

  // The readiness notice, made again when its case changes.
  noticeSlot_ = new QVBoxLayout();
  noticeSlot_->setContentsMargins(0, 0, 0, 0);
  frame.body->addLayout(noticeSlot_);
  frame.body->addStretch(1);

  // The footer.
  auto* lock = new SymbolGlyph(QStringLiteral("lock.fill"), 12, PimoPalette::secondaryText(), 14, frame.footer);
  frame.footerRow->addWidget(lock);
  frame.footerRow->addWidget(screenLabel(pimo::ui::tr("Created locally at the location you choose."),
                                         PimoPalette::secondaryText(), PimoTypography::caption(), frame.footer));
  frame.footerRow->addStretch(1);
  frame.footerRow->addSpacing(16);
  cancel_ = new PimoSecondaryActionButton(pimo::ui::tr("Cancel"), frame.footer);
  cancel_->setObjectName(QStringLiteral("invoices.cancelExport"));
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  frame.footerRow->addWidget(cancel_);
  confirm_ = new PimoPrimaryActionButton(pimo::ui::tr("Choose Location…"), frame.footer);
  confirm_->setObjectName(QStringLiteral("invoices.confirmExport"));
  connect(confirm_, &QAbstractButton::clicked, this, &InvoiceExportSheet::chooseLocation);
  frame.footerRow->addWidget(confirm_);

  // The scope starts on the selection when any visible invoice is selected,
  // once, as the sheet is made for this appearance.
  if (model_) setScope(startingPackageScope(model_->selectedVisibleInvoices()));
  // Comes last because the bound function uses the cards, figures_, noticeSlot_ and confirm_,
  // which all have to exist by then.
  follow();
}

// Any scope other than currentResults gives the selection card.
InvoicePackageScopeCard* InvoiceExportSheet::card(InvoicePackageScope scope) const {
  return scope == InvoicePackageScope::currentResults ? currentCard_ : selectionCard_;
}

// Works out the package from the model at the moment of the call, not from the state last drawn.
// The result is returned by value, so it does not depend on the two local lists. The free function
// needs its full name because this method hides it.
InvoiceSummaryList InvoiceExportSheet::packageInvoices() const {
  if (!model_) return {};
  const SharedValue<InvoiceSummaryList> visible = model_->sharedVisibleInvoices();
  const InvoiceSummaryList selected = model_->selectedVisibleInvoices();
  return pimo::ui::packageInvoices(scope(), *visible, selected);
}

// Binds the sheet to the model in two steps: the first function gathers a PackageState, the second
// writes it to the widgets. Keep model reads in the first and widget changes in the second.
void InvoiceExportSheet::follow() {
  QPointer<InvoiceModel> watched = model_;
  bindView(
      this,
      [this, watched]() -> PackageState {
        // With the model gone the lists keep their default values and only the scope is filled in.
        if (!watched) return {.scope = scope()};
        const InvoicePackageScope chosen = scope();
        SharedValue<InvoiceSummaryList> visible = watched->sharedVisibleInvoices();
        InvoiceSummaryList selected = watched->selectedVisibleInvoices();
        const bool exporting = watched->isExporting();
        return {std::move(visible), std::move(selected), exporting, chosen};
      },
      [this](const PackageState& state) {
        // With five invoices of which three have an original, ready is 3 and missing is 2: the
        // missing figure takes the warning colour, the ready figure stays in the primary one, and
        // the warning notice shows.
        const InvoiceSummaryList& package = pimo::ui::packageInvoices(state.scope, *state.visible, *state.selected);
        const std::int64_t ready = readyCount(package);
        const std::int64_t missing = static_cast<std::int64_t>(package.size()) - ready;
        currentCard_->setCount(static_cast<std::int64_t>(state.visible->size()));
        selectionCard_->setCount(static_cast<std::int64_t>(state.selected->size()));
        // Setting a card to the state it already has emits no toggled(), so a choice made by click
        // does not run in circles through setScope().
        currentCard_->setChecked(state.scope == InvoicePackageScope::currentResults);
        selectionCard_->setChecked(state.scope == InvoicePackageScope::selection);
        // Disabling the card does not move the scope away from it.
        selectionCard_->setEnabled(state.selected->size() >= 1);
        figures_[0]->setText(QString::number(package.size()));
        figures_[1]->setText(QString::number(ready));
        figures_[2]->setText(QString::number(missing));
        figures_[1]->setToken(missing == 0 ? PimoPalette::successText() : PimoPalette::primaryText());
        figures_[2]->setToken(missing >= 1 ? PimoPalette::warningText() : PimoPalette::primaryText());
        const bool someMissing = missing >= 1;
        // The notice is made anew only when the case changes; a change from two missing originals
        // to one keeps the widget that is there.
        if (noticeMissing_ != someMissing) {
          noticeMissing_ = someMissing;
          notice_ = someMissing
                        ? new PimoNotice(QStringLiteral("Some Originals Are Missing"),
                                         pimo::ui::tr("Those invoices stay in the Excel list and are identified in the package."),
                                         PimoNoticeTone::warning)
                        : new PimoNotice(QStringLiteral("Package Ready"),
                                         pimo::ui::tr("Every invoice in this package has a local original file."),
                                         PimoNoticeTone::success);
          notice_->setObjectName(QStringLiteral("invoices.packageReadiness"));
          replaceSlotWidget(noticeSlot_, notice_);
        }
        confirm_->setEnabled(!package.empty() && !state.exporting);
      });
}

// The panel has no parent, so the sheet does not own it; chooseLocation() passes it on to
// presentInvoiceFilePanel(). AnyFile lets the user type a name that does not exist yet.
QFileDialog* InvoiceExportSheet::makePackagePanel(const QString& suggestedName) {
  auto* panel = new QFileDialog(nullptr, pimo::ui::tr("Download Invoice Package"));
  panel->setObjectName(QStringLiteral("invoices.packagePanel"));
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  panel->setLabelText(QFileDialog::Accept, pimo::ui::tr("Download"));
  panel->setNameFilter(pimo::ui::tr("ZIP Archive (*.zip)"));
  // A name typed without an extension gets this one, so "March" is saved as "March.zip".
  panel->setDefaultSuffix(QStringLiteral("zip"));
  panel->setOption(QFileDialog::ReadOnly, false);
  panel->selectFile(suggestedName);
  return panel;
}

// Checks the model, a running export and an empty package itself, so it does not rely on the
// button being disabled in time.
void InvoiceExportSheet::chooseLocation() {
  if (!model_ || model_->isExporting()) return;
  // The ids at this moment: later changes of the scope or the library do not
  // change the package.
  const InvoiceSummaryList package = packageInvoices();
  if (package.empty()) return;
  std::vector<QString> ids;
  ids.reserve(package.size());
  for (const wire::InvoiceSummary& invoice : package) ids.push_back(QString::fromStdString(invoice.invoiceId));
  QFileDialog* panel = makePackagePanel(suggestedPackageFileName(model_->clock().wallNow()));
  // The panel can outlive both the sheet and the model, so its callback captures guarded pointers
  // and no "this". That works because exportPackage() needs no sheet object.
  QPointer<InvoiceModel> model = model_;
  QPointer<QDialog> sheet(this);
  presentInvoiceFilePanel(panel, [panel, model, sheet, ids = std::move(ids)](int result) {
    const QStringList files = panel->selectedFiles();
    // A cancelled panel, an empty path or a model that has gone ends here, and the sheet, if still
    // open, stays as it was.
    if (result != QDialog::Accepted || files.isEmpty() || files.front().isEmpty() || !model) return;
    Task<void> started = exportPackage(model, sheet, ids, files.front());
  });
}

// The ids, the path and the guarded sheet pointer are taken by value so that they live in the
// coroutine while it is suspended; references to the caller's variables could dangle by then.
Task<void> InvoiceExportSheet::exportPackage(InvoiceModel* model, QPointer<QDialog> sheet, std::vector<QString> ids,
                                             QString destination) {
  // The model is the task's context: the export goes on when the sheet
  // closes, and the file is still revealed.
  const std::optional<wire::InvoiceExportResponse> response =
      co_await model->downloadOriginals(std::move(ids), std::move(destination));
  // Without a response the sheet stays open and nothing is revealed.
  if (!response) co_return;
  // Tested only after the wait, since the user may have closed the sheet in the meantime. The path
  // revealed next is the one the response names, not the one that was asked for.
  if (sheet) sheet->accept();
  revealFiles({QUrl::fromLocalFile(QString::fromStdString(response->path))});
}

// Plain Return acts as a click on the confirm button. It is accepted even while that button is
// disabled, because QDialog would otherwise handle the key and could press another button, such as
// Cancel.
void InvoiceExportSheet::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    if (confirm_->isEnabled()) confirm_->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);  // Escape rejects
}

// Paints the whole sheet in the palette's surface colour in place of the dialog's default
// background.
void InvoiceExportSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), PimoPalette::surface().color());
}

}  // namespace pimo::ui
