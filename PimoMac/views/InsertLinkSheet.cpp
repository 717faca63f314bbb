/*
 * Puts the address field into the shared composer sheet frame and keeps the sheet's buttons in
 * step with it. Each change of the text, typed or made by the clear button, arrives through the
 * field's textChanged: the callback gets the text as it stands, then refresh sets both buttons.
 * The sheet keeps no copy of the address, so destination reads the field.
 */
#include "PimoMac/views/InsertLinkSheet.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

InsertLinkSheet::InsertLinkSheet(const QString& destination, QWidget* parent)
    : ComposerSheetFrame({.headerSymbol = QStringLiteral("link"),
                          .title = "Insert Link",
                          .subtitle = "Add a destination to the selected text.",
                          .badgeTitle = "Web + Email",
                          .badgeSymbol = QStringLiteral("globe"),
                          .caption = "Applies to selected text only.",
                          .captionSymbol = QStringLiteral("link"),
                          .confirmTitle = "Insert Link",
                          .confirmIdentifier = QStringLiteral("composer.confirmInsertLink"),
                          .size = {520, 320}},
                         parent) {
  setObjectName(QStringLiteral("composer.linkSheet"));

  auto* group = new QWidget(this);
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* title =
      screenLabel(pimo::ui::tr("Web or Email Address"), PimoPalette::primaryText(), AppFont::semibold14(), group);
  column->addWidget(title);
  field_ = composerSheetField(destination, QStringLiteral("composer.linkDestination"),
                              pimo::ui::tr("Web or Email Address"), QStringLiteral("example.com"), group);
  title->setBuddy(field_);
  auto* box = new ComposerSheetFieldBox(field_, group);
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(12, 0, 12, 0);
  boxRow->setSpacing(12);
  auto* glyph = new SymbolGlyph(QStringLiteral("link"), 13, PimoPalette::tertiaryText(), 14, box);
  boxRow->addWidget(glyph);
  boxRow->addWidget(field_, 1);
  clear_ = new QToolButton(box);
  clear_->setObjectName(QStringLiteral("composer.clearLinkDestination"));
  clear_->setAutoRaise(true);
  clear_->setToolTip(pimo::ui::tr("Clear Address"));
  clear_->setAccessibleName(pimo::ui::tr("Clear Address"));
  clear_->setIcon(SymbolIcon::named(QStringLiteral("xmark.circle.fill")).icon(PimoPalette::tertiaryText().color()));
  clear_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  boxRow->addWidget(clear_);
  column->addWidget(box);
  content()->addWidget(group);
  content()->addWidget(composerSheetCaption(QStringLiteral("checkmark.shield"),
                                            pimo::ui::tr("Domains use HTTPS automatically."),
                                            PimoPalette::tertiaryText(), this));
  // 472 px, the sheet's width less 48. The 520 repeats the size handed to the frame above, so the
  // two have to change together.
  group->setMinimumWidth(520 - 48);

  connect(clear_, &QToolButton::clicked, this, [this] { clearDestination(); });
  // Connected after the field got its first text, so the callback hears later changes only. It is
  // tested first because calling an empty std::function throws.
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (onChange_) onChange_(text);
    refresh();
  });
  // No signal has fired for the first text, so the buttons are set here once.
  refresh();
}

bool InsertLinkSheet::canInsert(const QString& destination) {
  const QString trimmed = destination.trimmed().toLower();
  return !trimmed.isEmpty() && trimmed != QLatin1String("http://") && trimmed != QLatin1String("https://") &&
         trimmed != QLatin1String("mailto:");
}

QString InsertLinkSheet::destination() const { return field_->text(); }

// Clearing a field that holds text fires textChanged, so the callback gets an empty string and the
// confirm button goes off. On an empty field nothing fires.
void InsertLinkSheet::clearDestination() { field_->clear(); }

void InsertLinkSheet::refresh() {
  clear_->setVisible(!field_->text().isEmpty());
  setConfirmEnabled(canInsert(field_->text()));
}

// Runs at each show, so a sheet that is hidden and shown again starts in the field too.
void InsertLinkSheet::showEvent(QShowEvent* event) {
  ComposerSheetFrame::showEvent(event);
  field_->setFocus(Qt::OtherFocusReason);
}

}  // namespace pimo::ui

#include "moc_InsertLinkSheet.cpp"
