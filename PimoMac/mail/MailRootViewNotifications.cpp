// The sheet "Messages From This Notification": the messages of a clicked
// notification that stood for several, each opening that one message, and
// "Open Inbox" for the account's inbox.
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "PimoMac/mail/MailRootView.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

// Builds a window-modal dialog from a MailNotificationTarget and turns clicks in it into
// navigation. syncNotificationSheet rules the dialog's life: it closes the one held in
// notificationSheet_ and, given a target, fills a new one through notificationMessagesContent.
// Each arrival becomes a self-painted button whose title is bound to the mailbox's threads, so it
// can change while the dialog is open. Done and Escape clear the notification target; the two open
// methods clear it too, and close the dialog before they navigate.
constexpr int kRowPadding = 12;

// One arrival: its title over its sender, on the surface colour; one
// accessible button named by both.
class NotificationMessageRow : public QAbstractButton {
 public:
  NotificationMessageRow(QString sender, QWidget* parent) : QAbstractButton(parent), sender_(std::move(sender)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
  }
  void setTitle(const QString& title) {
    setText(title);
    // An empty sender leaves no dangling comma: title "Lunch" with sender "Ann" is named "Lunch,
    // Ann", without a sender just "Lunch".
    setAccessibleName(sender_.isEmpty() ? title : title + QStringLiteral(", ") + sender_);
    update();
  }
  QSize sizeHint() const override {
    // The 4 is the gap paintEvent leaves between the two lines, so both must change together. With
    // line heights of 16 and 13 the row is 16 + 4 + 13 + 24 = 57 high.
    const int height = QFontMetrics(PimoTypography::body()).height() + 4 +
                       QFontMetrics(PimoTypography::caption()).height() + 2 * kRowPadding;
    return {400, height};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor fill = PimoPalette::surface().color();
    if (isDown()) fill = fill.darker(108);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    const QRect inner = rect().adjusted(kRowPadding, kRowPadding, -kRowPadding, -kRowPadding);
    const QFontMetrics title(PimoTypography::body());
    p.setFont(PimoTypography::body());
    p.setPen(PimoPalette::primaryText().color());
    // Long subjects end in an ellipsis at the padded width; a row 400 wide leaves 400 - 24 = 376
    // for the text.
    p.drawText(QRect(inner.left(), inner.top(), inner.width(), title.height()), Qt::AlignLeft | Qt::AlignVCenter,
               title.elidedText(text(), Qt::ElideRight, inner.width()));
    p.setFont(PimoTypography::caption());
    p.setPen(PimoPalette::secondaryText().color());
    p.drawText(QRect(inner.left(), inner.top() + title.height() + 4, inner.width(), inner.height()),
               Qt::AlignLeft | Qt::AlignTop, sender_);
    if (hasFocus()) {
      p.setPen(QPen(PimoPalette::accent().color(), 2));
      p.setBrush(Qt::NoBrush);
      // A 2-wide pen is centred on its path, so the ring is inset by 1 to stay inside the widget,
      // and its radius drops from 8 to 7 to match.
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
  }

 private:
  QString sender_;
};

// The subject of the loaded thread of this arrival, or "New Mail".
QString arrivalTitle(const MailboxModel& mailbox, const std::string& accountID, const std::string& threadID) {
  // Both IDs must match, so an equal thread ID in another account does not lend its subject.
  for (const wire::MailThreadSummary& summary : mailbox.threads())
    if (summary.accountId == accountID && summary.threadId == threadID) return QString::fromStdString(summary.subject);
  return pimo::ui::tr("New Mail");
}

}  // namespace

// Returns a widget without a parent; the caller's layout takes it over. The target is only
// borrowed for the call, so the closures below copy what they need from it.
QWidget* MailRootView::notificationMessagesContent(const MailNotificationTarget& target) {
  auto* content = new QWidget();
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(12);

  auto* header = new QHBoxLayout();
  auto* title = new QLabel(pimo::ui::tr("Messages From This Notification"), content);
  title->setFont(AppFont::semibold14());
  header->addWidget(title);
  header->addStretch(1);
  auto* done = new QPushButton(pimo::ui::tr("Done"), content);
  done->setObjectName(QStringLiteral("mail.notificationMessages.done"));
  // Push buttons in a dialog are auto-default unless told otherwise, and Return could then press
  // this one.
  done->setAutoDefault(false);
  header->addWidget(done);
  stack->addLayout(header);

  const QString accountID = QString::fromStdString(target.accountID);
  // Stays empty when there is no mailbox or the account is not listed; the line is then blank but
  // still in the layout.
  QString identity;
  if (mailbox_) {
    for (const wire::MailAccount& account : mailbox_->accounts()) {
      if (account.accountId == target.accountID) {
        identity = QString::fromStdString(account.identity);
        break;
      }
    }
  }
  auto* accountLine = new QLabel(identity, content);
  accountLine->setObjectName(QStringLiteral("mail.notificationMessages.account"));
  accountLine->setFont(PimoTypography::caption());
  QPalette secondary = accountLine->palette();
  secondary.setColor(QPalette::WindowText, PimoPalette::secondaryText().color());
  accountLine->setPalette(secondary);
  stack->addWidget(accountLine);

  auto* scroll = new QScrollArea(content);
  // The list takes the viewport's width, which lets the rows stretch and elide, as there is no
  // horizontal scrolling.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget(scroll);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(12);
  QPointer<MailRootView> self(this);
  for (const MailNotificationArrival& arrival : target.arrivals) {
    auto* row = new NotificationMessageRow(QString::fromStdString(arrival.senderEmail), list);
    row->setObjectName(QStringLiteral("mail.notificationMessage.") + QString::fromStdString(arrival.messageId));
    // The title follows the loaded list: "New Mail" until it holds the thread.
    QPointer<NotificationMessageRow> watched(row);
    // The first function reads the title, the second applies it. The account and thread IDs are
    // captured by value because the rows outlive this call.
    bindView(
        row,
        [self, account = target.accountID, thread = arrival.threadId] {
          return self && self->mailbox_ ? arrivalTitle(*self->mailbox_, account, thread) : pimo::ui::tr("New Mail");
        },
        [watched](const QString& now) {
          if (watched) watched->setTitle(now);
        });
    connect(row, &QAbstractButton::clicked, this, [self, arrival, accountID] {
      if (self) self->openNotificationArrival(arrival, accountID);
    });
    rows->addWidget(row);
  }
  // Takes up the spare height, so a few rows stay at the top.
  rows->addStretch(1);
  scroll->setWidget(list);
  // The stretch factor gives the scroll area the height left by header and footer, which therefore
  // stay in view however many arrivals there are.
  stack->addWidget(scroll, 1);

  auto* inbox = new QPushButton(pimo::ui::tr("Open Inbox"), content);
  inbox->setObjectName(QStringLiteral("mail.notificationMessages.openInbox"));
  inbox->setAutoDefault(false);
  auto* footer = new QHBoxLayout();
  footer->addWidget(inbox);
  footer->addStretch(1);
  stack->addLayout(footer);

  // Done only clears the target; closing the dialog is left to syncNotificationSheet, which does
  // so when it is given no target.
  connect(done, &QPushButton::clicked, this, [self] {
    if (self) self->setNotificationTarget(std::nullopt);
  });
  connect(inbox, &QPushButton::clicked, this, [self, accountID] {
    if (self) self->openNotificationInbox(accountID);
  });
  return content;
}

void MailRootView::syncNotificationSheet(const OptionalMailNotificationTarget& target) {
  // A new target replaces the sheet of the one before.
  if (notificationSheet_) {
    // The member is cleared before close(), because closing emits finished at once. Its handler
    // compares the member with its own dialog, finds them different and leaves the new target
    // alone.
    QDialog* old = notificationSheet_;
    notificationSheet_ = nullptr;
    old->close();
  }
  if (!target) return;
  auto* sheet = new QDialog(this);
  sheet->setObjectName(QStringLiteral("mail.notificationMessages"));
  sheet->setWindowTitle(pimo::ui::tr("Messages From This Notification"));
  sheet->setAccessibleName(pimo::ui::tr("Messages From This Notification"));
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setFixedSize(560, 420);
  auto* stack = new QVBoxLayout(sheet);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->addWidget(notificationMessagesContent(*target));
  QPointer<MailRootView> self(this);
  QPointer<QDialog> guard(sheet);
  // Escape and the window's own close end the sheet too.
  connect(sheet, &QDialog::finished, this, [self, guard] {
    // Only the dialog still held as current may clear the target; one that was replaced may not.
    if (self && self->notificationSheet_ == guard) self->setNotificationTarget(std::nullopt);
  });
  notificationSheet_ = sheet;
  sheet->open();
}

// Passes on a list of exactly one arrival, which makes openNotificationTarget open the message
// instead of showing this sheet again. The arguments are taken by value, so they do not depend on
// the row that was clicked.
void MailRootView::openNotificationArrival(MailNotificationArrival arrival, QString accountID) {
  setNotificationTarget(std::nullopt);
  syncNotificationSheet(std::nullopt);
  openNotificationTarget(std::move(accountID), {std::move(arrival)});
}

void MailRootView::openNotificationInbox(QString accountID) {
  setNotificationTarget(std::nullopt);
  // Closes the sheet directly before the inbox is shown; a later call with no target finds no
  // sheet and does nothing.
  syncNotificationSheet(std::nullopt);
  showAccountInbox(std::move(accountID));
}

}  // namespace pimo::ui
