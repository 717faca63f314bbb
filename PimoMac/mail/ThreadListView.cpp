/*
 * Builds the mail column: a header with title and filter, the search area, banners, and below them
 * one of three pages (the conversation list, the search results or a state page). Snapshots taken
 * from the mailbox and the row model are applied to the widgets, while clicks write to the mailbox
 * or to a bindable and come back as a new snapshot. Selection runs both ways, with
 * applyingSelection_ stopping the echo. The last row of the list carries a footer widget about
 * older mail, made once and put back whenever its row returns. The constructor builds the widgets
 * first and starts the followers after them, since these use the list, its selection model and the
 * search bar.
 */
#include "PimoMac/mail/ThreadListView.h"

#include <QtGui/QAccessible>
#include <QtGui/QPainter>
#include <QtGui/QAction>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QToolButton>

#include <algorithm>

#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailListAppearance.h"
#include "PimoMac/mail/ThreadListSearchBar.h"
#include "PimoMac/mail/ThreadListSearchChips.h"
#include "PimoMac/mail/ThreadListParts.h"
#include "PimoMac/mail/ThreadListSearchResults.h"
#include "PimoMac/mail/SavedMailSearches.h"
#include "PimoMac/mail/ThreadListItemModel.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/FollowSignals.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/ConversationList.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PressHold.h"
#include "PimoMac/views/ThreadRowDelegate.h"

namespace pimo::ui {

namespace thread_list {

// Writes the channels as 0 to 255 and alpha as a fraction. Red 255 with alpha 128 becomes
// "rgba(255,0,0,0.501961)".
QString cssColor(const QColor& color) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Deleted later, not at once, because a clear can be the result of a click on one of these
    // very widgets, whose signal is then still running.
    if (QWidget* widget = item->widget()) widget->deleteLater();
    if (QLayout* inner = item->layout()) clearLayout(inner);
    // For a nested layout the item is the layout object itself, so this also frees the layout that
    // was just emptied. A widget's own inner layout is not visited; it goes with its widget.
    delete item;
  }
}

QLabel* symbolLabel(const QString& symbol, const QColor& color, int px) {
  auto* label = new QLabel();
  label->setPixmap(SymbolIcon::named(symbol).icon(color, px).pixmap(px, px));
  // Fixed to the pixmap's size, so the surrounding row cannot stretch the symbol.
  label->setFixedSize(px, px);
  return label;
}

}  // namespace thread_list

namespace {


// A symbol and a text, named for accessibility by the text.
QWidget* labelledSymbol(const QString& text, const QString& symbol, const QColor& color, const char* identifier,
                        const QFont& font) {
  auto* row = new QWidget();
  row->setObjectName(QLatin1String(identifier));
  // The name sits on the row, so assistive tools find symbol and text as one named thing.
  row->setAccessibleName(text);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // This stretch and the one at the end share the spare width equally, which keeps the pair
  // centred.
  layout->addStretch(1);
  layout->addWidget(thread_list::symbolLabel(symbol, color, 13));
  auto* label = new QLabel(text);
  label->setFont(font);
  layout->addWidget(label);
  layout->addStretch(1);
  return row;
}

QPushButton* plainButton(const QString& title, const QString& symbol, const char* identifier) {
  auto* button = new QPushButton(title);
  button->setObjectName(QLatin1String(identifier));
  button->setAccessibleName(title);
  button->setIcon(SymbolIcon::named(symbol).icon(PimoPalette::secondaryText().color()));
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

PimoStateTone toneOf(StateTone tone) {
  // There is no default case, so a compiler can warn when StateTone gains a value. The return
  // after the switch covers a number outside the enum.
  switch (tone) {
    case StateTone::neutral: return PimoStateTone::neutral;
    case StateTone::accent: return PimoStateTone::info;
    case StateTone::warning: return PimoStateTone::warning;
    case StateTone::error: return PimoStateTone::error;
  }
  return PimoStateTone::neutral;
}

// The page's layout takes over the child, so the caller deletes only the page.
QWidget* centred(QWidget* child, const char* name) {
  auto* page = new QWidget();
  page->setObjectName(QLatin1String(name));
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(child, 0, Qt::AlignCenter);
  return page;
}

// ---- the older-mail footer ----------------------------------------------------------------

struct FooterState {
  // This default is also what the footer shows when the mailbox is gone, as an empty FooterState
  // is used then.
  OlderMailFooterState state = OlderMailFooterState::complete;
  std::int64_t recoveryCount = 0;
  // Used as the text of the retry button, so it matters only in the retry state.
  std::optional<QString> error;
  std::optional<QString> actionMessage;
  bool isRetryingFailures = false;
  bool hasRecheckAccounts = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> coverage;
  bool operator==(const FooterState&) const = default;
};

// Gathers everything the footer needs into plain copies. They can be compared, and held until a
// pressed button is released, without going back to the model.
FooterState footerStateOf(const MailboxModel& mailbox) {
  const MailboxRecoveryInputs in = MailboxRecoveryInputs::of(mailbox);
  FooterState state;
  state.state = olderMailFooterState(in);
  state.recoveryCount = recoveryCount(in);
  state.error = in.loadMoreError;
  state.actionMessage = mailbox.receiveFailureActionMessage();
  state.isRetryingFailures = mailbox.isRetryingReceiveFailures();
  state.hasRecheckAccounts = in.hasHistoryRecheckAccounts;
  state.coverage = inboxHistoryCoverage(mailbox.selectedFolder(), mailbox.folderStats());
  return state;
}

// The rows' painter, which keeps the older-mail footer when the view lets
// its row go: the footer row leaves while a page is revealed and comes back
// after it, and its widget is made once, not once a page.
class ConversationRowDelegate : public ThreadRowDelegate {
 public:
  using ThreadRowDelegate::ThreadRowDelegate;
  // Set by ensureFooter when it creates the footer. It turns null if the footer is destroyed, and
  // then editors are handled in the usual way.
  QPointer<QWidget> kept;

  // The view calls this for an index widget whose row goes away. The base version would destroy
  // the footer, and keptFooter_ would have nothing to put back.
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    if (editor && editor == kept) return;  // hidden by the view, shown again with the next footer row
    ThreadRowDelegate::destroyEditor(editor, index);
  }
};

}  // namespace

// The older-mail footer: the index widget of the list's last row. Qt's
// accessible list holds only its cells, so the footer is the column's own
// accessible child, right after the list (threadListAccessible below), and
// the keyboard reaches its buttons by Tab from the list.
class OlderMailFooter : public QWidget {
  Q_OBJECT
 public:
  // The callback may be empty. ensureFooter passes none and watches the footer's layout requests
  // instead.
  OlderMailFooter(MailboxModel* mailbox, std::function<void()> resized, QWidget* parent = nullptr)
      : QWidget(parent), mailbox_(mailbox), resized_(std::move(resized)) {
    // As a Q_OBJECT class defined in a .cpp file, this one needs the ThreadListView.moc include at
    // the end.
    setObjectName(QStringLiteral("mail.pagination.footer"));
    setAutoFillBackground(false);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(12, 10, 12, 10);
    layout_->setSpacing(6);
    QPointer<MailboxModel> model(mailbox);
    followChanges(
        this, withBindablesOf(model), [model] { return model ? footerStateOf(*model) : FooterState{}; },
        // A press on one of its buttons lands before they are replaced.
        [this](const FooterState& state) { applyUnlessPressed(this, [this, state] { show(state); }); });
  }

  // Its buttons, top to bottom (the keyboard's order after the list).
  QList<QWidget*> buttons() const {
    // Looks at the layout's direct items only. Rows made by labelledSymbol and loading states are
    // not buttons and are skipped, so a footer that shows progress gives an empty list.
    QList<QWidget*> out;
    for (int i = 0; i < layout_->count(); ++i)
      if (auto* button = qobject_cast<QAbstractButton*>(layout_->itemAt(i)->widget())) out << button;
    return out;
  }

  // The height its rows need at this width. A layout of no wrapping text
  // has no height for a width (-1): its size hint is the height then.
  int heightFor(int width) const {
    // Widths under 100 are measured as 100, so a column that is still very narrow doesn't ask for
    // an extremely tall footer. A width of 40, for example, gives the height for 100.
    const int byWidth = layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(std::max(width, 100)) : -1;
    return std::max(byWidth, layout_->totalSizeHint().height());
  }

 private:
  // Throws the old content away and builds the new state from nothing, so a state never has to
  // undo another. The buttons are therefore new objects after each change, and their tab order has
  // to be set again.
  void show(const FooterState& s) {
    thread_list::clearLayout(layout_);
    if (mailbox_) setAccessibleName(olderMailFooterTitle(MailboxRecoveryInputs::of(*mailbox_)));
    QFont caption = font();
    caption.setPixelSize(11);
    QPointer<MailboxModel> model(mailbox_);
    const QString retry = QStringLiteral("arrow.clockwise");
    // Adds the import figures as a one-pixel widget with an accessible description and a tool tip.
    // Nothing is added when the counts are unknown.
    auto coverage = [&] {
      if (!s.coverage) return;
      auto* marker = new QWidget();
      marker->setObjectName(QStringLiteral("mail.pagination.coverage"));
      marker->setFixedSize(1, 1);
      const QString text = loadedMessagesText(s.coverage->first, s.coverage->second);
      marker->setAccessibleName(tr("Historical mail import"));
      marker->setAccessibleDescription(text);
      marker->setToolTip(text);
      layout_->addWidget(marker, 0, Qt::AlignHCenter);
    };
    switch (s.state) {
      case OlderMailFooterState::importing: {
        auto* progress = new PimoLoadingState(QStringLiteral("Importing older mail…"));
        progress->setObjectName(QStringLiteral("mail.pagination.progress"));
        layout_->addWidget(progress, 0, Qt::AlignHCenter);
        coverage();
        break;
      }
      case OlderMailFooterState::retry: {
        // Reads the error without a test, so olderMailFooterState may answer retry only when a
        // load error is set.
        auto* button = new QPushButton(*s.error);
        button->setObjectName(QStringLiteral("mail.pagination.retry"));
        button->setAccessibleName(*s.error);
        button->setToolTip(tr("Retry loading older messages"));
        button->setIcon(SymbolIcon::named(retry).icon(PimoPalette::primaryText().color()));
        // The handlers in this method capture the guarded model pointer and test it, because the
        // button can outlive the model.
        connect(button, &QPushButton::clicked, this, [model] {
          if (model) model->loadMoreThreads(std::nullopt);
        });
        layout_->addWidget(button, 0, Qt::AlignHCenter);
        break;
      }
      case OlderMailFooterState::recentMailReady: {
        layout_->addWidget(labelledSymbol(tr("Recent mail is ready"), QStringLiteral("checkmark.circle.fill"),
                                          PimoPalette::success().foreground.color(), "mail.pagination.ready", caption));
        auto* button = plainButton(tr("Continue Importing Older Mail"), QStringLiteral("clock.arrow.circlepath"),
                                   "mail.pagination.loadMore");
        connect(button, &QPushButton::clicked, this, [model] {
          if (model) model->loadMoreThreads(std::nullopt);
        });
        layout_->addWidget(button, 0, Qt::AlignHCenter);
        coverage();
        break;
      }
      case OlderMailFooterState::needsRecovery: {
        layout_->addWidget(labelledSymbol(format(tr("Messages need recovery: %lld"), s.recoveryCount),
                                          QStringLiteral("exclamationmark.triangle"),
                                          PimoPalette::warning().foreground.color(), "mail.pagination.receiveFailures",
                                          caption));
        // This message is optional; without it the button follows the count directly.
        if (s.actionMessage) {
          auto* message = new QLabel(*s.actionMessage);
          message->setWordWrap(true);
          message->setAlignment(Qt::AlignHCenter);
          message->setFont(caption);
          layout_->addWidget(message);
        }
        auto* button = plainButton(tr("Retry Missing Messages"), retry, "mail.pagination.retryFailures");
        // No click handler has to switch the button back on: when the retry flag changes, a new
        // state comes in and the button is made again.
        button->setEnabled(!s.isRetryingFailures);
        connect(button, &QPushButton::clicked, this, [model] {
          if (model) model->retryReceiveFailures();
        });
        layout_->addWidget(button, 0, Qt::AlignHCenter);
        break;
      }
      case OlderMailFooterState::checkingRecovery: {
        auto* progress = new PimoLoadingState(QStringLiteral("Checking message recovery…"));
        progress->setObjectName(QStringLiteral("mail.pagination.healthLoading"));
        layout_->addWidget(progress, 0, Qt::AlignHCenter);
        break;
      }
      case OlderMailFooterState::complete: {
        layout_->addWidget(labelledSymbol(tr("No more messages are currently available from this mail server."),
                                          QStringLiteral("checkmark.circle"), PimoPalette::tertiaryText().color(),
                                          "mail.pagination.complete", caption));
        // The hint and the recheck button come together, and only when some account can have its
        // history checked again. Otherwise the footer ends with the plain message above.
        if (s.hasRecheckAccounts) {
          auto* note = new QLabel(
              tr("Missing older mail? Some providers limit IMAP apps to recent mail. In webmail, set the IMAP or client retrieval range to “All mail,” then recheck."));
          note->setObjectName(QStringLiteral("mail.pagination.recheckNote"));
          note->setWordWrap(true);
          note->setAlignment(Qt::AlignHCenter);
          note->setFont(caption);
          // The colour is written into the style sheet now, so a label keeps it until the next
          // rebuild of the footer.
          note->setStyleSheet(
              QStringLiteral("color: %1").arg(thread_list::cssColor(PimoPalette::tertiaryText().color())));
          layout_->addWidget(note);
          auto* button = plainButton(tr("Recheck Older Mail"), retry, "mail.pagination.retryHistory");
          connect(button, &QPushButton::clicked, this, [model] {
            if (model) model->retryHistoryImport();
          });
          layout_->addWidget(button, 0, Qt::AlignHCenter);
        }
        break;
      }
      case OlderMailFooterState::recoveryUnavailable: {
        layout_->addWidget(labelledSymbol(tr("Message recovery status is unavailable."),
                                          QStringLiteral("exclamationmark.triangle"),
                                          PimoPalette::secondaryText().color(), "mail.pagination.healthUnavailable",
                                          caption));
        auto* button = plainButton(tr("Check Recovery Status"), retry, "mail.pagination.retryHealth");
        connect(button, &QPushButton::clicked, this, [model] {
          if (model) model->refreshAccountHealth();
        });
        layout_->addWidget(button, 0, Qt::AlignHCenter);
        break;
      }
    }
    // Called last, when the new content is already in the layout and can be measured.
    if (resized_) resized_();
  }

  QPointer<MailboxModel> mailbox_;
  std::function<void()> resized_;
  QVBoxLayout* layout_;
};

namespace {

// ---- accessibility --------------------------------------------------------------------------------

// The column's child widgets, with the older-mail footer right after the list.
class ThreadListColumnAccessible : public QAccessibleWidget {
 public:
  explicit ThreadListColumnAccessible(ThreadListView* column) : QAccessibleWidget(column, QAccessible::Client) {}
  // The count, the child lookup and the index lookup all use children(), so they cannot disagree
  // about where the footer stands.
  int childCount() const override { return static_cast<int>(children().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QAccessibleInterface*> all = children();
    // An index outside the list gives null.
    return index >= 0 && index < all.size() ? all.at(index) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // The cast is needed only because the list stores non-const pointers; the interface isn't
    // changed. An interface that isn't in the list gives -1.
    return static_cast<int>(children().indexOf(const_cast<QAccessibleInterface*>(child)));
  }

 private:
  // Built anew on each call, since widgets and the footer come and go. With base children header,
  // list and bar, the result is header, list, footer, bar, so the footer has index 2.
  QList<QAccessibleInterface*> children() const {
    auto* column = static_cast<ThreadListView*>(widget());
    QList<QAccessibleInterface*> all;
    // The base class is named explicitly here and below. A plain call would reach the overrides,
    // which call this method again without end.
    const int count = QAccessibleWidget::childCount();
    for (int i = 0; i < count; ++i) {
      QAccessibleInterface* iface = QAccessibleWidget::child(i);
      if (!iface) continue;
      all << iface;
      // footer_ is cleared when its row goes away, so the footer leaves the accessible tree
      // together with the row.
      if (iface->object() != column->listView() || !column->footerWidget()) continue;
      if (QAccessibleInterface* footer = QAccessible::queryAccessibleInterface(column->footerWidget())) all << footer;
    }
    return all;
  }
};

// The footer as a group of the column (not of the list's viewport, which
// the accessible list does not hold).
class OlderMailFooterAccessible : public QAccessibleWidget {
 public:
  explicit OlderMailFooterAccessible(QWidget* footer) : QAccessibleWidget(footer, QAccessible::Grouping) {}
  // As an index widget the footer is a child of the list's viewport. The walk upwards makes the
  // parent agree with the column's child list, and the base answer serves while the footer is not
  // yet inside a column.
  QAccessibleInterface* parent() const override {
    for (QWidget* up = widget()->parentWidget(); up; up = up->parentWidget())
      if (auto* column = qobject_cast<ThreadListView*>(up)) return QAccessible::queryAccessibleInterface(column);
    return QAccessibleWidget::parent();
  }
};

// Qt asks this for any object in the application, with the class names up its inheritance chain.
// Anything but the two exact names gets null, which leaves the object to other factories.
QAccessibleInterface* threadListAccessible(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  // The name comes from the meta object, so it includes the namespace and follows a renaming of
  // the class.
  if (className == QLatin1String(ThreadListView::staticMetaObject.className()))
    return new ThreadListColumnAccessible(static_cast<ThreadListView*>(object));
  if (className == QLatin1String(OlderMailFooter::staticMetaObject.className()))
    return new OlderMailFooterAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

// ---- the main content -------------------------------------------------------------------------

struct ContentState {
  // The list is the default and also the answer when the mailbox is gone.
  ThreadListContent kind = ThreadListContent::list;
  ThreadListStateText text;
  // Filled for a failed search and for an unavailable mailbox; other kinds leave it empty.
  QString detail;  // the failure's message
  bool isActionDisabled = false;
  bool isSearchLoading = false;
  bool isSearchFailed = false;
  bool operator==(const ContentState&) const = default;
};

}  // namespace

// Copies the shared context into the column's own inputs, with some fields changing name, such as
// startAccountSetup to addAccount. The fields defaults and savedSearches are not set here and keep
// the struct's initial values.
ThreadListViewInputs ThreadListViewInputs::from(const ThreadListContext& context) {
  ThreadListViewInputs in;
  in.mailbox = context.mailbox;
  in.clock = context.clock;
  in.composerCenter = context.composerCenter;
  in.openComposer = context.openComposer;
  in.category = context.listCategory;
  in.openDraftsOutbox = context.openDraftsOutbox;
  in.openSettings = context.openSettings;
  in.settingsNavigation = context.settingsNavigation;
  in.openWindow = context.openWindow;
  in.draftsOutboxNavigation = context.draftsOutboxNavigation;
  in.addAccount = context.startAccountSetup;
  in.reauthorizeAccount = context.reauthorizeAccount;
  in.retryAccountSync = context.synchronizeAccount;
  in.newMessage = context.openNewMessageComposer;
  in.isSearchBarShown = context.isSearchPresented;
  in.showSidebar = context.showSidebar;
  in.singleSelection = context.onThreadOpened;
  in.isMediumWidthLayout = context.isMediumLayout;
  in.listDidFinishFirstReveal = context.listDidFinishFirstReveal;
  return in;
}

// The mailbox must not be null here: it supplies the clock when none is given, and the row model
// is built from a reference to it.
ThreadListView::ThreadListView(ThreadListViewInputs inputs, QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      mailbox_(inputs_.mailbox),
      clock_(inputs_.clock ? inputs_.clock : &inputs_.mailbox->clock()) {
  setObjectName(QStringLiteral("mail.threadListColumn"));
  // The static initialiser runs once per process, so further columns don't install the factory
  // again.
  static const bool accessibleInstalled = (QAccessible::installFactory(threadListAccessible), true);
  (void)accessibleInstalled;
  // The row model and the delegate come before the widgets, because buildList hands both to the
  // list.
  rows_ = new ThreadListItemModel(*mailbox_, inputs_.category, *clock_, this);
  rows_->onFirstReveal = inputs_.listDidFinishFirstReveal;
  delegate_ = new ConversationRowDelegate(*clock_, this);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addWidget(buildHeader());
  stack->addWidget(buildListHeaderRow());
  searchArea_ = new QVBoxLayout();
  searchArea_->setContentsMargins(0, 0, 0, 0);
  stack->addLayout(searchArea_);
  stack->addWidget(buildUndoSendBanner());
  stack->addWidget(buildBanners());
  // The pages lie over one another, each at the content's place; the
  // column shows one (showContent).
  content_ = new QStackedLayout();
  // This mode gives all pages the same place and leaves hiding to the caller, so just one page may
  // be visible at a time.
  content_->setStackingMode(QStackedLayout::StackAll);
  content_->addWidget(buildList());
  // Has to match the two hide calls below, because showContent does nothing for the page it
  // believes is already shown.
  shownContent_ = list_;
  searchPage_ = new QWidget();
  searchPage_->setObjectName(QStringLiteral("mail.searchContent"));
  searchContent_ = new QVBoxLayout(searchPage_);
  searchContent_->setContentsMargins(0, 0, 0, 0);
  content_->addWidget(searchPage_);
  statePage_ = new QWidget();
  auto* stateLayout = new QVBoxLayout(statePage_);
  stateLayout->setContentsMargins(0, 0, 0, 0);
  content_->addWidget(statePage_);
  searchPage_->hide();
  statePage_->hide();
  stack->addLayout(content_, 1);

  // The list appearance, straight from the stored settings.
  MailListAppearanceSource* appearance = nullptr;
  // With its own defaults the column owns its appearance source; otherwise it uses the shared one.
  // The binding below keeps the plain pointer, so the owned source has to live as long as the
  // list.
  if (inputs_.defaults) {
    ownAppearance_ = std::make_unique<MailListAppearanceSource>(*inputs_.defaults);
    appearance = ownAppearance_.get();
  } else {
    appearance = &MailListAppearanceSource::shared();
  }
  bindView(
      list_, [appearance] { return appearance->appearance(); },
      [this](const MailListAppearance& look) {
        // The delegate gets the new look first, because the layout pass after it asks the delegate
        // for row sizes.
        delegate_->setAppearance(look);
        list_->doItemsLayout();
        list_->viewport()->update();
      });
  // From here on the order matters: the search bar must exist before watchMailboxChanges can show
  // it, and the selection is followed only once the list has its model.
  buildSearchArea(*appearance);
  followHeader();
  followContent();
  followSelection();
  watchMailboxChanges();
}

ThreadListView::~ThreadListView() {
  // Cancelled in the destructor's body, while the members and child widgets still exist.
  outboxRefresh_.cancel();
  undoSendExpiry_.cancel();
}

MailListCategory ThreadListView::category() const {
  // Without a category binding the column counts as unfiltered, and chooseCategory then has no
  // effect.
  return inputs_.category.isValid() ? inputs_.category.value() : MailListCategory::all;
}

QWidget* ThreadListView::currentContent() const { return shownContent_; }

// QStackedLayout's own switch turns the column's updates off and on again,
// which draws the whole column again, header, banners and search bar
// included. Here the page that goes and the page that comes are drawn, and
// the focus moves as that switch moves it.
void ThreadListView::showContent(QWidget* page) {
  QWidget* before = shownContent_;
  if (page == before) return;
  // Read before the old page is hidden, since hiding makes Qt move the focus. The guarded pointer
  // covers a widget destroyed during the switch.
  const QPointer<QWidget> focus = window()->focusWidget();
  const bool focusWasOnPage = focus && before && before->isAncestorOf(focus);
  shownContent_ = page;
  if (before) {
    before->clearFocus();
    before->hide();
  }
  page->raise();
  page->show();
  // Focus elsewhere, for example in the search field, stays where it is.
  if (!focusWasOnPage) return;
  // The page's own last focus, else its first child in the focus chain
  // that takes Tab, else the page.
  if (QWidget* last = page->focusWidget()) {
    last->setFocus();
    return;
  }
  if (!focus) return;
  // The focus chain is a ring, so the walk ends when it comes back to its start. Widgets with a
  // focus proxy are passed over, and so are those hidden, disabled or outside the new page.
  for (QWidget* next = focus->nextInFocusChain(); next != focus; next = next->nextInFocusChain()) {
    if ((next->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !next->focusProxy() && next->isVisibleTo(page) &&
        next->isEnabled() && page->isAncestorOf(next)) {
      next->setFocus();
      return;
    }
  }
  page->setFocus();
}

// ---- header ------------------------------------------------------------------------------------

QWidget* ThreadListView::buildHeader() {
  auto* header = new MacColumnHeader(MacColumnHeaderSurface::canvas, static_cast<bool>(inputs_.showSidebar));
  header->setObjectName(QStringLiteral("mail.listColumnHeader"));
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  // The button exists only when the caller gives a way to show the sidebar. The callback is copied
  // into the handler.
  if (inputs_.showSidebar) {
    auto* show = new MacSidebarToggleButton(pimo::ui::tr("Show Sidebar"));
    connect(show, &QAbstractButton::clicked, this, [action = inputs_.showSidebar] { action(); });
    layout->addWidget(show);
  }
  // It takes the room the header leaves (less the window buttons' place and
  // "Show Sidebar" while the sidebar is hidden) and ends in "…" where that
  // is too narrow.
  title_ = new ElidingLabel();
  title_->setObjectName(QStringLiteral("mail.listHeaderTitle"));
  title_->setFont(ThreadRowDelegate::rowFont(16, true));
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The policy above ignores the title's own width, so this minimum is what keeps it from
  // shrinking to nothing.
  title_->setMinimumWidth(40);
  layout->addWidget(title_, 1);
  auto* progress = new QProgressBar();
  progress->setObjectName(QStringLiteral("mail.listHeaderProgress"));
  progress->setAccessibleName(pimo::ui::tr("Loading"));
  // An equal minimum and maximum of zero makes Qt show a moving busy bar without a percentage.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedSize(36, 6);
  progress_ = progress;
  layout->addWidget(progress_);
  accessories_ = new QHBoxLayout();
  accessories_->setContentsMargins(0, 0, 0, 0);
  accessories_->setSpacing(8);
  layout->addLayout(accessories_);
  header->setContent(row);
  return header;
}

QWidget* ThreadListView::buildListHeaderRow() {
  auto* row = new thread_list::FilledRow(&PimoPalette::listBackground());
  row->setObjectName(QStringLiteral("mail.listHeaderRow"));
  row->setMinimumHeight(28);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(14, 0, 14, 8);
  layout->setSpacing(10);
  subtitle_ = new QLabel();
  subtitle_->setObjectName(QStringLiteral("mail.listHeaderSubtitle"));
  subtitle_->setFont(ThreadRowDelegate::rowFont(13, false));
  subtitle_->setStyleSheet(
      QStringLiteral("color: %1").arg(thread_list::cssColor(PimoPalette::secondaryText().color())));
  layout->addWidget(subtitle_);
  layout->addStretch(1);
  categoryButton_ = new QToolButton();
  categoryButton_->setObjectName(QStringLiteral("mail.category.menu"));
  categoryButton_->setAccessibleName(pimo::ui::tr("Filter Messages"));
  categoryButton_->setToolTip(pimo::ui::tr("Filter Messages"));
  categoryButton_->setPopupMode(QToolButton::InstantPopup);
  categoryButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  categoryButton_->setLayoutDirection(Qt::RightToLeft);  // the chevron after the title
  categoryButton_->setFont(ThreadRowDelegate::rowFont(13, false));
  categoryButton_->setCursor(Qt::PointingHandCursor);
  categoryMenu_ = new QMenu(categoryButton_);
  categoryMenu_->setObjectName(QStringLiteral("mail.category.menuItems"));
  // The button runs right to left only to place its chevron; the menu sets its own direction so
  // that its entries read normally.
  categoryMenu_->setLayoutDirection(Qt::LeftToRight);
  categoryMenu_->setAccessibleName(pimo::ui::tr("Filter Messages"));
  categoryButton_->setMenu(categoryMenu_);
  layout->addWidget(categoryButton_);
  return row;
}

// Rebuilds the entries and restyles the button. followHeader calls it when the category differs
// from the last one built.
void ThreadListView::rebuildCategoryMenu(MailListCategory current) {
  categoryMenu_->clear();
  const QColor iconColor = PimoPalette::primaryText().color();
  for (MailListCategory entry : allMailListCategories()) {
    QAction* action = categoryMenu_->addAction(SymbolIcon::named(mailListCategorySymbol(entry)).icon(iconColor),
                                               mailListCategoryTitle(entry));
    action->setObjectName(mailListCategoryIdentifier(entry));
    connect(action, &QAction::triggered, this, [this, entry] { chooseCategory(entry); });
  }
  // With no filter set there is nothing to clear, so neither the separator nor the entry is added.
  if (current != MailListCategory::all) {
    categoryMenu_->addSeparator();
    QAction* clear =
        categoryMenu_->addAction(SymbolIcon::named(QStringLiteral("xmark")).icon(iconColor), pimo::ui::tr("Clear Filter"));
    clear->setObjectName(QStringLiteral("mail.category.clear"));
    connect(clear, &QAction::triggered, this, [this] { chooseCategory(MailListCategory::all); });
  }
  const bool filtered = current != MailListCategory::all;
  const QColor text = (filtered ? PimoPalette::accent() : PimoPalette::secondaryText()).color();
  categoryButton_->setText(mailListCategoryTitle(current));
  categoryButton_->setAccessibleDescription(mailListCategoryTitle(current));
  // The chevron's colour is part of its image, so the icon is made again along with the text
  // colour.
  categoryButton_->setIcon(SymbolIcon::named(QStringLiteral("chevron.down")).icon(text, 9));
  categoryButton_->setIconSize(QSize(9, 9));
  // Qt's own menu arrow is hidden because the icon already serves as one. Unfiltered, the button
  // is secondary text on a transparent ground; with a filter it is accent text on the surface
  // colour at 0.75.
  categoryButton_->setStyleSheet(
      QStringLiteral("QToolButton { color: %1; background: %2; border: none; border-radius: 6px; padding: 2px 4px; }"
                     "QToolButton::menu-indicator { image: none; width: 0px; }")
          .arg(thread_list::cssColor(text),
               filtered ? thread_list::cssColor(PimoPalette::surface().color(0.75)) : QStringLiteral("transparent")));
}

void ThreadListView::chooseCategory(MailListCategory category) {
  // Writes the binding only when the value differs. The menu and the header are not touched here;
  // they follow the binding.
  if (inputs_.category.isValid() && inputs_.category.value() != category) inputs_.category.setValue(category);
}

void ThreadListView::followHeader() {
  QPointer<MailboxModel> mailbox(mailbox_);
  QBindable<MailListCategory> categoryBinding = inputs_.category;
  // These counts belong to the row model, not the mailbox, so they are named as extra sources for
  // the follower.
  QBindable<qint64> loaded = rows_->bindableLoadedThreadCount();
  QBindable<qint64> unread = rows_->bindableLoadedUnreadCount();
  QBindable<qint64> kept = rows_->bindableCategoryThreadCount();
  struct Header {
    QString title;
    QString count;
    std::optional<QString> status;
    bool busy = false;
    bool searching = false;
    MailListCategory category = MailListCategory::all;
    bool operator==(const Header&) const = default;
  };
  followChanges(
      this, withBindablesOf(mailbox, {categoryBinding, loaded, unread, kept}),
      [=]() mutable {
        Header h;
        // Without a mailbox the header is blank and not busy.
        if (!mailbox) return h;
        h.category = categoryBinding.isValid() ? categoryBinding.value() : MailListCategory::all;
        h.searching = mailbox->hasSearchQuery();
        h.title = h.searching ? pimo::ui::tr("Search") : listTitle(*mailbox);
        // The count line and the status line below use the same values read here, so the two texts
        // describe the same moment.
        ListCountInputs count;
        count.selectedCount = mailbox->selectedThreadSelectionIDs().size();
        count.hasSearchQuery = h.searching;
        count.searchResultCount = static_cast<std::int64_t>(mailbox->searchResults().size());
        count.category = h.category;
        count.categoryThreadCount = kept.value();
        count.isSyncing = mailbox->isSyncingMailboxInScope();
        count.isLoadingMore = mailbox->isLoadingMoreThreads();
        count.folder = mailbox->selectedFolder();
        count.folderStats = mailbox->folderStats();
        count.loadedThreadCount = loaded.value();
        h.count = listCountText(count);
        ListStatusInputs status;
        status.category = h.category;
        status.hasSearchQuery = h.searching;
        status.isSyncing = count.isSyncing;
        status.isLoadingMore = count.isLoadingMore;
        status.folder = count.folder;
        status.folderStats = count.folderStats;
        status.loadedThreadCount = count.loadedThreadCount;
        status.loadedUnreadCount = unread.value();
        h.status = listStatusLine(status);
        // One bar stands for three kinds of work and hides only when all of them are finished.
        h.busy = mailbox->isRefreshing() || count.isSyncing || count.isLoadingMore;
        return h;
      },
      [this](const Header& h) {
        title_->setText(h.title);
        title_->setAccessibleName(h.title);
        title_->setToolTip(h.title);
        progress_->setVisible(h.busy);
        subtitle_->setText(h.count);
        subtitle_->setAccessibleName(h.count);
        // The longer status goes to the description and the tool tip. When there is none, the
        // visible count takes its place.
        subtitle_->setAccessibleDescription(h.status.value_or(h.count));
        subtitle_->setToolTip(h.status.value_or(h.count));
        categoryButton_->setVisible(!h.searching);
        // The menu, its icons and the button's style are made again only
        // for another category, not for every new count.
        if (menuCategory_ != h.category) {
          menuCategory_ = h.category;
          rebuildCategoryMenu(h.category);
        }
      })
      ->setObjectName(QStringLiteral("mail.follow.header"));
}

// ---- the list ------------------------------------------------------------------------------------

QWidget* ThreadListView::buildList() {
  list_ = new ConversationList(rows_);
  list_->setObjectName(QStringLiteral("mail.threadList"));
  list_->setAccessibleName(pimo::ui::tr("Conversations"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setContentsMargins(0, 8, 0, 0);
  list_->setMouseTracking(true);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  QPalette palette = list_->palette();
  palette.setColor(QPalette::Base, PimoPalette::listBackground().color());
  list_->setPalette(palette);
  list_->setItemDelegate(delegate_);
  list_->setModel(rows_);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex index = list_->indexAt(at);
    // A point outside the rows gives an invalid index with row -1. The signal goes out only when
    // threadAt returns a thread.
    if (const wire::MailThreadSummary* thread = rows_->threadAt(index.row()))
      Q_EMIT rowContextMenuRequested(*thread);
  });
  // New rows may include threads that were already selected in the mailbox but had no row, so the
  // selection is applied again.
  connect(rows_, &QAbstractItemModel::rowsInserted, this, [this] {
    ensureFooter();
    applySelectionFromModel();
  });
  connect(rows_, &QAbstractItemModel::rowsRemoved, this, [this] { ensureFooter(); });
  // Enter (or a double click) on a row opens it as a click does.
  connect(list_, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
    const QString key = rows_->keyAt(index.row());
    if (key.isEmpty()) return;
    QItemSelectionModel* selection = list_->selectionModel();
    // When this row is already the whole selection, selecting it again causes no selectionChanged,
    // so the thread is opened directly. In the other case the change of selection does it through
    // followSelection.
    if (selection->selectedIndexes() == QModelIndexList{index})
      setThreadSelection({key});
    else
      selection->select(index, QItemSelectionModel::ClearAndSelect);
  });
  // A footer button that takes the keyboard's focus is scrolled into view.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // The signal covers the whole application, so focus moves outside the footer are dropped here.
    // The column is the connection's context, which ends the connection when the column is
    // destroyed.
    if (!now || !footer_ || !footer_->isAncestorOf(now)) return;
    const int row = rows_->footerRow();
    if (row >= 0) list_->scrollTo(rows_->index(row));
  });
  // A model reset drops the view's selection and index widgets, so both are put back from the
  // mailbox and the kept footer.
  connect(rows_, &QAbstractItemModel::modelReset, this, [this] {
    ensureFooter();
    applySelectionFromModel();
  });
  return list_;
}

// Brings the footer widget into line with the footer row. It can be called after any change of
// rows, because it returns early when the row already has its widget.
void ThreadListView::ensureFooter() {
  const int row = rows_->footerRow();
  if (row < 0) {
    footer_ = nullptr;  // the view hides the footer with its row; it waits for the row's return
    return;
  }
  const QModelIndex index = rows_->index(row);
  if (list_->indexWidget(index)) return;
  if (!keptFooter_) {
    // The footer gets no resize callback, since the event filter below covers later changes of its
    // content.
    auto* footer = new OlderMailFooter(mailbox_, nullptr);
    keptFooter_ = footer;
    // Must be set before the row can go away for the first time, or the view would destroy the
    // footer with it.
    static_cast<ConversationRowDelegate*>(delegate_)->kept = footer;
    // The footer's later states resize its row too.
    struct Follow : QObject {
      QPointer<ThreadListView> column;
      bool eventFilter(QObject*, QEvent* event) override {
        // Qt sends a layout request when the footer's content or size hints change. The filter
        // only listens and returns false, so the footer still handles the event.
        if (event->type() == QEvent::LayoutRequest && column) column->resizeFooterRow();
        return false;
      }
    };
    auto* follow = new Follow();
    // The footer owns the filter, so the two go together; the guarded column pointer covers a
    // column that goes first.
    follow->setParent(footer);
    follow->column = this;
    footer->installEventFilter(follow);
  }
  // Set before the resize below, which measures footer_ and returns at once while it is null.
  footer_ = keptFooter_;
  // This makes the footer a child of the list's viewport, which is where its accessible parent
  // lookup starts.
  list_->setIndexWidget(index, keptFooter_);
  resizeFooterRow();
}

void ThreadListView::resizeFooterRow() {
  // The cast relies on ensureFooter putting nothing but an OlderMailFooter into footer_.
  auto* footer = static_cast<OlderMailFooter*>(footer_.data());
  if (!footer || rows_->footerRow() < 0) return;
  // A new height moves the scroll range and the footer alone: no row is
  // laid out again.
  static_cast<ConversationList*>(list_)->setFooterHeight(
      std::max(footer->heightFor(list_->viewport()->width()), ConversationList::kFooterMinimumHeight));
  // Tab goes from the list to the footer's buttons, in order.
  QWidget* before = list_;
  // Set again on each resize, because the footer makes new buttons with each state. With buttons A
  // and B the order becomes list, A, B.
  for (QWidget* button : footer->buttons()) {
    QWidget::setTabOrder(before, button);
    before = button;
  }
}

// Connects the selection in both directions: a change in the view goes to the mailbox, and a
// change in the mailbox goes back to the view.
void ThreadListView::followSelection() {
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // Changes made by applySelectionFromModel are the mailbox's own and must not be sent back to
    // it.
    if (applyingSelection_) return;
    QSet<QString> keys;
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes()) {
      const QString key = rows_->keyAt(index.row());
      // Rows without a key are left out, so the mailbox receives thread keys only.
      if (!key.isEmpty()) keys.insert(key);
    }
    setThreadSelection(std::move(keys));
  });
  QPointer<MailboxModel> mailbox(mailbox_);
  // The selection and the focused thread: the focus becomes the list's
  // current row once its thread opens (after a start too), so the arrow
  // keys step on from it.
  std::vector<QUntypedBindable> sources;
  // Names just the three properties concerned, so counts and loading flags don't cause the
  // selection to be applied again.
  if (mailbox)
    sources = {QUntypedBindable(mailbox->bindableSelectedThreadSelectionIDs()),
               QUntypedBindable(mailbox->bindableSelectedThreadAccountID()),
               QUntypedBindable(mailbox->bindableSelectedThreadID())};
  followChanges(
      list_, sources,
      [mailbox] {
        // The pair serves to detect a change. The apply step ignores it and reads the mailbox
        // afresh, as the row signals in buildList do.
        return mailbox ? std::pair(mailbox->selectedThreadSelectionIDs(), mailbox->selectedThreadKey())
                       : std::pair(QSet<QString>{}, std::optional<QString>{});
      },
      [this](const auto&) { applySelectionFromModel(); });
}

Task<void> ThreadListView::setThreadSelection(QSet<QString> keys) {
  QPointer<ThreadListView> self(this);
  // Taken before the keys are moved into the call below.
  const bool single = keys.size() == 1;
  co_await mailbox_->updateThreadSelection(std::move(keys));
  // The column can be destroyed while the mailbox works, so no member may be touched before this
  // check.
  if (!self) co_return;
  // Runs after the mailbox has finished its update, and only for exactly one thread. Clearing the
  // selection or choosing several doesn't call it.
  if (single && inputs_.singleSelection) inputs_.singleSelection();
}

// Makes the view show the mailbox's selection without reporting it back.
void ThreadListView::applySelectionFromModel() {
  if (!mailbox_) return;
  const QSet<QString> keys = mailbox_->selectedThreadSelectionIDs();
  QItemSelection selection;
  for (const QString& key : keys) {
    const int row = rows_->rowOfKey(key);
    // Selected threads without a loaded row are skipped here but stay selected in the mailbox.
    // With a, b and c selected and b not loaded, two rows are highlighted and the mailbox keeps
    // three.
    if (row >= 0) selection.select(rows_->index(row), rows_->index(row));
  }
  // Must enclose both calls that can change the selection model, because their signals arrive
  // before the calls return.
  applyingSelection_ = true;
  QItemSelectionModel* model = list_->selectionModel();
  if (!(model->selection() == selection)) model->select(selection, QItemSelectionModel::ClearAndSelect);
  if (const auto focus = mailbox_->selectedThreadKey()) {
    const int row = rows_->rowOfKey(*focus);
    // NoUpdate moves the current row without altering the selection, so a multi-selection
    // survives.
    if (row >= 0 && list_->currentIndex().row() != row)
      model->setCurrentIndex(rows_->index(row), QItemSelectionModel::NoUpdate);
  }
  applyingSelection_ = false;
}

// ---- the main content ------------------------------------------------------------------------------

void ThreadListView::followContent() {
  QPointer<MailboxModel> mailbox(mailbox_);
  QBindable<MailListCategory> categoryBinding = inputs_.category;
  QBindable<qint64> loaded = rows_->bindableLoadedThreadCount();
  QBindable<qint64> kept = rows_->bindableCategoryThreadCount();
  QObject* follower = followChanges(
      this, withBindablesOf(mailbox, {categoryBinding, loaded, kept}),
      [=]() mutable {
        ContentState s;
        if (!mailbox) return s;
        const MailListCategory current = categoryBinding.isValid() ? categoryBinding.value() : MailListCategory::all;
        ThreadListContentInputs in;
        in.hasSearchQuery = mailbox->hasSearchQuery();
        in.hasAccounts = !mailbox->accounts().empty();
        in.loadState = mailbox->loadState();
        // Counts the rows the list model has loaded, so the choice of page agrees with what the
        // list can show.
        in.hasThreads = loaded.value() > 0;
        in.receiveHealth = mailbox->receiveHealthState();
        in.hasCategoryThreads = kept.value() > 0;
        s.kind = threadListContent(in);
        switch (s.kind) {
          case ThreadListContent::search:
            // Counts as loading only while there are no results. If three earlier results are
            // present during a new search, the results page stays in view.
            s.isSearchLoading = mailbox->searchResults().empty() && mailbox->isSearching();
            s.isSearchFailed =
                !s.isSearchLoading && mailbox->searchResults().empty() && mailbox->searchErrorMessage().has_value();
            // The flag above already includes has_value, so the message can be read directly.
            if (s.isSearchFailed) s.detail = *mailbox->searchErrorMessage();
            break;
          case ThreadListContent::unavailable: s.detail = in.loadState.message(); break;
          case ThreadListContent::emptyMailbox: {
            const MailboxRecoveryInputs recovery = MailboxRecoveryInputs::of(*mailbox);
            s.text = emptyMailboxState(recovery);
            // The button is blocked only by the work it would start again. A retry waits for a
            // running retry, a health check is never blocked, and the other actions wait for the
            // loading of older mail.
            s.isActionDisabled = s.text.action == StateAction::retryFailures ? mailbox->isRetryingReceiveFailures()
                                 : s.text.action == StateAction::refreshHealth
                                     ? false
                                     : recovery.isLoadingMore;
            break;
          }
          case ThreadListContent::emptyCategory:
            s.text = emptyCategoryState(current, mailbox->hasMoreThreads());
            s.isActionDisabled = mailbox->isLoadingMoreThreads();
            break;
          default: break;
        }
        return s;
      },
      [this](const ContentState& s) {
        // Recorded before the early returns, so it is right for each kind of content.
        contentKind_ = s.kind;
        if (s.kind == ThreadListContent::list) {
          showContent(list_);
          return;
        }
        // A finished search goes to the results page, even with no results. Only loading and
        // failure use the state page.
        if (s.kind == ThreadListContent::search && !s.isSearchLoading && !s.isSearchFailed) {
          showContent(searchPage_);
          return;
        }
        QLayout* layout = statePage_->layout();
        // The state page holds one child at a time, so the old one is cleared before the new one
        // is built.
        thread_list::clearLayout(layout);
        QPointer<MailboxModel> mailbox(mailbox_);
        QPointer<ThreadListView> self(this);
        QWidget* state = nullptr;
        switch (s.kind) {
          case ThreadListContent::search:
            // The return above leaves two search cases here, loading and failed, so the else
            // branch is the failure.
            if (s.isSearchLoading) {
              state = centred(new PimoLoadingState(QStringLiteral("Searching…")), "mail.searching");
            } else {
              state = centred(new PimoStateView({.title = pimo::ui::tr("Search Unavailable"),
                                                 .message = s.detail,
                                                 .systemImage = QStringLiteral("exclamationmark.triangle"),
                                                 .tone = PimoStateTone::error,
                                                 .isMessageSelectable = true,
                                                 .actionTitle = QStringLiteral("Try again"),
                                                 .actionSystemImage = QStringLiteral("arrow.clockwise"),
                                                 .action = [mailbox] {
                                                   if (mailbox) mailbox->scheduleSearch();
                                                 }}),
                              "mail.searchUnavailable");
            }
            break;
          case ThreadListContent::noAccounts:
            state = centred(
                new PimoStateView({.title = pimo::ui::tr("No Accounts"),
                                   .message = pimo::ui::tr("Add a mail account to start receiving messages."),
                                   .systemImage = QStringLiteral("person.crop.circle.badge.plus"),
                                   .tone = PimoStateTone::info,
                                   .actionTitle = QStringLiteral("Add Account"),
                                   .actionSystemImage = QStringLiteral("person.badge.plus"),
                                   .actionAccessibilityIdentifier = QStringLiteral("mail.empty.addAccount"),
                                   .action = [self] {
                                     if (self && self->inputs_.addAccount) self->inputs_.addAccount();
                                   }}),
                "mail.noAccounts");
            break;
          case ThreadListContent::loading:
            state = centred(new PimoLoadingState(QStringLiteral("Loading Mail…")), "mail.loading");
            break;
          case ThreadListContent::unavailable:
            state = centred(new PimoStateView({.title = pimo::ui::tr("Mail Unavailable"),
                                               .message = s.detail,
                                               .systemImage = QStringLiteral("exclamationmark.triangle"),
                                               .tone = PimoStateTone::error,
                                               .isMessageSelectable = true,
                                               .actionTitle = QStringLiteral("Try again"),
                                               .actionSystemImage = QStringLiteral("arrow.clockwise"),
                                               .action = [self] {
                                                 if (self) self->retryMailLoad();
                                               }}),
                            "mail.unavailable");
            break;
          case ThreadListContent::checkingRecovery:
            state = centred(new PimoLoadingState(QStringLiteral("Checking message recovery…")),
                            "mail.checkingRecovery");
            break;
          case ThreadListContent::emptyMailbox:
          case ThreadListContent::emptyCategory: {
            PimoStateView::Content content{.title = s.text.title,
                                           .message = s.text.message,
                                           .systemImage = s.text.symbol,
                                           .tone = toneOf(s.text.tone)};
            // A state without an action leaves the button fields unset.
            if (s.text.action != StateAction::none) {
              content.actionTitle = s.text.actionTitle;
              content.actionSystemImage = s.text.actionSymbol;
              content.actionAccessibilityIdentifier = s.text.actionIdentifier;
              content.isActionDisabled = s.isActionDisabled;
              // Copied out because s is a reference that may not outlive this call, while the
              // handler runs at a later click.
              const StateAction action = s.text.action;
              content.action = [mailbox, action] {
                if (!mailbox) return;
                switch (action) {
                  case StateAction::loadMore: mailbox->loadMoreThreads(std::nullopt); break;
                  case StateAction::retryFailures: mailbox->retryReceiveFailures(); break;
                  case StateAction::refreshHealth: mailbox->refreshAccountHealth(); break;
                  case StateAction::retryHistory: mailbox->retryHistoryImport(); break;
                  case StateAction::none: break;
                }
              };
            }
            state = centred(new PimoStateView(std::move(content)),
                            s.kind == ThreadListContent::emptyMailbox ? "mail.emptyMailbox" : "mail.emptyCategory");
            break;
          }
          // Already handled by the return above; listed so that the switch names this kind too.
          case ThreadListContent::list: break;
        }
        if (state) layout->addWidget(state);
        // Shown after it has been filled, so the focus search in showContent can find the new
        // button.
        showContent(statePage_);
      });
  follower->setObjectName(QStringLiteral("mail.follow.content"));
}

Task<void> ThreadListView::retryMailLoad() {
  if (!mailbox_) co_return;
  // With accounts already known, only their threads are loaded again. Without accounts, the load
  // state is set back to idle and loading starts from the accounts.
  if (!mailbox_->accounts().empty()) {
    co_await mailbox_->reloadThreads(true, false);
    co_return;
  }
  mailbox_->setLoadState(MailboxLoadState::idle());
  // Nothing here uses the column after an await. Code added after one would need a guarded
  // pointer, as in setThreadSelection.
  co_await mailbox_->loadAccounts(true);
}

// ---- change handlers ----------------------------------------------------------------------------------

void ThreadListView::watchMailboxChanges() {
  // The starting value, so the first signal can be told from a real change between all accounts
  // and one.
  wasAllAccounts_ = !mailbox_->selectedAccountID().has_value();
  connect(mailbox_, &MailboxModel::selectedFolderChanged, this, [this] {
    // A category filter survives only in the inbox of all accounts. Going there keeps it, while
    // another folder, or the inbox of a single account, sets it back to all.
    if (!(!mailbox_->selectedAccountID() && mailbox_->selectedFolder() == QLatin1String("inbox")))
      chooseCategory(MailListCategory::all);
  });
  connect(mailbox_, &MailboxModel::selectedAccountIDChanged, this, [this] {
    const bool all = !mailbox_->selectedAccountID().has_value();
    // Moving from one account to another isn't a change here. Going from all accounts to one
    // clears the filter; going back to all leaves it as it is.
    if (all == wasAllAccounts_) return;
    wasAllAccounts_ = all;
    if (!all) chooseCategory(MailListCategory::all);
  });
  if (inputs_.isSearchBarShown.isValid()) {
    // The notifier isn't called for the value already present. buildSearchArea has applied that
    // one, so it is only remembered here.
    searchBarWasShown_ = inputs_.isSearchBarShown.value();
    // The returned handle must be kept in a member, because Qt removes the notifier when the
    // handle is destroyed.
    searchBarNotifier_ = inputs_.isSearchBarShown.addNotifier([this] {
      const bool shown = inputs_.isSearchBarShown.value();
      // Drops notifications that bring no new value, so the field isn't focused and the search
      // isn't restarted for nothing.
      if (shown == searchBarWasShown_) return;
      searchBarWasShown_ = shown;
      showSearchBar(shown);
      // Opening only shows and focuses the bar; closing also removes the saved search error and
      // starts the search over.
      if (!shown && mailbox_) {
        mailbox_->setSavedSearchError(std::nullopt);
        mailbox_->startSearch(QString());
      }
    });
  }
}


// ---- search ----------------------------------------------------------------------------------------

void ThreadListView::buildSearchArea(MailListAppearanceSource& appearance) {
  // The store is chosen in this order: the one passed in, then one of the column's own built on
  // its defaults, then the shared one.
  SavedMailSearches* saved = inputs_.savedSearches;
  if (!saved && inputs_.defaults) {
    ownSavedSearches_ = std::make_unique<SavedMailSearches>(*inputs_.defaults);
    saved = ownSavedSearches_.get();
  }
  if (!saved) saved = &SavedMailSearches::shared();
  QBindable<bool> shown = inputs_.isSearchBarShown;
  // The bar's close callback only writes the binding. The notifier in watchMailboxChanges then
  // hides the bar, so each way of closing takes the same path.
  searchBar_ = new ThreadListSearchBar(*mailbox_, *saved, *clock_, [shown]() mutable {
    if (shown.isValid()) shown.setValue(false);
  });
  // Holds a reference to the search bar, so the bar has to be created first.
  searchChips_ = new ThreadListSearchChips(*mailbox_, *searchBar_);
  searchArea_->addWidget(searchBar_);
  searchArea_->addWidget(searchChips_);
  searchResults_ = new ThreadListSearchResults(*mailbox_, *clock_, appearance, inputs_.singleSelection);
  searchContent_->addWidget(searchResults_);

  searchAction_ = new QAction(pimo::ui::tr("Search Mail"), this);
  searchAction_->setObjectName(QStringLiteral("mail.searchMail"));
  searchAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F));
  searchAction_->setShortcutContext(Qt::WindowShortcut);
  connect(searchAction_, &QAction::triggered, this, [shown]() mutable {
    // Toggles the binding, not the widget. Without a valid binding the shortcut does nothing.
    if (shown.isValid()) shown.setValue(!shown.value());
  });
  // Adding the action to the column makes its shortcut work even if no menu or button shows it.
  addAction(searchAction_);
  // The first state is applied without showSearchBar, so a bar that is open from the start doesn't
  // take the focus.
  const bool isShown = shown.isValid() && shown.value();
  searchBar_->setVisible(isShown);
  searchChips_->setBarShown(isShown);
}

// Showing the bar focuses its field; the chips show only with the bar.
void ThreadListView::showSearchBar(bool shown) {
  searchBar_->setVisible(shown);
  searchChips_->setBarShown(shown);
  // Comes after setVisible, because a hidden field cannot take the keyboard focus at once.
  if (shown) searchBar_->focusField();
}

}  // namespace pimo::ui

#include "ThreadListView.moc"

#include "moc_ThreadListView.cpp"
