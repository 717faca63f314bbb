/*
 * Builds the add-account form and the small connection popover, and keeps both in step with an
 * AccountSetupModel. Data runs in a circle: an edit writes the model, the binding set up in the
 * view's constructor calls applyState(), and applyState() writes the model's values, visibility
 * and texts back into the widgets. Handlers compare a text with the model before writing, which
 * ends the circle after one turn. buildForm() has to run before the binding, since applyState()
 * uses the widgets without checking them. Submitting hands the run to the model; the form learns
 * the outcome from the phase alone and calls its dismiss callback when a run it started succeeds.
 */
#include "PimoMac/accounts/AccountSetupView.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <array>

#include "PimoMac/accounts/AccountSetupModel.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/OnboardingButton.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

using Case = ProviderDetectionState::Case;

// A rounded field surface: a fill, an inner outline, and a heavier accent
// outline while `focused` says so.
class FieldFrame : public QFrame {
 public:
  // Keeps the addresses of the two colours, not copies, so both must outlive the frame; the
  // callers pass palette entries. The colours are resolved at each paint. `focused` may be empty,
  // which means the accent outline is not used.
  FieldFrame(const PimoColor& fill, const PimoColor& border, int radius, std::function<bool()> focused = {},
             QWidget* parent = nullptr)
      : QFrame(parent), fill_(&fill), border_(&border), radius_(radius), focused_(std::move(focused)) {}

 protected:
  // The focus test runs at paint time and nothing here watches for focus changes, so whoever
  // supplies `focused` must also call update() when its answer changes.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool focus = focused_ && focused_();
    const qreal width = focus ? 1.25 : outlineWidth(0.75, 1.25);
    QPainterPath shape;
    // A pen is centred on its path, so the shape is inset by half the pen width to keep the whole
    // stroke inside the widget. With focus the width is 1.25, the inset 0.625, and the stroke
    // covers 0 to 1.25 from the edge; without the inset its outer half would be clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), radius_, radius_);
    p.fillPath(shape, fill_->color());
    p.setPen(QPen(focus ? PimoPalette::accent().color() : border_->color(), width));
    p.drawPath(shape);
  }

 private:
  const PimoColor* fill_;
  const PimoColor* border_;
  int radius_;
  std::function<bool()> focused_;
};

// The detected provider's monogram on a disc, with a small check mark.
class MonogramDisc : public QWidget {
 public:
  // The fixed 26 px square holds the 22 px disc at the top left and the 11 px mark at the bottom
  // right: the mark starts at 15 and ends at 26, the very edge. Changing one of these sizes means
  // working out the others again.
  explicit MonogramDisc(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(26, 26); }
  void setMonogram(const QString& text) {
    text_ = text;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(0, 0, 22, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(PimoPalette::subtleFill().color());
    p.drawEllipse(disc);
    p.setPen(PimoPalette::secondaryText().color());
    p.setFont(appFontOfSize(11, QFont::Bold));
    p.drawText(disc, Qt::AlignCenter, text_);
    // A plain circle in the surface colour is painted first, over the disc's corner, so that the
    // mark stands apart from the disc. The symbol is then drawn one pixel further in, 9 px wide,
    // which leaves a thin ring of that colour around it.
    const QRectF check(15, 15, 11, 11);
    p.setPen(Qt::NoPen);
    p.setBrush(PimoPalette::surface().color());
    p.drawEllipse(check);
    SymbolIcon::named(QStringLiteral("checkmark.circle.fill")).paint(p, check.adjusted(1, 1, -1, -1),
                                                                       PimoPalette::accent().color());
  }

 private:
  QString text_;
};

// Returns a field without a parent; the caller must put it into a layout, which gives it an owner.
// The identifier becomes the object name and is read as Latin-1, so keep it to plain ASCII.
QLineEdit* plainField(const char* identifier, const QString& accessibleName, const QString& placeholder) {
  auto* field = new QLineEdit();
  field->setObjectName(QString::fromLatin1(identifier));
  field->setAccessibleName(accessibleName);
  field->setPlaceholderText(placeholder);
  field->setFrame(false);
  field->setFont(PimoTypography::body());
  QPalette palette = field->palette();
  // The base colour is transparent and the field has no frame, so the fill and outline of the
  // FieldFrame around it show through. An opaque base would paint a square box over the rounded
  // surface.
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, PimoPalette::primaryText().color());
  palette.setColor(QPalette::PlaceholderText, PimoPalette::tertiaryText().color());
  field->setPalette(palette);
  field->setAutoFillBackground(false);
  return field;
}

QPushButton* linkButton(const QString& text, const char* identifier) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(identifier));
  button->setAccessibleName(text);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(PimoTypography::caption());
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, PimoPalette::accent().color());
  button->setPalette(palette);
  return button;
}

// The default branch gives the same text as no provider at all, so a provider added to the enum is
// called an authorization code here until it gets its own case.
QString credentialLabel(std::optional<SupportedMailProvider> provider) {
  if (!provider) return tr("Authorization code");
  switch (*provider) {
    case SupportedMailProvider::aliyun:
      return tr("Third-party client password");
    case SupportedMailProvider::icloud:
      return tr("App-specific password");
    case SupportedMailProvider::tencentEnterprise:
    case SupportedMailProvider::custom:
      return tr("Password or authorization code");
    default:
      return tr("Authorization code");
  }
}

// An empty result means there is nothing to say, and applyState() then hides the line. The switch
// has no default, so a compiler that checks enum switches can point at a provider that was added
// without a help text.
QString credentialHelp(std::optional<SupportedMailProvider> provider) {
  if (!provider) return {};
  switch (*provider) {
    case SupportedMailProvider::netease163:
      return tr("Use the authorization code from 163 Mail settings.");
    case SupportedMailProvider::qq:
    case SupportedMailProvider::custom:
      return tr("Use the password or authorization code required by your mail provider.");
    case SupportedMailProvider::mail139:
      return tr("Use the client authorization code from 139 Mail settings, not your login password.");
    case SupportedMailProvider::mail189:
      return tr("Use the client authorization code from 189 Mail settings, not your login password.");
    case SupportedMailProvider::aliyun:
      return tr("Use the third-party client password generated in Aliyun Mail security settings.");
    case SupportedMailProvider::icloud:
      return tr("Generate an app-specific password in Apple Account security settings.");
    case SupportedMailProvider::tencentEnterprise:
      return tr("Use your Tencent Enterprise Mail password or client-specific password.");
    case SupportedMailProvider::gmail:
      break;
  }
  return {};
}

// Tells whether the credential row under the address is needed. Gmail signs in through the
// browser, custom servers have a credential field of their own inside the server form, and without
// a provider it is not yet known what to ask for.
bool asksForCredential(std::optional<SupportedMailProvider> provider) {
  return provider && *provider != SupportedMailProvider::gmail && *provider != SupportedMailProvider::custom;
}

// The phase is looked at before the provider: after a failed Gmail attempt the button says "Try
// Again", not "Continue with Google". Idle and succeeded fall through to the texts that depend on
// the provider.
QString connectLabel(const AccountSetupPhase& phase, std::optional<SupportedMailProvider> provider) {
  switch (phase.which) {
    case AccountSetupPhase::Case::authorizing:
      return tr("Waiting for authorization…");
    case AccountSetupPhase::Case::verifying:
      return tr("Verifying account…");
    case AccountSetupPhase::Case::syncing:
      return tr("Syncing mailbox…");
    case AccountSetupPhase::Case::failed:
      return tr("Try Again");
    default:
      break;
  }
  if (!provider) return tr("Continue");
  if (*provider == SupportedMailProvider::gmail) return tr("Continue with Google");
  return tr("Connect Account");
}

// A credential row: key symbol, the secret field, "Keyring protected".
QWidget* credentialRow(QLineEdit** field) {
  // Used twice, for the row under the address and for the one in the server form. The row is the
  // return value and the field inside it comes back through `field`, since the caller has to
  // connect and fill it.
  auto* row = new FieldFrame(PimoPalette::surface(), PimoPalette::controlBorder(), 10);
  row->setMinimumHeight(48);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 0, 12, 0);
  layout->setSpacing(12);
  layout->addWidget(new SymbolGlyph(QStringLiteral("key.horizontal"), 14, PimoPalette::tertiaryText(), 20));
  auto* secret = plainField("accountSetup.credential", tr("Authorization code"), tr("Authorization code"));
  secret->setEchoMode(QLineEdit::Password);
  // The context menu and input methods are switched off on top of the masked echo, so the secret
  // is not composed through an input method and the field offers no menu of edit actions.
  secret->setContextMenuPolicy(Qt::NoContextMenu);
  secret->setAttribute(Qt::WA_InputMethodEnabled, false);
  layout->addWidget(secret, 1);
  auto* lock = new SymbolGlyph(QStringLiteral("lock.shield"), 11, PimoPalette::tertiaryText(), 12);
  layout->addWidget(lock);
  auto* note = screenLabel(tr("Keyring protected"), PimoPalette::tertiaryText(), PimoTypography::caption());
  // The fixed width keeps the note at the size of its text; the space left over goes to the secret
  // field, which has the only stretch in the row.
  note->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  layout->addWidget(note);
  *field = secret;
  return row;
}

TokenLabel* helpLine(const QString& text) {
  auto* label = wrappingLabel(text, PimoPalette::secondaryText(), PimoTypography::caption());
  label->setObjectName(QStringLiteral("accountSetup.credentialHelp"));
  return label;
}

// An edit of a field answers a failed attempt: its notice goes.
void dismissFailure(AccountSetupModel* model) {
  // Touches the failed phase only, so an edit cannot reset a run that is under way or one that
  // succeeded. Callers first check that the text really differs from the model; without that
  // check, applyState() filling a field would wipe the failure it is about to show.
  if (model->phase().is(AccountSetupPhase::Case::failed)) model->setPhase(AccountSetupPhase::idle());
}

// Writes a model's text into a field only when it differs (the caret stays).
void showText(QLineEdit* field, const QString& text) {
  // setText() puts the caret at the end even when the text is the same. Each typed letter comes
  // back through applyState(), so without the comparison a letter typed in the middle of an
  // address would throw the caret to its end.
  if (field->text() != text) field->setText(text);
}

// Every stored property of the model, each read once: the derived values
// (detection, canSubmit) are worked out when the state is applied.
struct FormState {
  // A new model property that changes what the form shows belongs here and in the reader given to
  // bindView() in the view's constructor; both lists have to name the same properties. The
  // defaulted comparison takes in whatever is added.
  OptionalMailProvider provider;
  bool manual = false;
  bool discovering = false;
  OptionalText discoveredIdentity;
  OptionalDiscoveredMailProvider discovered;
  AccountSetupPhase phase;
  QString identity, credential, imapHost, imapPort, smtpHost, smtpPort;
  MailServerSecurity imapSecurity = MailServerSecurity::ssl;
  MailServerSecurity smtpSecurity = MailServerSecurity::ssl;
  bool operator==(const FormState&) const = default;
};

}  // namespace

// ---- the popover ------------------------------------------------------------------------

AccountConnectionPopover::AccountConnectionPopover(const QString& providerName, QWidget* parent)
    // A frameless tool window rather than a Qt::Popup: the accessibility
    // tree leaves popups out, and the popover must be readable there.
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint), providerName_(providerName) {
  setObjectName(QStringLiteral("accountSetup.connectionPopover"));
  setAccessibleName(tr("Account Connection"));
  // Closing destroys the popover, so it is made afresh each time it opens and its provider name
  // never has to be changed in place.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedWidth(380);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(16, 16, 16, 16);
  header->setSpacing(12);
  header->addWidget(new SymbolTile({.side = 38,
                                    .radius = 10,
                                    .symbol = QStringLiteral("server.rack"),
                                    .symbolPx = 16,
                                    .symbolColor = &PimoPalette::accent(),
                                    .fill = &PimoPalette::accent(),
                                    .fillOpacity = 0.08,
                                    .border = &PimoPalette::accent(),
                                    .borderOpacity = 0.20}));
  auto* titles = new QVBoxLayout();
  titles->setSpacing(4);
  auto* title = screenLabel(tr("Account Connection"), PimoPalette::primaryText(), appFontOfSize(16, QFont::DemiBold));
  title->setObjectName(QStringLiteral("accountConnection.title"));
  titles->addWidget(title);
  auto* name = screenLabel(providerName, PimoPalette::tertiaryText(), PimoTypography::caption());
  name->setObjectName(QStringLiteral("accountConnection.provider"));
  titles->addWidget(name);
  header->addLayout(titles, 1);
  header->addSpacing(12);
  column->addLayout(header);
  column->addWidget(new HairlineDivider(Qt::Horizontal));

  auto* section = new QVBoxLayout();
  section->setContentsMargins(16, 16, 16, 16);
  section->setSpacing(12);
  auto* row = new QHBoxLayout();
  row->setSpacing(12);
  row->addWidget(new SymbolTile({.side = 28,
                                 .radius = 14,
                                 .symbol = QStringLiteral("checkmark.circle.fill"),
                                 .symbolPx = 14,
                                 .symbolColor = &PimoPalette::success().foreground,
                                 .fill = &PimoPalette::success().foreground,
                                 .fillOpacity = 0.10}));
  auto* rowTitles = new QVBoxLayout();
  rowTitles->setSpacing(4);
  rowTitles->addWidget(
      screenLabel(tr("Account Verification"), PimoPalette::primaryText(), appFontOfSize(13, QFont::DemiBold)));
  rowTitles->addWidget(screenLabel(tr("Checked before saving"), PimoPalette::tertiaryText(), PimoTypography::caption()));
  row->addLayout(rowTitles, 1);
  section->addLayout(row);
  auto* note = wrappingLabel(tr("Pimo checks mailbox access before adding the account."), PimoPalette::tertiaryText(),
                             PimoTypography::caption());
  note->setObjectName(QStringLiteral("accountConnection.note"));
  section->addWidget(note);
  column->addLayout(section);
}

void AccountConnectionPopover::showEvent(QShowEvent* event) {
  // The filter sits on the application because a click elsewhere goes to other widgets and would
  // never reach the popover. It is in place just while the popover shows: hideEvent() takes it off
  // again, which covers each way of closing. A repeated install only moves an installed filter to
  // the front, so it cannot run twice for one event.
  qApp->installEventFilter(this);
  QFrame::showEvent(event);
}

void AccountConnectionPopover::hideEvent(QHideEvent* event) {
  qApp->removeEventFilter(this);
  QFrame::hideEvent(event);
}

bool AccountConnectionPopover::eventFilter(QObject* watched, QEvent* event) {
  // Closes like a popover: a click anywhere else, or Escape.
  if (event->type() == QEvent::MouseButtonPress) {
    // A press on the button that opened it is left to that button (it toggles).
    auto* widget = qobject_cast<QWidget*>(watched);
    // An application filter also sees events sent to objects that are not widgets, such as the
    // native window; for those the cast gives null and the press is ignored until it arrives at a
    // widget. A press on the anchor is let through because it is followed by a click: closing here
    // would make that click find no popover and open a new one. Closing during the event is
    // possible because deletion on close is deferred to the event loop.
    if (widget && widget->window() != this && widget != anchor_) close();
  } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    close();
    // Escape is consumed, so the same key press does not go on to close or cancel something in the
    // window beneath.
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

void AccountConnectionPopover::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), PimoPalette::surface().color());
  p.setPen(QPen(PimoPalette::separator().color(), 1));
  // The half-pixel inset puts the one-pixel pen on pixel centres, so the border is sharp and lies
  // wholly inside the widget.
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---- the form -----------------------------------------------------------------------------

AccountSetupView::AccountSetupView(AccountSetupModel* model, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), model_(model), dismiss_(std::move(dismiss)) {
  setObjectName(QStringLiteral("accountSetup"));
  // Has to come before bindView(): applyState() writes to the fields, cards and buttons made here
  // and does not check them for null.
  buildForm();
  // Return and the keypad's Enter are different keys in Qt, hence two shortcuts. They are limited
  // to this widget and its children, so they do not fire while the focus is elsewhere in the
  // window. A shortcut knows nothing of the button's enabled state, which is why startConnect()
  // asks canSubmit() itself.
  for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &AccountSetupView::startConnect);
  }
  // The callback leaves the snapshot unused and applyState() reads the model again, since it also
  // needs derived values such as the detection and canSubmit(). What matters about the snapshot is
  // which properties it reads.
  bindView(
      this,
      [model] {
        FormState s;
        s.provider = model->provider();
        s.manual = model->isManualProviderSelection();
        s.discovering = model->isDiscoveringProvider();
        s.discoveredIdentity = model->discoveredIdentity();
        s.discovered = model->discoveredProvider();
        s.phase = model->phase();
        s.identity = model->identity();
        s.credential = model->credential();
        s.imapHost = model->imapHost();
        s.imapPort = model->imapPort();
        s.smtpHost = model->smtpHost();
        s.smtpPort = model->smtpPort();
        s.imapSecurity = model->imapSecurity();
        s.smtpSecurity = model->smtpSecurity();
        return s;
      },
      [this](const FormState&) { applyState(); });
}

AccountSetupView::~AccountSetupView() {
  // Closing the popover hides it, and that takes its filter off the application. endSwitch() then
  // stops a running fade, so no tick of the animation reaches a half-destroyed form.
  if (popover_) popover_->close();
  endSwitch();
}

// The server form needs more room: 520 by 620 against 500 by 400 for the address alone.
// applyState() sets this as the minimum size each time, so the limit follows the provider both up
// and down.
QSize AccountSetupView::minimumFormSize() const {
  const bool custom = model_ && model_->provider() == SupportedMailProvider::custom;
  return custom ? QSize(520, 620) : QSize(500, 400);
}

// Builds the incoming or the outgoing card from one description and stores its three controls in
// the matching members at the end. buildForm() has to call it once with true and once with false,
// because applyState() writes to both sets.
QWidget* AccountSetupView::makeServerCard(bool imap) {
  auto* card = new FieldFrame(PimoPalette::surface(), PimoPalette::separator(), 12);
  card->setObjectName(imap ? QStringLiteral("accountSetup.incomingCard") : QStringLiteral("accountSetup.outgoingCard"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);

  auto* header = new QHBoxLayout();
  header->setSpacing(12);
  header->addWidget(new SymbolGlyph(imap ? QStringLiteral("arrow.down.left") : QStringLiteral("arrow.up.right"), 13,
                                    PimoPalette::primaryText(), 14));
  header->addWidget(screenLabel(imap ? tr("Incoming Mail") : tr("Outgoing Mail"), PimoPalette::primaryText(),
                                PimoTypography::bodySemibold()));
  header->addStretch(1);
  auto* protocol = screenLabel(imap ? QStringLiteral("IMAP") : QStringLiteral("SMTP"), PimoPalette::tertiaryText(),
                               appFontOfSize(10, QFont::DemiBold));
  header->addWidget(protocol);
  column->addLayout(header);

  auto* hostRow = new FieldFrame(PimoPalette::subtleFill(), PimoPalette::subtleFill(), 10);
  hostRow->setMinimumHeight(42);
  auto* hostLayout = new QHBoxLayout(hostRow);
  hostLayout->setContentsMargins(12, 0, 12, 0);
  hostLayout->setSpacing(12);
  hostLayout->addWidget(new SymbolGlyph(QStringLiteral("server.rack"), 13, PimoPalette::tertiaryText(), 14));
  const QString sample = imap ? QStringLiteral("imap.mail.example.com") : QStringLiteral("smtp.mail.example.com");
  auto* host = plainField(imap ? "accountSetup.customIMAPHost" : "accountSetup.customSMTPHost",
                          imap ? tr("IMAP server") : tr("SMTP server"), sample);
  hostLayout->addWidget(host, 1);
  column->addWidget(hostRow);

  auto* lower = new QHBoxLayout();
  lower->setSpacing(8);
  auto* portBox = new FieldFrame(PimoPalette::subtleFill(), PimoPalette::subtleFill(), 10);
  portBox->setMinimumHeight(40);
  auto* portLayout = new QHBoxLayout(portBox);
  portLayout->setContentsMargins(12, 0, 12, 0);
  portLayout->setSpacing(8);
  portLayout->addWidget(screenLabel(tr("Port"), PimoPalette::tertiaryText(), PimoTypography::caption()));
  portLayout->addStretch(1);
  // The port numbers given here are placeholders, shown while the field is empty. The actual
  // values come from the model by way of applyState(), so changing these texts does not change
  // what is submitted.
  auto* port = plainField(imap ? "accountSetup.customIMAPPort" : "accountSetup.customSMTPPort",
                          imap ? tr("IMAP port") : tr("SMTP port"),
                          imap ? QStringLiteral("993") : QStringLiteral("465"));
  port->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  port->setFixedWidth(54);
  portLayout->addWidget(port);
  lower->addWidget(portBox, 1);
  // The picker lies over its box rather than inside it, so that it stays a
  // sibling of the card's protocol label: a screen reader on Linux names a
  // combo box by the label that has it as buddy (its own name is its
  // current text), and only a sibling label counts.
  auto* securityBox = new FieldFrame(PimoPalette::subtleFill(), PimoPalette::subtleFill(), 10);
  securityBox->setMinimumSize(142, 40);
  auto* securityLayout = new QHBoxLayout(securityBox);
  securityLayout->setContentsMargins(8, 0, 8, 0);
  securityLayout->setSpacing(8);
  securityLayout->addWidget(new SymbolGlyph(QStringLiteral("lock"), 11, PimoPalette::tertiaryText(), 12));
  securityLayout->addStretch(1);
  auto* security = new QComboBox();
  security->setObjectName(imap ? QStringLiteral("accountSetup.customIMAPSecurity")
                               : QStringLiteral("accountSetup.customSMTPSecurity"));
  security->setAccessibleName(imap ? tr("IMAP security") : tr("SMTP security"));
  // The order of the items is their meaning: index 0 is SSL/TLS and index 1 STARTTLS. The handler
  // below and applyState() both convert by index, so a new or moved entry has to be changed in all
  // three places.
  security->addItem(tr("SSL/TLS"));
  security->addItem(tr("STARTTLS"));
  protocol->setBuddy(security);
  auto* securityLine = new QHBoxLayout();
  // The left margin of 28 clears the lock symbol drawn in the box underneath: 8 for the box's own
  // margin, 12 for the symbol and 8 for the spacing. If one of those changes in securityLayout,
  // this sum has to follow.
  securityLine->setContentsMargins(8 + 12 + 8, 0, 8, 0);
  securityLine->addWidget(security);
  auto* securityCell = new QGridLayout();
  securityCell->setContentsMargins(0, 0, 0, 0);
  // Box and picker share one grid cell and therefore overlap; the cell grows to the larger of the
  // two, and the box shows as the picker's background.
  securityCell->addWidget(securityBox, 0, 0);
  securityCell->addLayout(securityLine, 0, 0);
  lower->addLayout(securityCell);
  column->addLayout(lower);

  // The handlers hold a guarded pointer, which turns null when the model is destroyed, so a late
  // signal from a field does nothing instead of reaching a dead object.
  QPointer<AccountSetupModel> model = model_;
  // Fields write the model on every change (typed, pasted or set by an
  // assistive technology); a change that only shows the model's value
  // writes nothing back.
  connect(host, &QLineEdit::textChanged, this, [model, imap](const QString& text) {
    if (!model || text == (imap ? model->imapHost() : model->smtpHost())) return;
    dismissFailure(model);
    imap ? model->setImapHost(text) : model->setSmtpHost(text);
  });
  connect(port, &QLineEdit::textChanged, this, [model, imap](const QString& text) {
    if (!model || text == (imap ? model->imapPort() : model->smtpPort())) return;
    dismissFailure(model);
    imap ? model->setImapPort(text) : model->setSmtpPort(text);
  });
  // The picker goes through the model's coupling, never the property.
  connect(security, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [model, imap](int index) {
    // A combo box reports index -1 when it has no current item, for example after being emptied;
    // that is not a choice and must not be taken for SSL/TLS.
    if (!model || index < 0) return;
    const MailServerSecurity chosen = index == 1 ? MailServerSecurity::starttls : MailServerSecurity::ssl;
    imap ? model->updateIMAPSecurity(chosen) : model->updateSMTPSecurity(chosen);
  });
  (imap ? imapHost_ : smtpHost_) = host;
  (imap ? imapPort_ : smtpPort_) = port;
  (imap ? imapSecurity_ : smtpSecurity_) = security;
  return card;
}

void AccountSetupView::buildForm() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new ScreenPage();
  outer->addWidget(page);
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea();
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A form taller than the window (the server form with a failure under it)
  // scrolls, and shows that it does.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->viewport()->setAutoFillBackground(false);
  pageLayout->addWidget(scroll_);
  // The height of the form changes after a notice is added or a section appears, and the scroll
  // range follows only when the layout has run. Listening to the range lets revealNotice() scroll
  // again with the final sizes.
  connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &AccountSetupView::revealNotice);

  auto* content = new QWidget();
  content->setAutoFillBackground(false);
  auto* contentLayout = new QHBoxLayout(content);
  contentLayout->setContentsMargins(0, 24, 0, 24);
  column_ = new QWidget();
  columnLayout_ = new QVBoxLayout(column_);
  columnLayout_->setContentsMargins(32, 0, 32, 0);
  auto* centred = new QVBoxLayout();
  centred->addStretch(1);
  centred->addWidget(column_);
  centred->addStretch(1);
  contentLayout->addStretch(1);
  // The column's stretch of 100 against 1 on each side lets it take nearly all the width until it
  // reaches the maximum set by applyState(); what remains is shared equally. In a form 500 px wide
  // the column gets 400 and about 50 stay free on either side.
  contentLayout->addLayout(centred, 100);
  contentLayout->addStretch(1);
  scroll_->setWidget(content);

  // Headers.
  automaticHeader_ = new QWidget();
  auto* automatic = new QVBoxLayout(automaticHeader_);
  automatic->setContentsMargins(0, 0, 0, 0);
  automatic->setSpacing(12);
  automatic->addWidget(new SymbolTile({.side = 38,
                                       .radius = 12,
                                       .symbol = QStringLiteral("envelope.fill"),
                                       .symbolPx = 18,
                                       .symbolColor = &PimoPalette::accent(),
                                       .fill = &PimoPalette::accent(),
                                       .fillOpacity = 0.09,
                                       .border = &PimoPalette::accent(),
                                       .borderOpacity = 0.14}),
                       0, Qt::AlignHCenter);
  auto* title = screenLabel(tr("Connect Email"), PimoPalette::primaryText(), appFontOfSize(26, QFont::DemiBold));
  title->setObjectName(QStringLiteral("accountSetup.title"));
  title->setAlignment(Qt::AlignHCenter);
  automatic->addWidget(title);
  columnLayout_->addWidget(automaticHeader_);

  customHeader_ = new QWidget();
  auto* custom = new QHBoxLayout(customHeader_);
  custom->setContentsMargins(0, 0, 0, 0);
  custom->setSpacing(12);
  backButton_ = new QPushButton();
  backButton_->setObjectName(QStringLiteral("accountSetup.useAutomatic"));
  backButton_->setFlat(true);
  backButton_->setFixedSize(30, 30);
  backButton_->setIcon(SymbolIcon::named(QStringLiteral("chevron.left")).icon(PimoPalette::secondaryText().color(), 12));
  backButton_->setCursor(Qt::PointingHandCursor);
  custom->addWidget(backButton_);
  auto* customTitle = screenLabel(tr("Server Settings"), PimoPalette::primaryText(), appFontOfSize(20, QFont::DemiBold));
  customTitle->setObjectName(QStringLiteral("accountSetup.serverSettingsTitle"));
  custom->addWidget(customTitle);
  custom->addStretch(1);
  columnLayout_->addWidget(customHeader_);

  // The e-mail block.
  emailBlock_ = new QWidget();
  auto* block = new QVBoxLayout(emailBlock_);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(12);
  email_ = plainField("accountSetup.email", tr("Email Address"), tr("Email Address"));
  // The field is created before its frame because the frame's focus test captures it. The guarded
  // pointer covers destruction, when the frame could ask about a field that is already gone.
  QPointer<QLineEdit> emailGuard(email_);
  emailRow_ = new FieldFrame(PimoPalette::surface(), PimoPalette::controlBorder(), 10,
                             [emailGuard] { return emailGuard && emailGuard->hasFocus(); });
  emailRow_->setMinimumHeight(48);
  auto* emailLayout = new QHBoxLayout(emailRow_);
  emailLayout->setContentsMargins(12, 0, 12, 0);
  emailLayout->setSpacing(12);
  emailLayout->addWidget(new SymbolGlyph(QStringLiteral("envelope"), 14, PimoPalette::tertiaryText(), 20));
  // Focus changes of the field are caught in eventFilter(), which repaints the row. The filter is
  // installed after emailRow_ exists, because it uses that pointer without a check.
  email_->installEventFilter(this);
  emailLayout->addWidget(email_, 1);
  // The indicator: one of the spinner, the badge and the custom symbol.
  auto* spinnerHost = new QLabel();
  spinnerHost->setObjectName(QStringLiteral("accountSetup.discoveringProvider"));
  spinnerHost->setAccessibleName(tr("Checking enterprise domain…"));
  spinnerHost->setFixedSize(16, 16);
  auto* spinner = new PimoOnboardingProgressIndicator(spinnerHost, &PimoPalette::tertiaryText());
  spinner->move(1, 1);
  discovering_ = spinnerHost;
  emailLayout->addWidget(discovering_);
  badge_ = new QWidget();
  badge_->setObjectName(QStringLiteral("accountSetup.detectedProvider"));
  auto* badgeLayout = new QHBoxLayout(badge_);
  badgeLayout->setContentsMargins(0, 0, 0, 0);
  badgeLayout->setSpacing(8);
  monogram_ = new MonogramDisc();
  badgeLayout->addWidget(monogram_);
  connectionInfo_ = new QPushButton();
  connectionInfo_->setObjectName(QStringLiteral("accountSetup.connectionInfo"));
  connectionInfo_->setAccessibleName(tr("Connection Details"));
  connectionInfo_->setToolTip(tr("Connection Details"));
  connectionInfo_->setFlat(true);
  connectionInfo_->setFixedSize(20, 20);
  connectionInfo_->setIcon(SymbolIcon::named(QStringLiteral("info.circle.fill")).icon(PimoPalette::accent().color(), 14));
  connectionInfo_->setCursor(Qt::PointingHandCursor);
  badgeLayout->addWidget(connectionInfo_);
  emailLayout->addWidget(badge_);
  auto* customSymbol = new QLabel();
  customSymbol->setObjectName(QStringLiteral("accountSetup.customProvider"));
  customSymbol->setAccessibleName(tr("Custom IMAP / SMTP"));
  customSymbol->setPixmap(SymbolIcon::named(QStringLiteral("server.rack")).icon(PimoPalette::accent().color(), 14).pixmap(14, 14));
  customSymbol_ = customSymbol;
  emailLayout->addWidget(customSymbol_);
  block->addWidget(emailRow_);
  // This field and customCredential_ in the server form both edit the model's single credential.
  // What is typed in one is therefore already in the other when the user switches between
  // automatic and manual setup.
  credentialRow_ = credentialRow(&credential_);
  block->addWidget(credentialRow_);
  // Created empty; applyState() sets the text for the current provider and hides the line when
  // there is none. The server form below has its own fixed line instead.
  help_ = helpLine(QString());
  block->addWidget(help_);
  columnLayout_->addWidget(emailBlock_);

  // The custom server form.
  serverForm_ = new QWidget();
  serverForm_->setObjectName(QStringLiteral("accountSetup.serverForm"));
  auto* servers = new QVBoxLayout(serverForm_);
  servers->setContentsMargins(0, 0, 0, 0);
  servers->setSpacing(12);
  servers->addWidget(makeServerCard(true));
  servers->addWidget(makeServerCard(false));
  servers->addWidget(credentialRow(&customCredential_));
  customCredential_->setAccessibleName(tr("Password or authorization code"));
  customCredential_->setPlaceholderText(tr("Password or authorization code"));
  servers->addWidget(helpLine(tr("Use the password or authorization code required by your mail provider.")));
  columnLayout_->addWidget(serverForm_);

  // "Provider not recognized".
  notRecognized_ = new QWidget();
  notRecognized_->setObjectName(QStringLiteral("accountSetup.notRecognized"));
  auto* unknown = new QHBoxLayout(notRecognized_);
  unknown->setContentsMargins(0, 0, 0, 0);
  unknown->setSpacing(12);
  unknown->addWidget(new SymbolGlyph(QStringLiteral("questionmark.circle"), 11, PimoPalette::secondaryText(), 12));
  unknown->addWidget(screenLabel(tr("Provider not recognized"), PimoPalette::secondaryText(), PimoTypography::caption()));
  unknown->addStretch(1);
  auto* manual = linkButton(tr("Configure Manually"), "accountSetup.configureManually");
  unknown->addWidget(manual);
  columnLayout_->addWidget(notRecognized_);

  // An empty container that applyState() fills with one notice at most. It keeps the notice's
  // place between the form and the button while the notice itself is deleted and rebuilt.
  noticeHost_ = new QWidget();
  auto* notices = new QVBoxLayout(noticeHost_);
  notices->setContentsMargins(0, 0, 0, 0);
  columnLayout_->addWidget(noticeHost_);

  connect_ = new PimoOnboardingPrimaryButton(tr("Continue"));
  connect_->setObjectName(QStringLiteral("accountSetup.connect"));
  connect_->setSymbol(QStringLiteral("arrow.right"));
  columnLayout_->addWidget(connect_);
  cancel_ = linkButton(tr("Cancel"), "accountSetup.cancel");
  columnLayout_->addWidget(cancel_, 0, Qt::AlignHCenter);

  // Actions: every one goes to the model.
  QPointer<AccountSetupModel> model = model_;
  connect(email_, &QLineEdit::textChanged, this, [model](const QString& text) {
    // The comparison matters more here than in the other fields, because setIdentity() starts the
    // detection again even for the same text. Without it, applyState() writing the address into
    // the field could set off a second detection.
    if (!model || text == model->identity()) return;
    dismissFailure(model);
    model->setIdentity(text);
  });
  // One handler serves both secret fields. A letter typed in the first goes to the model,
  // applyState() copies it to the second, and the change signal of the second finds the model
  // already equal and stops.
  for (QLineEdit* secret : {credential_, customCredential_}) {
    connect(secret, &QLineEdit::textChanged, this, [model](const QString& text) {
      if (!model || text == model->credential()) return;
      dismissFailure(model);
      model->setCredential(text);
    });
  }
  connect(backButton_, &QPushButton::clicked, this, [model] {
    if (model) model->useAutomaticSetup();
  });
  connect(manual, &QPushButton::clicked, this, [model] {
    if (model) model->configureManually();
  });
  connect(cancel_, &QPushButton::clicked, this, [model] {
    if (model) model->cancel();
  });
  connect(connectionInfo_, &QPushButton::clicked, this, &AccountSetupView::toggleConnectionInfo);
  connect(connect_, &QAbstractButton::clicked, this, &AccountSetupView::startConnect);
}

// Brings the whole form in line with the model, whatever changed, so it may run any number of
// times. The order matters at two points: what was visible is noted before the first setVisible(),
// and the dismiss callback comes last.
void AccountSetupView::applyState() {
  if (!model_) return;
  AccountSetupModel& m = *model_;
  const auto provider = m.provider();
  const bool custom = provider == SupportedMailProvider::custom;
  const bool manual = m.isManualProviderSelection();
  const AccountSetupPhase phase = m.phase();
  const bool busy = phase.isBusy();
  const ProviderDetectionState detection = m.providerDetectionState();
  const bool detected = detection.which == Case::detected && detection.provider;

  // The sections a switch of provider or of manual selection brings in;
  // the first three also show the provider itself.
  const std::array<QWidget*, 8> switching{badge_,        credentialRow_, help_,          customSymbol_,
                                          serverForm_,   notRecognized_, automaticHeader_, customHeader_};
  // Has to be read before anything below changes visibility, as the fade needs to know which
  // sections are new. isVisibleTo() answers for the form as if it were on screen, so the result is
  // also right while its window is hidden.
  std::array<bool, switching.size()> shownBefore{};
  for (size_t i = 0; i < switching.size(); ++i) shownBefore[i] = switching[i]->isVisibleTo(this);
  const QString providerKey = provider ? rawValue(*provider) : QString();
  // The key joins the provider and the manual flag. On the first run there is no earlier key, so
  // `switched` is false and the form appears without a fade. Going from "p|0" to "p|1" counts as a
  // switch but not as a change of provider; going from "p|0" to "q|0" is both. The part before the
  // bar is compared, so a provider's raw value must not contain one.
  const QString switchKey = providerKey + (manual ? QStringLiteral("|1") : QStringLiteral("|0"));
  const bool switched = switchKey_ && *switchKey_ != switchKey;
  const bool providerChanged = switched && switchKey_->section(u'|', 0, 0) != providerKey;
  switchKey_ = switchKey;

  setMinimumSize(minimumFormSize());
  columnLayout_->setSpacing(custom ? 16 : 24);
  columnLayout_->setContentsMargins(custom ? 24 : 32, 0, custom ? 24 : 32, 0);
  column_->setMaximumWidth(custom ? 480 : 400);
  automaticHeader_->setVisible(!custom);
  customHeader_->setVisible(custom);
  // The same button leads back in both cases; its name promises automatic setup only when the
  // address has a detected provider to return to.
  const QString back = detected ? tr("Use Automatic Setup") : tr("Back");
  backButton_->setToolTip(back);
  backButton_->setAccessibleName(back);

  showText(email_, m.identity());
  showText(credential_, m.credential());
  showText(customCredential_, m.credential());
  // The address block and the server form are locked during a run, so the data being submitted
  // cannot change on screen. The Cancel link lies outside both and stays usable while the browser
  // sign-in is waited for.
  emailBlock_->setEnabled(!busy);

  // The indicator.
  const bool showSpinner = m.isDiscoveringProvider();
  // The spinner goes before the badge and the badge before the custom symbol, so no two of them
  // show together. With discovery running and manual selection on, only the spinner shows; when
  // discovery ends, the custom symbol takes its place. With none of the three conditions met the
  // place stays empty.
  const bool showBadge = !showSpinner && !manual && detected;
  discovering_->setVisible(showSpinner);
  badge_->setVisible(showBadge);
  customSymbol_->setVisible(!showSpinner && !showBadge && manual);
  if (detected) {
    const QString name = displayName(*detection.provider);
    // The member has a more general type because MonogramDisc is local to this source file. The
    // cast holds as long as buildForm() puts a MonogramDisc there and nothing else replaces it.
    static_cast<MonogramDisc*>(monogram_)->setMonogram(monogram(*detection.provider));
    badge_->setAccessibleName(name);
    badge_->setAccessibleDescription(tr("Detected automatically"));
    badge_->setToolTip(format(tr("%@ detected automatically"), name));
  }
  // The popover names the provider detected now, or goes.
  if (popover_ && (!showBadge || popover_->providerName() != displayName(*detection.provider))) popover_->close();

  credentialRow_->setVisible(asksForCredential(provider));
  const QString label = credentialLabel(provider);
  credential_->setPlaceholderText(label);
  credential_->setAccessibleName(label);
  const QString help = credentialHelp(provider);
  help_->setText(help);
  help_->setAccessibleName(help);
  // Both tests are needed: custom servers have a help text but show it in their own form, and a
  // provider that asks for a credential might have no text.
  help_->setVisible(asksForCredential(provider) && !help.isEmpty());

  serverForm_->setVisible(custom);
  serverForm_->setEnabled(!busy);
  showText(imapHost_, m.imapHost());
  showText(imapPort_, m.imapPort());
  showText(smtpHost_, m.smtpHost());
  showText(smtpPort_, m.smtpPort());
  // Uses the same index order as the items added in makeServerCard(): 1 for STARTTLS, otherwise 0.
  imapSecurity_->setCurrentIndex(m.imapSecurity() == MailServerSecurity::starttls ? 1 : 0);
  smtpSecurity_->setCurrentIndex(m.smtpSecurity() == MailServerSecurity::starttls ? 1 : 0);

  notRecognized_->setVisible(!manual && detection.which == Case::notRecognized);

  // Notices: rebuilt only when what they say changes.
  const bool offerManual = !manual && detected;
  // Holds the phase, its text and whether manual setup is offered, which is what makeNotice()
  // depends on. A failure with the text "x" and the offer gives "5|x|1". While the key stays the
  // same the notice is left alone, so other changes of the model do not destroy a button that has
  // the focus or scroll the form again.
  const QString noticeKey = QString::number(int(phase.which)) + QLatin1Char('|') + phase.text.value_or(QString()) +
                            QLatin1Char('|') + (offerManual ? QLatin1Char('1') : QLatin1Char('0'));
  QLayout* notices = noticeHost_->layout();
  if (noticeKey != noticeKey_) {
    noticeKey_ = noticeKey;
    // takeAt() hands over only the layout item, so the widget and the item have to be deleted
    // separately. The widget goes first, because it is reached through the item.
    while (QLayoutItem* item = notices->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    if (QWidget* notice = makeNotice(phase, offerManual)) {
      notices->addWidget(notice);
      // A new notice and the button that answers it ("Try Again") are
      // brought into view once the layout has placed them.
      noticeToReveal_ = notice;
      // The new notice has no position yet at this point. A zero timer runs after control has
      // returned to the event loop, and with the form as its context it is dropped if the form is
      // destroyed first.
      QTimer::singleShot(0, this, &AccountSetupView::revealNotice);
    }
  }
  // An empty container is hidden rather than left at zero height, since a visible one would still
  // add the column's spacing once more above the button.
  noticeHost_->setVisible(notices->count() > 0);

  const QString connectText = connectLabel(phase, provider);
  connect_->setText(connectText);
  connect_->setAccessibleName(connectText);
  connect_->setWorking(busy);
  connect_->setEnabled(m.canSubmit());
  cancel_->setVisible(phase.is(AccountSetupPhase::Case::authorizing));

  if (switched) {
    // Picks the visible sections that were hidden before. The first three of the array, badge,
    // credential row and help, are also picked when they stayed visible but now speak of another
    // provider. From one provider with a credential to another these three fade and the rest stand
    // still; moving an entry across index 3 changes that.
    QList<QWidget*> targets;
    for (size_t i = 0; i < switching.size(); ++i)
      if (switching[i]->isVisibleTo(this) && (!shownBefore[i] || (i < 3 && providerChanged))) targets << switching[i];
    animateSwitch(targets);
  }

  // The connect this form started has ended.
  if (connectPending_ && !busy) {
    // The flag limits dismissal to a run begun with this form's startConnect(), so a success
    // already in the model when the form opens does not close it. It is cleared before the
    // callback, and nothing follows the call, because dismissing may destroy this form.
    connectPending_ = false;
    if (phase.is(AccountSetupPhase::Case::succeeded) && dismiss_) dismiss_();
  }
}

// Fades the given sections in along the quick spring; a switch that comes
// while one runs ends the running one first. Nothing moves under reduced
// motion.
void AccountSetupView::animateSwitch(const QList<QWidget*>& targets) {
  // Runs even when there is nothing to fade, so a section left half transparent by the previous
  // switch is always completed.
  endSwitch();
  const AppMotion::Motion& motion = AppMotion::quickSpring();
  if (targets.isEmpty() || motion.durationMs() == 0) return;
  for (QWidget* target : targets) {
    auto* effect = new QGraphicsOpacityEffect(target);
    // Starts at zero before the animation's first tick; otherwise the section would flash in full
    // for a frame. The widget takes ownership of the effect and holds only one at a time.
    effect->setOpacity(0);
    target->setGraphicsEffect(effect);
    switchTargets_ << target;
  }
  auto* animation = new QVariantAnimation(this);
  animation->setObjectName(QStringLiteral("accountSetup.providerTransition"));
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setDuration(motion.durationMs());
  animation->setEasingCurve(motion.curve());
  connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // The spring overshoots a little; opacity stops at 1.
    const qreal opacity = std::clamp(value.toReal(), 0.0, 1.0);
    // Looks up the effect through the widget at each tick instead of keeping a pointer to it,
    // because the effect is deleted along with its widget or when it is replaced. A section that
    // is gone, or has no opacity effect, is skipped.
    for (const QPointer<QWidget>& target : switchTargets_)
      if (auto* effect = target ? qobject_cast<QGraphicsOpacityEffect*>(target->graphicsEffect()) : nullptr)
        effect->setOpacity(opacity);
  });
  connect(animation, &QAbstractAnimation::finished, this, &AccountSetupView::endSwitch);
  transition_ = animation;
  animation->start();
}

// Null whenever no fade is running: endSwitch() clears the pointer when the animation finishes or
// is cut short.
QVariantAnimation* AccountSetupView::providerTransition() const { return transition_.data(); }

// Every faded section shows in full, and the animation goes.
void AccountSetupView::endSwitch() {
  // Removing the effect deletes it, and a widget without one paints at full opacity. Leaving an
  // effect at opacity 1 would look the same but keep drawing the section through an extra buffer.
  for (const QPointer<QWidget>& target : switchTargets_)
    if (target) target->setGraphicsEffect(nullptr);
  switchTargets_.clear();
  if (QVariantAnimation* animation = transition_.data()) {
    // The pointer is cleared before stop(), so that if stopping raises the finished signal, the
    // nested call finds nothing left to do. This function may itself have been called by that
    // signal, so the animation is deleted later and not while it is still emitting.
    transition_ = nullptr;
    animation->stop();
    animation->deleteLater();
  }
}

// The notice of a failed add (with "Manual Setup" when offered) or of an
// added account that needs attention; none otherwise.
void AccountSetupView::revealNotice() {
  // Called by the zero timer and by each change of the scroll range, so it often runs with no
  // notice, or with one whose container is hidden; both cases leave the scroll position alone.
  if (!noticeToReveal_ || !noticeToReveal_->isVisibleTo(this)) return;
  // While the notice stands, a change of the scroll range (the layout
  // placing it, the window resized) keeps it and its button in view; the
  // notice goes when a field is edited.
  scroll_->ensureWidgetVisible(noticeToReveal_, 0, 12);
  // The button comes second on purpose: when the window is too low for both, the last call
  // decides, and the button that retries stays in view. The margin of 12 px keeps it off the edge.
  scroll_->ensureWidgetVisible(connect_, 0, 12);
}

// Returns a new widget without a parent, which the caller's layout takes over, or null when the
// phase has nothing to report. A success without a warning counts as nothing to report. Whatever
// else the result comes to depend on must also go into the key in applyState(), or an outdated
// notice would stay.
QWidget* AccountSetupView::makeNotice(const AccountSetupPhase& phase, bool offerManual) {
  if (phase.is(AccountSetupPhase::Case::failed)) {
    QPointer<AccountSetupModel> model = model_;
    auto* notice = offerManual ? new PimoNotice("Couldn’t Connect", phase.text.value_or(QString()),
                                                PimoNoticeTone::error, QStringLiteral("Manual Setup"),
                                                [model] {
                                                  if (model) model->configureManually();
                                                })
                               : new PimoNotice("Couldn’t Connect", phase.text.value_or(QString()),
                                                PimoNoticeTone::error);
    notice->setObjectName(QStringLiteral("accountSetup.failure"));
    notice->setAccessibleName(tr("Couldn’t Connect"));
    // Only the variant with "Manual Setup" was given an action, so the button may be missing and
    // is checked first.
    if (QPushButton* action = notice->actionButton()) {
      action->setObjectName(QStringLiteral("accountSetup.manualSetup"));
      action->setAccessibleName(action->text());
    }
    // The message comes from the core or a server: text, never markup.
    if (auto* message = notice->findChild<QLabel*>(QStringLiteral("message"))) {
      // A QLabel guesses the format by default and would render a message that looks like HTML as
      // rich text. Plain text shows such a message letter by letter. The label is found by its
      // object name, so this step depends on PimoNotice calling it "message".
      message->setTextFormat(Qt::PlainText);
      message->setAccessibleName(message->text());
    }
    return notice;
  }
  if (phase.is(AccountSetupPhase::Case::succeeded) && phase.text) {
    auto* notice = new PimoNotice("Account needs attention", *phase.text, PimoNoticeTone::warning);
    notice->setObjectName(QStringLiteral("accountSetup.attention"));
    notice->setAccessibleName(tr("Account needs attention"));
    return notice;
  }
  return nullptr;
}

bool AccountSetupView::eventFilter(QObject* watched, QEvent* event) {
  // The e-mail row's outline follows the field's focus.
  if (watched == email_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) emailRow_->update();
  // The focus event is only observed, never consumed: passing it on lets the field handle it as
  // usual, caret and selection included.
  return QWidget::eventFilter(watched, event);
}

bool AccountSetupView::isConnectionInfoPresented() const { return popover_ && popover_->isVisible(); }

void AccountSetupView::toggleConnectionInfo() {
  if (isConnectionInfoPresented()) {
    // Closing also deletes the popover, so the next press builds a new one with the provider
    // detected by then.
    popover_->close();
    return;
  }
  if (!model_) return;
  const ProviderDetectionState detection = model_->providerDetectionState();
  // The same conditions that allow the badge, asked again because the click acts on the model as
  // it is now. Past this line the provider is known to be present, which the dereference below
  // relies on.
  if (detection.which != Case::detected || !detection.provider || model_->isManualProviderSelection()) return;
  auto* popover = new AccountConnectionPopover(displayName(*detection.provider), this);
  // The anchor has to be set before show(), since the popover starts filtering clicks as soon as
  // it is shown and compares them with it.
  popover->setAnchor(connectionInfo_);
  // The size must be settled before the position is worked out from it. The popover is 380 px wide
  // and the button 20, so its left edge lies 190 px left of the button's centre and its top 4 px
  // under the button's lower edge.
  popover->adjustSize();
  const QPoint below = connectionInfo_->mapToGlobal(QPoint(connectionInfo_->width() / 2, connectionInfo_->height() + 4));
  popover->move(below.x() - popover->width() / 2, below.y());
  popover_ = popover;
  popover->show();
}

void AccountSetupView::startConnect() {
  // Reached from the button and from both key shortcuts, so the check belongs here and not just in
  // the button's enabled state; Return on an incomplete form does nothing.
  if (!model_ || !model_->canSubmit()) return;
  // Set before submit(), so that a phase change made inside that call already finds the attempt
  // marked as this form's own.
  connectPending_ = true;
  // The run belongs to the model: it goes on when this form goes away.
  (void)model_->submit();
}

}  // namespace pimo::ui

#include "moc_AccountSetupView.cpp"
