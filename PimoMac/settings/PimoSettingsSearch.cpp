/*
 * Runs the Settings sidebar's search from the typed text to the opened setting. A change of
 * searchText_ refills the model, returns the highlight to the first row and swaps the pane list
 * for the results, which the delegate paints from texts and pictures it keeps. Arrow keys come
 * through an event filter on the field; submitting the field, Return in the list and a click all
 * end in open(), which may first ask for an account. The window and the model each hold the
 * highlighted row and are set together.
 */
#include "PimoMac/settings/PimoSettingsSearch.h"

#include <QtCore/QtMath>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>

#include <algorithm>
#include <utility>
#include <vector>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/settings/PimoSettingsView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/KeptPicture.h"
#include "PimoMac/views/LocalSearchField.h"
#include "PimoMac/views/PimoAlert.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PimoShapes.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// Pads the result rows and the "No Results" label alike, so a change here moves both.
constexpr int kPadding = 6;
constexpr int kLineGap = 3;
constexpr int kMinimumRowHeight = 40;
constexpr qreal kRadius = 6;

// The result list's scroll bar, which keeps the pictures of its last few
// looks: the list shows it again for every query that overflows, and the
// style would otherwise fill its tall gradients anew each time. A picture
// stands for everything the style draws from (size, range, position,
// state, palette, style); while the pointer is over the bar or presses it,
// the style paints it directly, with its hover and pressed parts.
class KeptLookScrollBar : public QScrollBar {
 public:
  explicit KeptLookScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    // pressed_ is tested besides underMouse() because a drag can carry the pointer off the bar
    // while the button is still held.
    if (pressed_ || underMouse()) {
      QScrollBar::paintEvent(event);
      return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    // At rest every part is drawn and none is active, so the picture holds no hover or pressed
    // look.
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    // The values follow the order of Look's fields. Anything else that comes to affect the drawing
    // must be added to both, or a stale picture would match.
    const Look look{option.rect.size(), devicePixelRatioF(), static_cast<int>(option.state), option.direction,
                    option.minimum, option.maximum, option.sliderPosition, option.sliderValue, option.pageStep,
                    option.singleStep, option.upsideDown, palette().cacheKey(), style()};
    auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.look == look; });
    if (kept == kept_.end()) {
      // The oldest picture goes first, and a hit does not renew its place: with A, B, C and D
      // kept, E drops A even if A was drawn a moment ago.
      if (kept_.size() >= kKeptLooks) kept_.erase(kept_.begin());
      QPixmap picture = clearPicture(option.rect.size(), look.ratio, [&](QPainter& onPicture) {
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &onPicture, this);
      });
      // The iterator is taken anew from insert(), since erasing and inserting invalidate the one
      // found above.
      kept = kept_.insert(kept_.end(), Kept{look, withoutAlphaIfOpaque(std::move(picture))});
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, kept->picture);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // Set before the base class handles the press, so that a repaint it causes already takes the
    // direct path.
    pressed_ = true;
    QScrollBar::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    QScrollBar::mouseReleaseEvent(event);
    // On a release, buttons() holds the buttons still down. Letting go of the right button while
    // the left is held keeps the bar in its pressed state.
    pressed_ = event->buttons() != Qt::NoButton;
  }

 private:
  struct Look {
    QSize size;
    qreal ratio;
    int state;
    Qt::LayoutDirection direction;
    int minimum, maximum, position, value, pageStep, singleStep;
    bool upsideDown;
    qint64 palette;
    const QStyle* style;
    bool operator==(const Look&) const = default;
  };
  struct Kept {
    Look look;
    QPixmap picture;
  };
  static constexpr std::size_t kKeptLooks = 4;
  std::vector<Kept> kept_;
  bool pressed_ = false;
};

}  // namespace

// ---- the results ---------------------------------------------------------------------

SettingsSearchResultsModel::SettingsSearchResultsModel(QObject* parent) : QAbstractListModel(parent) {}

// Replaces all rows in one reset and leaves highlighted_ as it was, so a caller that wants the
// first row highlighted calls setHighlighted() afterwards.
void SettingsSearchResultsModel::setItems(std::vector<SettingsSearchItem> items) {
  if (items == items_) return;  // a keystroke that keeps the results keeps the rows
  beginResetModel();
  items_ = std::move(items);
  // Rebuilt inside the reset together with items_: data() reads both vectors with the same row
  // number, so their lengths must agree whenever a view can ask.
  paneTitles_.clear();
  for (const SettingsSearchItem& item : items_) paneTitles_.push_back(item.pane.title());
  endResetModel();
}

void SettingsSearchResultsModel::setHighlighted(int row) {
  const int before = std::exchange(highlighted_, row);
  if (before == row) return;
  // Only the row that loses the highlight and the one that gains it are announced: moving from 2
  // to 3 touches these two. A number outside the rows is skipped, as the old one may be after the
  // list has shrunk.
  for (int changed : {before, row})
    if (changed >= 0 && changed < rowCount()) Q_EMIT dataChanged(index(changed), index(changed), {HighlightedRole});
}

int SettingsSearchResultsModel::rowCount(const QModelIndex& parent) const {
  // The list is flat, so an item has no children of its own.
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant SettingsSearchResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto row = static_cast<std::size_t>(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return items_[row].title;
    case Qt::AccessibleDescriptionRole:
    case PaneTitleRole: return paneTitles_[row];
    case IdentifierRole: return QStringLiteral("settings.search.result.") + items_[row].id;
    case HighlightedRole: return index.row() == highlighted_;
    default: return {};
  }
}

void SettingsSearchResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
  QPainter& p = *painter;
  p.save();
  // The hints are set before keptTexts() is called, because it copies them from this painter to
  // the one that draws the picture.
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Painted first, so that the texts lie on top of it. The kept text picture is clear around the
  // glyphs and lets it show through.
  if (index.data(SettingsSearchResultsModel::HighlightedRole).toBool()) paintHighlight(p, option.rect);
  const QString title = index.data(Qt::DisplayRole).toString();
  const QString paneTitle = index.data(SettingsSearchResultsModel::PaneTitleRole).toString();
  if (const QPixmap* kept = keptTexts(p, option.rect, title, paneTitle))
    p.drawPixmap(option.rect.topLeft(), *kept);
  else
    drawTexts(p, option.rect, title, paneTitle);
  p.restore();
}

void SettingsSearchResultDelegate::drawTexts(QPainter& p, const QRectF& r, const QString& title,
                                             const QString& paneTitle) const {
  // Both metrics are measured at the first paint and held for the rest of the run.
  static const QFontMetricsF titleMetrics(PimoFont::rowTitle());
  static const QFontMetricsF captionMetrics(PimoFont::caption());
  const QRectF inside = r.adjusted(kPadding, kPadding, -kPadding, -kPadding);
  const qreal lines = titleMetrics.height() + kLineGap + captionMetrics.height();
  // Centres the two lines in the padded height. With text heights of 16 and 13 the lines take 16 +
  // 3 + 13 = 32; a 48 px row has 36 inside its padding, so the title starts at 6 + 2 = 8. In a row
  // that is too low the lines start at the padding and run over the bottom.
  const qreal top = inside.top() + std::max<qreal>(0, (inside.height() - lines) / 2);
  // The painter's font is the one each text was laid out in.
  p.setFont(PimoFont::rowTitle());
  // The laid-out text takes its colour from the pen. That is why ShownKey holds no colour, while
  // RowKey, whose pictures are already coloured, holds two.
  p.setPen(PimoPalette::primaryText().color());
  p.drawStaticText(QPointF(inside.left(), top), shownText(title, TextRole::title, inside.width()));
  p.setFont(PimoFont::caption());
  p.setPen(PimoPalette::secondaryText().color());
  p.drawStaticText(QPointF(inside.left(), top + titleMetrics.height() + kLineGap),
                   shownText(paneTitle, TextRole::paneTitle, inside.width()));
}

// The returned pointer leads into rows_ and is good until the next picture is inserted or the
// table is cleared, so paint() draws from it at once.
const QPixmap* SettingsSearchResultDelegate::keptTexts(const QPainter& p, const QRect& rect, const QString& title,
                                                       const QString& paneTitle) const {
  // Drawn at the same offsets from the pixel grid, where a copy gives the
  // pixels drawing the texts gives.
  if (rect.isEmpty() || !keptPicturesDrawExactly(p)) return nullptr;
  const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // The key has no position and no highlight: scrolling a row or highlighting it reuses its
  // picture, while a new width, pixel ratio or text colour makes another.
  const RowKey key{title, paneTitle, rect.size(), ratio, PimoPalette::primaryText().color().rgba(),
                   PimoPalette::secondaryText().color().rgba()};
  if (auto found = rows_.constFind(key); found != rows_.constEnd()) return &*found;
  // At the limit the whole table is emptied rather than one entry chosen. The rows in view are
  // drawn again as they are next painted.
  if (rows_.size() >= kKeptRowLimit) rows_.clear();
  // The row's left part: the texts and the padding on both sides of the
  // longer one, the whole height (what a glyph reaches past its advance
  // stays inside); the rest of the row is clear.
  const qreal inner = std::max<qreal>(0, rect.width() - 2 * kPadding);
  const qreal longer = std::max(shownText(title, TextRole::title, inner).size().width(),
                                shownText(paneTitle, TextRole::paneTitle, inner).size().width());
  // For a 200 px row whose longer text measures 120.4, the picture is 121 + 12 = 133 px wide. It
  // is never wider than the row itself.
  const QSize size(std::min(rect.width(), qCeil(longer) + 2 * kPadding), rect.height());
  QPixmap picture = clearPicture(size, ratio, [&](QPainter& onPicture) {
    onPicture.setRenderHints(p.renderHints());
    // Laid out in the whole row's width, not the narrower picture's. The texts are thus shortened
    // as on the direct path, and the shownText() entries made for measuring are found again.
    drawTexts(onPicture, QRectF(QPointF(0, 0), QSizeF(rect.size())), title, paneTitle);
  });
  return &*rows_.insert(key, std::move(picture));
}

void SettingsSearchResultDelegate::paintHighlight(QPainter& p, const QRect& rect) const {
  const QColor color = PimoPalette::selectedRow().color();
  // Where a copied picture could differ from direct drawing, the shape is painted afresh and
  // nothing is kept.
  if (!keptPicturesDrawExactly(p)) {
    paintRoundedShape(p, QRectF(rect), kRadius, color, std::nullopt, 0);
    return;
  }
  const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // The same rounded fill on a clear picture, blended as one: the highlight
  // moves with every arrow key and is kept for its size and colour.
  auto kept = std::find_if(highlights_.begin(), highlights_.end(), [&](const Highlight& h) {
    return h.size == rect.size() && h.color == color.rgba() && h.ratio == ratio;
  });
  if (kept == highlights_.end()) {
    QPixmap picture = clearPicture(rect.size(), ratio, [&](QPainter& onPicture) {
      paintRoundedShape(onPicture, QRectF(QPointF(0, 0), QSizeF(rect.size())), kRadius, color, std::nullopt, 0);
    });
    // The slots are overwritten in turn, 0, 1, 0 and so on, whichever was used last. A slot not
    // yet filled has an invalid size and a ratio of 0, so it matches no row.
    kept = highlights_.begin() + static_cast<std::ptrdiff_t>(nextHighlight_);
    nextHighlight_ = (nextHighlight_ + 1) % highlights_.size();
    *kept = {rect.size(), color.rgba(), ratio, std::move(picture)};
  }
  p.drawPixmap(rect.topLeft(), kept->picture);
}

const QStaticText& SettingsSearchResultDelegate::shownText(const QString& text, TextRole role, qreal width) const {
  // A handful of titles at one or two widths (with and without the scroll
  // bar): each is shortened and laid out once, not on every paint.
  const ShownKey key{role, width, text};
  if (auto found = shown_.constFind(key); found != shown_.constEnd()) return *found;
  // Clearing or inserting ends the life of references handed out earlier, so a caller must use the
  // result before it asks for another text.
  if (shown_.size() >= kShownTextLimit) shown_.clear();
  const QFont& font = role == TextRole::title ? PimoFont::rowTitle() : PimoFont::caption();
  QStaticText laidOut(QFontMetricsF(font).elidedText(text, Qt::ElideRight, width));
  laidOut.setTextFormat(Qt::PlainText);  // a title is shown as the characters it is
  // The layout is done now, for an untransformed painter and this font. A painter set to another
  // font would make the text be laid out again.
  laidOut.prepare(QTransform(), font);
  return *shown_.insert(key, laidOut);
}

// Adds up the same line heights as drawTexts(), so both texts fit. Heights of 16 and 13 give 32 +
// 12 = 44 px; lines of 26 in all would give 38 and be raised to 40. The width is at least 100 even
// when the option's rectangle is empty.
QSize SettingsSearchResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  static const qreal lines = QFontMetricsF(PimoFont::rowTitle()).height() + kLineGap +
                             QFontMetricsF(PimoFont::caption()).height();
  return {std::max(option.rect.width(), 100), std::max(kMinimumRowHeight, qCeil(lines) + 2 * kPadding)};
}

SettingsSearchResultList::SettingsSearchResultList(SettingsSearchResultsModel* results, QWidget* parent)
    : QListView(parent) {
  setObjectName(QStringLiteral("settings.search.results"));
  setAccessibleName(pimo::ui::tr("Search Results"));
  // Setting the model also creates the selection model, which buildSearch() connects to once the
  // list is built.
  setModel(results);
  // The view does not own its delegate; the parent given here deletes it.
  setItemDelegate(new SettingsSearchResultDelegate(this));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll area takes ownership of the bar and deletes the one it had.
  setVerticalScrollBar(new KeptLookScrollBar(this));
  // Lets the list measure one row and use that size for the rest. This holds as long as sizeHint()
  // does not depend on the index.
  setUniformItemSizes(true);
  setSpacing(1);
  // The highlight is the window's (the field keeps the keyboard while the
  // person types): no selection, no hover.
  setSelectionMode(QAbstractItemView::NoSelection);
  setMouseTracking(false);
  // Reached by Tab but not by a click, so clicking a result leaves the keyboard where it was.
  setFocusPolicy(Qt::TabFocus);
  // On the sidebar's colour: a transparent base, without a style sheet
  // (which would restyle every row's paint).
  QPalette clear = palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  setPalette(clear);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { Q_EMIT resultOpened(index.row()); });
}

// Return opens the list's current row. Without a current row the key goes to the base class like
// any other.
void SettingsSearchResultList::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
    Q_EMIT resultOpened(currentIndex().row());
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

// ---- the window's search -------------------------------------------------------------

void PimoSettingsView::buildSearch(QVBoxLayout* sidebar) {
  // The sidebar, searchSlot_ and paneList_ must exist by now: the field is put into the slot, and
  // the call to searchTextChanged() at the end shows or hides the pane list.
  searchField_ = new LocalSearchField(pimo::ui::tr("Search"), QBindable<QString>(&searchText_),
                                      QStringLiteral("settings.search"), [this] { submitSearch(); },
                                      LocalSearchField::Appearance::sidebar, sidebar_);
  searchField_->lineEdit()->setFont(PimoFont::body());
  // The filter sits on the inner line edit, since that is the widget that receives the keys.
  searchField_->lineEdit()->installEventFilter(this);
  searchSlot_->addWidget(searchField_);

  searchResults_ = new QWidget(sidebar_);
  searchResults_->setObjectName(QStringLiteral("settings.search.resultsPane"));
  auto* column = new QVBoxLayout(searchResults_);
  column->setContentsMargins(12, 0, 12, 12);
  column->setSpacing(0);
  resultsModel_ = new SettingsSearchResultsModel(this);
  results_ = new SettingsSearchResultList(resultsModel_, searchResults_);
  column->addWidget(results_, 1);
  noResults_ = screenLabel(pimo::ui::tr("No Results"), PimoPalette::secondaryText(), PimoFont::body(), searchResults_);
  noResults_->setObjectName(QStringLiteral("settings.search.noResults"));
  noResults_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->addWidget(noResults_, 0, Qt::AlignTop);
  // Has the same stretch as the pane list. One of the two is visible at a time, so the results
  // take the space the panes leave.
  sidebar->addWidget(searchResults_, 1);
  searchResults_->hide();

  connect(results_, &SettingsSearchResultList::resultOpened, this, [this](int row) {
    const std::vector<SettingsSearchItem>& items = resultsModel_->items();
    if (row < 0 || row >= static_cast<int>(items.size())) return;
    // A copy, because items refers to the model's own vector, which a change of results during
    // open() would replace.
    const SettingsSearchItem item = items[static_cast<std::size_t>(row)];
    open(item);
  });
  // Walking the list itself (after Tab) moves the same highlight.
  connect(results_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (!current.isValid()) return;
    // Both copies of the highlight change together, so that submitting the field opens the row
    // that is drawn highlighted.
    highlighted_ = current.row();
    resultsModel_->setHighlighted(highlighted_);
  });
  // The notifier is held in a member because destroying it ends the notifications.
  searchNotifier_ = searchText_.addNotifier([this] { searchTextChanged(); });
  // Adding a notifier does not call it, so the first state is set by hand.
  searchTextChanged();
}

void PimoSettingsView::searchTextChanged() {
  const QString text = searchText_.value();
  highlighted_ = 0;
  // Spaces alone do not count as a search: with "  " in the field the pane list stays.
  const bool searching = !text.trimmed().isEmpty();
  resultsModel_->setItems(searching ? SettingsSearchItem::results(text) : std::vector<SettingsSearchItem>{});
  // Needed even when setItems() returned early. If a keystroke keeps the same results while row 3
  // is highlighted, the highlight still goes back to row 0.
  resultsModel_->setHighlighted(0);
  const bool none = resultsModel_->items().empty();
  // The list and the label are settled before their container is shown, so it appears with the
  // right one. Outside a search "none" is true as well, but then the container is hidden.
  setVisibleIfChanged(results_, !none);
  setVisibleIfChanged(noResults_, none);
  setVisibleIfChanged(paneList_, !searching);
  setVisibleIfChanged(searchResults_, searching);
  if (!none) results_->scrollToTop();
}

bool PimoSettingsView::eventFilter(QObject* watched, QEvent* event) {
  if (searchField_ && watched == searchField_->lineEdit()) {
    // Escape is the field's before it is the window's shortcut (which
    // closes Settings): the field always keeps it.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
      // Accepting the override makes Qt send Escape on as an ordinary key press, which comes back
      // through this filter to searchKey().
      event->accept();
      return true;
    }
    // A true result keeps the key from the line edit; with false it is typed or handled there as
    // usual.
    if (event->type() == QEvent::KeyPress) return searchKey(static_cast<QKeyEvent*>(event));
  }
  return QWidget::eventFilter(watched, event);
}

// Returns whether the key is used up here.
bool PimoSettingsView::searchKey(QKeyEvent* event) {
  const QString text = searchText_.value();
  switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
      // The highlight stops at both ends and does not wrap: with 3 results Down on row 2 stays on
      // 2, and Up on row 0 stays on 0. With no results it rests at 0.
      const int count = static_cast<int>(SettingsSearchItem::results(text).size());
      highlighted_ = event->key() == Qt::Key_Down ? std::min(highlighted_ + 1, std::max(count - 1, 0))
                                                  : std::max(highlighted_ - 1, 0);
      resultsModel_->setHighlighted(highlighted_);
      // With no results row 0 does not exist, so there is nothing to scroll to.
      if (highlighted_ < resultsModel_->rowCount()) results_->scrollTo(resultsModel_->index(highlighted_));
      // An empty field passes them on.
      return !text.isEmpty();
    }
    case Qt::Key_Escape:
      searchField_->clear();
      return true;
    default:
      return false;
  }
}

// Looks the results up again from the text and opens the one at the highlighted position. Without
// a result there it does nothing.
void PimoSettingsView::submitSearch() {
  const std::vector<SettingsSearchItem> found = SettingsSearchItem::results(searchText_.value());
  if (highlighted_ >= 0 && highlighted_ < static_cast<int>(found.size()))
    open(found[static_cast<std::size_t>(highlighted_)]);
}

void PimoSettingsView::open(const SettingsSearchItem& item) {
  // Done directly, so the pane changes even when there is no navigation model to carry a
  // destination.
  selectPane(item.pane);
  // In the accounts pane the entry "accounts" means the list itself and needs no account. Any
  // other entry there does, and goes on below.
  if (item.pane != SettingsPane::accounts || item.id == QLatin1String("accounts")) {
    openSettingsAt(services_.navigation, item.pane, item.id, std::nullopt, nullptr);
    return;
  }
  // A section of one account's sheet.
  MailboxModel* mailbox = services_.mailbox ? services_.mailbox() : nullptr;
  // No mailbox counts as no accounts and ends in the last branch.
  const MailAccountList accounts = mailbox ? mailbox->accounts() : MailAccountList{};
  if (accounts.size() == 1) {
    openSettingsAt(services_.navigation, SettingsPane::accounts, item.id,
                   QString::fromStdString(accounts.front().accountId), nullptr);
  } else if (accounts.size() > 1) {
    // Stored before the question is shown; accountChoiceEnded() takes it out again when the answer
    // comes.
    pendingAccountItem_ = item;
    showAccountChoice();
  } else {
    // No account to open: the account list, ringed.
    openSettingsAt(services_.navigation, SettingsPane::accounts, QStringLiteral("accounts"), std::nullopt, nullptr);
  }
}

void PimoSettingsView::showAccountChoice() {
  if (accountChoice_) {
    // Asked again while it is up: the new question replaces it.
    QMessageBox* shown = accountChoice_;
    // The old box is forgotten and disconnected before it closes. Otherwise its finished handler
    // would run accountChoiceEnded() and clear the result that the new question is about.
    accountChoice_ = nullptr;
    shown->disconnect(this);
    shown->close();
  }
  MailboxModel* mailbox = services_.mailbox ? services_.mailbox() : nullptr;
  const MailAccountList accounts = mailbox ? mailbox->accounts() : MailAccountList{};
  QMessageBox* box =
      pimoAlert(this, QStringLiteral("settings.chooseAccount"), pimo::ui::tr("Choose a Mail Account"), QString());
  box->setIcon(QMessageBox::NoIcon);  // a choice, not a warning
  for (const wire::MailAccount& account : accounts) {
    const QString id = QString::fromStdString(account.accountId);
    // A missing name and an empty one are treated alike: the button then shows the account's
    // identity.
    const bool named = account.displayName && !account.displayName->empty();
    QPushButton* button =
        box->addButton(QString::fromStdString(named ? *account.displayName : account.identity), QMessageBox::ActionRole);
    button->setObjectName(QStringLiteral("settings.chooseAccount.") + id);
    // Carries the account to the finished handler. "Cancel" gets no such property, so it reads
    // back as an empty string.
    button->setProperty("accountID", id);
  }
  box->setEscapeButton(box->addButton(pimo::ui::tr("Cancel"), QMessageBox::RejectRole));
  accountChoice_ = box;
  connect(box, &QDialog::finished, this, [this, box] {
    // A box that has been replaced must not clear the pointer to its successor.
    if (accountChoice_ == box) accountChoice_ = nullptr;
    // The button is known before the dialog ends; Escape is "Cancel", and
    // closing the window presses none.
    QAbstractButton* pressed = box->clickedButton();
    accountChoiceEnded(pressed ? pressed->property("accountID").toString() : QString());
  });
  // Returns at once; the answer arrives through the finished handler.
  box->open();
}

QMessageBox* PimoSettingsView::accountChoice() const { return accountChoice_; }

void PimoSettingsView::accountChoiceEnded(const QString& accountID) {
  // Every way out clears the waiting result; an account's button sends it.
  const std::optional<SettingsSearchItem> pending = std::exchange(pendingAccountItem_, std::nullopt);
  // An empty account id means the question was dismissed, and then nothing is opened.
  if (pending && !accountID.isEmpty()) openSettingsAt(services_.navigation, pending->pane, pending->id, accountID, nullptr);
}

}  // namespace pimo::ui

#include "moc_PimoSettingsSearch.cpp"
