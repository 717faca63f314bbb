/*
 * Draws a filter button and its popover of tickable parties, and keeps both in step with the
 * invoice model. Clicks, keys and the screen reader's toggle all end in toggleParty, which changes
 * nothing here: the new set goes to the model, whose change signals lead back to refresh. That one
 * method recomputes the label and, once the popover has been built, the rows, their ticks and the
 * list's height. Search text arrives through a property notifier and narrows the rows, not the
 * selection.
 */
#include "PimoMac/invoices/InvoicePartyFilter.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/ItemViewAccessibility.h"
#include "PimoMac/views/LocalSearchField.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {

namespace {

// Used twice and must agree: the delegate's size hint gives each row this height, and refresh
// multiplies it by the row count to size the list.
constexpr int kRowHeight = 44;
constexpr int kMaxListHeight = 300;

// Reachable from the list model but not from InvoicePartyFilter's methods: there the name text
// finds QAbstractButton::text(), the button's label, which hides this function.
QString text(const std::string& value) { return QString::fromStdString(value); }

// Paints a party row: tick box, name over the tax ID, the count at the end.
class PartyRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // 322 is the popover's fixed width of 350 less its two layout margins of 14.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {322, kRowHeight}; }
  // Clicks are the filter's own (a click anywhere on the row toggles it).
  bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override {
    // The base class would treat a click on the tick box as an edit of the check state; false
    // leaves the event to the list, whose clicked signal reaches toggleParty.
    return false;
  }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // One pixel off the top and bottom keeps the hover fills of neighbouring rows two pixels
    // apart.
    const QRect r = option.rect.adjusted(0, 1, 0, -1);
    if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(r), 6, 6);
      p->fillPath(shape, PimoPalette::hoverFill().color());
    }
    const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const QRectF box(r.left() + 8, r.center().y() - 7, 14, 14);
    if (ticked)
      SymbolIcon::named(QStringLiteral("checkmark.square.fill")).paint(*p, box, PimoPalette::accent().color());
    else
      SymbolIcon::named(QStringLiteral("square")).paint(*p, box, PimoPalette::tertiaryText().color());
    const QString count = QString::number(index.data(InvoicePartyOptionListModel::countRole).toLongLong());
    const QFont caption = PimoTypography::caption();
    const int countWidth = QFontMetrics(caption).horizontalAdvance(count);
    const int x = int(box.right()) + 10;
    // The name gets what is left between the tick box and the count. For a row 322 wide starting
    // at 0, r.right() is 321 and the box ends at 22, so x is 32; with a count 20 wide the text may
    // take 321 - 8 - 20 - 10 - 32 = 251, ending 10 before the count at 293.
    const int textWidth = r.right() - 8 - countWidth - 10 - x;
    const QVariant taxId = index.data(InvoicePartyOptionListModel::taxIdRole);
    const QFont body = option.font;
    p->setFont(body);
    p->setPen(PimoPalette::primaryText().color());
    const QString name = QFontMetrics(body).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                       textWidth);
    // A party without a tax ID gives a null variant, and its name is centred alone instead of
    // sitting above an empty line.
    if (taxId.isNull()) {
      p->drawText(QRect(x, r.top(), textWidth, r.height()), Qt::AlignVCenter | Qt::AlignLeading, name);
    } else {
      const int nameHeight = QFontMetrics(body).height();
      const int taxHeight = QFontMetrics(caption).height();
      // Centres the two lines and their gap of 3 as one block: in a row 42 high starting at 1,
      // with a name of 16 and a tax ID of 13, top is 1 + (42 - 16 - 3 - 13) / 2 = 6 and the tax ID
      // starts at 25.
      const int top = r.top() + (r.height() - nameHeight - 3 - taxHeight) / 2;
      p->drawText(QRect(x, top, textWidth, nameHeight), Qt::AlignVCenter | Qt::AlignLeading, name);
      p->setFont(caption);
      p->setPen(PimoPalette::secondaryText().color());
      p->drawText(QRect(x, top + nameHeight + 3, textWidth, taxHeight), Qt::AlignVCenter | Qt::AlignLeading,
                  QFontMetrics(caption).elidedText(taxId.toString(), Qt::ElideRight, textWidth));
    }
    p->setFont(caption);
    p->setPen(PimoPalette::secondaryText().color());
    p->drawText(QRect(r.right() - 8 - countWidth, r.top(), countWidth, r.height()), Qt::AlignVCenter, count);
    p->restore();
  }
};

}  // namespace

// Options and ticks are replaced together inside one reset, so a view never reads new rows against
// old ticks. The reset also clears the view's current row, which refresh puts back.
void InvoicePartyOptionListModel::setOptions(std::vector<wire::InvoicePartyOption> options, QSet<QString> selected) {
  beginResetModel();
  options_ = std::move(options);
  selected_ = std::move(selected);
  endResetModel();
}

int InvoicePartyOptionListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : int(options_.size());
}

QVariant InvoicePartyOptionListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(options_.size())) return {};
  const wire::InvoicePartyOption& option = options_[std::size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return partyDisplayName(option);
    // Ticks are looked up by key rather than stored per row, so they stay right however the search
    // filters the rows.
    case Qt::CheckStateRole: return selected_.contains(text(option.key)) ? Qt::Checked : Qt::Unchecked;
    case keyRole: return text(option.key);
    case taxIdRole: return option.taxId ? QVariant(text(*option.taxId)) : QVariant();
    case countRole: return qlonglong(option.count);
    case identifierRole:
      return QStringLiteral("invoices.partyOption.") + role_.identifierWord() + QLatin1Char('.') + text(option.key);
    default: return {};
  }
}

Qt::ItemFlags InvoicePartyOptionListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

QHash<int, QByteArray> InvoicePartyOptionListModel::roleNames() const {
  // Starts from the base table so that the standard role names stay beside the added one.
  auto names = QAbstractListModel::roleNames();
  names.insert(identifierRole, "identifier");
  return names;
}

InvoicePartyFilter::InvoicePartyFilter(InvoiceModel& model, InvoicePartyRole role, QWidget* parent)
    : QAbstractButton(parent), model_(&model), role_(role) {
  // Set before anything else uses it: buildPopover derives the names of the popover and its parts
  // from it, such as "invoices.issuerFilter.list".
  setObjectName(role == InvoicePartyRole::issuer ? QStringLiteral("invoices.issuerFilter")
                                                 : QStringLiteral("invoices.buyerFilter"));
  setFocusPolicy(Qt::StrongFocus);
  setFixedHeight(30);
  connect(this, &QAbstractButton::clicked, this, &InvoicePartyFilter::togglePopover);
  const auto follow = [this] { refresh(); };
  // The signals of both roles are followed; refresh reads this filter's role only, so a change to
  // the other role gives the same label and rows again.
  connect(&model, &InvoiceModel::selectedIssuerKeysChanged, this, follow);
  connect(&model, &InvoiceModel::selectedBuyerKeysChanged, this, follow);
  connect(&model, &InvoiceModel::issuerOptionsChanged, this, follow);
  connect(&model, &InvoiceModel::buyerOptionsChanged, this, follow);
  // The notifier must be kept in a member, since destroying it ends the notifications. It runs on
  // later changes only, hence the direct refresh after it.
  searchNotifier_ = searchText_.addNotifier(follow);
  refresh();
}

// Deleted here, while the members still live: the popover's search field is bound to searchText_,
// which is destroyed before the base class deletes remaining children.
InvoicePartyFilter::~InvoicePartyFilter() { delete popover_; }

QSet<QString> InvoicePartyFilter::selectedKeys() const {
  // model_ is a QPointer and turns null when the model is destroyed; the filter then reads as
  // having no selection.
  if (!model_) return {};
  return role_ == InvoicePartyRole::issuer ? model_->selectedIssuerKeys() : model_->selectedBuyerKeys();
}

bool InvoicePartyFilter::isPresented() const { return popover_ && popover_->isVisible(); }

void InvoicePartyFilter::togglePopover() {
  if (isPresented()) {
    popover_->hide();
    return;
  }
  // Built on first opening. The refresh that follows is what fills the new list, as earlier ones
  // stopped at the label, and it settles the popover's size before it is placed.
  if (!popover_) buildPopover();
  refresh();
  popover_->presentUnderAnchor();
}

void InvoicePartyFilter::toggleParty(const QString& key) {
  if (!model_) return;
  // Starts from the model's whole set, not from the visible rows, so ticked parties hidden by the
  // search stay ticked. With {A, B} selected, toggling B sends {A} and toggling C sends {A, B, C}.
  QSet<QString> keys = selectedKeys();
  if (keys.contains(key))
    keys.remove(key);
  else
    keys.insert(key);
  model_->setPartyFilter(std::move(keys), role_);  // detached: one reload per click
}

void InvoicePartyFilter::selectAllParties() {
  // The empty set means no filter, so all parties are covered without listing their keys;
  // paintEvent likewise draws the button as inactive for it.
  if (model_) model_->setPartyFilter({}, role_);  // detached
}

QSize InvoicePartyFilter::sizeHint() const {
  const QFontMetrics metrics(font());
  // The same sums as in paintEvent, and both must change together. With a title of 40 and a label
  // of 60 the width is 141; there x becomes 56 and the label gets 141 - 56 - 25 = 60, so nothing
  // is elided.
  const int width = 10 + metrics.horizontalAdvance(role_.title()) + 6 + metrics.horizontalAdvance(text()) + 6 + 9 + 10;
  return {width, 30};
}

void InvoicePartyFilter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool active = !selectedKeys().isEmpty();
  QPainterPath shape;
  // Inset by half the normal 0.75 pen, so that the stroke, centred on the path, stays inside the
  // widget.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375), 7, 7);
  p.fillPath(shape, active ? PimoPalette::accent().color(0.08) : PimoPalette::surface().color());
  p.strokePath(shape, QPen(active ? PimoPalette::accent().color(0.35) : PimoPalette::controlBorder().color(),
                           hasFocus() ? 1.5 : 0.75));
  const QFontMetrics metrics(font());
  int x = 10;
  p.setPen(PimoPalette::secondaryText().color());
  p.drawText(QRect(x, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeading, role_.title());
  x += metrics.horizontalAdvance(role_.title()) + 6;
  // A layout may give less than sizeHint asks for; the floor of 0 keeps the width from going
  // negative.
  const int labelWidth = std::max(0, width() - x - 6 - 9 - 10);
  p.setPen(PimoPalette::primaryText().color());
  p.drawText(QRect(x, 0, labelWidth, height()), Qt::AlignVCenter | Qt::AlignLeading,
             metrics.elidedText(text(), Qt::ElideRight, labelWidth));
  SymbolIcon::named(QStringLiteral("chevron.down"))
      .paint(p, QRectF(width() - 10 - 9, (height() - 9) / 2.0, 9, 9), PimoPalette::secondaryText().color());
}

void InvoicePartyFilter::keyPressEvent(QKeyEvent* event) {
  // Return opens and closes the popover as Space does.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void InvoicePartyFilter::buildPopover() {
  popover_ = new PimoPopoverFrame(this);
  popover_->setObjectName(objectName() + QStringLiteral(".popover"));
  popover_->setAccessibleName(role_.title());
  popover_->setFixedWidth(350);
  auto* column = new QVBoxLayout(popover_);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);
  auto* header = new QHBoxLayout();
  auto* title = new QLabel(role_.title());
  title->setTextFormat(Qt::PlainText);
  title->setFont(appFontOfSize(13, QFont::DemiBold));
  header->addWidget(title);
  header->addStretch(1);
  all_ = new QPushButton(role_.allTitle());
  all_->setFlat(true);
  all_->setObjectName(objectName() + QStringLiteral(".all"));
  connect(all_, &QPushButton::clicked, this, &InvoicePartyFilter::selectAllParties);
  header->addWidget(all_);
  column->addLayout(header);
  search_ = new LocalSearchField(tr("Search name or tax ID"), QBindable<QString>(&searchText_),
                                 QStringLiteral("invoices.partySearch"), {}, LocalSearchField::Appearance::compact);
  column->addWidget(search_);
  options_ = new InvoicePartyOptionListModel(role_, this);
  list_ = new QListView();
  list_->setObjectName(objectName() + QStringLiteral(".list"));
  list_->setAccessibleName(role_.title());
  // Comes before setSelectionModel: setModel installs a selection model of its own, and the view
  // accepts a replacement only if it was made for the same model.
  list_->setModel(options_);
  list_->setItemDelegate(new PartyRowDelegate(list_));
  list_->setUniformItemSizes(true);
  list_->setSpacing(0);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setMouseTracking(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // No row is ever selected: the screen reader's toggle of a row (which
  // selects it, clicking nothing) ticks it as a click does.
  list_->setSelectionModel(new TickingSelectionModel(
      options_, [this](const QModelIndex& row) { toggleParty(row.data(InvoicePartyOptionListModel::keyRole).toString()); },
      list_));
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->installEventFilter(this);
  connect(list_, &QListView::clicked, this,
          [this](const QModelIndex& index) { toggleParty(index.data(InvoicePartyOptionListModel::keyRole).toString()); });
  column->addWidget(list_);
  empty_ = new QLabel(tr("No matching parties"));
  empty_->setTextFormat(Qt::PlainText);
  empty_->setContentsMargins(12, 12, 12, 12);
  QPalette secondary = empty_->palette();
  secondary.setColor(QPalette::WindowText, PimoPalette::secondaryText().color());
  empty_->setPalette(secondary);
  column->addWidget(empty_);
  auto* note = new QLabel(tr("Party counts include all invoices in this library."));
  note->setTextFormat(Qt::PlainText);
  note->setWordWrap(true);
  note->setFont(PimoTypography::caption());
  note->setPalette(secondary);
  note->setObjectName(objectName() + QStringLiteral(".note"));
  column->addWidget(note);
}

bool InvoicePartyFilter::eventFilter(QObject* watched, QEvent* event) {
  // Space and Return tick the current row of the list.
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && list_->currentIndex().isValid()) {
      toggleParty(list_->currentIndex().data(InvoicePartyOptionListModel::keyRole).toString());
      // Consumed here, because the view's own handling of Space is to select the row.
      return true;
    }
  }
  return QAbstractButton::eventFilter(watched, event);
}

void InvoicePartyFilter::refresh() {
  if (!model_) return;
  const InvoicePartyOptionList& all =
      role_ == InvoicePartyRole::issuer ? model_->issuerOptions() : model_->buyerOptions();
  const QSet<QString> selected = selectedKeys();
  const QString label = partySelectionLabel(all, selected, role_);
  setText(label);
  setAccessibleName(role_.title() + QStringLiteral(": ") + label);
  updateGeometry();
  update();
  // The second test covers a refresh arriving while buildPopover has made the frame but not yet
  // the list model. Once built, the rows are kept current even while the popover is hidden.
  if (!popover_ || (!popover_->isVisible() && !options_)) return;
  std::vector<wire::InvoicePartyOption> shown = filteredPartyOptions(all, searchText_.value());
  // Counted before the options are moved into the model.
  const int rows = int(shown.size());
  const QModelIndex current = list_->currentIndex();
  options_->setOptions(std::move(shown), selected);
  // The current row is kept by position, not by party, and is dropped when the new list is too
  // short: row 5 does not survive a search that leaves 3 rows.
  if (current.isValid() && current.row() < rows) list_->setCurrentIndex(options_->index(current.row()));
  list_->setVisible(rows > 0);
  // Three rows give 3 × 44 + 2 = 134 and six give 266; seven would need 310, so the list stops at
  // 300 and scrolls.
  list_->setFixedHeight(std::min(kMaxListHeight, rows * kRowHeight + 2));
  empty_->setVisible(rows == 0);
  popover_->adjustSize();
}

}  // namespace pimo::ui
