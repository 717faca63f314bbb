// The account sheet's "Mailbox Identities" card (the account's From
// addresses with what is proven about each, and their actions), the
// "Suggested Addresses" card of the last discovery, the "Send Identity
// Test?" alert and the identity editor sheets they open.
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/settings/AccountDetailForms.h"
#include "PimoMac/settings/AccountDetailSettingsView.h"
#include "PimoMac/settings/IdentityEditorView.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/accounts/SendingIdentityStatus.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// The object name is shared by the same button of every row; only the row's own name carries the
// identity id, so a lookup has to start from the row.
QPushButton* identityRowButton(const QString& title, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(name);
  button->setFlat(true);
  button->setFont(PimoFont::caption());
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return button;
}

// What the identity list is drawn from. The busy flag is part of the compared value because the
// test buttons are built enabled or disabled, so a change of it alone calls for new rows.
struct IdentityRowsState {
  std::vector<wire::MailIdentity> identities;
  bool busy = false;
  bool operator==(const IdentityRowsState&) const = default;
};

// The note is optional apart from the candidates, since a discovery can leave a note with no
// addresses, and no note at all differs from an empty one.
struct SuggestionsState {
  std::vector<wire::IdentityCandidate> candidates;
  std::optional<QString> note;
  bool operator==(const SuggestionsState&) const = default;
};

// Converts the words one by one, in order and with duplicates kept, into the list type that the
// evidence label takes.
QStringList candidateEvidence(const wire::IdentityCandidate& candidate) {
  QStringList words;
  for (const std::string& word : candidate.evidence) words << QString::fromStdString(word);
  return words;
}

}  // namespace

// ---- Mailbox Identities ------------------------------------------------------------

QWidget* AccountDetailSettingsView::buildIdentitiesCard() {
  auto* card = new PimoSettingsCard();
  card->setObjectName(QStringLiteral("settings.accountDetail.identitiesCard"));
  card->addRow(new PimoSettingsSectionHeader(tr("Mailbox Identities"), QStringLiteral("envelope"), card));
  card->addDivider();
  auto* rows = new QWidget(card);
  // Holds a single child, the widget in identityList_, which the binding below replaces as a whole
  // instead of updating rows in place.
  identityRows_ = new QVBoxLayout(rows);
  identityRows_->setContentsMargins(0, 0, 0, 0);
  identityRows_->setSpacing(14);
  card->addRow(rows);

  auto* actions = new QHBoxLayout();
  AccountDetailState* state = state_;
  auto* add = new PimoSecondaryActionButton(tr("Add From Address…"), card);
  add->setObjectName(QStringLiteral("settings.identities.add"));
  add->setSymbol(QStringLiteral("plus"));
  connect(add, &QAbstractButton::clicked, state, [state] {
    // The address is cleared before the switch goes on. The switch opens the editor, which reads
    // newIdentityEmail as its start, so the other order could pre-fill an address left over from a
    // suggestion.
    state->setNewIdentityEmail(QString());
    state->setIsAddingIdentity(true);
  });
  actions->addWidget(add);
  auto* discover = new QPushButton(tr("Discover Addresses"), card);
  discover->setObjectName(QStringLiteral("settings.identities.discover"));
  QPointer<AccountSettingsModel> model = model_;
  // The handlers and the binding hold this copy of the id and a weak model, so none of them has to
  // reach through the page.
  const QString id = state_->accountID();
  connect(discover, &QAbstractButton::clicked, this, [model, id] {
    // Starts the discovery and drops the task. The results come back through the model's
    // candidates and messages, which buildSuggestionsSlot reads.
    if (model) (void)model->discoverIdentities(id);
  });
  actions->addWidget(discover);
  actions->addStretch(1);
  // The Gmail button is decided once, when the card is built, from the provider in any
  // capitalisation.
  if (QString::fromStdString(account_.provider).compare(QLatin1String("gmail"), Qt::CaseInsensitive) == 0) {
    auto* sendAs = new QPushButton(tr("Sync Gmail Send Mail As"), card);
    sendAs->setObjectName(QStringLiteral("settings.identities.syncGmailSendAs"));
    sendAs->setFlat(true);
    QFont font = PimoFont::caption();
    font.setWeight(QFont::Medium);
    sendAs->setFont(font);
    sendAs->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }")
                              .arg(PimoPalette::secondaryText().color().name()));
    connect(sendAs, &QAbstractButton::clicked, this, [model, id] {
      if (model) (void)model->syncGmailSendAs(id);
    });
    actions->addWidget(sendAs);
  }
  card->addLayout(actions);

  bindView(
      card,
      [model, id] {
        IdentityRowsState list;
        // With no model the card shows an empty list and does not count as busy; a click on
        // "Discover Addresses" then stops at its own null check.
        if (!model) return list;
        // Kept in a local so that find and end refer to the same map and the entry stays alive
        // while its identities are copied out.
        const MailIdentitiesByAccount all = model->identitiesByAccount();
        list.busy = model->busyAccountID().has_value();
        // An account without an entry is not an error: the list stays empty and the rows are
        // hidden.
        if (const auto found = all.find(id); found != all.end()) list.identities = found->second;
        return list;
      },
      [this, rows, discover](const IdentityRowsState& list) {
        discover->setEnabled(!list.busy);
        if (identityList_) {
          // Hidden at once because the deletion waits for the event loop. It also lets a click
          // handler of an old row finish before its button is destroyed.
          identityList_->hide();
          identityList_->deleteLater();
        }
        auto* shown = new QWidget(rows);
        identityList_ = shown;
        auto* column = new QVBoxLayout(shown);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(14);
        for (const wire::MailIdentity& identity : list.identities) column->addWidget(identityRow(identity, list.busy, shown));
        // With no identities the empty widget is kept but hidden, so it takes no room in the
        // layout; identityList_ still names it for the next run.
        shown->setVisible(!list.identities.empty());
        identityRows_->addWidget(shown);
      });
  // Also serves the Suggested Addresses card: its "Review & Add…" button only sets switches, which
  // this call follows.
  followIdentitySwitches(card);
  return card;
}

// Builds a row for one moment of the list. Nothing in it is updated later; a changed identity or
// busy flag reaches the screen when the whole list is rebuilt.
QWidget* AccountDetailSettingsView::identityRow(const wire::MailIdentity& identity, bool busy, QWidget* parent) {
  const IdentityRowSlots slots = identityRowSlots(identity);
  const QString identityID = QString::fromStdString(identity.identityId);
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("settings.identities.row.") + identityID);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(10);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  auto* title = screenLabel(slots.title, PimoPalette::primaryText(), PimoFont::body(), row);
  auto* address = screenLabel(QString::fromStdString(identity.email), PimoPalette::secondaryText(), PimoFont::caption(), row);
  auto* status = screenLabel(slots.statusLabel, PimoPalette::secondaryText(), appFontOfSize(10, QFont::Normal), row);
  status->setObjectName(QStringLiteral("status"));
  // The casts give the braced list a single element type, which the loop needs to deduce what it
  // runs over.
  for (QLabel* label : {static_cast<QLabel*>(title), static_cast<QLabel*>(address), static_cast<QLabel*>(status)}) {
    // Names and addresses are data from the records: a display name such as "<b>Sales</b>" has to
    // appear with its tags, not in bold.
    label->setTextFormat(Qt::PlainText);
    texts->addWidget(label);
  }
  line->addLayout(texts, 1);
  if (slots.primaryBadge) line->addWidget(new PimoStatusBadge(tr("Primary"), std::nullopt, PimoStatusTone::neutral, row));
  QPointer<AccountSettingsModel> model = model_;
  // Copied for the click handlers, which run long after this function has returned and so cannot
  // use its references.
  const QString accountID = state_->accountID();
  AccountDetailState* state = state_;
  using Default = IdentityRowSlots::DefaultSlot;
  using Test = IdentityRowSlots::TestSlot;
  if (slots.defaultSlot == Default::defaultBadge) {
    // The default slot has three outcomes: a badge, the button, or nothing. The last has no
    // branch, so an address with sending off or restricted gets neither.
    line->addWidget(new PimoStatusBadge(tr("Default"), QStringLiteral("checkmark.circle.fill"), PimoStatusTone::success, row));
  } else if (slots.defaultSlot == Default::makeDefault) {
    // Not disabled while an action runs: the model's guard refuses it then.
    auto* makeDefault = identityRowButton(tr("Make Default"), QStringLiteral("settings.identities.makeDefault"), row);
    connect(makeDefault, &QAbstractButton::clicked, this, [model, identityID, accountID] {
      if (model) (void)model->setDefaultComposeIdentity(identityID, accountID);
    });
    line->addWidget(makeDefault);
  }
  if (slots.testSlot == Test::testSending) {
    auto* test = identityRowButton(tr("Test Sending…"), QStringLiteral("settings.identities.test"), row);
    // Fixed at build time from the busy flag; the button is enabled again by the new row that
    // follows when the action ends.
    test->setEnabled(!busy);
    // Captures the whole identity by value, because the parameter refers to an element of a list
    // that does not outlive the drawing run. Setting it brings up the alert; nothing is sent yet.
    connect(test, &QAbstractButton::clicked, state, [state, identity] { state->setIdentityPendingTest(identity); });
    line->addWidget(test);
  } else if (slots.testSlot == Test::checkResult) {
    auto* check = identityRowButton(tr("Check Test Result"), QStringLiteral("settings.identities.check"), row);
    check->setEnabled(!busy);
    connect(check, &QAbstractButton::clicked, this, [model, identityID, accountID] {
      // The first argument false goes with checking a result; the alert's send path passes true.
      // No question is asked before a check.
      if (model) (void)model->verifySending(false, accountID, identityID);
    });
    line->addWidget(check);
  }
  auto* edit = identityRowButton(tr("Edit"), QStringLiteral("settings.identities.edit"), row);
  // The visible title is "Edit" in every row, so the address tells assistive technologies which
  // identity the button belongs to.
  edit->setAccessibleDescription(QString::fromStdString(identity.email));
  connect(edit, &QAbstractButton::clicked, state, [state, identity] { state->setEditingIdentity(identity); });
  line->addWidget(edit);
  return row;
}

// ---- Suggested Addresses -----------------------------------------------------------

// The card of the last discovery's candidates with its note; without
// candidates the note alone; nothing before a discovery succeeded.
QWidget* AccountDetailSettingsView::buildSuggestionsSlot() {
  // The slot is a lasting place in the page whose content comes and goes, so a discovery does not
  // disturb the order of the cards around it. It has no parent yet; the caller must place it.
  auto* slot = new QWidget();
  slot->setObjectName(QStringLiteral("settings.accountDetail.suggestions"));
  auto* column = new QVBoxLayout(slot);
  column->setContentsMargins(0, 0, 0, 0);
  QPointer<AccountSettingsModel> model = model_;
  const QString id = state_->accountID();
  AccountDetailState* state = state_;
  // The drawing function keeps its own copy between runs, pointing to either the lone label or the
  // card. It turns null once that widget is deleted.
  QPointer<QWidget> shown;
  bindView(
      slot,
      [model, id] {
        SuggestionsState out;
        if (!model) return out;
        // Both maps are held in locals while their entries are copied, so the iterators stay valid
        // and each is compared with the end of its own map.
        const TextByAccount notes = model->identityDiscoveryMessages();
        const IdentityCandidatesByAccount candidates = model->identityCandidatesByAccount();
        if (const auto note = notes.find(id); note != notes.end()) out.note = note->second;
        if (const auto found = candidates.find(id); found != candidates.end()) out.candidates = found->second;
        return out;
      },
      [slot, column, shown, state](const SuggestionsState& suggestions) mutable {
        if (shown) {
          shown->hide();
          shown->deleteLater();
        }
        // With neither note nor candidates the slot is hidden, so it leaves no gap between the
        // cards.
        slot->setVisible(suggestions.note.has_value() || !suggestions.candidates.empty());
        if (suggestions.candidates.empty()) {
          // Leaves shown pointing at the old, already hidden widget until its deletion clears the
          // pointer. A further run before that merely hides and schedules it again.
          if (!suggestions.note) return;
          auto* label = wrappingLabel(*suggestions.note, PimoPalette::secondaryText(), PimoFont::caption(), false, slot);
          label->setTextFormat(Qt::PlainText);
          // Recorded like the card below; otherwise the next run could not remove this label and
          // the notes would pile up.
          shown = label;
          column->addWidget(label);
          return;
        }
        auto* card = new PimoSettingsCard(slot);
        card->setObjectName(QStringLiteral("settings.accountDetail.suggestionsCard"));
        shown = card;
        card->addRow(new PimoSettingsSectionHeader(tr("Suggested Addresses"), QStringLiteral("doc.text.magnifyingglass"), card));
        auto* note = wrappingLabel(suggestions.note.value_or(QString()), PimoPalette::secondaryText(), PimoFont::caption(),
                                   false, card);
        note->setTextFormat(Qt::PlainText);
        card->addRow(note);
        for (const wire::IdentityCandidate& candidate : suggestions.candidates) {
          const QString email = QString::fromStdString(candidate.email);
          auto* row = new QWidget(card);
          auto* line = new QHBoxLayout(row);
          line->setContentsMargins(0, 0, 0, 0);
          auto* texts = new QVBoxLayout();
          auto* address = screenLabel(email, PimoPalette::primaryText(), PimoFont::body(), row);
          address->setTextFormat(Qt::PlainText);
          // Lets the person select and copy the address, by mouse or keyboard, without adding it.
          address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
          texts->addWidget(address);
          texts->addWidget(screenLabel(identityVerificationEvidenceLabel(candidateEvidence(candidate)),
                                       PimoPalette::secondaryText(), PimoFont::caption(), row));
          line->addLayout(texts, 1);
          // "&&": a push button reads a lone "&" as a mnemonic mark.
          auto* review = new QPushButton(tr("Review & Add…").replace(QLatin1Char('&'), QStringLiteral("&&")), row);
          review->setObjectName(QStringLiteral("settings.identities.reviewCandidate"));
          review->setAccessibleDescription(email);
          QObject::connect(review, &QAbstractButton::clicked, state, [state, email] {
            // Set before the switch for the same reason as in the Add button, but with the
            // suggested address. Because it is not empty, newIdentity starts the form with sending
            // off.
            state->setNewIdentityEmail(email);
            state->setIsAddingIdentity(true);
          });
          line->addWidget(review, 0, Qt::AlignVCenter);
          card->addRow(row);
        }
        column->addWidget(card);
      });
  return slot;
}

// ---- the identity switches, the test alert and the editors -------------------------

void AccountDetailSettingsView::followIdentitySwitches(QObject* owner) {
  AccountDetailState* state = state_;
  // The test needs only a flag here, since its identity is read from the state when it is sent.
  // The edited identity is carried whole because the editor is built from it.
  struct Switches {
    bool test = false;
    bool adding = false;
    std::optional<wire::MailIdentity> editing;
    bool operator==(const Switches&) const = default;
  };
  bindView(
      owner,
      [state] {
        const bool test = state->identityPendingTest().has_value();
        const bool adding = state->isAddingIdentity();
        return Switches{test, adding, state->editingIdentity()};
      },
      [this](const Switches& on) {
        // The alert and the switch are brought into agreement, and nothing happens when they
        // already match.
        if (on.test && !identityTestAlert_) presentIdentityTestAlert();
        if (!on.test && identityTestAlert_) identityTestAlert_->close();
        // Adding and editing share one editor window, so either of them keeps it open and it
        // closes only when both are off.
        const bool wanted = on.adding || on.editing.has_value();
        // Adding wins when both are set, and an empty identity then means a new address. An editor
        // that is already open is left as it is, even if a different identity is set meanwhile.
        if (wanted && !identityEditor_) presentIdentityEditor(on.adding ? std::nullopt : on.editing);
        if (!wanted && identityEditor_) identityEditor_->close();
      });
}

void AccountDetailSettingsView::presentIdentityTestAlert() {
  QMessageBox* box = pageAlert(tr("Send Identity Test?"),
                               tr("A test message will be sent from the selected address to this account's login mailbox. Check the received copy to verify its From address."),
                               QStringLiteral("settings.accountDetail.identityTestAlert"));
  QPushButton* send = box->addButton(tr("Send Test Message"), QMessageBox::AcceptRole);
  // Cancel is the default and the only button with the reject role, so neither Enter nor Escape
  // sends a message.
  box->setDefaultButton(box->addButton(tr("Cancel"), QMessageBox::RejectRole));
  identityTestAlert_ = box;
  AccountDetailState* state = state_;
  QPointer<AccountDetailSettingsView> self(this);
  // Relies on QMessageBox sending buttonClicked before finished: the pending identity is still in
  // the state here, and the handler below clears it.
  connect(box, &QMessageBox::buttonClicked, this, [self, send](QAbstractButton* pressed) {
    if (pressed == send && self) self->sendPendingIdentityTest();
  });
  connect(box, &QDialog::finished, this, [this, box, state] {
    if (identityTestAlert_ == box) identityTestAlert_.clear();
    // Runs after every kind of close. After Cancel it drops the identity that was waiting; after
    // sending it finds it already cleared.
    state->setIdentityPendingTest(std::nullopt);
  });
  box->open();
}

void AccountDetailSettingsView::sendPendingIdentityTest() {
  // A local copy, needed because the next step empties the state while the id is still to be sent.
  const OptionalMailIdentity pending = state_->identityPendingTest();
  // Nothing waiting means nothing to send, so a second call for the same alert stops here.
  if (!pending) return;
  // Emptied before the request starts, so the one confirmation cannot serve two sends.
  state_->setIdentityPendingTest(std::nullopt);
  // Only the identity's id: the core sends the test to the account's own
  // login mailbox. A busy model refuses it without a message.
  if (model_) (void)model_->verifySending(true, state_->accountID(), QString::fromStdString(pending->identityId));
}

void AccountDetailSettingsView::presentIdentityEditor(const std::optional<wire::MailIdentity>& identity) {
  // An existing identity fills the form with its values; without one the form starts from
  // newIdentityEmail, which is empty after "Add From Address…" and filled after "Review & Add…".
  const IdentityEditorForm start =
      identity ? IdentityEditorForm::editing(*identity) : IdentityEditorForm::newIdentity(state_->newIdentityEmail());
  auto* editor = new IdentityEditorView(state_->accountID(), identity, model_, start, this);
  // Each editor lives for one opening and deletes itself on closing, so typed but unsaved values
  // do not carry over to the next.
  editor->setAttribute(Qt::WA_DeleteOnClose);
  identityEditor_ = editor;
  // Weak, because the editor may finish while the page and its state are being torn down; the
  // handler then stops after clearing its pointer.
  QPointer<AccountDetailState> state(state_);
  connect(editor, &QDialog::finished, this, [this, editor, state] {
    // Cleared before the switches go off, so that followIdentitySwitches finds no editor and does
    // not call close on one that is already finishing.
    if (identityEditor_ == editor) identityEditor_.clear();
    if (!state) return;
    // Both switches are reset whichever of them opened the editor. If one stayed on, the state
    // would still want an editor although none is left.
    state->setIsAddingIdentity(false);
    state->setEditingIdentity(std::nullopt);
  });
  editor->open();
}

}  // namespace pimo::ui
