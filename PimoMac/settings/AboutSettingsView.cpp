/*
 * Builds a settings page of two cards, one with the product's identity, version and system facts
 * and one about privacy with links. Everything is put together once in the constructor from fixed
 * texts and the given info dictionary; no model is watched, so the page does not change its
 * content later. Small local helpers make the repeated pieces, and the version string comes from a
 * function that falls back to a message when the dictionary lacks usable values.
 */
#include "PimoMac/settings/AboutSettingsView.h"

#include <QtGui/QDesktopServices>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QPushButton>

#include "PimoMac/app/HelpLinks.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoBrandMark.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PimoShapes.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// "Version" · the version, in a capsule on the chip colour.
class VersionCapsule : public QWidget {
 public:
  // The version is one of three separate labels, so the layout's spacing sets the gaps around the
  // dot instead of blanks in a translated string.
  VersionCapsule(const QString& version, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings.about.version"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 0, 8, 0);
    line->setSpacing(4);
    QFont font = PimoFont::caption();
    font.setWeight(QFont::Medium);
    for (const QString& part : {pimo::ui::tr("Version"), QStringLiteral("·"), version}) {
      auto* label = screenLabel(part, PimoPalette::secondaryText(), font, this);
      // The version text comes from outside this class, so it is shown literally even if it
      // contains characters that look like markup.
      label->setTextFormat(Qt::PlainText);
      line->addWidget(label);
    }
    setMinimumHeight(24);
    // A fixed policy keeps the capsule at the width its labels need; otherwise a layout could
    // stretch the painted background across the card.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  // A radius of half the height makes the ends semicircles: at 24 px high it is 12. The colours
  // are asked for at each paint, not stored when the widget is made.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRectF shape(rect());
    paintRoundedShape(painter, shape, shape.height() / 2, PimoPalette::chipFill().color(),
                      PimoPalette::hairline().color(), 0.5);
  }
};

// A square of the accent colour at a low opacity behind a symbol.
SymbolTile* accentTile(const QString& symbol, int side, int radius, int symbolPx, qreal opacity, QWidget* parent) {
  // Symbol and background share the accent colour, and the opacity is given for the fill, so 0.09
  // asks for a background at 9 percent. The tile receives addresses and not copies, so accent()
  // has to return a reference to an object that lasts.
  return new SymbolTile({.side = side, .radius = radius, .symbol = symbol, .symbolPx = symbolPx,
                         .symbolColor = &PimoPalette::accent(), .fill = &PimoPalette::accent(), .fillOpacity = opacity},
                        parent);
}

// The trailing stretch keeps tile and texts together at the left when the cell is given more width
// than it needs.
QWidget* infoCell(const QString& title, const QString& value, const QString& symbol, QWidget* parent) {
  auto* cell = new QWidget(parent);
  auto* line = new QHBoxLayout(cell);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  line->addWidget(accentTile(symbol, 30, 6, 13, 0.09, cell), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  texts->addWidget(screenLabel(title, PimoPalette::tertiaryText(), PimoFont::caption(), cell));
  texts->addWidget(screenLabel(value, PimoPalette::primaryText(), PimoFont::bodyStrong(), cell));
  line->addLayout(texts);
  line->addStretch(1);
  return cell;
}

QPushButton* link(const QString& title, const QString& name, const QUrl& url, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(name);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(PimoFont::body());
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // palette() gives a copy to change; the new text colour has no effect until it is set back on
  // the button.
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, PimoPalette::accent().color());
  button->setPalette(palette);
  // The address is captured by value because the parameter is a reference that may be gone by the
  // time of a click. The button is also the connection's context, so the connection ends with it.
  QObject::connect(button, &QPushButton::clicked, button, [url] { QDesktopServices::openUrl(url); });
  return button;
}

}  // namespace

// Joins the two values as version and build: "1.4" and "27" give "1.4 (27)". Both must be JSON
// strings; a missing key, or a build stored as the number 27, gives the fallback text, never half
// a version.
QString AboutSettingsView::versionText(const QJsonObject& info) {
  const QJsonValue shortVersion = info.value(QLatin1String("CFBundleShortVersionString"));
  const QJsonValue build = info.value(QLatin1String("CFBundleVersion"));
  if (!shortVersion.isString() || !build.isString()) return pimo::ui::tr("Version information unavailable");
  return shortVersion.toString() + QStringLiteral(" (") + build.toString() + QLatin1Char(')');
}

AboutSettingsView::AboutSettingsView(const QJsonObject& infoDictionary, SettingsNavigationModel* navigation,
                                     QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new PimoSettingsPane(pimo::ui::tr("About Pimo"),
                                    pimo::ui::tr("Product, version, and system information for this installation."),
                                    QStringLiteral("info.circle"), navigation, this);
  outer->addWidget(page);

  // Created without a parent and handed to the page by addCard() once it is filled. The labels
  // made meanwhile name the card as their parent, so they belong to it from the start.
  auto* product = new PimoSettingsCard();
  product->setObjectName(QStringLiteral("settings.about.product"));
  auto* identity = new QHBoxLayout();
  identity->setSpacing(24);
  auto* icon = new PimoBrandMark(product);
  icon->setFixedSize(82, 82);
  // setGraphicsEffect() gives the icon ownership of the effect. An alpha of 31 out of 255 is about
  // 12 percent black, and the offset moves the shadow 4 px straight down.
  auto* shadow = new QGraphicsDropShadowEffect(icon);
  shadow->setColor(QColor(0, 0, 0, 31));
  shadow->setBlurRadius(8);
  shadow->setOffset(0, 4);
  icon->setGraphicsEffect(shadow);
  identity->addWidget(icon, 0, Qt::AlignVCenter);
  auto* names = new QVBoxLayout();
  names->setSpacing(8);
  names->addWidget(screenLabel(pimo::ui::tr("Pimo"), PimoPalette::primaryText(), appFontOfSize(28, QFont::Bold), product));
  names->addWidget(screenLabel(pimo::ui::tr("A focused, private workspace for mail."), PimoPalette::secondaryText(),
                               PimoFont::body(), product));
  names->addWidget(new VersionCapsule(versionText(infoDictionary), product), 0, Qt::AlignLeft);
  identity->addLayout(names);
  identity->addStretch(1);
  product->addLayout(identity);
  product->addDivider();
  auto* facts = new QHBoxLayout();
  facts->setSpacing(16);
  // Both cells have a stretch of 1, so they share the spare width evenly on either side of the
  // divider. The values are fixed texts and are not read from the running system, so they must be
  // edited here when the requirements change.
  facts->addWidget(infoCell(pimo::ui::tr("System Requirement"), pimo::ui::tr("Debian 12 or later"), QStringLiteral("macbook"), product), 1);
  facts->addWidget(new HairlineDivider(Qt::Vertical, 38, product));
  facts->addWidget(infoCell(pimo::ui::tr("Architecture"), pimo::ui::tr("x86-64"), QStringLiteral("cpu"), product), 1);
  product->addLayout(facts);
  page->addCard(product);

  auto* privacy = new PimoSettingsCard();
  privacy->setObjectName(QStringLiteral("settings.about.privacy"));
  auto* line = new QHBoxLayout();
  line->setSpacing(16);
  // Aligned to the top so that the tile stays beside the heading when the paragraph wraps onto
  // more lines and the column grows.
  line->addWidget(accentTile(QStringLiteral("lock.shield.fill"), 44, 10, 18, 0.10, privacy), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(8);
  auto* heading = new QHBoxLayout();
  heading->setSpacing(8);
  heading->addWidget(screenLabel(pimo::ui::tr("Designed for privacy"), PimoPalette::primaryText(), PimoFont::sectionTitle(), privacy));
  heading->addWidget(new PimoStatusBadge("On-device", std::nullopt, PimoStatusTone::info, privacy));
  heading->addStretch(1);
  column->addLayout(heading);
  auto* links = new QHBoxLayout();
  links->setSpacing(16);
  links->addWidget(link(pimo::ui::tr("Privacy Policy"), QStringLiteral("settings.privacyPolicy"), HelpLinks::privacyPolicy(), privacy));
  links->addWidget(link(pimo::ui::tr("Get Help"), QStringLiteral("settings.support"), HelpLinks::support(), privacy));
  links->addStretch(1);
  column->addLayout(links);
  column->addWidget(wrappingLabel(pimo::ui::tr(
                                      "Summaries and writing assistance run on this computer. Your message content is not sent to a model service."),
                                  PimoPalette::secondaryText(), PimoFont::body(), false, privacy));
  // The stretch gives the column all the width left beside the tile, which is the width the
  // paragraph wraps to.
  line->addLayout(column, 1);
  privacy->addLayout(line);
  page->addCard(privacy);
}

}  // namespace pimo::ui

#include "moc_AboutSettingsView.cpp"
