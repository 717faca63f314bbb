/*
 * Builds the sheet that adds or edits a From address of an account, and can remove one. The
 * constructor receives a filled form, buildContent shows its values, and each widget writes its
 * changes back to form_, which save() sends to the model. save() and remove() are coroutines that
 * close the sheet on success; after a failure it stays open with the typed values. The busy bar
 * and error notice follow the model's state through bindings, not the coroutines' results. An
 * empty identity_ means a new address, and a primary one has fewer controls enabled.
 */
#include "PimoMac/settings/IdentityEditorView.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <algorithm>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// A labelled single-line field of the details card; locked: read-only on
// the chip fill, captioned "Primary address".
QWidget* identityFieldRow(const QString& label, const QString& prompt, QLineEdit* field, bool locked, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* title = new QHBoxLayout();
  title->setSpacing(8);
  title->addWidget(settingsFieldLabel(label, row));
  if (locked)
    title->addWidget(screenLabel(pimo::ui::tr("Primary address"), PimoPalette::tertiaryText(), PimoFont::caption(), row));
  title->addStretch(1);
  column->addLayout(title);
  // The callers create the field without a parent, so this is where it gets an owner.
  field->setParent(row);
  field->setPlaceholderText(prompt);
  field->setAccessibleName(label);
  field->setFont(PimoFont::body());
  field->setFixedHeight(34);
  // A read-only field, unlike a disabled one, still lets its text be selected and copied.
  field->setReadOnly(locked);
  field->setStyleSheet(settingsFieldStyle("QLineEdit", 10, locked));
  column->addWidget(field);
  return row;
}

}  // namespace

// form_ must be complete before buildContent and buildFooter run, as they take starting values and
// the Save button's state from it. The bindings come last because they use busy_ and noticeSlot_,
// which those two methods set.
IdentityEditorView::IdentityEditorView(QString accountID, std::optional<wire::MailIdentity> identity,
                                       AccountSettingsModel* model, IdentityEditorForm start, QWidget* parent)
    : QDialog(parent),
      accountID_(std::move(accountID)),
      identity_(std::move(identity)),
      model_(model),
      form_(std::move(start)) {
  setObjectName(QStringLiteral("settings.identityEditor"));
  const bool editing = identity_.has_value();
  // The test of editing comes first because identity_ is empty for a new address and must not be
  // dereferenced then.
  const bool primary = editing && identity_->isPrimary;
  setWindowTitle(editing ? pimo::ui::tr("Edit From Address") : pimo::ui::tr("Add From Address"));
  setWindowModality(Qt::WindowModal);
  setFixedSize(kSize);
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, PimoPalette::canvas().color());
  setPalette(colours);
  auto* sheet = new QVBoxLayout(this);
  sheet->setContentsMargins(0, 0, 0, 0);
  sheet->setSpacing(0);
  QWidget* badge = nullptr;
  if (primary)
    badge = new PimoStatusBadge(pimo::ui::tr("Primary"), QStringLiteral("checkmark.circle.fill"), PimoStatusTone::success);
  sheet->addWidget(settingsSheetHeader(editing ? QStringLiteral("envelope") : QStringLiteral("envelope.badge"),
                                       editing ? pimo::ui::tr("Edit From Address") : pimo::ui::tr("Add From Address"),
                                       pimo::ui::tr("Choose how this address appears when you send mail."), badge, this));
  sheet->addWidget(settingsDivider(this));
  sheet->addWidget(settingsSheetScroll(buildContent(), this), 1);
  sheet->addWidget(settingsDivider(this));
  sheet->addWidget(buildFooter());

  QPointer<AccountSettingsModel> observed = model_;
  const QString id = accountID_;
  // Shows the bar only for work on this account. With id "a", an idle model gives false, because
  // an empty optional never equals a filled one; busy with "b" gives false and busy with "a" gives
  // true. A destroyed model counts as idle.
  bindView(
      this,
      [observed, id] {
        const OptionalSettingsText busy = observed ? observed->busyAccountID() : std::nullopt;
        return busy == std::optional<QString>(id);
      },
      [this](bool busyHere) { busy_->setVisible(busyHere); });
  // The error text comes from the model because save() and remove() yield just a bool. Both
  // actions therefore share this notice and its title.
  bindView(
      this, [observed]() -> OptionalSettingsText { return observed ? observed->actionError() : std::nullopt; },
      [this](const OptionalSettingsText& error) {
        showSettingsErrorNotice(noticeSlot_, notice_, error, pimo::ui::tr("Couldn't Save Address"),
                                QStringLiteral("settings.identityEditor.error"));
      });
}

// Each input gets its value from form_ before its signal is connected, so filling the sheet does
// not write back to form_. Keep that order when adding a field. It also sets noticeSlot_ for the
// error binding.
QWidget* IdentityEditorView::buildContent() {
  const bool editing = identity_.has_value();
  const bool primary = editing && identity_->isPrimary;
  auto* holder = new QWidget();
  auto* centring = new QHBoxLayout(holder);
  centring->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(holder);
  column->setMaximumWidth(540);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  centring->addStretch(0);
  centring->addWidget(column, 1);
  centring->addStretch(0);
  auto* items = new QVBoxLayout(column);
  items->setContentsMargins(24, 16, 24, 16);
  items->setSpacing(16);
  items->addWidget(wrappingLabel(pimo::ui::tr("All identities share this account's mailbox and login. Adding an address here does not create a server alias or grant sending permission."),
                                 PimoPalette::secondaryText(), PimoFont::caption(), false, column));

  // The address type and the sending switch.
  auto* typeCard = new PimoSettingsCard(column);
  auto* typeRow = new QHBoxLayout();
  auto* kindLabel = screenLabel(pimo::ui::tr("Address Type"), PimoPalette::primaryText(), PimoFont::body(), typeCard);
  typeRow->addWidget(kindLabel);
  typeRow->addStretch(1);
  auto* kind = new QComboBox(typeCard);
  kindLabel->setBuddy(kind);
  kind->setObjectName(QStringLiteral("settings.identityEditor.addressKind"));
  kind->setAccessibleName(pimo::ui::tr("Address Type"));
  // The item data is the untranslated kind that goes into form_.addressKind; the label changes
  // with the language and is for display only.
  kind->addItem(pimo::ui::tr("Personal Alias"), QStringLiteral("personalAlias"));
  kind->addItem(pimo::ui::tr("Mail Group"), QStringLiteral("group"));
  kind->addItem(pimo::ui::tr("Shared Mailbox"), QStringLiteral("sharedMailbox"));
  // A kind the core knows but the picker does not stays as it is until chosen.
  kind->setCurrentIndex(std::max(kind->findData(form_.addressKind), 0));
  kind->setEnabled(!primary);
  // Uses activated, which also fires when the entry already shown is chosen again. If form_ holds
  // a kind missing from the list, findData gives -1, max makes it 0 and Personal Alias is shown
  // while form_ keeps the old kind. Choosing Personal Alias then writes "personalAlias";
  // currentIndexChanged would stay silent, since the index remains 0.
  connect(kind, &QComboBox::activated, this, [this, kind](int) { form_.addressKind = kind->currentData().toString(); });
  typeRow->addWidget(kind);
  typeCard->addLayout(typeRow);
  auto* sending = new PimoSettingsToggleRow(pimo::ui::tr("Use This Address for Sending"), std::nullopt, typeCard);
  sending->setObjectName(QStringLiteral("settings.identityEditor.sendEnabled"));
  sending->toggle()->setChecked(form_.sendEnabled);
  // The primary address keeps its sending switch and its kind as they are: both are shown but
  // cannot be changed.
  sending->setEnabled(!primary);
  connect(sending->toggle(), &QAbstractButton::toggled, this, [this](bool on) { form_.sendEnabled = on; });
  typeCard->addRow(sending);
  typeCard->addRow(settingsCaption(pimo::ui::tr("Group and shared mailbox addresses remain recipients in Reply All."),
                                   true, typeCard));
  items->addWidget(typeCard);

  // The address details.
  auto* details = new PimoSettingsCard(column);
  details->addRow(new PimoSettingsSectionHeader(pimo::ui::tr("Address Details"), QStringLiteral("envelope"), details));
  details->addDivider();
  auto* email = new QLineEdit(form_.email);
  email->setObjectName(QStringLiteral("settings.identityEditor.email"));
  // The Save button is refreshed from this handler alone; changes to the name, reply address,
  // signature or kind leave its state as it was. save_ may still be null because the footer is
  // built after the content.
  connect(email, &QLineEdit::textChanged, this, [this](const QString& text) {
    form_.email = text;
    if (save_) save_->setEnabled(form_.canSave());
  });
  // Locked for an existing address, primary or not, so an address can be typed only when adding
  // one.
  details->addRow(identityFieldRow(pimo::ui::tr("Email Address"), pimo::ui::tr("Email address"), email, editing, details));
  details->addDivider();
  auto* name = new QLineEdit(form_.displayName);
  name->setObjectName(QStringLiteral("settings.identityEditor.displayName"));
  connect(name, &QLineEdit::textChanged, this, [this](const QString& text) { form_.displayName = text; });
  details->addRow(identityFieldRow(pimo::ui::tr("Display Name"), pimo::ui::tr("Name shown to recipients"), name, false, details));
  details->addDivider();
  auto* replyTo = new QLineEdit(form_.replyTo);
  replyTo->setObjectName(QStringLiteral("settings.identityEditor.replyTo"));
  connect(replyTo, &QLineEdit::textChanged, this, [this](const QString& text) { form_.replyTo = text; });
  details->addRow(identityFieldRow(pimo::ui::tr("Reply-To"), pimo::ui::tr("Optional reply address"), replyTo, false, details));
  items->addWidget(details);

  // The signature, edited and stored as typed: markup shows as its text.
  auto* signatureCard = new PimoSettingsCard(column);
  signatureCard->addRow(
      new PimoSettingsSectionHeader(pimo::ui::tr("Signature"), QStringLiteral("signature"), signatureCard));
  signatureCard->addDivider();
  signatureCard->addRow(settingsCaption(pimo::ui::tr("Added to messages sent from this address."), false, signatureCard));
  auto* signature = new QPlainTextEdit(signatureCard);
  signature->setObjectName(QStringLiteral("settings.identityEditor.signature"));
  signature->setAccessibleName(pimo::ui::tr("Signature"));
  signature->setFont(PimoFont::body());
  signature->setMinimumHeight(120);
  // Tab leaves the editor for the next control, so a tab character cannot be typed into a
  // signature.
  signature->setTabChangesFocus(true);
  signature->setStyleSheet(settingsFieldStyle("QPlainTextEdit", 8));
  signature->setPlainText(form_.signature);
  // This textChanged signal carries no text, unlike the one of QLineEdit, so the handler fetches
  // it from the editor.
  connect(signature, &QPlainTextEdit::textChanged, this,
          [this, signature] { form_.signature = signature->toPlainText(); });
  signatureCard->addRow(signature);
  items->addWidget(signatureCard);

  auto* notices = new QWidget(column);
  noticeSlot_ = new QVBoxLayout(notices);
  noticeSlot_->setContentsMargins(0, 0, 0, 0);
  items->addWidget(notices);

  // A new address has nothing to remove yet, and the primary one gets no card either. An existing
  // alias gives true and false here, so it does.
  if (editing && !primary) {
    auto* removeCard = new PimoSettingsCard(column);
    removeCard->setObjectName(QStringLiteral("settings.identityEditor.removeCard"));
    auto* trailing = new QHBoxLayout();
    auto* remove = new QPushButton(pimo::ui::tr("Remove…"), removeCard);
    remove->setObjectName(QStringLiteral("settings.identityEditor.remove"));
    remove->setFlat(true);
    QFont font = PimoFont::caption();
    font.setWeight(QFont::DemiBold);
    remove->setFont(font);
    remove->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 4px; }")
                              .arg(PimoPalette::dangerText().color().name()));
    // Leads to the confirmation and not straight to remove(), which acts without asking.
    connect(remove, &QAbstractButton::clicked, this, &IdentityEditorView::confirmRemoval);
    trailing->addWidget(remove);
    removeCard->addRow(settingsTextRow(
        pimo::ui::tr("Remove this address"),
        settingsCaption(pimo::ui::tr("It will no longer appear in the composer From menu."), false, removeCard),
        trailing, 0, removeCard));
    items->addWidget(removeCard);
  }
  items->addStretch(1);
  return holder;
}

// Sets busy_ and save_, which the busy binding and the email handler use.
QWidget* IdentityEditorView::buildFooter() {
  auto* footer = new QWidget(this);
  footer->setFixedHeight(58);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(24, 0, 24, 0);
  row->setSpacing(8);
  auto* progress = new QProgressBar(footer);
  progress->setObjectName(QStringLiteral("settings.identityEditor.busy"));
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedSize(48, 10);
  progress->setAccessibleName(pimo::ui::tr("Working…"));
  // Hidden until the busy binding shows it; without this the bar would appear together with the
  // footer.
  progress->setVisible(false);
  busy_ = progress;
  row->addWidget(progress, 0, Qt::AlignVCenter);
  row->addStretch(1);
  auto* cancel = new PimoSecondaryActionButton(pimo::ui::tr("Cancel"), footer);
  cancel->setObjectName(QStringLiteral("settings.identityEditor.cancel"));
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  row->addWidget(cancel);
  auto* save = new PimoPrimaryActionButton(pimo::ui::tr("Save"), footer);
  save->setObjectName(QStringLiteral("settings.identityEditor.save"));
  // Set here as well because the email handler runs only on a change: a form that can already be
  // saved must start with the button enabled.
  save->setEnabled(form_.canSave());
  // The explicit this-> is needed, since plain save names the local button here.
  connect(save, &QAbstractButton::clicked, this, [this] { (void)this->save(); });
  save_ = save;
  row->addWidget(save);
  return footer;
}

// Sends the form and closes the sheet if the model accepts it. The sheet may be destroyed during
// the co_await, so after it the code uses just locals and tests self before calling accept().
// Yields false without a request when the model is gone or the form cannot be saved. The button
// and the Return key drop the result; it serves callers that wait for it.
Task<bool> IdentityEditorView::save() {
  QPointer<IdentityEditorView> self(this);
  QPointer<AccountSettingsModel> model = model_;
  if (!model || !form_.canSave()) co_return false;
  // The form as it is now: edits made while the request is out are not sent.
  std::optional<QString> identityID;
  // Left empty for a new address; otherwise the ID names the identity to change.
  if (identity_) identityID = QString::fromStdString(identity_->identityId);
  const bool saved = co_await saveIdentity(*model, accountID_, identityID, form_);
  if (saved && self) self->accept();
  co_return saved;
}

// Follows the same pattern as save(): the QPointer to the sheet is tested again after the wait.
// For a new address, which has no identity ID, it yields false without asking the model.
Task<bool> IdentityEditorView::remove() {
  QPointer<IdentityEditorView> self(this);
  QPointer<AccountSettingsModel> model = model_;
  if (!model || !identity_) co_return false;
  const bool removed = co_await model->removeIdentity(QString::fromStdString(identity_->identityId), accountID_);
  if (removed && self) self->accept();
  co_return removed;
}

// Opens the question without blocking, so the answer arrives through buttonClicked after this
// method has returned. While removalAlert_ is set, another press on Remove… opens no second box.
void IdentityEditorView::confirmRemoval() {
  if (removalAlert_) return;
  const QString title = pimo::ui::tr("Remove From Address?");
  QMessageBox* box = settingsAlert(title, pimo::ui::tr("This address will no longer appear in the composer From menu."),
                                   QStringLiteral("settings.identityEditor.removeAlert"), this);
  QPushButton* remove = box->addButton(pimo::ui::tr("Remove"), QMessageBox::DestructiveRole);
  // Cancel is the default button, so pressing Return straight away does not remove the address.
  box->setDefaultButton(box->addButton(pimo::ui::tr("Cancel"), QMessageBox::RejectRole));
  removalAlert_ = box;
  QPointer<IdentityEditorView> self(this);
  // Compares the pressed button by pointer, so a button other than Remove does nothing here.
  // Inside the handler remove is the button, and self->remove() is the method.
  connect(box, &QMessageBox::buttonClicked, this, [self, remove](QAbstractButton* pressed) {
    if (pressed == remove && self) (void)self->remove();
  });
  box->open();
}

// Return saves from the single-line fields, but in the signature it belongs to the text as a line
// break. Outside the signature the key is accepted even when the form cannot be saved, which keeps
// QDialog from handling it with a default button. Other keys, such as Escape, go on to QDialog.
void IdentityEditorView::keyPressEvent(QKeyEvent* event) {
  const bool inSignature = qobject_cast<QPlainTextEdit*>(focusWidget()) != nullptr;
  if (!inSignature && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier) {
    if (form_.canSave()) (void)save();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace pimo::ui

#include "moc_IdentityEditorView.cpp"
