// The Synchronization card of the account sheet: the two switches and the
// download window (drafts of the page), and with a health row the three
// tiles and the rows of unsynchronized work with their recovery buttons.
#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/settings/AccountDetailSettingsView.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {

namespace {

// One metric: a symbol tile, the title over the value; canvas fill, radius
// 10, outlined in the card border colour.
class MetricTile : public QWidget {
 public:
  // The texts are fixed at construction; a new value means a new tile, which is how
  // showSyncReport() uses it.
  MetricTile(const QString& symbol, const QString& title, const QString& value, const QString& name, QWidget* parent)
      : QWidget(parent) {
    setObjectName(name);
    setMinimumHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    auto* icon = new SymbolGlyph(symbol, 12, PimoPalette::secondaryText(), 28, this);
    // The size and the 8-pixel margins must match the square that paintEvent() draws behind the
    // glyph, or the two drift apart.
    icon->setFixedSize(28, 28);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    texts->addWidget(screenLabel(title, PimoPalette::tertiaryText(), PimoFont::caption(), this));
    auto* shown = screenLabel(value, PimoPalette::primaryText(), PimoFont::rowTitle(), this);
    shown->setObjectName(QStringLiteral("value"));
    shown->setTextFormat(Qt::PlainText);
    texts->addWidget(shown);
    row->addLayout(texts, 1);
    // Joins both labels for a screen reader, for example "Messages: 1,204".
    setAccessibleName(title + QStringLiteral(": ") + value);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset is half the 0.75 pen width. The stroke is centred on the path, so without it the
    // outer half of the outline would be clipped at the widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375), 10, 10);
    painter.fillPath(shape, PimoPalette::canvas().color());
    painter.setPen(QPen(PimoPalette::cardBorder().color(), 0.75));
    painter.drawPath(shape);
    QPainterPath tile;
    // Repeats the layout's geometry by hand: x is the left margin, y centres the 28-pixel square.
    // At the minimum height of 48 that gives y = 10. A parent is painted before its children, so
    // the glyph lands on top.
    tile.addRoundedRect(QRectF(8, (height() - 28) / 2.0, 28, 28), 6, 6);
    painter.fillPath(tile, PimoPalette::iconTile().color());
  }
};

// Red and dangerText are separate palette entries: counters use the first, the account's error
// line the second.
const PimoColor& colorOf(SyncProblemColor color) {
  switch (color) {
    case SyncProblemColor::red:
      return PimoPalette::error().foreground;
    case SyncProblemColor::warning:
      return PimoPalette::warning().foreground;
    case SyncProblemColor::warningText:
      return PimoPalette::warningText();
    case SyncProblemColor::dangerText:
      return PimoPalette::dangerText();
    case SyncProblemColor::tertiaryText:
      return PimoPalette::tertiaryText();
    case SyncProblemColor::secondary:
      return PimoPalette::secondaryText();
    // Leaves the switch for the return below it, which also gives a value outside the enum a
    // colour.
    case SyncProblemColor::plain:
      break;
  }
  return PimoPalette::primaryText();
}

// Builds the widget for one row under parent, which owns it. Busy affects only buttons. Nothing
// may keep a reference to item, because the list it comes from is gone once the report is built.
QWidget* problemRow(const SyncProblemRow& item, bool busy, QWidget* parent,
                    const std::function<void(SyncProblemAction)>& act) {
  using Kind = SyncProblemRow::Kind;
  switch (item.kind) {
    case Kind::count: {
      auto* row = new QWidget(parent);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 0, 0, 0);
      // Title and number share one colour, so a red counter reads as one line.
      const PimoColor& color = colorOf(item.color);
      line->addWidget(screenLabel(item.title, color, PimoFont::body(), row), 1);
      auto* value = screenLabel(QLocale().toString(static_cast<qlonglong>(item.count)), color, PimoFont::body(), row);
      value->setObjectName(QStringLiteral("count"));
      line->addWidget(value);
      row->setAccessibleName(item.title);
      return row;
    }
    case Kind::header: {
      auto* label = screenLabel(item.title, PimoPalette::primaryText(), PimoFont::sectionTitle(), parent);
      return label;
    }
    case Kind::caption:
    // Captions and messages differ only in the data they bring, colour and selectability. The
    // plain format matters for error lines, where markup in the core's text would otherwise be
    // interpreted.
    case Kind::message: {
      auto* label = wrappingLabel(item.title, colorOf(item.color), PimoFont::caption(), item.selectable, parent);
      label->setTextFormat(Qt::PlainText);
      return label;
    }
    case Kind::button: {
      auto* button = new QPushButton(SymbolIcon::named(item.symbol).icon(PimoPalette::primaryText().color(), 12), item.title, parent);
      // View These Drafts opens a window: never disabled.
      button->setEnabled(item.action == SyncProblemAction::viewDrafts || !busy);
      // Copied out because the click comes long after item has gone. The dereference relies on
      // buttonRow() having set the action.
      const SyncProblemAction action = *item.action;
      // The connection holds its own copy of act and has the report as its context, so it ends
      // with the report.
      QObject::connect(button, &QPushButton::clicked, parent, [act, action] { act(action); });
      // The wrapper with its trailing stretch keeps the button at its natural width; added
      // directly to the column it would be stretched across the card.
      auto* row = new QWidget(parent);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 0, 0, 0);
      line->addWidget(button);
      line->addStretch(1);
      button->setObjectName(item.identifier);
      return row;
    }
    case Kind::technicalDetails: {
      auto* group = new QWidget(parent);
      auto* column = new QVBoxLayout(group);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(4);
      auto* disclosure = new QToolButton(group);
      disclosure->setObjectName(QStringLiteral("settings.accountDetail.technicalDetails"));
      disclosure->setText(item.title);
      disclosure->setFont(PimoFont::caption());
      // Being checkable makes the button remember whether it is open; the toggled handler below
      // only mirrors that into the arrow and the code label.
      disclosure->setCheckable(true);
      disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      disclosure->setArrowType(Qt::RightArrow);
      disclosure->setAutoRaise(true);
      column->addWidget(disclosure, 0, Qt::AlignLeft);
      QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      mono.setPixelSize(10);
      auto* code = wrappingLabel(item.detail, PimoPalette::secondaryText(), mono, true, group);
      code->setObjectName(QStringLiteral("settings.accountDetail.draftSyncCode"));
      code->setTextFormat(Qt::PlainText);
      // Hidden explicitly before the group is shown, since a child that was not hidden appears
      // along with its parent.
      code->setVisible(false);
      column->addWidget(code);
      // Both captured widgets are children of group, the context object, so the handler does not
      // outlive them. The open state lives only in this button: a rebuilt report starts closed
      // again.
      QObject::connect(disclosure, &QToolButton::toggled, group, [disclosure, code](bool open) {
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        code->setVisible(open);
      });
      return group;
    }
  }
  // Reached only for a kind outside the enum; the caller uses the result without a null test, so a
  // new kind needs its own case above.
  return nullptr;
}

}  // namespace

// Returns the card without a parent, so the caller has to place it in one. The controls write to
// the state and are not bound back to it here: a later change of a draft in code would not move
// them. The report area is left empty for showSyncReport() to fill.
QWidget* AccountDetailSettingsView::buildSyncCard() {
  auto* card = new PimoSettingsCard();
  card->setObjectName(QStringLiteral("settings.accountDetail.syncCard"));
  card->addRow(new PimoSettingsSectionHeader(tr("Synchronization"), QStringLiteral("arrow.triangle.2.circlepath"), card));
  card->addDivider();
  AccountDetailState* state = state_;
  auto* automatic = new PimoSettingsToggleRow(tr("Automatic synchronization"),
                                              tr("Keep this mailbox up to date in the background."), card);
  automatic->setObjectName(QStringLiteral("settings.accountDetail.syncEnabled"));
  // Set before the connection is made, so showing the stored value does not count as an edit.
  automatic->toggle()->setChecked(state->syncEnabled());
  connect(automatic->toggle(), &QAbstractButton::toggled, state, [state](bool on) { state->setSyncEnabled(on); });
  card->addRow(automatic);
  card->addDivider();
  auto* inboxes = new PimoSettingsToggleRow(tr("Include in All Inboxes"), tr("Show this account in the combined inbox."),
                                            card);
  inboxes->setObjectName(QStringLiteral("settings.accountDetail.allInboxes"));
  inboxes->toggle()->setChecked(state->showInAllInboxes());
  connect(inboxes->toggle(), &QAbstractButton::toggled, state, [state](bool on) { state->setShowInAllInboxes(on); });
  card->addRow(inboxes);
  card->addDivider();

  // Download Mail: a stored window that is none of the three stays as it is
  // until an item is picked.
  auto* picker = new QComboBox(card);
  picker->setObjectName(QStringLiteral("settings.accountDetail.downloadWindow"));
  picker->setAccessibleName(tr("Download Mail"));
  // The item data is qint64 like the draft itself, so findData() below compares values of the same
  // type; 0 is the value for no limit.
  picker->addItem(tr("Last 30 Days"), qint64(30));
  picker->addItem(tr("Last 90 Days"), qint64(90));
  picker->addItem(tr("All Mail"), qint64(0));
  picker->setFixedWidth(130);
  // For a stored window of 60 days findData() returns -1 and the box shows no selection; the draft
  // keeps 60 and a save sends it unchanged.
  picker->setCurrentIndex(picker->findData(state->syncWindowDays()));
  // Listens to activated, which is emitted for the person's choice only. The index change signal
  // would also fire for changes made in code.
  connect(picker, &QComboBox::activated, state,
          [state, picker](int index) { state->setSyncWindowDays(picker->itemData(index).toLongLong()); });
  downloadWindow_ = picker;
  auto* trailing = new QHBoxLayout();
  trailing->addWidget(picker);
  card->addRow(settingsTextRow(tr("Download Mail"),
                               settingsCaption(tr("Choose how much message history stays on this computer."), false),
                               trailing, 38, card, picker));

  auto* report = new QWidget(card);
  report->setObjectName(QStringLiteral("settings.accountDetail.syncReport"));
  // showSyncReport() uses this pointer without a test, so the card must be built before the first
  // report is shown.
  syncReportSlot_ = new QVBoxLayout(report);
  syncReportSlot_->setContentsMargins(0, 0, 0, 0);
  card->addRow(report);
  return card;
}

// Replaces the whole report instead of updating it, so the tiles, rows and busy state always come
// from the same health row. Without a row the slot is hidden and the controls above it stay.
void AccountDetailSettingsView::showSyncReport(const OptionalAccountHealth& health, bool busy) {
  // Deferred because this call may come from a click on a button inside the old report; deleting
  // it at once would destroy the sender in the middle of its own signal.
  if (syncReport_) syncReport_->deleteLater();
  QWidget* slot = syncReportSlot_->parentWidget();
  slot->setVisible(health.has_value());
  if (!health) return;
  auto* report = new QWidget(slot);
  syncReport_ = report;
  auto* column = new QVBoxLayout(report);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(settingsDivider(report));
  auto* tiles = new QHBoxLayout();
  tiles->setSpacing(12);
  tiles->addWidget(new MetricTile(QStringLiteral("envelope"), tr("Messages"), messageCountText(*health),
                                  QStringLiteral("settings.accountDetail.messages"), report), 1);
  tiles->addWidget(new MetricTile(QStringLiteral("internaldrive"), tr("Local Storage"), localStorageText(*health),
                                  QStringLiteral("settings.accountDetail.localStorage"), report), 1);
  tiles->addWidget(new MetricTile(QStringLiteral("clock.arrow.circlepath"), tr("Last Sync"), lastSyncText(*health),
                                  QStringLiteral("settings.accountDetail.lastSync"), report), 1);
  column->addLayout(tiles);
  // Read once per rebuild, so the reconnect line is as old as the report; nothing here makes it
  // tick.
  const QDateTime now = services_.now ? services_.now() : QDateTime::currentDateTimeUtc();
  // The buttons keep copies of act, so it holds a guarded pointer: once the page is gone a click
  // does nothing.
  QPointer<AccountDetailSettingsView> self(this);
  auto act = [self](SyncProblemAction action) {
    if (self) self->perform(action);
  };
  // The temporary list lives until the loop ends, which is long enough because problemRow() copies
  // what its handlers need.
  for (const SyncProblemRow& item : syncProblemRows(account_, *health, now)) {
    QWidget* row = problemRow(item, busy, report, act);
    // Buttons are left out since their identifier is already on the push button itself; naming the
    // wrapper as well would let a lookup by name find the wrong widget.
    if (!item.identifier.isEmpty() && item.kind != SyncProblemRow::Kind::button) row->setObjectName(item.identifier);
    // Replaces row with the anchor around it, so it must come after the object name is set, which
    // belongs on the label. The navigation may be null, as it is by default in Services.
    if (item.kind == SyncProblemRow::Kind::header && !item.anchor.isEmpty())
      row = new SettingsAnchor(item.anchor, row, services_.navigation, report);
    column->addWidget(row);
  }
  syncReportSlot_->addWidget(report);
}

}  // namespace pimo::ui
