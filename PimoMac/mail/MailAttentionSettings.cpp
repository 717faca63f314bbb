/*
 * Shows one account's notification preferences as a throwaway set of rows. The constructor and
 * each accountsChanged notice run rebuild(), which reads the account from the store afresh and
 * lays out the VIP-only box, the VIP senders and the muted conversations. Clicks travel the other
 * way: a handler writes to the store, and the store's notice brings the next rebuild. No handler
 * touches a widget, so the rows also follow changes made elsewhere.
 */
#include "PimoMac/mail/MailAttentionSettings.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>

#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

TokenLabel* attentionCaption(const QString& text, QWidget* parent) {
  return wrappingLabel(text, PimoPalette::secondaryText(), appFontOfSize(11, QFont::Normal), false, parent);
}

// A row: symbol, label, and a button on the trailing side.
QWidget* attentionRow(const QString& symbol, TokenLabel* label, QPushButton* button, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  auto* glyph = new SymbolGlyph(symbol, 14, PimoPalette::secondaryText(), 18, row);
  line->addWidget(glyph, 0, Qt::AlignTop);
  // rebuild() passes no parent for the label or the button; the row becomes their owner, so
  // deleting a row set frees them too.
  label->setParent(row);
  line->addWidget(label, 1);
  button->setParent(row);
  line->addWidget(button, 0, Qt::AlignTop);
  return row;
}

}  // namespace

MailAttentionSettings::MailAttentionSettings(QString accountID, MailAttentionStore* store, QWidget* parent)
    : QWidget(parent),
      accountID_(std::move(accountID)),
      store_(store ? store : &MailAttentionStore::shared()),
      column_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("notifications.attentionPreferences"));
  column_->setContentsMargins(0, 0, 0, 0);
  // Queued: a row's button may be the one whose click changed the store.
  connect(store_, &MailAttentionStore::accountsChanged, this, &MailAttentionSettings::rebuild, Qt::QueuedConnection);
  // The first build is direct, so the rows exist as soon as the constructor returns; later ones
  // wait for the event loop.
  rebuild();
}

void MailAttentionSettings::rebuild() {
  // Null on the first build. The handlers below use the row set as their context object, so their
  // connections end with it.
  if (rows_) rows_->deleteLater();
  auto* rows = new QWidget(this);
  rows_ = rows;
  auto* stack = new QVBoxLayout(rows);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(12);
  const MailAttentionAccount preferences = store_->preferences(accountID_);
  // The handlers capture these copies, not this, so the store has to outlive the rows.
  MailAttentionStore* store = store_;
  const QString accountID = accountID_;

  // pimo::ui::tr is spelled out because a bare tr inside a QObject class finds the class's own tr.
  auto* vipOnly = new QCheckBox(pimo::ui::tr("Notify Only for VIP Senders"), rows);
  vipOnly->setObjectName(QStringLiteral("notifications.vipOnly"));
  // Set before connecting: otherwise a stored true would emit toggled here and write the
  // preferences back during a rebuild.
  vipOnly->setChecked(preferences.vipOnly);
  connect(vipOnly, &QCheckBox::toggled, rows, [store, accountID](bool on) {
    // Read again at the click, because setPreferences() replaces the whole entry and an older copy
    // would undo changes made since the rebuild.
    MailAttentionAccount next = store->preferences(accountID);
    next.vipOnly = on;
    store->setPreferences(next, accountID);
  });
  stack->addWidget(vipOnly);
  stack->addWidget(attentionCaption(
      pimo::ui::tr("VIP and muted conversations apply only to this account on this computer. Muting does not mark mail as read."),
      rows));
  // In this combination notifiableArrivals() drops every arrival, so the user is told how to add a
  // sender.
  if (preferences.vipOnly && preferences.vipSenders.empty()) {
    auto* hint = attentionCaption(pimo::ui::tr("Add a VIP sender from a message's More menu to receive VIP notifications."), rows);
    hint->setObjectName(QStringLiteral("notifications.vipHint"));
    stack->addWidget(hint);
  }
  // std::set and std::map keep their keys in ascending order.
  for (const std::string& sender : preferences.vipSenders) {
    const QString address = QString::fromStdString(sender);
    auto* label = wrappingLabel(address, PimoPalette::primaryText(), appFontOfSize(13, QFont::Normal), true);
    auto* remove = new QPushButton(pimo::ui::tr("Remove VIP"));
    remove->setObjectName(QStringLiteral("notifications.removeVIP"));
    remove->setProperty("sender", address);
    // sender is captured by value: the loop's reference points into preferences, which is gone by
    // the time of a click.
    connect(remove, &QPushButton::clicked, rows, [store, accountID, sender] { store->setVIP(false, sender, accountID); });
    auto* row = attentionRow(QStringLiteral("star.circle"), label, remove, rows);
    row->setObjectName(QStringLiteral("notifications.vip"));
    stack->addWidget(row);
  }
  for (const auto& [threadID, subject] : preferences.mutedThreads) {
    // The replacement text is for display; the store keeps the empty subject.
    const QString text = subject.empty() ? pimo::ui::tr("No Subject") : QString::fromStdString(subject);
    auto* label = wrappingLabel(text, PimoPalette::primaryText(), appFontOfSize(13, QFont::Normal));
    // At most two lines of the subject.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2);
    auto* unmute = new QPushButton(pimo::ui::tr("Unmute Conversation"));
    unmute->setObjectName(QStringLiteral("notifications.unmute"));
    unmute->setProperty("threadID", QString::fromStdString(threadID));
    connect(unmute, &QPushButton::clicked, rows, [store, accountID, id = threadID] {
      MailAttentionAccount next = store->preferences(accountID);
      next.mutedThreads.erase(id);
      store->setPreferences(next, accountID);
    });
    auto* row = attentionRow(QStringLiteral("bell.slash"), label, unmute, rows);
    row->setObjectName(QStringLiteral("notifications.muted"));
    stack->addWidget(row);
  }
  column_->addWidget(rows);
}

}  // namespace pimo::ui

#include "moc_MailAttentionSettings.cpp"
