/*
 * Builds a reply editor card around one composer and keeps the two in step. One binding gathers
 * the composer's state into a Shown value and apply() writes it into the widgets; a second one
 * carries the body text alone. User input goes the other way, through slots that call the
 * composer, whose changes come back through the bindings. Send passes the composer's review first,
 * and warnings put a dialog in between. Hiding or destroying the card saves a changed draft once
 * per appearance.
 */
#include "PimoMac/composer/InlineReplyView.h"

#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <variant>

#include "PimoMac/composer/DraftsOutboxCards.h"
#include "PimoMac/accounts/SendingIdentityStatus.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoAlert.h"
#include "PimoMac/views/ComposerSendControls.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoShapes.h"

namespace pimo::ui {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// "email · status": the status of the identity, else of the account's own
// address for the primary one and of an unverified one for the others.
QString identityEntry(const wire::MailIdentity& identity) {
  // The fallback applies only to an absent status. One that is present but empty goes to the label
  // function as it is.
  const QString status = identity.sendStatus ? text(*identity.sendStatus)
                                             : QString::fromLatin1(identity.isPrimary ? "accountAddress" : "unverified");
  return text(identity.email) + QStringLiteral(" \u00B7 ") + sendingIdentityStatusLabel(status);
}

// A missing field counts in the identity's favour: no sendEnabled and no status gives true.
// sendEnabled true with "restricted" gives false, and so does sendEnabled false with any status.
bool isUsable(const wire::MailIdentity& identity) {
  return identity.sendEnabled.value_or(true) && identity.sendStatus.value_or("") != "restricted";
}

// Starts from the label's own palette, so that its other colour roles stay as they are.
void setTone(QLabel* label, const PimoColor& token) {
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, token.color());
  label->setPalette(colours);
}

QLabel* captionLabel(const PimoColor& token, const QString& objectName, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(objectName);
  // Addresses and error messages can contain angle brackets; with Qt's automatic format, text that
  // looks like markup would be rendered instead of shown.
  label->setTextFormat(Qt::PlainText);
  label->setFont(PimoTypography::caption());
  label->setWordWrap(true);
  setTone(label, token);
  return label;
}

}  // namespace

// What the card shows of its composer.
struct InlineReplyView::Shown {
  QString toText;
  ComposerIdentities identities;
  std::optional<QString> fromIdentityId;
  // Wins over identityError for the notice text, while Retry depends on identityError alone.
  std::optional<QString> selectionMessage;
  std::optional<QString> identityError;
  std::optional<QString> warning;
  std::optional<QString> failure;
  std::optional<QString> statusMessage;
  bool scheduled = false;
  bool didSend = false;
  bool editable = true;
  // Combines the composer's own answer with two conditions of this card: a loaded identity and a
  // body that is not blank.
  bool sendEnabled = false;
  bool operator==(const Shown&) const = default;
};

// Decides both whether the fields accept input and whether the body takes the focus on appearing.
// A failed send is not among the blocking states, so the text can be corrected while the failure
// is shown.
bool InlineReplyView::isEditable(const ComposerModel& model) {
  // Every property is read whatever the answer (BindView.h).
  const bool sending = std::holds_alternative<composer_state::Sending>(model.state());
  const bool scheduled = model.scheduledQueueID().has_value();
  const bool conflicted = model.draftSyncState() == QLatin1String("conflicted");
  const bool sent = model.didSend();
  return !sending && !scheduled && !model.conflictRole() && !conflicted && !sent;
}

// The model must not be null: the constructor reads its body and binds to it without a check.
// Widgets are created before the bindings, because apply() uses them without checking that they
// exist.
InlineReplyView::InlineReplyView(std::shared_ptr<ComposerModel> model, QString accountAddress, Actions actions,
                                 QWidget* parent)
    : QWidget(parent), model_(std::move(model)), accountAddress_(std::move(accountAddress)), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("inlineReply.editor"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  auto* header = new QHBoxLayout();
  header->setSpacing(6);
  header->addWidget(makeSymbolTile(QStringLiteral("arrowshape.turn.up.left"), PimoPalette::primaryText(), 16, 0, 14, TileStyle::bare, this));
  auto* title = new TokenLabel(pimo::ui::tr("Reply"), PimoPalette::primaryText(), PimoTypography::bodySemibold(), this);
  header->addWidget(title);
  header->addStretch(1);
  auto* expand = new QPushButton(SymbolIcon::named(QStringLiteral("arrow.up.right.square")).icon(PimoPalette::secondaryText().color()),
                                 pimo::ui::tr("Open Compose Window"), this);
  expand->setObjectName(QStringLiteral("inlineReply.expand"));
  expand->setAccessibleName(pimo::ui::tr("Open Compose Window"));
  // The callbacks are optional, and calling an empty std::function throws, hence the test.
  connect(expand, &QPushButton::clicked, this, [this] {
    if (actions_.onOpenComposeWindow) actions_.onOpenComposeWindow();
  });
  header->addWidget(expand);
  expand_ = expand;
  column->addLayout(header);

  to_ = captionLabel(PimoPalette::secondaryText(), QStringLiteral("inlineReply.to"), this);
  to_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(to_);

  // "From" and the picker (the account's address where there is none to
  // pick). The label names the picker for a screen reader, which on Linux
  // would read the chosen address as its name; it is the picker's sibling,
  // as Qt relates only those.
  auto* fromRow = new QHBoxLayout();
  fromRow->setSpacing(8);
  auto* fromLabel = captionLabel(PimoPalette::secondaryText(), QStringLiteral("inlineReply.fromLabel"), this);
  fromLabel->setWordWrap(false);
  fromLabel->setText(pimo::ui::tr("From"));
  fromRow->addWidget(fromLabel);
  from_ = new QComboBox(this);
  from_->setObjectName(QStringLiteral("inlineReply.from"));
  from_->setAccessibleName(pimo::ui::tr("From"));
  fromLabel->setBuddy(from_);
  fromRow->addWidget(from_, 1);
  // Shares the row with the picker at the same stretch; apply() shows one of the two, depending on
  // whether there are identities.
  address_ = captionLabel(PimoPalette::secondaryText(), QStringLiteral("inlineReply.address"), this);
  address_->setText(accountAddress_);
  fromRow->addWidget(address_, 1);
  column->addLayout(fromRow);
  // activated is emitted for a choice by the user, not for setCurrentIndex() or clear(), so
  // refilling the picker in apply() does not select an identity in the composer.
  connect(from_, &QComboBox::activated, this, [this](int index) {
    const QString id = from_->itemData(index).toString();
    if (!model_->selectIdentity(id)) {
      // Refused: the picker shows the composer's choice again.
      const int chosen = model_->fromIdentityId() ? from_->findData(*model_->fromIdentityId()) : -1;
      from_->setCurrentIndex(chosen);
    }
  });

  notice_ = new QWidget(this);
  auto* noticeColumn = new QVBoxLayout(notice_);
  noticeColumn->setContentsMargins(0, 0, 0, 0);
  noticeColumn->setSpacing(6);
  noticeText_ = captionLabel(PimoPalette::secondaryText(), QStringLiteral("inlineReply.identityNotice"), notice_);
  noticeColumn->addWidget(noticeText_);
  retry_ = new QPushButton(pimo::ui::tr("Retry"), notice_);
  retry_->setObjectName(QStringLiteral("inlineReply.retryIdentities"));
  noticeColumn->addWidget(retry_, 0, Qt::AlignLeft);
  // Nothing waits for the task here; a changed identity list or error reaches the card through the
  // binding.
  connect(retry_, &QPushButton::clicked, this, [this] {
    Task<void> loading = model_->loadIdentities();
    (void)loading;
  });
  column->addWidget(notice_);

  body_ = new QPlainTextEdit(this);
  body_->setObjectName(QStringLiteral("inlineReply.body"));
  body_->setAccessibleName(pimo::ui::tr("Reply Message"));
  body_->setFont(PimoTypography::body());
  body_->setMinimumHeight(110);
  body_->setMaximumHeight(180);
  // Tab moves on to the next control instead of inserting a tab character, so the keyboard can
  // leave the editor.
  body_->setTabChangesFocus(true);
  // Set before textChanged is connected, so the initial text is not written back to the composer.
  body_->setPlainText(model_->body());
  connect(body_, &QPlainTextEdit::textChanged, this, [this] {
    const QString typed = body_->toPlainText();
    // The comparison stops the echo: when the body binding has just put the composer's text into
    // the editor, both sides are equal and nothing is written back.
    if (typed != model_->body()) model_->setBody(typed);
  });
  column->addWidget(body_);

  warning_ = captionLabel(PimoPalette::error().foreground, QStringLiteral("inlineReply.warning"), this);
  column->addWidget(warning_);
  failure_ = captionLabel(PimoPalette::error().foreground, QStringLiteral("inlineReply.failure"), this);
  failure_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(failure_);

  footer_ = new QHBoxLayout();
  footer_->setSpacing(8);
  status_ = captionLabel(PimoPalette::secondaryText(), QStringLiteral("inlineReply.status"), this);
  status_->setWordWrap(false);
  footer_->addWidget(status_);
  footer_->addStretch(1);
  column->addLayout(footer_);

  // The bindings capture a plain pointer; the shared pointer in model_ is what keeps the composer
  // alive for them.
  ComposerModel* composer = model_.get();
  bindView(
      this,
      [composer] {
        Shown shown;
        shown.toText = composer->toText();
        shown.identities = composer->identities();
        shown.fromIdentityId = composer->fromIdentityId();
        shown.selectionMessage = composer->identitySelectionMessage();
        shown.identityError = composer->identityError();
        // Both warnings' sources are read whichever shows.
        const auto invalid = composer->invalidRecipientsMessage();
        const bool deliveryUnknown = composer->deliveryUnknownQueueId().has_value();
        // Invalid recipients take precedence; the unknown delivery is shown only once they are
        // resolved.
        if (invalid)
          shown.warning = invalid;
        else if (deliveryUnknown)
          shown.warning = pimo::ui::tr("Delivery is unknown. Check Sent in Outbox before sending again.");
        const ComposerState state = composer->state();
        if (const auto* failed = std::get_if<composer_state::Failed>(&state)) shown.failure = failed->message;
        shown.statusMessage = composer->statusMessage();
        shown.scheduled = composer->scheduledQueueID().has_value();
        shown.didSend = composer->didSend();
        shown.editable = isEditable(*composer);
        // Both read whatever they answer, so this binding keeps one set of
        // dependencies (see ComposerModel::canSend).
        const bool canSend = composer->canSend();
        // A body of spaces and line breaks, such as " \n", trims to nothing and leaves Send
        // disabled.
        const bool hasText = !composer->body().trimmed().isEmpty();
        shown.sendEnabled = canSend && !shown.identities.empty() && hasText;
        return shown;
      },
      [this](const Shown& shown) { apply(shown); });
  // The body follows the composer when something else writes it (a new
  // signature block).
  bindView(
      this, [composer] { return composer->body(); },
      [this](const QString& value) {
        // While the user types, the editor already holds this text. Setting it again would move
        // the cursor to the start and drop the undo history.
        if (body_->toPlainText() != value) body_->setPlainText(value);
      });
}

// Covers a card destroyed while still shown. After a hide, appeared_ is already false and this
// does nothing.
InlineReplyView::~InlineReplyView() { disappear(); }

QMessageBox* InlineReplyView::reviewAlert() const { return reviewAlert_.data(); }

// Runs for the first state and for later ones, so each optional text is both hidden and emptied
// when absent; otherwise an old message would stay in its label.
void InlineReplyView::apply(const Shown& shown) {
  to_->setText(format(pimo::ui::tr("To: %@"), shown.toText));
  const bool picks = !shown.identities.empty();
  from_->setVisible(picks);
  address_->setVisible(!picks);
  if (picks) {
    // Rebuilt from scratch, with the identity's id as item data; the selection handler and
    // findData() both rely on that id.
    from_->clear();
    for (const auto& identity : shown.identities) {
      from_->addItem(identityEntry(identity), text(identity.identityId));
      // An unusable identity stays in the list but cannot be picked, so it can still be displayed
      // if it is the composer's current choice.
      if (!isUsable(identity)) {
        if (auto* items = qobject_cast<QStandardItemModel*>(from_->model()))
          items->item(from_->count() - 1)->setEnabled(false);
      }
    }
    // Needed even without a choice: adding the first item to an empty combo box makes it current,
    // and -1 clears that again.
    from_->setCurrentIndex(shown.fromIdentityId ? from_->findData(*shown.fromIdentityId) : -1);
  }
  from_->setEnabled(shown.editable);
  const std::optional<QString> notice = shown.selectionMessage ? shown.selectionMessage : shown.identityError;
  notice_->setVisible(notice.has_value());
  noticeText_->setText(notice.value_or(QString()));
  // Retry sits inside notice_, which is visible whenever identityError is set. With a selection
  // message alone, the notice appears without the button.
  retry_->setVisible(shown.identityError.has_value());
  body_->setReadOnly(!shown.editable);
  body_->setEnabled(shown.editable);
  warning_->setVisible(shown.warning.has_value());
  warning_->setText(shown.warning.value_or(QString()));
  failure_->setVisible(shown.failure.has_value());
  failure_->setText(shown.failure.value_or(QString()));
  status_->setVisible(shown.statusMessage.has_value());
  status_->setText(shown.statusMessage.value_or(QString()));

  // A reply on its way out (Undo Send) or sent is no draft to move into a
  // window: the window could not send it.
  setVisibleIfChanged(expand_, !shown.scheduled && !shown.didSend);
  // Scheduled is tested first: a reply that is both scheduled and sent gets "undo", not "done".
  const QString kind = shown.scheduled ? QStringLiteral("undo") : shown.didSend ? QStringLiteral("done") : QStringLiteral("send");
  // The button is replaced only when its kind changes. Other updates, such as a new status text,
  // leave it in place with its keyboard focus.
  if (kind != footerKind_) {
    delete footerButton_;
    footerKind_ = kind;
    if (kind == QLatin1String("undo")) {
      auto* undo = new QPushButton(pimo::ui::tr("Undo Send"), this);
      undo->setObjectName(QStringLiteral("inlineReply.undoSend"));
      connect(undo, &QPushButton::clicked, this, [this] { undoSend(); });
      footerButton_ = undo;
    } else if (kind == QLatin1String("done")) {
      auto* done = new QPushButton(pimo::ui::tr("Done"), this);
      done->setObjectName(QStringLiteral("inlineReply.done"));
      connect(done, &QPushButton::clicked, this, [this] {
        if (actions_.onDone) actions_.onDone();
      });
      footerButton_ = done;
    } else {
      auto* sendButton = new PimoPrimaryActionButton(pimo::ui::tr("Send"), this);
      sendButton->setSymbol(QStringLiteral("paperplane"));
      sendButton->setObjectName(QStringLiteral("inlineReply.send"));
      sendButton->setAccessibleName(pimo::ui::tr("Send"));
      connect(sendButton, &QAbstractButton::clicked, this, [this] { send(); });
      footerButton_ = sendButton;
    }
    // Each branch above has set footerButton_ by now. The new button goes to the end of the row,
    // behind the stretch, which keeps it at the trailing edge.
    footerButton_->setAccessibleName(footerButton_->text());
    footer_->addWidget(footerButton_);
  }
  // Only Send follows sendEnabled; Undo Send and Done stay clickable in their states.
  if (kind == QLatin1String("send")) footerButton_->setEnabled(shown.sendEnabled);
}

// Without warnings the send starts at once and carries no fingerprint. With warnings the review is
// kept in pendingReview_ and nothing is sent until the dialog is answered.
void InlineReplyView::send() {
  const ComposerSendReview review = model_->sendReview();
  if (!review.warnings.isEmpty()) {
    pendingReview_ = review;
    presentReview();
    return;
  }
  startSend(std::nullopt);
}

// The send time is the composer's clock plus the undo window: with a window of 10 seconds, a click
// at 10:00:00 would give 10:00:10. The fingerprint is that of the review the user accepted, or
// none if there was nothing to accept.
void InlineReplyView::startSend(std::optional<QString> fingerprint) {
  const QDateTime at = model_->clock().wallNow().addSecs(ComposerSendControls::kUndoWindowSeconds);
  Task<void> sending = sendThenRefresh(*model_, model_, at, false, std::move(fingerprint), actions_.onOutboxChanged);
  (void)sending;
}

void InlineReplyView::undoSend() {
  Task<void> undo = undoThenRefresh(*model_, model_, actions_.onOutboxChanged);
  (void)undo;
}

void InlineReplyView::presentReview() {
  if (reviewAlert_) reviewAlert_->close();
  QMessageBox* box =
      pimoAlert(this, QStringLiteral("inlineReply.reviewAlert"), pimo::ui::tr("Review Before Sending"),
                pendingReview_ ? pendingReview_->warnings.join(QStringLiteral("\n\n")) : QString());
  QPushButton* anyway = box->addButton(pimo::ui::tr("Send Anyway"), QMessageBox::AcceptRole);
  QPushButton* keep = box->addButton(pimo::ui::tr("Keep Editing"), QMessageBox::RejectRole);
  // Return and Escape both lead to Keep Editing, so sending despite the warnings takes a
  // deliberate choice of the other button.
  box->setDefaultButton(keep);
  box->setEscapeButton(keep);
  reviewAlert_ = box;
  // Runs for every way the dialog finishes. The review is copied out and cleared first, so no
  // answer leaves it pending; only Send Anyway goes on, with the fingerprint of the review that
  // was shown.
  connect(box, &QMessageBox::finished, this, [this, box, anyway] {
    const std::optional<ComposerSendReview> taken = pendingReview_;
    pendingReview_.reset();
    if (box->clickedButton() != anyway || !taken) return;
    startSend(taken->fingerprint);
  });
  // open() returns at once, so the answer arrives through the finished handler connected above.
  box->open();
}

// Takes the focus once per appearance; hiding clears appeared_, so the next show may take it
// again. A reply that is not editable has a disabled body, which could not use the focus.
void InlineReplyView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  if (isEditable(*model_)) body_->setFocus(Qt::OtherFocusReason);
}

// Qt also delivers hide events when the window system hides the window, for example on minimising,
// so the draft may be saved then too.
void InlineReplyView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  disappear();
}

void InlineReplyView::disappear() {
  if (!appeared_) return;
  // Cleared before the save, so a hide followed by destruction saves once. A card that was never
  // shown returns above without saving.
  appeared_ = false;
  // The save runs on its own, also when the card is gone.
  if (model_->isDirty()) {
    Task<void> saving = model_->saveDraft();
    (void)saving;
  }
}

void InlineReplyView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Painted over the whole rectangle whatever part was asked for; the child widgets draw on top of
  // it.
  paintRoundedShape(p, rect(), 12, PimoPalette::listBackground().color(), PimoPalette::separator().color(), 0.75);
}

}  // namespace pimo::ui

#include "moc_InlineReplyView.cpp"
