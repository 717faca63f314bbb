/*
 * Asks for a template name and keeps the rest of the sheet in step with it. Each edit of the field
 * first goes to the name callback and then to refresh, which decides from the current text whether
 * the replace notice shows and whether the confirm button can be pressed. The field's text is the
 * one copy of the name; name(), canSave() and replacesExistingTemplate() all read it afresh.
 * Nothing is stored here: the saving is left to the action the caller sets for the confirm button.
 */
#include "PimoMac/views/SaveMessageTemplateSheet.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "PimoMac/composer/ComposerTemplates.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// A capsule naming what a template keeps.
class KeptPill : public QWidget {
 public:
  // The pill carries the text as its own accessible name, so it is announced as one item. The
  // fixed height also sets the roundness, since paintEvent derives the corner radius from it.
  KeptPill(const QString& symbol, const QString& text, QWidget* parent) : QWidget(parent) {
    setFixedHeight(30);
    setAccessibleName(text);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolGlyph(symbol, 11, PimoPalette::secondaryText(), 12, this));
    row->addWidget(screenLabel(text, PimoPalette::secondaryText(), appFontOfSize(11, QFont::DemiBold), this));
  }

 protected:
  // The outline is 0.75 wide and centred on its path, so the box is inset by half of that, 0.375,
  // to keep the stroke inside the widget. At a height of 30 the box is 29.25 high and the radius
  // 14.625, which makes the ends full half circles.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375);
    QPainterPath path;
    path.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(path, PimoPalette::surface().color());
    painter.setPen(QPen(PimoPalette::separator().color(), 0.75));
    painter.drawPath(path);
  }
};

}  // namespace

SaveMessageTemplateSheet::SaveMessageTemplateSheet(const QString& name, QStringList existingNames, QWidget* parent)
    : ComposerSheetFrame({.headerSymbol = QStringLiteral("doc.on.doc.fill"),
                          .title = "Save as Template",
                          .subtitle = "Reuse this subject and message body later.",
                          .badgeTitle = "On This Computer",
                          .badgeSymbol = QStringLiteral("macbook"),
                          .caption = "Templates are stored locally.",
                          .captionSymbol = QStringLiteral("lock.fill"),
                          .confirmTitle = "Save Template",
                          .confirmIdentifier = QStringLiteral("composer.confirmSaveTemplate"),
                          .size = {520, 360}},
                         parent),
      existingNames_(std::move(existingNames)) {
  setObjectName(QStringLiteral("composer.templateSheet"));

  auto* group = new QWidget(this);
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* title = screenLabel(pimo::ui::tr("Template Name"), PimoPalette::primaryText(), AppFont::semibold14(), group);
  column->addWidget(title);
  field_ = composerSheetField(name, QStringLiteral("composer.templateName"), pimo::ui::tr("Template Name"),
                              pimo::ui::tr("e.g. Project follow-up"), group);
  // Ties the label to the field, so that assistive tools can name the one by the other.
  title->setBuddy(field_);
  auto* box = new ComposerSheetFieldBox(field_, group);
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(12, 0, 12, 0);
  boxRow->addWidget(field_);
  column->addWidget(box);
  replace_ = composerSheetCaption(QStringLiteral("arrow.triangle.2.circlepath"),
                                  pimo::ui::tr("An existing template with this name will be replaced."),
                                  PimoPalette::warning().text, group);
  replace_->setObjectName(QStringLiteral("composer.templateReplaceNotice"));
  column->addWidget(replace_);
  content()->addWidget(group);

  auto* pills = new QHBoxLayout();
  pills->setSpacing(12);
  pills->addWidget(new KeptPill(QStringLiteral("text.alignleft"), pimo::ui::tr("Subject"), this));
  pills->addWidget(new KeptPill(QStringLiteral("text.document"), pimo::ui::tr("Message Body"), this));
  pills->addStretch(1);
  content()->addLayout(pills);
  content()->addWidget(composerSheetCaption(QStringLiteral("info.circle"),
                                            pimo::ui::tr("Recipients and attachments aren’t included."),
                                            PimoPalette::tertiaryText(), this));
  // 472, which is 48 less than the sheet width of 520 given to the frame above; change both
  // together.
  group->setMinimumWidth(520 - 48);

  // Connected after the field has been made with its first name, so opening the sheet does not
  // report a change. The callback gets the text as typed, untrimmed, and runs before the notice
  // and the button are updated.
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (onNameChange_) onNameChange_(text);
    refresh();
  });
  // The starting name sent no textChanged to this sheet, so the notice and the button get their
  // first state here.
  refresh();
}

// Returned as typed: " Plan " keeps its spaces, although canSave judges the trimmed text.
QString SaveMessageTemplateSheet::name() const { return field_->text(); }

// A name of blanks alone, such as "   ", trims to nothing and cannot be saved.
bool SaveMessageTemplateSheet::canSave() const { return !field_->text().trimmed().isEmpty(); }

// Compares with the names handed over at construction; the list is not read again while the sheet
// is open.
bool SaveMessageTemplateSheet::replacesExistingTemplate() const {
  return matchesTemplateName(existingNames_, field_->text());
}

// A matching name shows the notice but does not disable the button: replacing a template is
// allowed, a blank name is not.
void SaveMessageTemplateSheet::refresh() {
  replace_->setVisible(replacesExistingTemplate());
  setConfirmEnabled(canSave());
}

void SaveMessageTemplateSheet::showEvent(QShowEvent* event) {
  ComposerSheetFrame::showEvent(event);
  // Done on showing and not in the constructor, because a hidden widget cannot take the focus yet.
  // With this focus reason QLineEdit does not select its text, so typing does not overwrite the
  // suggested name.
  field_->setFocus(Qt::OtherFocusReason);
}

}  // namespace pimo::ui

#include "moc_SaveMessageTemplateSheet.cpp"
