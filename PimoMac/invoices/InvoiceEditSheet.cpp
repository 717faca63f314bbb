/*
 * Builds a fixed-size, window-modal form over an InvoiceEditDraft and keeps its controls in step
 * with that draft and the model. A change in a line edit is written into a copy of the current
 * draft and handed to setDraft(); draftChanged then leads to syncState(), which validates the
 * draft and updates the notice, the Save button and the progress display. The Save button and the
 * Return key both go through save() to the coroutine runSave(), which closes the dialog only when
 * the model reports success. The constructor depends on its order: the draft is set before the
 * fields that read it, and the signals are connected once the widgets used by syncState() exist.
 */
#include "PimoMac/invoices/InvoiceEditSheet.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollArea>

#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {
namespace {

// Style sheets take colours as text. The alpha is written as a fraction from 0 to 1, so
// translucent colours stay translucent; QColor::name() would drop it by default.
QString sheetCss(const QColor& color) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

QLabel* sheetLabel(const QString& text) {
  auto* label = new QLabel(text);
  // QLabel otherwise guesses the format, and a text that looks like markup would be rendered as
  // rich text.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QFrame* verticalRule() {
  auto* rule = new QFrame();
  rule->setFrameShape(QFrame::VLine);
  return rule;
}

}  // namespace

InvoiceEditSheet::InvoiceEditSheet(InvoiceModel& model, InvoiceEditDraft initial, QWidget* parent)
    : QDialog(parent), model_(&model) {
  setObjectName(QStringLiteral("invoices.editSheet"));
  setWindowTitle(pimo::ui::tr("Edit Invoice Information"));
  setAccessibleName(pimo::ui::tr("Edit Invoice Information"));
  setWindowModality(Qt::WindowModal);
  setFixedSize(700, 700);
  // Has to come before the labelledField() calls, which take their first text from draft().
  // draftChanged is not connected yet, so syncState() cannot run while its widgets are still
  // missing.
  setDraft(std::move(initial));

  auto* stack = new QVBoxLayout(this);
  // No outer margins, so the horizontal rules reach both edges of the dialog; header, page and
  // footer bring their own.
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* header = new QWidget();
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(20, 16, 20, 16);
  headerRow->setSpacing(12);
  auto* tile = new QLabel();
  tile->setFixedSize(44, 44);
  tile->setAlignment(Qt::AlignCenter);
  // A copy of the accent colour at 12 % opacity fills the tile, and the symbol on top uses the
  // accent colour unchanged.
  QColor tileFill = PimoPalette::accent().color();
  tileFill.setAlphaF(0.12);
  tile->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 10px; }").arg(sheetCss(tileFill)));
  tile->setPixmap(SymbolIcon::named(QStringLiteral("pencil.and.list.clipboard"))
                      .icon(PimoPalette::accent().color())
                      .pixmap(22, 22));
  tile->setAccessibleName(QString());
  headerRow->addWidget(tile);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  auto* title = sheetLabel(pimo::ui::tr("Edit Invoice Information"));
  title->setObjectName(QStringLiteral("invoices.editTitle"));
  title->setFont(AppFont::semibold17());
  auto* subtitle = sheetLabel(pimo::ui::tr("Review extracted values and correct only what needs attention."));
  subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(sheetCss(PimoPalette::secondaryText().color())));
  titles->addWidget(title);
  titles->addWidget(subtitle);
  // The stretch gives the titles the spare width and so pushes the badge to the right edge.
  headerRow->addLayout(titles, 1);
  headerRow->addSpacing(16);
  headerRow->addWidget(new PimoStatusBadge("Local Correction", QStringLiteral("lock.fill"), PimoStatusTone::info));
  stack->addWidget(header);
  auto* topRule = new QFrame();
  topRule->setFrameShape(QFrame::HLine);
  stack->addWidget(topRule);

  auto* scroll = new QScrollArea();
  // Lets the page follow the width of the viewport; otherwise it would keep its own size and leave
  // the stretches inside without effect.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // A bar that is always there keeps the viewport width the same whatever the height of the
  // content.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* page = new QWidget();
  auto* centring = new QHBoxLayout(page);
  centring->setContentsMargins(20, 16, 20, 16);
  auto* columnHolder = new QWidget();
  // The dialog's 700 less two margins of 20 leaves at most 660, so this cap starts to matter only
  // if the dialog is made wider.
  columnHolder->setMaximumWidth(660);
  auto* column = new QVBoxLayout(columnHolder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  centring->addWidget(columnHolder, 1, Qt::AlignTop);

  auto* amounts = new QWidget();
  auto* amountsRow = new QHBoxLayout(amounts);
  amountsRow->setContentsMargins(0, 0, 0, 0);
  amountsRow->setSpacing(10);
  // The first argument is a fixed English key for object names and field() lookups, and must not
  // be translated; the second is the visible label. Width 0 leaves the field flexible: Total gets
  // what the fixed widths (90 + 105 + 125 + 95 = 415) and four gaps of 10 leave over.
  amountsRow->addWidget(labelledField(QStringLiteral("Total"), pimo::ui::tr("Total"), QStringLiteral("0.00"),
                                      &InvoiceEditDraft::totalAmount, 0),
                        1, Qt::AlignTop);
  amountsRow->addWidget(labelledField(QStringLiteral("Currency"), pimo::ui::tr("Currency"), QStringLiteral("CNY"),
                                      &InvoiceEditDraft::currency, 90),
                        0, Qt::AlignTop);
  amountsRow->addWidget(labelledField(QStringLiteral("Tax"), pimo::ui::tr("Tax"), pimo::ui::tr("Optional"),
                                      &InvoiceEditDraft::taxAmount, 105),
                        0, Qt::AlignTop);
  amountsRow->addWidget(labelledField(QStringLiteral("Before Tax"), pimo::ui::tr("Before Tax"),
                                      pimo::ui::tr("Optional"), &InvoiceEditDraft::amountBeforeTax, 125),
                        0, Qt::AlignTop);
  amountsRow->addWidget(labelledField(QStringLiteral("Tax Rate (%)"), pimo::ui::tr("Tax Rate (%)"),
                                      QStringLiteral("0%"), &InvoiceEditDraft::taxRate, 95),
                        0, Qt::AlignTop);
  // The code shows in capitals; the draft keeps what was typed.
  QFont capitals = fields_.at(QStringLiteral("Currency"))->font();
  // The "Currency" entry exists only once its labelledField() call above has run, so this step has
  // to stay after the row is built.
  capitals.setCapitalization(QFont::AllUppercase);
  fields_.at(QStringLiteral("Currency"))->setFont(capitals);
  column->addWidget(buildCard(pimo::ui::tr("Amounts"), QStringLiteral("banknote.fill"), amounts));

  auto* details = new QWidget();
  auto* detailsRow = new QHBoxLayout(details);
  detailsRow->setContentsMargins(0, 0, 0, 0);
  detailsRow->setSpacing(10);
  detailsRow->addWidget(labelledField(QStringLiteral("Invoice Number"), pimo::ui::tr("Invoice Number"),
                                      pimo::ui::tr("Enter invoice number"), &InvoiceEditDraft::invoiceNumber, 0),
                        1, Qt::AlignTop);
  detailsRow->addWidget(labelledField(QStringLiteral("Issue Date"), pimo::ui::tr("Issue Date"),
                                      QStringLiteral("YYYY-MM-DD"), &InvoiceEditDraft::issueDate, 132),
                        0, Qt::AlignTop);
  detailsRow->addWidget(labelledField(QStringLiteral("Invoice Code"), pimo::ui::tr("Invoice Code"),
                                      pimo::ui::tr("Optional"), &InvoiceEditDraft::invoiceCode, 120),
                        0, Qt::AlignTop);
  detailsRow->addWidget(labelledField(QStringLiteral("Check Code"), pimo::ui::tr("Check Code"),
                                      pimo::ui::tr("Optional"), &InvoiceEditDraft::checkCode, 120),
                        0, Qt::AlignTop);
  column->addWidget(buildCard(pimo::ui::tr("Invoice Details"), QStringLiteral("doc.text.fill"), details));

  auto* parties = new QWidget();
  auto* partiesRow = new QHBoxLayout(parties);
  partiesRow->setContentsMargins(0, 0, 0, 0);
  partiesRow->setSpacing(14);
  // Pointers to members let one loop build both sides: each entry names the two draft texts that
  // its line edits read and write.
  struct Party {
    const char* badge;
    const char* key;
    const char* placeholder;
    QString InvoiceEditDraft::*name;
    QString InvoiceEditDraft::*taxID;
  };
  const Party sides[] = {
      {"Seller", "Seller", "Seller name", &InvoiceEditDraft::issuer, &InvoiceEditDraft::issuerTaxId},
      {"Buyer", "Buyer", "Buyer name", &InvoiceEditDraft::buyer, &InvoiceEditDraft::buyerTaxId},
  };
  bool first = true;
  for (const Party& side : sides) {
    // std::exchange returns the old value, so the first side gets no rule and the second gets one
    // before it, which leaves a single rule between the two.
    if (!std::exchange(first, false)) partiesRow->addWidget(verticalRule());
    auto* holder = new QWidget();
    auto* sideColumn = new QVBoxLayout(holder);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->setSpacing(8);
    sideColumn->addWidget(new PimoStatusBadge(QLatin1String(side.badge), std::nullopt, PimoStatusTone::neutral), 0,
                          Qt::AlignLeft);
    // Both sides show the same label "Name"; only the key, "Seller Name" or "Buyer Name", tells
    // their entries in fields_ apart.
    sideColumn->addWidget(labelledField(QLatin1String(side.key) + QStringLiteral(" Name"), pimo::ui::tr("Name"),
                                        pimo::ui::tr(side.placeholder), side.name, 0));
    sideColumn->addWidget(labelledField(QLatin1String(side.key) + QStringLiteral(" Tax ID"), pimo::ui::tr("Tax ID"),
                                        pimo::ui::tr("Optional"), side.taxID, 0));
    partiesRow->addWidget(holder, 1, Qt::AlignTop);
  }
  column->addWidget(buildCard(pimo::ui::tr("Seller & Buyer"), QStringLiteral("building.2.fill"), parties));
  column->addStretch(1);
  // Called after the page has its layout, as QScrollArea requires; the scroll area then owns the
  // page.
  scroll->setWidget(page);
  stack->addWidget(scroll, 1);
  // The notice sits below the scrolled fields, so it is always in view above
  // the footer; its holder takes no room without one.
  auto* noticeHolder = new QWidget();
  // Starts hidden, and syncState() relies on that: with a valid first draft it returns early and
  // never touches the holder.
  noticeHolder->setVisible(false);
  noticeSlot_ = new QVBoxLayout(noticeHolder);
  noticeSlot_->setContentsMargins(20, 8, 20, 12);
  stack->addWidget(noticeHolder);
  auto* bottomRule = new QFrame();
  bottomRule->setFrameShape(QFrame::HLine);
  stack->addWidget(bottomRule);

  auto* footer = new QWidget();
  footer->setFixedHeight(58);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(20, 0, 20, 0);
  footerRow->setSpacing(8);
  progress_ = new QProgressBar();
  // An empty range makes the bar a busy indicator, since no measure of progress is available here.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(36, 8);
  saving_ = sheetLabel(pimo::ui::tr("Saving changes…"));
  saving_->setObjectName(QStringLiteral("invoices.editSaving"));
  saving_->setStyleSheet(QStringLiteral("color: %1;").arg(sheetCss(PimoPalette::secondaryText().color())));
  footerRow->addWidget(progress_);
  footerRow->addWidget(saving_);
  auto* lock = new QLabel();
  lock->setPixmap(SymbolIcon::named(QStringLiteral("lock.fill")).icon(PimoPalette::secondaryText().color()).pixmap(12, 12));
  footerRow->addWidget(lock);
  auto* local = sheetLabel(pimo::ui::tr("Corrections stay local and won't be overwritten automatically."));
  // Copies the text colour from the saving label, whose style must therefore be set first.
  local->setStyleSheet(saving_->styleSheet());
  footerRow->addWidget(local);
  footerRow->addStretch(1);
  footerRow->addSpacing(16);
  cancel_ = new PimoSecondaryActionButton(pimo::ui::tr("Cancel"));
  cancel_->setObjectName(QStringLiteral("invoices.editCancel"));
  cancel_->setAccessibleName(pimo::ui::tr("Cancel"));
  save_ = new PimoPrimaryActionButton(pimo::ui::tr("Save"));
  save_->setObjectName(QStringLiteral("invoices.editSave"));
  save_->setAccessibleName(pimo::ui::tr("Save"));
  footerRow->addWidget(cancel_);
  footerRow->addWidget(save_);
  stack->addWidget(footer);
  // Cancel is not tied to the updating state, so the dialog can also be dismissed while a save is
  // running.
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(save_, &QAbstractButton::clicked, this, [this] { save(); });

  // Signals rather than one binding over the draft and the model: such a
  // binding loses sources the model changes in one update group (Qt 6.4).
  connect(this, &InvoiceEditSheet::draftChanged, this, [this] { syncState(); });
  connect(model_, &InvoiceModel::isUpdatingChanged, this, [this] { syncState(); });
  // The first pass is made by hand, because the draft was set before the connections existed.
  // Without it the progress bar and the saving label would show from the start, and Save would be
  // enabled even for an invalid draft.
  syncState();
}

// Derives the state of the controls afresh from the draft and the model, so it may be called at
// any time and any number of times once the widgets exist.
void InvoiceEditSheet::syncState() {
  const InvoiceEditDraft current = draft();
  // Without a model this counts as not updating; save() makes its own check for that case.
  const bool updating = model_ && model_->isUpdating();
  const std::optional<QString> message = current.validationMessage();
  setVisibleIfChanged(progress_, updating);
  setVisibleIfChanged(saving_, updating);
  // Done before the early return below, because the updating state can change while the message
  // stays the same.
  save_->setEnabled(!message && !updating);
  // Skips rebuilding the notice on every keystroke that leaves the message unchanged. The second
  // test makes sure that a notice exists exactly when there is a message.
  if (message == shownMessage_ && (notice_ != nullptr) == message.has_value()) return;
  // Deleting a widget also takes it out of its layout, so the slot holds at most one notice;
  // deleting null on the first pass does nothing.
  delete notice_;
  notice_ = nullptr;
  shownMessage_ = message;
  if (message) {
    notice_ = new PimoNotice("Check Invoice Information", *message, PimoNoticeTone::error);
    notice_->setObjectName(QStringLiteral("invoices.editNotice"));
    notice_->setAccessibleName(*message);
    noticeSlot_->addWidget(notice_);
  }
  // parentWidget() of the layout is the holder made in the constructor. Hiding it removes its
  // margins along with the notice.
  noticeSlot_->parentWidget()->setVisible(notice_ != nullptr);
}

// The card takes ownership of the content through its layout. It has no parent itself until the
// caller adds it to one.
QWidget* InvoiceEditSheet::buildCard(const QString& title, const QString& symbol, QWidget* content) {
  auto* card = new QFrame();
  card->setObjectName(QStringLiteral("invoicesEditCard"));
  // The selector names the object because QLabel is a QFrame too: a plain QFrame rule would draw
  // the border and background around the icon, the heading and the content's labels as well.
  card->setStyleSheet(QStringLiteral("QFrame#invoicesEditCard { background: %1; border: 1px solid %2; "
                                     "border-radius: 12px; }")
                          .arg(sheetCss(PimoPalette::cardBackground().color()),
                               sheetCss(PimoPalette::cardBorder().color())));
  auto* stack = new QVBoxLayout(card);
  stack->setContentsMargins(14, 12, 14, 14);
  stack->setSpacing(8);
  auto* header = new QHBoxLayout();
  auto* icon = new QLabel();
  icon->setPixmap(SymbolIcon::named(symbol).icon(PimoPalette::accent().color()).pixmap(14, 14));
  header->addWidget(icon);
  auto* heading = sheetLabel(title);
  heading->setFont(AppFont::semibold14());
  header->addWidget(heading, 1);
  stack->addLayout(header);
  auto* rule = new QFrame();
  rule->setFrameShape(QFrame::HLine);
  stack->addWidget(rule);
  stack->addWidget(content);
  return card;
}

// Ties one line edit to one text of the draft through the member pointer, and registers it under
// the key.
QWidget* InvoiceEditSheet::labelledField(const QString& key, const QString& label, const QString& placeholder,
                                         QString InvoiceEditDraft::*member, int width) {
  auto* holder = new QWidget();
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* caption = sheetLabel(label);
  caption->setFont(appFontOfSize(12, QFont::Medium));
  caption->setStyleSheet(QStringLiteral("color: %1;").arg(sheetCss(PimoPalette::secondaryText().color())));
  column->addWidget(caption);
  // The first text goes in through the constructor, before the connection below, so filling the
  // form does not write back to the draft.
  auto* edit = new QLineEdit(draft().*member);
  edit->setObjectName(QStringLiteral("invoices.editField.") + key);
  edit->setAccessibleName(label);
  edit->setPlaceholderText(placeholder);
  edit->setFixedHeight(34);
  // The width is fixed on the holder, so caption and line edit share it; 0 leaves it to the row's
  // layout.
  if (width > 0) holder->setFixedWidth(width);
  // Every change, typed or set by assistive technology.
  connect(edit, &QLineEdit::textChanged, this, [this, member](const QString& text) {
    // Starts from the draft as it is now, not from a copy captured earlier, so that changes made
    // in the other fields are kept.
    InvoiceEditDraft changed = draft();
    changed.*member = text;
    setDraft(std::move(changed));
  });
  column->addWidget(edit);
  // Keys have to be unique: a repeated key would replace the earlier line edit in lookups, though
  // both would stay on screen.
  fields_[key] = edit;
  return holder;
}

// Gives null for an unknown key, where at() in the constructor expects the entry to exist.
QLineEdit* InvoiceEditSheet::field(const QString& key) const {
  const auto found = fields_.find(key);
  return found == fields_.end() ? nullptr : found->second;
}

// Answers for the notice that is on screen, as of the last syncState().
std::optional<QString> InvoiceEditSheet::shownMessage() const { return notice_ ? shownMessage_ : std::nullopt; }

void InvoiceEditSheet::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    // Accepted even when Save is disabled, so Return on an invalid draft does nothing and does not
    // reach QDialog, which could press a default button. Other keys, Escape among them, keep their
    // usual QDialog behaviour.
    event->accept();
    if (save_->isEnabled()) save();
    return;
  }
  QDialog::keyPressEvent(event);
}

void InvoiceEditSheet::save() {
  // Repeats the check for a running update, so that a second save cannot start from here whatever
  // the state of the button.
  if (!model_ || model_->isUpdating()) return;
  // Validates the draft once more as part of the conversion; with a problem left there is nothing
  // to save.
  std::optional<InvoiceEditableFields> fields = draft().editableFields();
  if (!fields) return;
  Task<void> started = runSave(std::move(*fields));
}

// The fields are taken by value, so they live in the coroutine's own frame and do not depend on
// the locals of save(), which may have returned before the model answers.
Task<void> InvoiceEditSheet::runSave(InvoiceEditableFields fields) {
  if (!model_) co_return;
  const bool saved = co_await model_->saveFields(std::move(fields));
  // After a failed save the dialog stays open with the draft as typed, so the person can try again
  // or cancel.
  if (saved) accept();
}

}  // namespace pimo::ui

#include "moc_InvoiceEditSheet.cpp"
