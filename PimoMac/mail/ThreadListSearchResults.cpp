/*
 * Shows the hits of a search together with the messages around them: a coverage panel on top and,
 * below it, either the result list or an empty state. The constructor builds the widgets first and
 * then calls followModel(), which reads the mailbox into one ResultsState and applies it to them;
 * the rows arrive separately, through SearchResultItemModel. Selection runs both ways: a person's
 * choice goes through openHit() to the mailbox, and the mailbox's selected key comes back through
 * applySelectionFromModel(), with applyingSelection_ keeping the second from setting off the
 * first.
 */
#include "PimoMac/mail/ThreadListSearchResults.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "PimoMac/mail/MailListAppearance.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/SearchResultItemModel.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/FollowSignals.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ThreadRowDelegate.h"

namespace pimo::ui {

namespace {

// Paints a hit with the row painter of the thread list.
class SearchResultRowDelegate : public QStyledItemDelegate {
 public:
  // The delegate borrows the model; the constructor gives both the same parent widget. appearance_
  // holds its defaults until setAppearance() is called.
  SearchResultRowDelegate(SearchResultItemModel& hits, QObject* parent) : QStyledItemDelegate(parent), hits_(&hits) {}
  void setAppearance(const MailListAppearance& appearance) { appearance_ = appearance; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const ScopedMailSearchResult* hit = hits_->hitAt(index.row());
    // A row without a hit is left unpainted.
    if (!hit) return;
    MailRowPaintState state;
    state.isSelected = index.data(SearchResultItemModel::IsSelectedRole).toBool();
    state.isWindowActive = option.state.testFlag(QStyle::State_Active);
    state.appearance = appearance_;
    const QVariant account = index.data(SearchResultItemModel::AccountNameRole);
    // An invalid variant means the hit has no account name; it is passed on as nullopt, which is
    // not the same as an empty name.
    ThreadRowDelegate::paintSearchResultRow(*painter, option.rect, hit->result,
                                            index.data(SearchResultItemModel::DateTextRole).toString(),
                                            account.isValid() ? std::optional(account.toString()) : std::nullopt,
                                            state);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The height counts an account only when the role asks for it and a name exists. Rows of one
    // list can therefore differ in height.
    const bool shows = index.data(SearchResultItemModel::ShowsAccountRole).toBool() &&
                       index.data(SearchResultItemModel::AccountNameRole).isValid();
    return {option.rect.width(), ThreadRowDelegate::searchRowHeight(appearance_, shows)};
  }

 private:
  SearchResultItemModel* hits_;
  MailListAppearance appearance_;
};

// A strip filled with one palette colour.
class Filled : public QWidget {
 public:
  // Keeps the colour's address, not a copy, so the PimoColor must outlive the strip. In return
  // color() is asked again at each paint.
  Filled(const PimoColor& color, QWidget* parent = nullptr) : QWidget(parent), color_(&color) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), color_->color());
  }

 private:
  const PimoColor* color_;
};

QLabel* calloutLabel(QWidget* parent = nullptr) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);  // server texts are never markup
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(12);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, PimoPalette::secondaryText().color());
  label->setPalette(palette);
  return label;
}

QLabel* iconLabel(const char* symbol) {
  auto* icon = new QLabel();
  icon->setPixmap(SymbolIcon::named(QString::fromUtf8(symbol)).icon(PimoPalette::secondaryText().color()).pixmap(14, 14));
  icon->setFixedSize(14, 14);
  return icon;
}

// A row of an icon and a callout text.
QWidget* labelledRow(const char* symbol, QLabel** text) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(iconLabel(symbol), 0, Qt::AlignTop);
  *text = calloutLabel();
  // Adding the label to the row's layout makes the row its parent. followModel() relies on this:
  // it hides icon and text together through the label's parentWidget().
  layout->addWidget(*text, 1);
  return row;
}

// One reading of all that the widgets outside the list depend on. An empty optional means there is
// no such message, and its row is hidden. The defaults describe an idle mailbox without a query.
struct ResultsState {
  bool hasQuery = false;
  bool hasHits = false;
  bool isSearching = false;
  bool isLoadingMore = false;
  bool hasMore = false;
  std::optional<QString> error;
  std::optional<QString> coverage;
  std::optional<QString> status;
  std::optional<QString> statusError;
  bool offersDownload = false;
  bool isIndexing = false;
  bool isComplete = false;
  bool operator==(const ResultsState&) const = default;
};

}  // namespace

ThreadListSearchResults::ThreadListSearchResults(MailboxModel& mailbox, Clock& clock,
                                                 MailListAppearanceSource& appearance,
                                                 std::function<void()> singleSelection, QWidget* parent)
    : QWidget(parent), mailbox_(&mailbox), clock_(&clock), singleSelection_(std::move(singleSelection)) {
  setObjectName(QStringLiteral("mail.searchResults"));
  // Needed before buildHitsPage(), which gives the model to the list and connects to its signals.
  hits_ = new SearchResultItemModel(mailbox, clock, this);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addWidget(buildCoveragePanel());
  pages_ = new QStackedLayout();
  // The first page added to a stacked layout becomes the current one, so the column starts on the
  // hits page, still empty.
  pages_->addWidget(buildHitsPage());
  noMatchesPage_ = new QWidget();
  auto* noMatchesLayout = new QVBoxLayout(noMatchesPage_);
  noMatchesLayout->setContentsMargins(24, 24, 24, 24);
  pages_->addWidget(noMatchesPage_);
  stack->addLayout(pages_, 1);

  // A view does not take ownership of its delegate; the parent passed here does.
  auto* delegate = new SearchResultRowDelegate(*hits_, this);
  list_->setItemDelegate(delegate);
  bindView(
      list_, [&appearance] { return appearance.appearance(); },
      [this, delegate](const MailListAppearance& look) {
        // The look must be set before the layout is redone, because doItemsLayout() asks
        // sizeHint() for the row heights again. The viewport update then repaints rows whose size
        // stayed the same.
        delegate->setAppearance(look);
        list_->doItemsLayout();
        list_->viewport()->update();
      });
  // Comes last, since applying a state touches the panel, the list, the capsule and both pages.
  followModel();
}

// Tells which page is current, not whether there are rows: it is also true before the first
// search, when the list is empty.
bool ThreadListSearchResults::showsHits() const { return pages_->currentWidget() == hitsPage_; }

QWidget* ThreadListSearchResults::buildCoveragePanel() {
  coverage_ = new Filled(PimoPalette::warning().background);
  coverage_->setObjectName(QStringLiteral("mail.search.coverageWarning"));
  auto* panel = new QVBoxLayout(coverage_);
  panel->setContentsMargins(12, 8, 12, 8);
  panel->setSpacing(8);
  QWidget* notice = labelledRow("exclamationmark.magnifyingglass", &coverageNotice_);
  notice->setObjectName(QStringLiteral("mail.search.coverageNotice"));
  panel->addWidget(notice);

  statusRow_ = new QWidget();
  statusRow_->setObjectName(QStringLiteral("mail.search.bodyIndexStatus"));
  auto* status = new QHBoxLayout(statusRow_);
  status->setContentsMargins(0, 0, 0, 0);
  status->setSpacing(8);
  statusIcon_ = new QLabel();
  statusIcon_->setFixedSize(14, 14);
  status->addWidget(statusIcon_);
  // The spinner and the icon before it share the row's leading place; followModel() shows one of
  // the two.
  auto* spinner = new PimoLoadingState(QString());
  spinner->setFixedSize(16, 16);
  statusSpinner_ = spinner;
  status->addWidget(statusSpinner_);
  statusText_ = calloutLabel();
  status->addWidget(statusText_, 1);
  panel->addWidget(statusRow_);

  QWidget* error = labelledRow("exclamationmark.triangle", &errorText_);
  error->setObjectName(QStringLiteral("mail.search.bodyIndexError"));
  panel->addWidget(error);

  actions_ = new QWidget();
  actions_->setObjectName(QStringLiteral("mail.search.bodyIndexActions"));
  auto* actions = new QHBoxLayout(actions_);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(8);
  download_ = new QToolButton();
  download_->setObjectName(QStringLiteral("mail.search.downloadCoverage"));
  download_->setText(pimo::ui::tr("Download Search Coverage"));
  download_->setAccessibleName(pimo::ui::tr("Download Search Coverage"));
  // The button has no action of its own: a click opens the menu, and the choice there starts the
  // download.
  download_->setPopupMode(QToolButton::InstantPopup);
  download_->setAutoRaise(true);
  auto* menu = new QMenu(download_);
  // The handlers capture this guarded pointer, so a click after the mailbox is gone does nothing.
  QPointer<MailboxModel> mailbox(mailbox_);
  connect(menu->addAction(pimo::ui::tr("Last 7 Days")), &QAction::triggered, this, [mailbox] {
    if (mailbox) mailbox->downloadSearchCoverage(7);
  });
  connect(menu->addAction(pimo::ui::tr("Last 30 Days")), &QAction::triggered, this, [mailbox] {
    if (mailbox) mailbox->downloadSearchCoverage(30);
  });
  download_->setMenu(menu);
  actions->addWidget(download_);
  pause_ = new QPushButton(pimo::ui::tr("Pause Download"));
  pause_->setObjectName(QStringLiteral("mail.search.pauseDownload"));
  pause_->setAccessibleName(pimo::ui::tr("Pause Download"));
  connect(pause_, &QPushButton::clicked, this, [mailbox] {
    // Stops the running index task. The button can be seen only while the mailbox reports
    // indexing.
    if (mailbox) mailbox->bodyIndexTask.cancel();
  });
  actions->addWidget(pause_);
  auto* note = new QLabel(pimo::ui::tr("Downloads message text only. Attachments are not downloaded."));
  note->setTextFormat(Qt::PlainText);
  note->setWordWrap(true);
  QFont caption = note->font();
  caption.setPixelSize(11);
  note->setFont(caption);
  QPalette tertiary = note->palette();
  tertiary.setColor(QPalette::WindowText, PimoPalette::tertiaryText().color());
  note->setPalette(tertiary);
  actions->addWidget(note, 1);
  panel->addWidget(actions_);
  // Hidden until followModel() finds something to put in it.
  coverage_->hide();
  return coverage_;
}

QWidget* ThreadListSearchResults::buildHitsPage() {
  hitsPage_ = new QWidget();
  auto* page = new QVBoxLayout(hitsPage_);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  failure_ = new Filled(PimoPalette::error().background);
  failure_->setObjectName(QStringLiteral("mail.search.partialFailure"));
  auto* strip = new QHBoxLayout(failure_);
  strip->setContentsMargins(12, 8, 12, 8);
  strip->setSpacing(8);
  QWidget* text = labelledRow("exclamationmark.triangle", &failureText_);
  // At most two lines.
  failureText_->setMaximumHeight(failureText_->fontMetrics().lineSpacing() * 2);
  strip->addWidget(text, 1);
  strip->addSpacing(8);
  tryAgain_ = new QPushButton(pimo::ui::tr("Try again"));
  tryAgain_->setAccessibleName(pimo::ui::tr("Try again"));
  QPointer<MailboxModel> mailbox(mailbox_);
  connect(tryAgain_, &QPushButton::clicked, this, [mailbox] {
    if (mailbox) mailbox->scheduleSearch();  // detached
  });
  strip->addWidget(tryAgain_);
  failure_->hide();
  page->addWidget(failure_);

  list_ = new QListView();
  list_->setObjectName(QStringLiteral("mail.searchResultList"));
  list_->setAccessibleName(pimo::ui::tr("Search"));
  list_->setModel(hits_);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Heights differ between rows with and without an account, so the view has to measure them one
  // by one rather than reuse the first row's size.
  list_->setUniformItemSizes(false);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  QPalette palette = list_->palette();
  palette.setColor(QPalette::Base, PimoPalette::listBackground().color());
  list_->setPalette(palette);
  page->addWidget(list_, 1);

  // A child of the list but in no layout, so it floats over the rows and takes no space from them.
  // placeCapsule() has to position it by hand.
  capsule_ = new QLabel(list_);
  capsule_->setObjectName(QStringLiteral("mail.search.loadingCapsule"));
  capsule_->setTextFormat(Qt::PlainText);
  capsule_->setContentsMargins(8, 8, 8, 8);
  capsule_->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 14px; }")
                              .arg(PimoPalette::surface().color().name(QColor::HexArgb)));
  capsule_->hide();
  // The list's resize events are needed to keep the capsule centred.
  list_->installEventFilter(this);

  // Must follow setModel(), which gives the view a new selection model; a connection made earlier
  // would listen to the old one.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // Only a person's choice opens a hit: a selection the view makes on its
    // own (the model's reset, a focus change) opens nothing.
    if (applyingSelection_ || !mailbox_ || !list_->hasFocus()) return;
    const QModelIndexList chosen = list_->selectionModel()->selectedIndexes();
    // A cleared selection also arrives here and opens nothing.
    if (chosen.isEmpty()) return;
    const ScopedMailSearchResult* hit = hits_->hitAt(chosen.front().row());
    if (!hit) return;
    // openHit() takes the hit by value, so the open goes on with its own copy even if the model
    // replaces its rows meanwhile.
    openHit(this, *hit);  // detached
  });
  // All three signals lead to the same lookup. A reset drops the view's selection although the
  // mailbox may still have a selected key, and inserted rows may bring in the hit which that key
  // names.
  connect(hits_, &QAbstractItemModel::dataChanged, this, &ThreadListSearchResults::applySelectionFromModel);
  connect(hits_, &QAbstractItemModel::modelReset, this, &ThreadListSearchResults::applySelectionFromModel);
  connect(hits_, &QAbstractItemModel::rowsInserted, this, &ThreadListSearchResults::applySelectionFromModel);
  return hitsPage_;
}

// Both parameters are values because they must last across the co_await. The widget can be
// destroyed during the wait, so self is tested again before the callback, which runs only after
// openThread() has finished.
Task<void> ThreadListSearchResults::openHit(QPointer<ThreadListSearchResults> self, ScopedMailSearchResult hit) {
  if (!self || !self->mailbox_) co_return;
  co_await self->mailbox_->openThread(std::move(hit));
  if (self && self->singleSelection_) self->singleSelection_();
}

void ThreadListSearchResults::applySelectionFromModel() {
  if (!mailbox_) return;
  const std::optional<QString> key = mailbox_->selectedThreadKey();
  // No selected key and a key that is not among the hits are handled alike: a negative row clears
  // the selection.
  const int row = key ? hits_->rowOfKey(*key) : -1;
  // The selection model emits selectionChanged during the calls below, so raising the flag around
  // them is enough. Without it, a selection copied from the mailbox while the list has focus would
  // open the thread again.
  applyingSelection_ = true;
  if (row < 0) {
    list_->selectionModel()->clearSelection();
  } else if (!list_->selectionModel()->isRowSelected(row, {})) {
    // Reached only when the row is not selected yet, so repeated model signals cause no needless
    // selection changes. ClearAndSelect drops the previous row in the same step.
    list_->selectionModel()->select(hits_->index(row), QItemSelectionModel::ClearAndSelect);
  }
  applyingSelection_ = false;
}

bool ThreadListSearchResults::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::Resize) placeCapsule();
  // The resize is only observed; the list still handles it itself.
  return QWidget::eventFilter(watched, event);
}

void ThreadListSearchResults::placeCapsule() {
  // The size depends on the text, so it is settled before centring. In a list 400 wide, a capsule
  // 120 wide goes to x = 140, 8 below the top edge.
  capsule_->adjustSize();
  capsule_->move((list_->width() - capsule_->width()) / 2, 8);
}

void ThreadListSearchResults::followModel() {
  QPointer<MailboxModel> mailbox(mailbox_);
  // The first lambda only reads the mailbox and the second only writes to the widgets. A new
  // condition needs a field in ResultsState, filled in the one and used in the other.
  QObject* follower = followChanges(
      this, withBindablesOf(mailbox),
      [mailbox] {
        ResultsState s;
        // With the mailbox gone, the default state hides the panel, the failure strip and the
        // capsule, and leaves the current page as it is.
        if (!mailbox) return s;
        s.hasQuery = mailbox->hasSearchQuery();
        s.hasHits = !mailbox->searchResults().empty();
        s.isSearching = mailbox->isSearching();
        s.isLoadingMore = mailbox->isLoadingMoreSearchResults();
        s.hasMore = mailbox->hasMoreSearchResults();
        s.error = mailbox->searchErrorMessage();
        s.coverage = mailbox->searchCoverageMessage();
        s.status = mailbox->searchBodyIndexStatusMessage();
        s.statusError = mailbox->searchBodyIndexErrorMessage();
        // A download is offered only while there is a query and at least one account ID to index.
        s.offersDownload = mailbox->hasSearchQuery() && !mailbox->searchBodyIndexAccountIDs().isEmpty();
        s.isIndexing = mailbox->isIndexingSearchBodies();
        s.isComplete = mailbox->isSearchBodyIndexComplete();
        return s;
      },
      [this](const ResultsState& s) {
        // The coverage panel, shown in both states.
        coverageNotice_->setText(s.coverage.value_or(QString()));
        // The parent is the row made by labelledRow(), so the icon goes away with the text.
        coverageNotice_->parentWidget()->setVisible(s.coverage.has_value());
        statusText_->setText(s.status.value_or(QString()));
        statusRow_->setVisible(s.status.has_value());
        statusSpinner_->setVisible(s.isIndexing);
        statusIcon_->setVisible(!s.isIndexing);
        // The symbol is drawn again only when it changes.
        const QString icon = QString::fromUtf8(s.isComplete ? "checkmark.circle" : "pause.circle");
        // The label's object name doubles as the record of the symbol drawn last. It starts out
        // empty, so the first pass draws one.
        if (statusIcon_->objectName() != icon) {
          statusIcon_->setObjectName(icon);
          statusIcon_->setPixmap(SymbolIcon::named(icon).icon(PimoPalette::secondaryText().color()).pixmap(14, 14));
        }
        errorText_->setText(s.statusError.value_or(QString()));
        errorText_->parentWidget()->setVisible(s.statusError.has_value());
        actions_->setVisible(s.offersDownload);
        // Download and pause take turns in the same row. Both sit inside actions_, so neither is
        // seen unless offersDownload is set, even during indexing.
        download_->setVisible(!s.isIndexing);
        pause_->setVisible(s.isIndexing);
        // The panel goes once its last part is gone; otherwise its margins would remain as an
        // empty coloured band.
        coverage_->setVisible(s.coverage || s.status || s.statusError || s.offersDownload);

        failureText_->setText(s.error.value_or(QString()));
        // The strip belongs to the hits page, so an error is visible only while that page is
        // current.
        failure_->setVisible(s.error.has_value());
        if (s.isSearching || s.isLoadingMore) {
          // A new search takes precedence if both flags are set. The text goes in before
          // placeCapsule(), which measures it.
          capsule_->setText(s.isSearching ? pimo::ui::tr("Searching…") : pimo::ui::tr("Loading more results…"));
          capsule_->setAccessibleName(capsule_->text());
          placeCapsule();
          capsule_->show();
          // Lifts the capsule above the list's viewport, a sibling that would otherwise cover it.
          capsule_->raise();
        } else {
          capsule_->hide();
        }

        // Existing hits decide first: they stay on screen while a further search runs or after an
        // error, with the capsule or the strip shown as well.
        if (s.hasHits) {
          pages_->setCurrentWidget(hitsPage_);
          return;
        }
        // Without a query the column shows no search content: the page stays
        // as it is (the hits', ready for the next search's first page),
        // rather than turning to "No matches" and back with every search.
        if (!s.hasQuery) return;
        // No hits: the empty state (the column shows this page only when the
        // search ended without an error).
        const int mode = s.hasMore ? 1 : 0;
        // The view is built anew only when its kind changes or none exists yet. Two searches in a
        // row that end with nothing more to load (mode 0 twice) keep the same view, while going
        // from 1 to 0 replaces "Continue Search" with the plain message.
        if (mode != noMatchesMode_ || !noMatches_) {
          noMatchesMode_ = mode;
          // Deletion waits for the event loop, since the state may change while the old view's own
          // button is still handling its click.
          if (noMatches_) noMatches_->deleteLater();
          PimoStateView::Content content{.systemImage = QStringLiteral("magnifyingglass"),
                                         .tone = PimoStateTone::neutral};
          if (s.hasMore) {
            content.title = pimo::ui::tr("More remote mail can be searched");
            content.message = pimo::ui::tr("No match was returned in this provider page. Continue with older mail.");
            content.actionTitle = QStringLiteral("Continue Search");
            content.actionSystemImage = QStringLiteral("arrow.right");
            QPointer<MailboxModel> mailbox(mailbox_);
            content.action = [mailbox] {
              // No hit is given as the starting point, as there is none on this page.
              if (mailbox) mailbox->loadMoreSearchResults(std::nullopt);  // detached
            };
          } else {
            content.title = pimo::ui::tr("No matches");
            content.message = pimo::ui::tr("Try a different sender, subject, or keyword.");
          }
          noMatches_ = new PimoStateView(std::move(content));
          noMatches_->setObjectName(QStringLiteral("mail.search.noMatches"));
          // The layout makes the page the view's parent, which then owns it.
          noMatchesPage_->layout()->addWidget(noMatches_);
        }
        // Switched last, so the page already holds the right view when it appears.
        pages_->setCurrentWidget(noMatchesPage_);
      });
  follower->setObjectName(QStringLiteral("mail.follow.searchResults"));
}

}  // namespace pimo::ui

#include "moc_ThreadListSearchResults.cpp"
