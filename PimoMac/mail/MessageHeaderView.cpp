/*
 * Shows the subject, badges, sender, recipients and time of an open mail thread. The constructor
 * builds the widgets once; apply() fills them and is run by setInputs() and, through bindView(),
 * by changes in the attention store, so it must cope with repeated calls on the same inputs. The
 * VIP and muted badges are worked out from the store each time and not kept here. unmute() just
 * writes to the store and leaves the badge to the binding.
 */
#include "PimoMac/mail/MessageHeaderView.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <utility>

#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/ThreadDetailTexts.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/MailHeaderDetailsButton.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

QString headerText(const std::string& text) { return QString::fromStdString(text); }

TokenLabel* plain(const PimoColor& colour, qreal px, QFont::Weight weight) {
  auto* label = new TokenLabel(QString(), colour, appFontOfSize(px, weight));
  // These labels hold mail text, and the address is set in angle brackets, which QLabel's format
  // guessing could take for a tag and swallow.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* symbolLabel(const QString& name, const PimoColor& colour) {
  auto* label = new QLabel();
  label->setPixmap(QPixmap::fromImage(SymbolIcon::named(name).image(12, colour.color())));
  return label;
}

}  // namespace

MessageHeaderView::MessageHeaderView(MailAttentionStore* attention, QWidget* parent)
    : QWidget(parent), attention_(attention) {
  setObjectName(QStringLiteral("threadDetail.messageHeader"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(16);

  subject_ = plain(PimoPalette::primaryText(), 22, QFont::DemiBold);
  subject_->setObjectName(QStringLiteral("threadDetail.subject"));
  subject_->setWordWrap(true);
  subject_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  stack->addWidget(subject_);

  auto* badges = new QHBoxLayout();
  badges->setSpacing(12);
  attachments_ = new QPushButton();
  attachments_->setObjectName(QStringLiteral("threadDetail.attachmentShortcut"));
  attachments_->setFlat(true);
  attachments_->setFont(appFontOfSize(11, QFont::Normal));
  attachments_->setIcon(SymbolIcon::named(QStringLiteral("paperclip")).icon(PimoPalette::secondaryText().color()));
  // The callback is looked up at the click, so it may be set or replaced after construction.
  connect(attachments_, &QPushButton::clicked, this, [this] {
    if (onAttachmentShortcut) onAttachmentShortcut();
  });
  badges->addWidget(attachments_);
  vip_ = new QWidget();
  vip_->setObjectName(QStringLiteral("threadDetail.vipBadge"));
  auto* vipRow = new QHBoxLayout(vip_);
  vipRow->setContentsMargins(0, 0, 0, 0);
  vipRow->setSpacing(4);
  vipRow->addWidget(symbolLabel(QStringLiteral("star.circle.fill"), PimoPalette::star()));
  vipRow->addWidget(new TokenLabel(pimo::ui::tr("VIP"), PimoPalette::star(), appFontOfSize(11, QFont::Normal)));
  vip_->setAccessibleName(pimo::ui::tr("VIP"));
  badges->addWidget(vip_);
  muted_ = new QWidget();
  muted_->setObjectName(QStringLiteral("threadDetail.mutedBadge"));
  auto* mutedRow = new QHBoxLayout(muted_);
  mutedRow->setContentsMargins(0, 0, 0, 0);
  mutedRow->setSpacing(4);
  mutedRow->addWidget(symbolLabel(QStringLiteral("bell.slash"), PimoPalette::secondaryText()));
  mutedRow->addWidget(new TokenLabel(pimo::ui::tr("Conversation Muted"), PimoPalette::secondaryText(),
                                     appFontOfSize(11, QFont::Normal)));
  auto* unmute = new QPushButton(pimo::ui::tr("Unmute Conversation"));
  unmute->setObjectName(QStringLiteral("threadDetail.unmute"));
  unmute->setFlat(true);
  unmute->setFont(appFontOfSize(11, QFont::Normal));
  connect(unmute, &QPushButton::clicked, this, &MessageHeaderView::unmute);
  mutedRow->addWidget(unmute);
  badges->addWidget(muted_);
  badges->addStretch(1);
  stack->addLayout(badges);

  auto* sender = new QHBoxLayout();
  sender->setSpacing(12);
  avatarSlot_ = new QWidget();
  // The fixed size keeps the row steady while apply() replaces the avatar inside.
  avatarSlot_->setFixedSize(40, 40);
  sender->addWidget(avatarSlot_, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(4);
  auto* line = new QHBoxLayout();
  line->setSpacing(6);
  name_ = plain(PimoPalette::primaryText(), 15, QFont::DemiBold);
  name_->setObjectName(QStringLiteral("threadDetail.sender"));
  line->addWidget(name_);
  address_ = plain(PimoPalette::secondaryText(), 12, QFont::Normal);
  address_->setObjectName(QStringLiteral("threadDetail.senderAddress"));
  line->addWidget(address_);
  line->addStretch(1);
  column->addLayout(line);
  detailsRow_ = new QWidget();
  auto* detailsLayout = new QHBoxLayout(detailsRow_);
  detailsLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(detailsRow_);
  sender->addLayout(column, 1);
  sender->addSpacing(16);
  time_ = plain(PimoPalette::secondaryText(), 12, QFont::Normal);
  time_->setObjectName(QStringLiteral("threadDetail.headerTime"));
  sender->addWidget(time_, 0, Qt::AlignTop);
  stack->addLayout(sender);

  // Last in the constructor, as apply() writes to the widgets made above. Without a store there is
  // no binding, and apply() hides both badges.
  if (attention_) bindView(this, [this] { return attention_->accounts(); }, [this](const MailAttentionAccounts&) { apply(); });
}

void MessageHeaderView::setInputs(const MessageHeaderInputs& inputs) {
  inputs_ = inputs;
  apply();
}

// The address is normalized before the lookup, so vipSenders has to hold addresses in that same
// form. No store or no account id means no badge.
bool MessageHeaderView::showsVIP() const {
  if (!attention_ || !inputs_.accountID) return false;
  return attention_->preferences(*inputs_.accountID).vipSenders.contains(
      normalizedAttentionAddress(inputs_.detail.senderEmail));
}

bool MessageHeaderView::showsMuted() const {
  if (!attention_ || !inputs_.accountID) return false;
  return attention_->preferences(*inputs_.accountID).mutedThreads.contains(inputs_.detail.threadId);
}

// Edits a copy of the account's preferences and writes it back whole. When the thread was not
// muted, erase() gives 0 and nothing is written, so the store has no change to report.
void MessageHeaderView::unmute() {
  if (!attention_ || !inputs_.accountID) return;
  auto preferences = attention_->preferences(*inputs_.accountID);
  if (preferences.mutedThreads.erase(inputs_.detail.threadId) == 0) return;
  attention_->setPreferences(preferences, *inputs_.accountID);
}

void MessageHeaderView::apply() {
  const wire::MailThreadDetail& d = inputs_.detail;
  subject_->setText(d.subject.empty() ? pimo::ui::tr("No Subject") : headerText(d.subject));
  // The format string takes %lld, hence the 64-bit count; for 0 the text is set too, but the
  // button is hidden.
  const auto count = static_cast<qint64>(d.attachments.size());
  attachments_->setVisible(count > 0);
  attachments_->setText(format(pimo::ui::tr("%lld Attachments"), count));
  vip_->setVisible(showsVIP());
  muted_->setVisible(showsMuted());

  const QString name = displayName(d.sender, d.senderEmail);
  // The address is preferred as seed, so a sender whose display name varies keeps the same one;
  // the name serves when there is no address.
  const QString seed = d.senderEmail.empty() ? headerText(d.sender) : headerText(d.senderEmail);
  qDeleteAll(avatarSlot_->findChildren<PimoAvatar*>());
  auto* avatar = new PimoAvatar(name, seed, PimoAvatarRole::person, 40, avatarSlot_);
  // With no layout in the slot the avatar needs its geometry set by hand, and a child added to a
  // visible parent stays hidden until show().
  avatar->setGeometry(0, 0, 40, 40);
  avatar->show();
  name_->setText(name);
  // When the sender field is just the address, the exact comparison keeps it from showing twice.
  const bool showAddress = !d.senderEmail.empty() && d.senderEmail != d.sender;
  address_->setVisible(showAddress);
  address_->setText(QStringLiteral("<") + headerText(d.senderEmail) + QStringLiteral(">"));

  const QString summary = recipientSummary(d);
  // The summary is given at construction, so a changed one takes a new button; an equal one keeps
  // the button, which the calls below then update.
  if (!details_ || summary != detailsSummary_) {
    delete details_;
    detailsSummary_ = summary;
    details_ = new MailHeaderDetailsButton(QStringLiteral("threadDetail.headerDetails"), summary);
    detailsRow_->layout()->addWidget(details_);
  }
  details_->setDetails(inputs_.details);
  // A showRawSource set after this call takes effect at the next apply(), so it belongs before
  // setInputs().
  if (!d.messages.empty() && showRawSource) {
    QPointer<MessageHeaderView> self(this);
    // The closure holds its own copy of the last message, so a click needs nothing from inputs_.
    const wire::MailMessage last = d.messages.back();
    details_->setOpenRawSource([self, last] {
      if (self && self->showRawSource) self->showRawSource(last);
    });
  } else {
    // A button kept from an earlier call would otherwise still open the former message.
    details_->setOpenRawSource({});
  }
  time_->setText(inputs_.details.shortTimeText);
  time_->setToolTip(inputs_.details.hasExactTime ? inputs_.details.detailedTimeText
                                                 : pimo::ui::tr("Exact time unavailable in this cache."));
}

}  // namespace pimo::ui

#include "moc_MessageHeaderView.cpp"
