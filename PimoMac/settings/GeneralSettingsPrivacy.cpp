// The "Privacy & Local Data" card of the General pane: three groups that
// open and close (image permissions, blocked senders, Remind Me items), each
// a list over a model with the action on the chosen row below it, and
// "Clear All…". Addresses, subjects and account labels are painted as plain
// text.
#include <QtCore/QAbstractListModel>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>

#include <memory>

#include "PimoMac/mail/MailDates.h"
#include "PimoMac/settings/GeneralSettingsView.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// One row of a privacy list: up to three lines.
struct PrivacyRow {
  // Painted in body type. An empty title draws nothing but still takes a line of height.
  QString title;
  // An upper limit, not the real count: a title that fits on one line takes one line even when
  // this is 2.
  int titleLines = 1;
  QString detail;     // caption, tertiary; may be empty
  QString secondary;  // caption, secondary; may be empty
  bool operator==(const PrivacyRow&) const = default;
};

// Holds the rows ready for display and knows nothing of the rules, senders or reminders behind
// them. The row number is the only link back, so the caller keeps a list in the same order.
class PrivacyRowModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  // Replaces everything in one reset. The view drops its current row and selection with it, so no
  // choice survives a refresh, and the selection model sends no currentChanged for that.
  // showRows() therefore sets the state of the row button itself.
  void setRows(std::vector<PrivacyRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  // The index is not checked: callers pass the row of a valid index of this model.
  const PrivacyRow& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
  int rowCount(const QModelIndex& parent = {}) const override {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const PrivacyRow& r = row(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      // Empty parts are left out before joining, so a row with a title and only the secondary line
      // reads as "title, secondary" to a screen reader, without a doubled comma.
      QStringList lines{r.title};
      if (!r.detail.isEmpty()) lines << r.detail;
      if (!r.secondary.isEmpty()) lines << r.secondary;
      return lines.join(role == Qt::DisplayRole ? QStringLiteral("\n") : QStringLiteral(", "));
    }
    return {};
  }

 private:
  std::vector<PrivacyRow> rows_;
};

// Draws and measures a PrivacyRow directly instead of going through data(). Both methods cast
// index.model() without a check, so the list must use a PrivacyRowModel itself; a proxy model in
// between would make the cast invalid.
class PrivacyRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kPadding = 8;

  // Does not call the base class, so the selection colour and the text below are the whole look of
  // a row. Each call to `line` moves the top of `area` down, which is what stacks the parts.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* model = static_cast<const PrivacyRowModel*>(index.model());
    const PrivacyRow& r = model->row(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_Selected)
      painter->fillRect(option.rect, PimoPalette::selectedRow().color());
    // 8 pixels at each side, but 4 above and 4 below: the vertical total of 8 is the single
    // kPadding that sizeHint() starts from.
    QRect area = option.rect.adjusted(kPadding, kPadding / 2, -kPadding, -kPadding / 2);
    auto line = [&](const QString& text, const QFont& font, const QColor& color, int lines) {
      painter->setFont(font);
      painter->setPen(color);
      const QFontMetrics metrics(font);
      for (int i = 0, start = 0; i < lines && start < text.size(); ++i) {
        // Plain text, cut to the width; the last allowed line is elided.
        QString rest = text.mid(start);
        // Shortens the piece one character at a time until it fits, so lines break between
        // characters and not at words. It stops at 1, so even a very narrow row moves forward
        // through the text.
        int fit = rest.size();
        while (fit > 1 && metrics.horizontalAdvance(rest.left(fit)) > area.width()) --fit;
        // True when the allowance is used up or the whole rest fits. With 2 lines, 50 characters
        // and room for 30, the first pass draws 30 and the second draws the remaining 20 whole;
        // with 80 characters the second pass gets 50 and elides them.
        const bool last = i == lines - 1 || fit == rest.size();
        const QString shown = last ? metrics.elidedText(rest, Qt::ElideRight, area.width()) : rest.left(fit);
        painter->drawText(QRect(area.left(), area.top(), area.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          shown);
        area.setTop(area.top() + metrics.height());
        start += fit;
        if (last) break;
      }
      // The gap of 2 after each part is counted in sizeHint() too; change both together or rows
      // get clipped or loose.
      area.setTop(area.top() + 2);
    };
    line(r.title, PimoFont::body(), PimoPalette::primaryText().color(), r.titleLines);
    if (!r.detail.isEmpty()) line(r.detail, PimoFont::caption(), PimoPalette::tertiaryText().color(), 1);
    if (!r.secondary.isEmpty()) line(r.secondary, PimoFont::caption(), PimoPalette::secondaryText().color(), 1);
    painter->restore();
  }

  // Must agree with paint(): the same fonts, paddings and gaps, and the same conditions for
  // leaving a caption out.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* model = static_cast<const PrivacyRowModel*>(index.model());
    const PrivacyRow& r = model->row(index.row());
    const QFontMetrics body(PimoFont::body());
    const QFontMetrics caption(PimoFont::caption());
    // A rect without a width is measured as if 400 pixels were free for text.
    const int width = option.rect.width() > 0 ? option.rect.width() - 2 * kPadding : 400;
    // Division rounded up, kept between 1 and titleLines. At width 400 a title 500 wide gives (500
    // + 399) / 400 = 2; one 1000 wide gives 3, cut to 2 if titleLines is 2; an empty title gives
    // 0, raised to 1.
    const int titleLines = std::min(r.titleLines, std::max(1, (body.horizontalAdvance(r.title) + width - 1) / std::max(1, width)));
    // With a body height of 18 and a caption height of 14, a two-line title with both captions
    // comes to 8 + 36 + 2 + 16 + 16 = 78.
    int height = kPadding + titleLines * body.height() + 2;
    if (!r.detail.isEmpty()) height += caption.height() + 2;
    if (!r.secondary.isEmpty()) height += caption.height() + 2;
    return {width, height};
  }
};

// One group: a disclosure header and what it opens.
struct PrivacyGroup {
  // The struct owns nothing: the widgets, layout and model belong to the card or to `content`
  // through their Qt parents, so copies of it are cheap and all point at the same group.
  QToolButton* header = nullptr;
  QWidget* content = nullptr;
  QVBoxLayout* column = nullptr;
  // Shown in place of the list and the row button when there are no rows.
  TokenLabel* empty = nullptr;
  PrivacyRowModel* model = nullptr;
  QListView* list = nullptr;
  QPushButton* rowAction = nullptr;
  QPushButton* clearAll = nullptr;
};

// Builds one closed group and adds its header and content to the card. The parts inside `content`
// are created but not yet placed in `column`: the caller does that, because the image group puts
// extra widgets between them. The header has no text until showRows() sets it.
PrivacyGroup makeGroup(const QString& name, const QString& emptyText, const QString& rowActionTitle,
                       PimoSettingsCard* card) {
  PrivacyGroup group;
  group.header = new QToolButton(card);
  group.header->setObjectName(QStringLiteral("settings.privacy.") + name);
  group.header->setCheckable(true);
  group.header->setChecked(false);
  group.header->setArrowType(Qt::RightArrow);
  group.header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  group.header->setAutoRaise(true);
  group.header->setFont(PimoFont::body());
  card->addRow(group.header);
  group.content = new QWidget(card);
  group.column = new QVBoxLayout(group.content);
  group.column->setContentsMargins(18, 0, 0, 0);
  group.column->setSpacing(8);
  group.empty = wrappingLabel(emptyText, PimoPalette::secondaryText(), PimoFont::body(), false, group.content);
  group.model = new PrivacyRowModel(group.content);
  group.list = new QListView(group.content);
  group.list->setObjectName(QStringLiteral("settings.privacy.") + name + QStringLiteral(".list"));
  group.list->setModel(group.model);
  group.list->setItemDelegate(new PrivacyRowDelegate(group.list));
  group.list->setSelectionMode(QAbstractItemView::SingleSelection);
  group.list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  group.list->setFrameShape(QFrame::NoFrame);
  group.list->setAccessibleName(group.header->text());
  group.rowAction = new QPushButton(rowActionTitle, group.content);
  group.rowAction->setObjectName(QStringLiteral("settings.privacy.") + name + QStringLiteral(".rowAction"));
  group.rowAction->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  group.clearAll = new QPushButton(pimo::ui::tr("Clear All…"), group.content);
  group.clearAll->setObjectName(QStringLiteral("settings.privacy.") + name + QStringLiteral(".clearAll"));
  group.clearAll->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // A copy of the button's own palette with one role changed, so the other colours stay as they
  // were.
  QPalette danger = group.clearAll->palette();
  danger.setColor(QPalette::ButtonText, PimoPalette::error().text.color());
  group.clearAll->setPalette(danger);
  // Hidden to match the unchecked header; from here on only toggled() opens or closes it.
  group.content->hide();
  card->addRow(group.content);
  // Captures the two pointers and not `group`, which is a local that goes away when this function
  // returns.
  QObject::connect(group.header, &QToolButton::toggled, group.content, [header = group.header, content = group.content](bool open) {
    header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    content->setVisible(open);
  });
  // Has to follow setModel(), which gives the view a new selection model; another setModel() later
  // would leave this connected to the old one. It covers rows chosen by the user or the keyboard,
  // while resets are silent and handled in showRows().
  QObject::connect(group.list->selectionModel(), &QItemSelectionModel::currentChanged, group.rowAction,
                   [action = group.rowAction](const QModelIndex& current) { action->setEnabled(current.isValid()); });
  return group;
}

// The list sized to its rows (at most about six before it scrolls).
void fitList(QListView* list) {
  int height = 0;
  // Rows differ in height (one or two title lines, up to two captions), so each is asked for its
  // own.
  for (int row = 0; row < list->model()->rowCount(); ++row) height += list->sizeHintForRow(row);
  // Three rows of 60 give 180 + 2 = 182; seven give 420, which is capped to 300 + 2 = 302, and the
  // list scrolls.
  list->setFixedHeight(std::min(height, 300) + 2);
}

// The one way rows reach the screen. Visibility set here concerns the parts inside `content`, so
// refreshing a closed group does not open it.
void showRows(PrivacyGroup& group, std::vector<PrivacyRow> rows, const QString& headerText) {
  group.header->setText(headerText);
  group.header->setAccessibleName(headerText);
  group.list->setAccessibleName(headerText);
  // Read before the move below, after which `rows` can no longer be relied on.
  const bool none = rows.empty();
  group.model->setRows(std::move(rows));
  setVisibleIfChanged(group.empty, none);
  setVisibleIfChanged(group.list, !none);
  setVisibleIfChanged(group.rowAction, !none);
  // The reset has just cleared the current row without a signal; without this line the button
  // could stay enabled with nothing chosen.
  group.rowAction->setEnabled(group.list->currentIndex().isValid());
  // Last, because it measures the rows now in the model.
  fitList(group.list);
}

}  // namespace

// Builds the widgets once, then lets bindView() refill them. It runs from the constructor after
// the two image preferences exist, since raw pointers to them are taken below. The card is
// returned without a parent and the caller places it.
QWidget* GeneralSettingsView::privacyCard() {
  auto* card = new PimoSettingsCard();
  card->addRow(new PimoSettingsSectionHeader(pimo::ui::tr("Privacy & Local Data"), QStringLiteral("lock.shield")));
  card->addDivider();
  // Shared, because the click handlers and the refresh below use the group long after this
  // function has returned; each holds its own reference.
  auto images = std::make_shared<PrivacyGroup>(
      makeGroup(QStringLiteral("remoteImages"), pimo::ui::tr("No image permissions saved."), pimo::ui::tr("Remove"), card));
  card->addDivider();
  auto blocked = std::make_shared<PrivacyGroup>(
      makeGroup(QStringLiteral("blockedSenders"), pimo::ui::tr("No senders are blocked."), pimo::ui::tr("Unblock"), card));
  card->addDivider();
  auto reminders = std::make_shared<PrivacyGroup>(
      makeGroup(QStringLiteral("remindMe"), pimo::ui::tr("No reminders scheduled."), pimo::ui::tr("Remove"), card));

  // The image group: its explanation first, the paused previous list and its
  // removal after the rows.
  images->column->addWidget(settingsCaption(
      pimo::ui::tr("Permissions apply only to the selected account and exact address. Junk or suspicious messages still ask."),
      true, images->content));
  images->column->addWidget(images->empty);
  images->column->addWidget(images->list);
  images->column->addWidget(images->rowAction);
  auto* paused = settingsCaption(pimo::ui::tr(
                                     "Previous global image permissions are paused. Choose a permission again from a message for the account you want."),
                                 true, images->content);
  paused->setObjectName(QStringLiteral("settings.privacy.previousPaused"));
  images->column->addWidget(paused);
  auto* removePrevious = new QPushButton(pimo::ui::tr("Remove Previous Permissions"), images->content);
  removePrevious->setObjectName(QStringLiteral("settings.privacy.removePrevious"));
  removePrevious->setFlat(true);
  removePrevious->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  images->column->addWidget(removePrevious);
  images->column->addWidget(images->clearAll);
  // These two groups have no extra widgets, so the same four parts go in the same order.
  for (const auto& group : {blocked, reminders}) {
    group->column->addWidget(group->empty);
    group->column->addWidget(group->list);
    group->column->addWidget(group->rowAction);
    group->column->addWidget(group->clearAll);
  }

  // What the rows stand for, as last read.
  auto lists = std::make_shared<PrivacyLists>();
  GeneralSettingsActions* actions = actions_;
  connect(images->rowAction, &QPushButton::clicked, card, [actions, lists, images] {
    // Gives -1 when no row is current, which the test below turns into doing nothing.
    const int row = images->list->currentIndex().row();
    if (row >= 0 && row < static_cast<int>(lists->rules.size())) actions->removeRule(lists->rules[row]);
  });
  connect(blocked->rowAction, &QPushButton::clicked, card, [actions, lists, blocked] {
    const int row = blocked->list->currentIndex().row();
    if (row >= 0 && row < lists->blockedSenders.size()) actions->unblock(lists->blockedSenders[row]);
  });
  connect(reminders->rowAction, &QPushButton::clicked, card, [actions, lists, reminders] {
    const int row = reminders->list->currentIndex().row();
    if (row >= 0 && row < static_cast<int>(lists->reminders.size())) actions->removeReminder(lists->reminders[row]);
  });
  // Goes straight to the actions, while the "Clear All…" buttons below only make a request, which
  // followClearTarget() puts to the user first.
  connect(removePrevious, &QPushButton::clicked, card, [actions] { actions->removePreviousPermissions(); });
  connect(images->clearAll, &QPushButton::clicked, card, [actions] { actions->requestClear(PrivacyClearTarget::remoteImages); });
  connect(blocked->clearAll, &QPushButton::clicked, card, [actions] { actions->requestClear(PrivacyClearTarget::blockedSenders); });
  connect(reminders->clearAll, &QPushButton::clicked, card, [actions] { actions->requestClear(PrivacyClearTarget::remindMe); });

  // Everything the lists depend on, gathered as one comparable value. The refresh ignores its
  // contents and reads privacyLists() anew, so a source missing here would be a change the card
  // does not follow.
  struct Sources {
    int revision = 0;
    QString imagePermissions;
    QString previousPermissions;
    MailAccountList accounts;
    SnoozedMailPreviewList snoozed;
    bool operator==(const Sources&) const = default;
  };
  // Borrowed from the view's members, which must therefore exist before this card is built and
  // must not be replaced afterwards.
  StoredPreference<QString>* imageText = imagePermissions_.get();
  StoredPreference<QString>* previousText = previousPermissions_.get();
  auto mailboxOf = actions_->mailboxSource();
  bindView(
      card,
      [actions, imageText, previousText, mailboxOf] {
        // The mailbox first: the sources change only when it does (BindView.h).
        MailboxModel* mailbox = mailboxOf ? mailboxOf() : nullptr;
        // The last two stay empty unless there is a mailbox to fill them.
        Sources sources{actions->bindablePrivacyRevision().value(), imageText->bindable().value(),
                        previousText->bindable().value(), {}, {}};
        if (mailbox) {
          sources.accounts = mailbox->bindableAccounts().value();
          sources.snoozed = mailbox->bindableSnoozedMail().value();
        }
        return sources;
      },
      [=](const Sources&) {
        *lists = actions->privacyLists();
        std::vector<PrivacyRow> ruleRows;
        for (const RemoteContentTrustStore::Rule& rule : lists->rules) {
          PrivacyRow row;
          // A rule with a message ID covers that message alone and is titled by its subject, with
          // the address below. One without covers the address, which then becomes the title.
          if (rule.messageID) {
            // A missing subject and an empty one both become "One message".
            row.title = rule.subject && !rule.subject->isEmpty() ? *rule.subject : pimo::ui::tr("One message");
            // Only subjects may wrap; an address used as the title is kept to one line and elided.
            row.titleLines = 2;
            row.detail = pimo::ui::tr("This message only · ") + rule.senderEmail;
          } else {
            row.title = rule.senderEmail;
            row.detail = pimo::ui::tr("All messages from this address");
          }
          row.secondary = actions->accountLabel(rule.accountID);
          ruleRows.push_back(row);
        }
        // The count comes from `lists`, as the rows have been moved away; the cast gives the
        // 64-bit integer that %lld expects.
        showRows(*images, std::move(ruleRows),
                 format(pimo::ui::tr("Remote image permissions (%lld)"), static_cast<qint64>(lists->rules.size())));
        // Permissions of the earlier kind get no rows and are not in the count; the notice and its
        // button are their only sign here.
        const bool hasPrevious = !lists->previousSenders.isEmpty();
        setVisibleIfChanged(paused, hasPrevious);
        setVisibleIfChanged(removePrevious, hasPrevious);
        // With no rules but two previous senders the header says (0), yet "Clear All…" stays
        // enabled.
        images->clearAll->setEnabled(!lists->rules.empty() || hasPrevious);

        std::vector<PrivacyRow> blockedRows;
        // The fields in order are title, title lines, detail and secondary.
        for (const QString& address : lists->blockedSenders) blockedRows.push_back({address, 1, {}, {}});
        showRows(*blocked, std::move(blockedRows),
                 format(pimo::ui::tr("Blocked senders (%lld)"), static_cast<qint64>(lists->blockedSenders.size())));
        blocked->clearAll->setEnabled(!lists->blockedSenders.isEmpty());

        std::vector<PrivacyRow> reminderRows;
        // The wake time goes into `secondary` and `detail` stays empty, so it is painted right
        // under the title, in local time.
        for (const SnoozedMailReminder& reminder : lists->reminders)
          reminderRows.push_back({actions->reminderTitle(reminder), 1, {},
                                  abbreviatedDateTimeText(reminder.wakeDate.toLocalTime(), QLocale())});
        showRows(*reminders, std::move(reminderRows),
                 format(pimo::ui::tr("Remind Me items (%lld)"), static_cast<qint64>(lists->reminders.size())));
        reminders->clearAll->setEnabled(!lists->reminders.empty());
      });
  return card;
}

}  // namespace pimo::ui
