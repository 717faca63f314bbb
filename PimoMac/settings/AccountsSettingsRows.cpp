/*
 * Shows the mail accounts as a list of fixed-height rows and reports which one the user opens.
 * Account and health records are first joined into ready-to-show row items, which the model holds
 * and the delegate paints straight from the model's row vector, not through the data roles. The
 * roles carry the texts for accessibility and the account id that the view sends out when a row is
 * clicked or Return is pressed. The view shows no scroll bars; its size hint follows the number of
 * rows, so it asks for a new layout when rows come or go.
 */
#include "PimoMac/settings/AccountsSettingsRows.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

#include "PimoMac/support/Localization.h"
#include "PimoMac/support/ProcessClock.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PimoShapes.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {

// The result keeps the order of the accounts, one row for each. Health rows are matched by account
// id, and the first match wins if an id occurs twice; a health row without an account is ignored.
std::vector<AccountRowItem> accountRowItems(const std::vector<wire::MailAccount>& accounts,
                                            const std::vector<wire::AccountHealth>& health) {
  auto healthOf = [&health](const QString& accountID) -> const wire::AccountHealth* {
    const std::string id = accountID.toStdString();
    for (const wire::AccountHealth& row : health)
      if (row.accountId == id) return &row;
    return nullptr;
  };
  std::vector<AccountRowItem> rows;
  rows.reserve(accounts.size());
  for (const wire::MailAccount& account : accounts) {
    AccountRowItem row;
    row.accountID = QString::fromStdString(account.accountId);
    const wire::AccountHealth* found = healthOf(row.accountID);
    // The saved name lives in the health row's profile, so an account without a health row is
    // shown by its own display name or address.
    row.name = accountShownName(account, found ? found->profile.displayNameOverride : std::nullopt);
    row.address = QString::fromStdString(account.identity);
    // The initials come from the name just chosen, so this has to follow the line that sets it.
    row.initials = PimoAvatar::initials(row.name);
    row.providerName = mailProviderDisplayName(QString::fromStdString(account.provider));
    row.badge = providerBadge(account);
    // Without a health row the text stays unset, which is different from an empty one: the
    // delegate then centres the provider on a single line and the view holds back its paint
    // report.
    if (found) {
      row.healthText = healthSummary(*found);
      row.healthStyle = healthLineStyle(*found);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- the list model ---------------------------------------------------------------

AccountRowListModel::AccountRowListModel(QObject* parent) : QAbstractListModel(parent) {}

// The same ids in the same order update the rows in place, which lets the view keep its selection
// and current row. An added, removed or moved account resets the model, and the view loses both.
void AccountRowListModel::setRows(std::vector<AccountRowItem> rows) {
  const bool sameIDs = std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                                  [](const AccountRowItem& a, const AccountRowItem& b) { return a.accountID == b.accountID; });
  if (!sameIDs) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  // One notice for the rows from the first changed one to the last, so
  // that the list repaints once (a health refresh changes every row).
  std::optional<int> first, last;
  // If rows 1 and 3 of five changed, one notice covers 1 to 3, the unchanged row 2 included. If
  // nothing changed, no notice is sent.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows_[i] == rows[i]) continue;
    rows_[i] = std::move(rows[i]);
    if (!first) first = static_cast<int>(i);
    last = static_cast<int>(i);
  }
  if (first) Q_EMIT dataChanged(index(*first), index(*last));
}

int AccountRowListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat, so a valid parent, which is a row, has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AccountRowListModel::data(const QModelIndex& index, int role) const {
  // An index kept from before the list became shorter may point past the end; it gets an empty
  // value.
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const AccountRowItem& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole: return row.name;
    case Qt::AccessibleTextRole:
      // A nameless account is shown by its address, and this keeps a screen reader from speaking
      // the address twice.
      return row.name == row.address ? row.address : row.name + QStringLiteral(", ") + row.address;
    case Qt::AccessibleDescriptionRole: {
      QString description = row.providerName;
      // The badge carries a catalogue key, so it is translated when read. The qualified name is
      // needed because a plain tr inside this class would find the one of QObject.
      if (row.badge) description += QStringLiteral(" · ") + pimo::ui::tr(row.badge->titleKey);
      if (row.healthText) description += QStringLiteral(" · ") + *row.healthText;
      return description;
    }
    case IdentifierRole: return QStringLiteral("settings.account.") + row.accountID;
    case AccountIDRole: return row.accountID;
    // An invalid value, not an empty string, tells the reader that there is no health text.
    case HealthTextRole: return row.healthText ? QVariant(*row.healthText) : QVariant();
    default: return {};
  }
}

QHash<int, QByteArray> AccountRowListModel::roleNames() const {
  // Starting from the base names keeps the standard roles reachable by name next to the three
  // added ones.
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(IdentifierRole, "identifier");
  names.insert(AccountIDRole, "accountID");
  names.insert(HealthTextRole, "healthText");
  return names;
}

// ---- the delegate -----------------------------------------------------------------

namespace {

QColor toneColor(AccountLineTone tone) {
  switch (tone) {
    case AccountLineTone::secondary: return PimoPalette::secondaryText().color();
    case AccountLineTone::warning: return PimoPalette::warningText().color();
    case AccountLineTone::danger: return PimoPalette::dangerText().color();
    // Tertiary shares the final return, which also covers a value outside the enumeration. With no
    // default case, a compiler can point out a tone added later.
    case AccountLineTone::tertiary: break;
  }
  return PimoPalette::tertiaryText().color();
}

PimoStatusTone badgeTone(AccountBadgeTone tone) {
  return tone == AccountBadgeTone::warning ? PimoStatusTone::warning : PimoStatusTone::error;
}

QFont captionFont() { return appFontOfSize(11, QFont::Normal); }

// A badge as PimoStatusBadge paints itself, its right edge at `right`;
// returns its left edge.
qreal paintBadge(QPainter& p, qreal right, qreal centreY, const AccountProviderBadge& badge) {
  const QFont font = appFontOfSize(11, QFont::Medium);
  const QFontMetricsF metrics(font);
  const QString title = tr(badge.titleKey);
  // The symbol takes 11 plus a gap of 4; without one the title starts right at the padding.
  const qreal symbol = badge.symbol ? 11 + 4 : 0;
  // The padding is 8 on each side. A title 60.3 wide with a symbol gives ceil(75.3) + 16 = 92,
  // which leaves 92 - 16 - 15 = 61 for the title, so rounding up keeps it from being cut.
  const qreal width = std::ceil(metrics.horizontalAdvance(title) + symbol) + 16;
  const QRectF box(right - width, centreY - 10, width, 20);
  const PimoStatusBadge::Colors colors = PimoStatusBadge::colors(badgeTone(badge.tone));
  paintRoundedShape(p, box, box.height() / 2, colors.fill, colors.outline, outlineWidth(0.5, 1.0));
  qreal x = box.left() + 8;
  if (badge.symbol) {
    SymbolIcon::named(*badge.symbol).paint(p, QRectF(x, centreY - 5.5, 11, 11), colors.text);
    x += symbol;
  }
  p.setFont(font);
  p.setPen(colors.text);
  p.drawText(QRectF(x, box.top(), box.right() - 8 - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
  return box.left();
}

}  // namespace

// The height has to stay the constant that the view multiplies in its own size hint, or the list
// would be taller or shorter than its rows.
QSize AccountRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), kRowHeight};
}

void AccountRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const AccountRowListModel*>(index.model());
  // Rows are read from the concrete model, so nothing is painted if another model, such as a
  // proxy, stands between it and the view.
  if (!model || index.row() >= static_cast<int>(model->rows().size())) return;
  const AccountRowItem& row = model->rows()[static_cast<std::size_t>(index.row())];
  QPainter& p = *painter;
  // The view uses one painter for its rows; the matching restore at the end undoes the fonts, pens
  // and render hints set in between.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF r = option.rect;
  // A row that is both selected and under the mouse takes the selected colour.
  if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
    paintRoundedShape(p, r.adjusted(-6, 1, 6, -1), 8,
                      (option.state & QStyle::State_Selected) ? PimoPalette::selectedRow().color()
                                                              : PimoPalette::hoverRow().color(),
                      std::nullopt, 0);
  const qreal centreY = r.center().y();

  // The avatar: initials in the accent on a tinted rounded square.
  const QRectF avatar(r.left(), centreY - 21, 42, 42);
  paintRoundedShape(p, avatar, 12, PimoPalette::accent().color(0.10), PimoPalette::accent().color(0.18), 0.5);
  p.setFont(appFontOfSize(16, QFont::DemiBold));
  p.setPen(PimoPalette::accent().color());
  p.drawText(avatar, Qt::AlignCenter, row.initials);

  // The chevron at the right.
  const QRectF chevron(r.right() - 12, centreY - 6, 12, 12);
  SymbolIcon::named(QStringLiteral("chevron.right")).paint(p, chevron.adjusted(1, 1, -1, -1),
                                                           PimoPalette::tertiaryText().color());

  // The status column, right-aligned before the chevron.
  const qreal statusRight = chevron.left() - 12;
  const QFont caption = captionFont();
  const QFontMetricsF captionMetrics(caption);
  const bool twoLines = row.healthText.has_value();
  const qreal lineHeight = 20;
  // With a health text the provider line moves up to centreY - 14 and the health line sits at
  // centreY + 11: for a centre of 40 that is 26 and 51. Without one the provider line stays at 40.
  const qreal providerY = twoLines ? centreY - 2 - lineHeight / 2 - 2 : centreY;
  qreal providerRight = statusRight;
  // The badge takes the right edge and the provider's name moves to its left, 8 away from it.
  if (row.badge) providerRight = paintBadge(p, statusRight, providerY, *row.badge) - 8;
  const qreal providerWidth = captionMetrics.horizontalAdvance(row.providerName);
  p.setFont(caption);
  p.setPen(PimoPalette::secondaryText().color());
  p.drawText(QRectF(providerRight - providerWidth - 1, providerY - 8, providerWidth + 1, 16),
             Qt::AlignVCenter | Qt::AlignRight, row.providerName);
  // This tracks the left edge of the status column. The health line below may push it further
  // left, and the names are cut to end before it.
  qreal statusLeft = providerRight - providerWidth;
  if (row.healthText) {
    const qreal healthY = centreY + lineHeight / 2 + 1;
    const QColor color = toneColor(row.healthStyle.tone);
    // The health text may take half of the space left of the chevron, but no less than 80: 400
    // gives 200, while 120 gives 80 and not 60. Longer texts are elided, which leaves room for the
    // names.
    const qreal maxWidth = std::max<qreal>(80, (statusRight - r.left()) * 0.5);
    const QString line = captionMetrics.elidedText(*row.healthText, Qt::ElideRight, maxWidth);
    const qreal width = captionMetrics.horizontalAdvance(line);
    p.setPen(color);
    p.drawText(QRectF(statusRight - width - 1, healthY - 8, width + 1, 16), Qt::AlignVCenter | Qt::AlignRight, line);
    const QRectF icon(statusRight - width - 4 - 11, healthY - 5.5, 11, 11);
    SymbolIcon::named(row.healthStyle.symbol).paint(p, icon, color);
    statusLeft = std::min(statusLeft, icon.left());
  }

  // The names, left, elided before the status column.
  const qreal namesLeft = avatar.right() + 12;
  // In a row starting at 0 the names begin at 42 + 12 = 54; a status column starting at 250 leaves
  // them 250 - 12 - 54 = 184. The lower bound of 0 keeps the width from turning negative in a
  // narrow list.
  const qreal namesWidth = std::max<qreal>(0, statusLeft - 12 - namesLeft);
  const QFont title = appFontOfSize(13, QFont::DemiBold);
  p.setFont(title);
  p.setPen(PimoPalette::primaryText().color());
  p.drawText(QRectF(namesLeft, centreY - 18, namesWidth, 17), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(title).elidedText(row.name, Qt::ElideRight, namesWidth));
  p.setFont(caption);
  p.setPen(PimoPalette::tertiaryText().color());
  p.drawText(QRectF(namesLeft, centreY + 3, namesWidth, 15), Qt::AlignLeft | Qt::AlignVCenter,
             captionMetrics.elidedText(row.address, Qt::ElideRight, namesWidth));

  // The divider under every row but the last.
  if (index.row() + 1 < model->rowCount()) {
    // Without antialiasing the thin line is not smeared over two pixel rows.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(PimoPalette::separator().color(), 1));
    p.drawLine(QPointF(r.left() + kDividerInset, r.bottom()), QPointF(r.right(), r.bottom()));
  }
  p.restore();
}

// ---- the list ---------------------------------------------------------------------

AccountListView::AccountListView(AccountRowListModel* rows, QWidget* parent) : QListView(parent) {
  setObjectName(QStringLiteral("settings.accounts.list"));
  setAccessibleName(pimo::ui::tr("Mail Accounts"));
  // The model has to be set before the connections below, because setModel gives the view a new
  // selection model and the selection handler is connected to that one. A later setModel would
  // leave the handler on the old one.
  setModel(rows);
  // A view does not take ownership of its delegate; the parent given here makes sure it is deleted
  // with the view.
  setItemDelegate(new AccountRowDelegate(this));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  // The fixed vertical policy holds the list to the height of its size hint, which is the height
  // of all rows together.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Layouts keep the old size hint until told otherwise. A notice of changed data needs no such
  // call, since it leaves the number of rows as it was.
  auto grow = [this] { updateGeometry(); };
  connect(rows, &QAbstractItemModel::modelReset, this, grow);
  connect(rows, &QAbstractItemModel::rowsInserted, this, grow);
  connect(rows, &QAbstractItemModel::rowsRemoved, this, grow);
  connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { openRow(index.row()); });
  // A row selected from outside (an assistive technology) becomes the
  // current one and the list takes the keyboard, so that Return opens it.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this](const QItemSelection& selected) {
    if (selected.indexes().isEmpty()) return;
    // NoUpdate moves the current index and leaves the selection alone, so this handler does not
    // set itself off again.
    if (selected.indexes().first() != currentIndex())
      selectionModel()->setCurrentIndex(selected.indexes().first(), QItemSelectionModel::NoUpdate);
    if (!hasFocus()) setFocus(Qt::OtherFocusReason);
  });
}

// The height is the number of rows times the row height, so an empty list asks for a height of 0.
QSize AccountListView::sizeHint() const {
  const int count = model() ? model()->rowCount() : 0;
  return {320, count * AccountRowDelegate::kRowHeight};
}

void AccountListView::openRow(int row) {
  // A row number outside the list is ignored and nothing is emitted.
  if (!model() || row < 0 || row >= model()->rowCount()) return;
  // The receiver gets the account's id, not its row number, so it does not depend on the order of
  // the list.
  Q_EMIT accountOpened(model()->index(row, 0).data(AccountRowListModel::AccountIDRole).toString());
}

void AccountListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The row chosen last: the current one, else one selected by an
    // assistive technology (which leaves the current index alone).
    QModelIndex chosen = currentIndex();
    if (!chosen.isValid() && selectionModel() && !selectionModel()->selectedIndexes().isEmpty())
      chosen = selectionModel()->selectedIndexes().first();
    if (chosen.isValid()) {
      // Accepting the event and returning keeps Return from the base class once a row was opened.
      // With no row chosen, Return goes on to it like the arrow and other keys.
      openRow(chosen.row());
      event->accept();
      return;
    }
  }
  QListView::keyPressEvent(event);
}

// Logs once in the life of this view when the list has been painted with a health text in every
// row. An empty list, or one row still without health, puts the report off to a later paint.
void AccountListView::paintEvent(QPaintEvent* event) {
  QListView::paintEvent(event);
  if (paintReported_) return;
  const auto* rows = qobject_cast<const AccountRowListModel*>(model());
  if (!rows || rows->rows().empty()) return;
  for (const AccountRowItem& row : rows->rows())
    if (!row.healthText) return;
  // Set before logging and never cleared here, so later repaints return early without walking the
  // rows.
  paintReported_ = true;
  qCDebug(pimoPerf, "settings-accounts-painted rows=%d t_ms=%lld", static_cast<int>(rows->rows().size()),
          static_cast<long long>(millisecondsSinceProcessStart()));
}

}  // namespace pimo::ui

#include "moc_AccountsSettingsRows.cpp"
