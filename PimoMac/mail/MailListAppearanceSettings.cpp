/*
 * Builds the settings card on a given defaults store, one control per stored key, and paints its
 * rounded background. Data runs in a loop: a choice by the person goes through a signal handler
 * into a StoredPreference, and a binding on that preference sets the control from the stored
 * value. Neither direction may set off the other again, so the pickers write from a signal that
 * only a person's choice emits, and the checkbox is set with its signals blocked. The constructor
 * relies on its order: defaults registered, preferences made, controls filled, then handlers and
 * bindings attached.
 */
#include "PimoMac/mail/MailListAppearanceSettings.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>

#include <algorithm>

#include "PimoMac/mail/MailListAppearance.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PimoShapes.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace keys = mail_list_appearance_keys;

namespace {

constexpr qreal kCardRadius = 12;

// The card's header: a symbol and the title, 14 px semibold.
QWidget* sectionHeader(const QString& title, const QString& symbol, QWidget* parent) {
  auto* header = new QWidget(parent);
  auto* line = new QHBoxLayout(header);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  line->addWidget(new SymbolGlyph(symbol, 14, PimoPalette::primaryText(), 16, header), 0, Qt::AlignVCenter);
  line->addWidget(screenLabel(title, PimoPalette::primaryText(), appFontOfSize(14, QFont::DemiBold), header), 1);
  return header;
}

// A picker row of the form, its label the picker's buddy.
QComboBox* picker(const QString& title, const QString& name, QFormLayout* form, QWidget* parent) {
  // The box comes back empty; the caller adds the items, and each item's data, not its index or
  // title, is what gets stored.
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setAccessibleName(title);
  auto* label = new QLabel(title, parent);
  label->setBuddy(box);
  form->addRow(label, box);
  return box;
}

}  // namespace

MailListAppearanceSettings::MailListAppearanceSettings(UserDefaults& defaults, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("settings.appearance"));
  // Comes before the preferences are made, so that a key never written already has its default
  // when they read it.
  MailListAppearance::registerDefaults(defaults);
  densityRawValue_ = std::make_unique<StoredPreference<QString>>(defaults, QString::fromLatin1(keys::density));
  previewLinesValue_ = std::make_unique<StoredPreference<qint64>>(defaults, QString::fromLatin1(keys::previewLines));
  showsAvatars_ = std::make_unique<StoredPreference<bool>>(defaults, QString::fromLatin1(keys::showAvatars));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(14);
  column->addWidget(sectionHeader(pimo::ui::tr("Mail List Appearance"), QStringLiteral("list.bullet"), this));
  column->addWidget(new HairlineDivider(Qt::Horizontal, 0, this));

  // Made without a parent; addLayout below hands it to the column. The pickers and labels get the
  // card as their parent directly.
  auto* form = new QFormLayout();
  form->setContentsMargins(0, 0, 0, 0);
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  density_ = picker(pimo::ui::tr("List Density"), QStringLiteral("settings.mail.density"), form, this);
  // The localised title is only shown; the raw value travels as item data, so the stored text does
  // not depend on the language.
  for (MailListDensity density : allMailListDensities())
    density_->addItem(mailListDensityTitle(density), mailListDensityRawValue(density));
  previewLines_ = picker(pimo::ui::tr("Preview Lines"), QStringLiteral("settings.mail.previewLines"), form, this);
  previewLines_->addItem(pimo::ui::tr("Hidden"), 0);
  previewLines_->addItem(pimo::ui::tr("One Line"), 1);
  previewLines_->addItem(pimo::ui::tr("Two Lines"), 2);
  column->addLayout(form);

  avatars_ = new QCheckBox(pimo::ui::tr("Show Sender Avatars"), this);
  avatars_->setObjectName(QStringLiteral("settings.mail.avatars"));
  column->addWidget(avatars_);
  column->addWidget(wrappingLabel(pimo::ui::tr("Changes apply immediately to mail and search results."),
                                  PimoPalette::secondaryText(), appFontOfSize(11, QFont::Normal), false, this));

  // A choice writes its key at once; the controls follow the keys (a stored
  // text no case has shows as comfortable, a count past the range clamped,
  // as the rows read them).
  connect(density_, &QComboBox::activated, this, [this](int index) {
    // QComboBox::activated is not emitted by setCurrentIndex, so a binding that moves the box
    // writes nothing back.
    densityRawValue_->setValue(density_->itemData(index).toString());
  });
  connect(previewLines_, &QComboBox::activated, this, [this](int index) {
    previewLinesValue_->setValue(previewLines_->itemData(index).toLongLong());
  });
  connect(avatars_, &QCheckBox::toggled, this, [this](bool on) {
    // Unlike activated, toggled also fires on programmatic changes, so a state that equals the
    // stored one is not written again.
    if (showsAvatars_->value() != on) showsAvatars_->setValue(on);
  });
  // The bindings follow the addItem calls because findData on an empty box gives -1, which would
  // leave nothing selected.
  auto density = densityRawValue_->bindable();
  bindView(this, [density] { return density.value(); }, [this](const QString& raw) {
    const MailListDensity shown = raw == QLatin1String("compact") ? MailListDensity::compact : MailListDensity::comfortable;
    density_->setCurrentIndex(density_->findData(mailListDensityRawValue(shown)));
  });
  auto lines = previewLinesValue_->bindable();
  bindView(this, [lines] { return lines.value(); }, [this](qint64 count) {
    // A stored 5 becomes 2 and shows "Two Lines", and -1 shows "Hidden"; the stored number itself
    // stays until the person picks an item.
    previewLines_->setCurrentIndex(previewLines_->findData(int(std::clamp<qint64>(count, 0, 2))));
  });
  auto avatars = showsAvatars_->bindable();
  bindView(this, [avatars] { return avatars.value(); }, [this](bool on) {
    const QSignalBlocker quiet(avatars_);
    avatars_->setChecked(on);
  });
}

// Defined here because the header only forward-declares StoredPreference, and unique_ptr needs the
// complete type to delete it.
MailListAppearanceSettings::~MailListAppearanceSettings() = default;

void MailListAppearanceSettings::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintRoundedShape(p, QRectF(rect()), kCardRadius, PimoPalette::surface().color(), PimoPalette::separator().color(),
                    outlineWidth(1.0, 1.5));
}

}  // namespace pimo::ui

#include "moc_MailListAppearanceSettings.cpp"
