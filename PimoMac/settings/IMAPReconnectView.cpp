/*
 * Builds the sheet in which an account is signed in again and hands the result to the account
 * model. The input widgets write what is typed into form_, and updateFooter then asks canVerify
 * whether the Verify button may be pressed. verifyAndSave passes copies of its data to the
 * runReconnect coroutine, which does not touch the sheet and so may outlast it. Progress and
 * errors come back another way: two bindings at the end of the constructor read busyAccountID and
 * actionError from the model. They use widgets made by buildForm and buildFooter, so those must
 * run first.
 */
#include "PimoMac/settings/IMAPReconnectView.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/settings/AccountsSettingsPresentation.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// The placeholder disappears once text is typed, so the field gets a separate accessible name. The
// server cards need it most: both show a field labelled "Server", and the accessible name tells
// them apart.
QLineEdit* reconnectField(const QString& placeholder, const QString& accessibleName, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setPlaceholderText(placeholder);
  field->setAccessibleName(accessibleName);
  field->setFont(PimoFont::body());
  field->setFixedHeight(34);
  field->setStyleSheet(settingsFieldStyle("QLineEdit", 10));
  return field;
}

// Puts a label above a control and moves the control into the new column, which owns it from then
// on in place of the parent it was created with. The buddy link ties the label to the control for
// mnemonics and assistive tools.
QWidget* reconnectColumn(const QString& label, QWidget* control, QWidget* parent) {
  auto* column = new QWidget(parent);
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(8);
  auto* title = settingsFieldLabel(label, column);
  stack->addWidget(title);
  control->setParent(column);
  title->setBuddy(control);
  stack->addWidget(control);
  return column;
}

// Runs on after the sheet is gone: the model reports the outcome, and a
// success closes the sheet that is open then (through `dismiss`).
Task<void> runReconnect(QPointer<AccountSettingsModel> model, wire::MailAccount account,
                     std::optional<CustomMailServerSettings> settings, QString credential,
                     std::function<void()> dismiss) {
  // The parameters are taken by value because the coroutine frame must own them: the sheet they
  // were copied from may be destroyed during the co_await. The model is tested before its one use
  // and is not used again after the wait.
  if (!model) co_return;
  const bool saved = co_await model->reconnectAccount(std::move(account), std::move(settings), credential);
  credential.fill(QChar(0));
  // A failed run leaves the sheet open, since dismiss is called only when the model returns true.
  // An empty dismiss is skipped; calling an empty std::function would throw.
  if (saved && dismiss) dismiss();
}

}  // namespace

// A custom account gets two more cards, for its incoming and outgoing servers, so its sheet is 300
// taller and 40 wider than the other.
QSize IMAPReconnectView::sizeFor(const wire::MailAccount& account) {
  return isCustomAccount(account) ? QSize(600, 700) : QSize(560, 400);
}

// Stacks header, form and footer, with the stretch on the form so that it takes the height the
// others leave. A null model is tolerated: the bindings read it as idle and without error, and
// canVerify stays false.
IMAPReconnectView::IMAPReconnectView(wire::MailAccount account, AccountSettingsModel* model,
                                     std::function<void()> dismiss, QWidget* parent)
    : QDialog(parent), account_(std::move(account)), model_(model), dismiss_(std::move(dismiss)) {
  setObjectName(QStringLiteral("settings.reconnect"));
  setWindowTitle(pimo::ui::tr("Reconnect Mail Account"));
  setWindowModality(Qt::WindowModal);
  // Reads account_ and not the account parameter, which the initialiser list has already moved
  // from.
  setFixedSize(sizeFor(account_));
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, PimoPalette::canvas().color());
  setPalette(colours);
  auto* sheet = new QVBoxLayout(this);
  sheet->setContentsMargins(0, 0, 0, 0);
  sheet->setSpacing(0);
  sheet->addWidget(settingsSheetHeader(QStringLiteral("key.horizontal"), pimo::ui::tr("Reconnect Mail Account"),
                                       pimo::ui::tr("Verify your credentials to resume mail syncing."), nullptr, this));
  sheet->addWidget(settingsDivider(this));
  sheet->addWidget(settingsSheetScroll(buildForm(), this), 1);
  sheet->addWidget(settingsDivider(this));
  sheet->addWidget(buildFooter());

  // The bindings hold their own QPointer to the model, so a model destroyed while the sheet is
  // open reads as idle and without error instead of being dereferenced.
  QPointer<AccountSettingsModel> observed = model_;
  const QString id = QString::fromStdString(account_.accountId);
  // Both flags count in the comparison. If the sheet is for account a and the model becomes busy
  // with b, the value goes from {false, false} to {true, false}: the spinner stays hidden, yet the
  // values differ, and Verify has to be disabled. The apply step does not read anyBusy itself;
  // updateFooter asks the model again through canVerify.
  struct Footer {
    bool anyBusy = false;
    bool busyHere = false;
    bool operator==(const Footer&) const = default;
  };
  bindView(
      this,
      [observed, id] {
        const OptionalSettingsText busy = observed ? observed->busyAccountID() : std::nullopt;
        return Footer{busy.has_value(), busy == std::optional<QString>(id)};
      },
      [this](const Footer& footer) {
        verifying_->setVisible(footer.busyHere);
        updateFooter();
      });
  bindView(
      this, [observed]() -> OptionalSettingsText { return observed ? observed->actionError() : std::nullopt; },
      [this](const OptionalSettingsText& error) {
        showSettingsErrorNotice(noticeSlot_, notice_, error, pimo::ui::tr("Couldn't Reconnect"),
                                QStringLiteral("settings.reconnect.error"));
      });
}

IMAPReconnectView::~IMAPReconnectView() {
  // The credential leaves with the sheet.
  form_.credential.fill(QChar(0));
  form_.credential.clear();
  // Clearing the field emits textChanged, whose handler still runs here: it writes the empty text
  // to form_ and calls updateFooter. Members and child widgets are still alive in the destructor
  // body, as the base class deletes the children later.
  if (credential_) credential_->clear();
}

QWidget* IMAPReconnectView::buildForm() {
  auto* holder = new QWidget();
  auto* centring = new QHBoxLayout(holder);
  centring->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(holder);
  // In an area 600 wide the column stops at 560 and the stretches on either side split the other
  // 40, which centres it. In a narrower area the column takes the full width.
  column->setMaximumWidth(560);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  centring->addStretch(0);
  centring->addWidget(column, 1);
  centring->addStretch(0);
  auto* blocks = new QVBoxLayout(column);
  blocks->setContentsMargins(24, 16, 24, 16);
  blocks->setSpacing(16);

  auto* details = new PimoSettingsCard(column);
  details->addRow(new PimoSettingsSectionHeader(pimo::ui::tr("Sign-in Details"),
                                                QStringLiteral("person.crop.circle.badge.checkmark"), details));
  details->addDivider();
  auto* accountLine = new QWidget(details);
  auto* accountRow = new QHBoxLayout(accountLine);
  accountRow->setContentsMargins(0, 0, 0, 0);
  accountRow->setSpacing(12);
  const QString address = QString::fromStdString(account_.identity);
  accountRow->addWidget(new PimoAvatar(address, QString::fromStdString(account_.accountId),
                                       PimoAvatarRole::organization, 36, accountLine),
                        0, Qt::AlignVCenter);
  auto* names = new QVBoxLayout();
  names->setSpacing(4);
  auto* addressLabel = screenLabel(address, PimoPalette::primaryText(), PimoFont::bodyStrong(), accountLine);
  // Plain text shows markup characters in an account's address as written; a label left to detect
  // the format could render them.
  addressLabel->setTextFormat(Qt::PlainText);
  names->addWidget(addressLabel);
  auto* provider = screenLabel(mailProviderDisplayName(QString::fromStdString(account_.provider)),
                               PimoPalette::tertiaryText(), PimoFont::caption(), accountLine);
  provider->setTextFormat(Qt::PlainText);
  names->addWidget(provider);
  accountRow->addLayout(names, 1);
  accountRow->addSpacing(16);
  auto* badge = new PimoStatusBadge(pimo::ui::tr("Needs Sign-in"), QStringLiteral("exclamationmark.circle.fill"),
                                    PimoStatusTone::warning, accountLine);
  badge->setAccessibleName(pimo::ui::tr("Needs Sign-in"));
  accountRow->addWidget(badge, 0, Qt::AlignVCenter);
  details->addRow(accountLine);
  details->addDivider();

  auto* credentialBlock = new QWidget(details);
  auto* credentialColumn = new QVBoxLayout(credentialBlock);
  credentialColumn->setContentsMargins(0, 0, 0, 0);
  credentialColumn->setSpacing(8);
  credentialColumn->addWidget(settingsFieldLabel(pimo::ui::tr("App Password or Authorization Code"), credentialBlock));
  credential_ = reconnectField(pimo::ui::tr("Enter your secure credential"),
                          pimo::ui::tr("App Password or Authorization Code"), credentialBlock);
  credential_->setObjectName(QStringLiteral("settings.reconnect.credential"));
  credential_->setEchoMode(QLineEdit::Password);
  // No menu to copy or paste it out of, no suggestions that keep it.
  credential_->setContextMenuPolicy(Qt::NoContextMenu);
  credential_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  // form_ is what canVerify and verifyAndSave read, not the field, so each change is copied over
  // at once and untrimmed.
  connect(credential_, &QLineEdit::textChanged, this, [this](const QString& text) {
    form_.credential = text;
    updateFooter();
  });
  credentialColumn->addWidget(credential_);
  auto* note = new QHBoxLayout();
  note->setSpacing(6);
  note->addWidget(new SymbolGlyph(QStringLiteral("lock.fill"), 11, PimoPalette::tertiaryText(), 14, credentialBlock));
  note->addWidget(screenLabel(pimo::ui::tr("Saved securely in your keyring."), PimoPalette::tertiaryText(),
                              PimoFont::caption(), credentialBlock),
                  1);
  credentialColumn->addLayout(note);
  details->addRow(credentialBlock);
  blocks->addWidget(details);

  // Other accounts have no server fields, so the server values in form_ stay as they started.
  if (isCustomAccount(account_)) {
    blocks->addWidget(buildServerGroup(true, column));
    blocks->addWidget(buildServerGroup(false, column));
  }
  auto* notices = new QWidget(column);
  // Starts empty. The error binding passes this layout and notice_ to showSettingsErrorNotice, so
  // it must exist before that binding is made.
  noticeSlot_ = new QVBoxLayout(notices);
  noticeSlot_->setContentsMargins(0, 0, 0, 0);
  blocks->addWidget(notices);
  blocks->addStretch(1);
  return holder;
}

// Builds either server card from one body. The handlers capture incoming by value, because they
// run long after this call returns, and use it to pick the imap or smtp half of form_.
QWidget* IMAPReconnectView::buildServerGroup(bool incoming, QWidget* parent) {
  auto* card = new PimoSettingsCard(parent);
  card->setObjectName(incoming ? QStringLiteral("settings.reconnect.incoming")
                               : QStringLiteral("settings.reconnect.outgoing"));
  auto* title = new QHBoxLayout();
  title->addWidget(incoming ? new PimoSettingsSectionHeader(pimo::ui::tr("Incoming Mail"),
                                                            QStringLiteral("tray.and.arrow.down"), card)
                            : new PimoSettingsSectionHeader(pimo::ui::tr("Outgoing Mail"),
                                                            QStringLiteral("paperplane.fill"), card),
                   1);
  title->addWidget(new PimoStatusBadge(incoming ? QStringLiteral("IMAP") : QStringLiteral("SMTP"), std::nullopt,
                                       PimoStatusTone::neutral, card),
                   0, Qt::AlignVCenter);
  card->addLayout(title);
  card->addDivider();
  // With incoming true the host field is named "settings.reconnect.imapHost" and, untranslated,
  // has the accessible name "Incoming Mail Server".
  const QString prefix = incoming ? QStringLiteral("settings.reconnect.imap") : QStringLiteral("settings.reconnect.smtp");
  const QString kind = incoming ? pimo::ui::tr("Incoming Mail") : pimo::ui::tr("Outgoing Mail");
  auto* host = reconnectField(incoming ? QStringLiteral("imap.example.com") : QStringLiteral("smtp.example.com"),
                         kind + QStringLiteral(" ") + pimo::ui::tr("Server"), card);
  host->setObjectName(prefix + QStringLiteral("Host"));
  auto* port = reconnectField(incoming ? QStringLiteral("993") : QStringLiteral("465"),
                         kind + QStringLiteral(" ") + pimo::ui::tr("Port"), card);
  port->setObjectName(prefix + QStringLiteral("Port"));
  // Set before textChanged is connected, so filling in the starting port does not run the handler
  // below. The placeholder shows only while the field is empty.
  port->setText(incoming ? form_.imapPort : form_.smtpPort);
  auto* security = new QComboBox(card);
  security->setObjectName(prefix + QStringLiteral("Security"));
  security->setAccessibleName(kind + QStringLiteral(" ") + pimo::ui::tr("Security"));
  // The raw value travels as item data because the visible label is translated and cannot be
  // mapped back to a MailServerSecurity.
  security->addItem(pimo::ui::tr("TLS/SSL"), rawValue(MailServerSecurity::ssl));
  security->addItem(pimo::ui::tr("STARTTLS"), rawValue(MailServerSecurity::starttls));
  connect(host, &QLineEdit::textChanged, this, [this, incoming](const QString& text) {
    (incoming ? form_.imapHost : form_.smtpHost) = text;
    updateFooter();
  });
  connect(port, &QLineEdit::textChanged, this, [this, incoming](const QString& text) {
    (incoming ? form_.imapPort : form_.smtpPort) = text;
    updateFooter();
  });
  // Connected after the items are added, so the index change from -1 to 0 is not handled. The
  // picker shows ssl while form_ keeps its own starting value until the user changes the entry, so
  // the two agree only if form_ starts with ssl too.
  connect(security, &QComboBox::currentIndexChanged, this, [this, incoming, security](int) {
    const MailServerSecurity chosen =
        mailServerSecurity(security->currentData().toString()).value_or(MailServerSecurity::ssl);
    (incoming ? form_.imapSecurity : form_.smtpSecurity) = chosen;
  });
  auto* fields = new QHBoxLayout();
  fields->setSpacing(12);
  fields->addWidget(reconnectColumn(pimo::ui::tr("Server"), host, card), 1, Qt::AlignTop);
  QWidget* portColumn = reconnectColumn(pimo::ui::tr("Port"), port, card);
  // The two fixed columns and two gaps take 82 + 168 + 24 = 274; the host column has the only
  // stretch and gets the rest.
  portColumn->setFixedWidth(82);
  fields->addWidget(portColumn, 0, Qt::AlignTop);
  QWidget* securityColumn = reconnectColumn(pimo::ui::tr("Security"), security, card);
  securityColumn->setFixedWidth(168);
  fields->addWidget(securityColumn, 0, Qt::AlignTop);
  card->addLayout(fields);
  return card;
}

QWidget* IMAPReconnectView::buildFooter() {
  auto* footer = new QWidget(this);
  footer->setFixedHeight(58);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(24, 0, 24, 0);
  row->setSpacing(8);
  verifying_ = new QWidget(footer);
  verifying_->setObjectName(QStringLiteral("settings.reconnect.verifying"));
  auto* spinnerRow = new QHBoxLayout(verifying_);
  spinnerRow->setContentsMargins(0, 0, 0, 0);
  spinnerRow->setSpacing(8);
  auto* spinner = new QProgressBar(verifying_);
  // An empty range turns the bar into a moving busy indicator, as there is no percentage to show.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(48, 10);
  spinner->setAccessibleName(pimo::ui::tr("Verifying…"));
  spinnerRow->addWidget(spinner, 0, Qt::AlignVCenter);
  spinnerRow->addWidget(screenLabel(pimo::ui::tr("Verifying…"), PimoPalette::tertiaryText(), PimoFont::caption(),
                                    verifying_));
  // Hidden explicitly, since a child is otherwise shown with its parent. The bar and caption share
  // this widget, so the binding shows or hides both with one call.
  verifying_->setVisible(false);
  row->addWidget(verifying_);
  row->addStretch(1);
  auto* cancel = new PimoSecondaryActionButton(pimo::ui::tr("Cancel"), footer);
  cancel->setObjectName(QStringLiteral("settings.reconnect.cancel"));
  // Closes at once; a verification under way runs on and reports to the model.
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  row->addWidget(cancel);
  auto* verify = new PimoPrimaryActionButton(pimo::ui::tr("Verify & Save"), footer);
  verify->setObjectName(QStringLiteral("settings.reconnect.verify"));
  verify->setAccessibleName(verify->text());  // painted as written: "&" is no mnemonic
  connect(verify, &QAbstractButton::clicked, this, &IMAPReconnectView::verifyAndSave);
  verify_ = verify;
  row->addWidget(verify);
  return footer;
}

// A run on another account also blocks this one, because the test is for a busy account of
// whatever ID. The model is tested first so that a destroyed one gives false.
bool IMAPReconnectView::canVerify() const {
  return model_ && !model_->busyAccountID() && form_.canSubmit(account_);
}

void IMAPReconnectView::updateFooter() {
  if (verify_) verify_->setEnabled(canVerify());
}

// Public, so it repeats the model and form checks instead of relying on the button's state. The
// task is dropped without waiting: the outcome reaches the sheet through the bindings and
// dismiss_.
void IMAPReconnectView::verifyAndSave() {
  // The model's busy guard refuses a press during another action too.
  if (!model_ || !form_.canSubmit(account_)) return;
  (void)runReconnect(model_, account_, form_.serverSettings(account_), form_.credential, dismiss_);
}

// A single-line field leaves Return unaccepted, so it arrives here. The key is accepted even when
// canVerify is false; otherwise QDialog would go on to its own default button handling. Escape and
// Return with a modifier pass to QDialog.
void IMAPReconnectView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    if (canVerify()) verifyAndSave();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace pimo::ui

#include "moc_IMAPReconnectView.cpp"
