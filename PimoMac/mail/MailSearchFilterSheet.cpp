/*
 * Builds a dialog around one MailSearchFilterSheetState, which holds the condition, value and date
 * being edited, while the widgets only mirror it. Each edit is written to state_ first, and
 * showState() then copies the state back into the widgets, picks the rows to show and decides
 * whether Apply is enabled. Signals are blocked during that copy, so it cannot be mistaken for
 * another edit. The resulting query and the cancel request reach the caller through the two
 * callbacks.
 */
#include "PimoMac/mail/MailSearchFilterSheet.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

constexpr int kSheetWidth = 340;

// A button that Return never presses: Return in the sheet means Apply.
QPushButton* sheetButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  // Push buttons inside a QDialog are auto-default unless told otherwise, and a focused
  // auto-default button would take Return away from Apply.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

// The state keeps the address of clock, so the clock must outlive the sheet. All widgets are
// created before the closing showState() call, which touches nearly every one of them.
MailSearchFilterSheet::MailSearchFilterSheet(const QString& query, MailSearchFilterKind kind,
                                             QStringList senderSuggestions,
                                             std::function<void(const QString&)> onApply,
                                             std::function<void()> onCancel, const Clock& clock, QWidget* parent)
    : QDialog(parent),
      state_(query, kind, clock),
      senderSuggestions_(std::move(senderSuggestions)),
      onApply_(std::move(onApply)),
      onCancel_(std::move(onCancel)) {
  setObjectName(QStringLiteral("mail.filter"));
  setWindowTitle(pimo::ui::tr("Search Filter"));
  setModal(true);
  setFixedWidth(kSheetWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(16);
  column->addWidget(screenLabel(pimo::ui::tr("Search Filter"), PimoPalette::primaryText(), appFontOfSize(17, QFont::DemiBold), this));

  form_ = new QFormLayout();
  // The macOS style leaves form fields at their size hint by default; this policy lets them fill
  // the width of the sheet.
  form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  kind_ = new QComboBox(this);
  kind_->setObjectName(QStringLiteral("mail.filter.kind"));
  kind_->setAccessibleName(pimo::ui::tr("Condition"));
  // Each item carries the raw value as its data. Selection is read and set through that data, so
  // translated titles never take part in a lookup.
  for (MailSearchFilterKind each : allMailSearchFilterKinds())
    kind_->addItem(mailSearchFilterKindTitle(each), mailSearchFilterKindRawValue(each));
  form_->addRow(pimo::ui::tr("Condition"), kind_);

  presetRow_ = new QWidget(this);
  auto* presetLine = new QHBoxLayout(presetRow_);
  presetLine->setContentsMargins(0, 0, 0, 0);
  // The numbers are day offsets from today: with today at 2024-05-10, -7 selects 2024-05-03.
  const std::pair<const char*, int> presets[] = {{"Today", 0}, {"7 Days Ago", -7}, {"30 Days Ago", -30}};
  for (const auto& [title, days] : presets) {
    auto* button = sheetButton(pimo::ui::tr(title), presetRow_);
    button->setFont(appFontOfSize(11, QFont::Normal));
    connect(button, &QPushButton::clicked, this, [this, days = days] {
      state_.setDate(days);
      showState();
    });
    presetLine->addWidget(button);
    presets_.push_back(button);
  }
  presetLine->addStretch(1);
  form_->addRow(QString(), presetRow_);

  date_ = new QDateEdit(this);
  date_->setObjectName(QStringLiteral("mail.filter.date"));
  date_->setAccessibleName(pimo::ui::tr("Date"));
  date_->setCalendarPopup(true);
  date_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  connect(date_, &QDateEdit::dateChanged, this, [this](const QDate& day) {
    // Only a day that differs from the state counts as an edit.
    if (day == state_.date()) return;
    state_.setDate(day);
    showState();
  });
  form_->addRow(pimo::ui::tr("Date"), date_);

  value_ = new QLineEdit(this);
  value_->setObjectName(QStringLiteral("mail.filter.value"));
  value_->setAccessibleName(pimo::ui::tr("Value"));
  connect(value_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text == state_.value()) return;
    state_.setValue(text);
    showState();
  });
  form_->addRow(pimo::ui::tr("Value"), value_);

  suggestions_ = new QToolButton(this);
  suggestions_->setObjectName(QStringLiteral("mail.filter.suggestions"));
  suggestions_->setText(pimo::ui::tr("Sender Suggestions"));
  suggestions_->setAccessibleName(pimo::ui::tr("Sender Suggestions"));
  suggestions_->setPopupMode(QToolButton::InstantPopup);
  suggestions_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto* menu = new QMenu(suggestions_);
  for (const QString& address : senderSuggestions_) {
    // Shown verbatim: an address is no catalogue key, and "&" is no mnemonic.
    QAction* item = menu->addAction(QString(address).replace(QChar('&'), QStringLiteral("&&")));
    // The visible text has its ampersands doubled, so the unaltered address is kept as the item's
    // data, and the handler uses its own captured copy.
    item->setData(address);
    connect(item, &QAction::triggered, this, [this, address] {
      state_.setValue(address);
      showState();
    });
  }
  suggestions_->setMenu(menu);
  form_->addRow(QString(), suggestions_);
  column->addLayout(form_);

  message_ = wrappingLabel(pimo::ui::tr("Enter a value without quotes and choose an end date later than the start date."),
                           PimoPalette::warning().text, appFontOfSize(11, QFont::Normal), false, this);
  message_->setObjectName(QStringLiteral("mail.filter.message"));
  column->addWidget(message_);

  auto* footer = new QHBoxLayout();
  footer->addStretch(1);
  cancel_ = sheetButton(pimo::ui::tr("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("mail.filter.cancel"));
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (onCancel_) onCancel_();
  });
  footer->addWidget(cancel_);
  apply_ = new QPushButton(pimo::ui::tr("Apply"), this);
  apply_->setObjectName(QStringLiteral("mail.filter.apply"));
  apply_->setDefault(true);
  connect(apply_, &QPushButton::clicked, this, &MailSearchFilterSheet::apply);
  footer->addWidget(apply_);
  column->addLayout(footer);

  // Connected only after the items were added: the first addItem selects index 0 and emits this
  // signal, which would otherwise replace the condition the caller asked for.
  connect(kind_, &QComboBox::currentIndexChanged, this, [this](int index) {
    const auto picked = mailSearchFilterKindFromRawValue(kind_->itemData(index).toString());
    if (!picked || *picked == state_.kind()) return;
    // Prefilling drops what was typed for the previous condition and loads the value the query
    // already holds for the new one.
    state_.prefill(*picked);
    showState();
  });
  showState();
}

void MailSearchFilterSheet::showState() {
  const MailSearchFilterKind kind = state_.kind();
  // The three blockers last until this method returns, so none of the writes below runs a change
  // handler.
  const QSignalBlocker quietKind(kind_);
  const QSignalBlocker quietValue(value_);
  const QSignalBlocker quietDate(date_);
  kind_->setCurrentIndex(kind_->findData(mailSearchFilterKindRawValue(kind)));
  // While the person types, the field already equals the state and is left alone. Calling setText
  // regardless would move the cursor to the end and clear the undo history at each keystroke.
  if (value_->text() != state_.value()) value_->setText(state_.value());
  if (date_->date() != state_.date()) date_->setDate(state_.date());
  const bool dates = MailSearchFilterSheetState::isDateKind(kind);
  const bool text = MailSearchFilterSheetState::takesText(kind);
  // Hiding a form row hides its label too. For example, the after condition shows the presets and
  // the date, from shows the value and perhaps the suggestions, and unread shows none of these.
  form_->setRowVisible(presetRow_, dates);
  form_->setRowVisible(date_, dates);
  form_->setRowVisible(value_, text);
  form_->setRowVisible(suggestions_, kind == MailSearchFilterKind::from && !senderSuggestions_.isEmpty());
  // The message and the button follow different rules: an empty sender disables Apply but shows no
  // message, since nothing wrong has been entered yet.
  message_->setVisible(state_.showsValidationMessage());
  apply_->setEnabled(state_.updatedQuery().has_value());
  // The width is fixed; the height follows the rows shown.
  if (isVisible()) adjustSize();
}

void MailSearchFilterSheet::apply() {
  // The query is computed afresh, so a direct call with a refused filter does nothing, just like
  // the disabled button.
  if (const auto query = state_.updatedQuery(); query && onApply_) onApply_(*query);
}

void MailSearchFilterSheet::reject() {
  if (onCancel_) onCancel_();
}

void MailSearchFilterSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Focus is set only for conditions that show the value field; for dates and flags that row is
  // hidden.
  if (MailSearchFilterSheetState::takesText(state_.kind())) value_->setFocus(Qt::OtherFocusReason);
}

}  // namespace pimo::ui

#include "moc_MailSearchFilterSheet.cpp"
