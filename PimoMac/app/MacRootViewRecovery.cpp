// The root view's mailbox recovery screen.
#include <QtCore/QDir>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtGui/QDesktopServices>
#include <QtGui/QFontDatabase>
#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "PimoMac/app/MacRootView.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

namespace {

// Builds the page shown after a failed start: a fixed header, folded technical details and action
// buttons, plus two areas that follow the model. The constructor lays out the fixed parts once and
// leaves an empty host widget for the card and another for the action message. The struct below
// pairs the two model states these areas depend on; bindView reads the pair and hands it to a
// callback that refills both hosts. Clicks go back to the model as boot, reload or export calls,
// and their outcome returns through the same binding rather than through the buttons.
struct RecoveryViewState {
  MailRecoveryState recovery;
  MailRecoveryActionState action;
  bool operator==(const RecoveryViewState&) const = default;
};

// Paints its own rounded background and outline instead of using the QFrame frame styles. The
// class adds no signals or slots, so it goes without Q_OBJECT.
class RecoveryCard : public QFrame {
 public:
  RecoveryCard() = default;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The pen is centred on the path, so half its width falls outside it. An inset of 0.375 is
    // half of 0.75 and keeps an outline of that width inside the widget, where it would otherwise
    // be clipped at the edges.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375), 12, 12);
    painter.fillPath(shape, PimoPalette::surface().color());
    painter.setPen(QPen(PimoPalette::separator().color(), outlineWidth(0.75, 1.25)));
    painter.drawPath(shape);
  }
};

QFont recoveryFont(qreal px, QFont::Weight weight) { return appFontOfSize(px, weight); }

// A card row: a symbol (or a small spinner) in a 20-px column, then a title
// and a detail.
QWidget* recoveryRow(const QString& symbol, const PimoColor& color, const QString& title, const QString& detail,
                     bool selectableDetail, bool spinner = false) {
  // Built without a parent; the layout it is added to takes it over. With the spinner on, the
  // symbol and colour arguments are ignored, which is why the loading row can pass an empty
  // symbol.
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(12);
  if (spinner) {
    auto* progress = new QProgressBar();
    // An equal minimum and maximum of 0 puts QProgressBar into its busy state, which suits a check
    // whose length is unknown. The fixed width of 20 matches the symbol column, so the texts start
    // at the same place in both kinds of row.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(20, 6);
    layout->addWidget(progress, 0, Qt::AlignVCenter);
  } else {
    layout->addWidget(new SymbolGlyph(symbol, 16, color, 20), 0, Qt::AlignTop);
  }
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  texts->addWidget(screenLabel(title, PimoPalette::primaryText(), recoveryFont(13, QFont::DemiBold)));
  texts->addWidget(wrappingLabel(detail, PimoPalette::secondaryText(), recoveryFont(11, QFont::Normal), selectableDetail));
  layout->addLayout(texts, 1);
  // Joins both texts on the row itself, so that assistive tools can announce title and detail as
  // one item.
  row->setAccessibleName(title + QStringLiteral(", ") + detail);
  return row;
}

// Picks the message label's object name from the position of the active alternative in the action
// state variant. The numbers follow the order in which the variant lists its types: reordering
// them there would silently change the names here. Any other index counts as idle.
const char* actionIdentifier(const MailRecoveryActionState& state) {
  switch (state.index()) {
    case 1:
      return "mailRecovery.actionMessage.exporting";
    case 2:
      return "mailRecovery.actionMessage.completed";
    case 3:
      return "mailRecovery.actionMessage.failed";
    default:
      return "mailRecovery.actionMessage.idle";
  }
}

}  // namespace

MailboxRecoveryScreen::MailboxRecoveryScreen(MacAppModel* model, QString userMessage, QString diagnostic,
                                             Services services, QWidget* parent)
    : QScrollArea(parent), model_(model), services_(std::move(services)) {
  setObjectName(QStringLiteral("screen.failed"));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new ScreenPage();
  auto* outer = new QHBoxLayout(page);
  outer->setContentsMargins(48, 40, 48, 40);
  auto* columnHost = new QWidget();
  columnHost->setMaximumWidth(540);
  auto* column = new QVBoxLayout(columnHost);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(24);
  outer->addStretch(1);
  // The column takes nearly all the width through its stretch of 100 against 1 on each side, until
  // the 540 px maximum stops it; the side stretches then share the rest. With a page 1000 px wide,
  // the margins leave 904, the column gets 540 and about 182 remain on either side, which centres
  // it.
  outer->addWidget(columnHost, 100);
  outer->addStretch(1);

  // 1. Header.
  auto* header = new QVBoxLayout();
  header->setSpacing(16);
  header->addWidget(new SymbolTile({.side = 48,
                                    .radius = 12,
                                    .symbol = QStringLiteral("externaldrive.badge.exclamationmark"),
                                    .symbolPx = 20,
                                    .symbolColor = &PimoPalette::warning().foreground,
                                    .fill = &PimoPalette::warning().background,
                                    .border = &PimoPalette::warning().border}));
  auto* titles = new QVBoxLayout();
  titles->setSpacing(8);
  auto* title = screenLabel(pimo::ui::tr("Your mailbox needs attention"), PimoPalette::primaryText(),
                            recoveryFont(24, QFont::DemiBold));
  title->setObjectName(QStringLiteral("mailRecovery.failure"));
  titles->addWidget(title);
  auto* message = wrappingLabel(userMessage, PimoPalette::secondaryText(), recoveryFont(13, QFont::Normal), true);
  message->setObjectName(QStringLiteral("mailRecovery.userMessage"));
  titles->addWidget(message);
  header->addLayout(titles);
  column->addLayout(header);

  // 2. The recovery card, rebuilt from the model.
  cardHost_ = new QWidget();
  auto* cardLayout = new QVBoxLayout(cardHost_);
  cardLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(cardHost_);

  // 3. Technical details, collapsed at first.
  auto* details = new QVBoxLayout();
  details->setSpacing(8);
  auto* disclosure = new QToolButton();
  disclosure->setObjectName(QStringLiteral("mailRecovery.technicalDetails"));
  disclosure->setText(pimo::ui::tr("Technical Details"));
  disclosure->setAccessibleName(disclosure->text());
  disclosure->setCheckable(true);
  disclosure->setAutoRaise(true);
  disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  disclosure->setArrowType(Qt::RightArrow);
  disclosure->setFont(recoveryFont(11, QFont::Medium));
  disclosure->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  details->addWidget(disclosure);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(11);
  auto* diagnosticLabel = wrappingLabel(diagnostic, PimoPalette::secondaryText(), mono, true);
  diagnosticLabel->setObjectName(QStringLiteral("mailRecovery.failureDiagnostic"));
  // Matches the unchecked button and its right-pointing arrow. The toggled handler changes arrow
  // and visibility together, so the starting values here have to agree with each other.
  diagnosticLabel->setVisible(false);
  details->addWidget(diagnosticLabel);
  connect(disclosure, &QToolButton::toggled, diagnosticLabel, [disclosure, diagnosticLabel](bool open) {
    disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    diagnosticLabel->setVisible(open);
  });
  column->addLayout(details);

  // 4. Actions.
  auto* actions = new QVBoxLayout();
  actions->setSpacing(12);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  auto* tryAgain = new PimoPrimaryActionButton(pimo::ui::tr("Try Again"));
  tryAgain->setObjectName(QStringLiteral("mailRecovery.tryAgain"));
  tryAgain->setAccessibleName(tryAgain->text());
  // Kept as a member because rebuildCard switches the button on and off with the export state.
  tryAgain_ = tryAgain;
  connect(tryAgain, &QAbstractButton::clicked, this, [this] {
    if (model_) (void)model_->boot();
  });
  buttons->addWidget(tryAgain);
  // The folder is looked up once, while the screen is built, and the click handler keeps its own
  // copy. A storage root that changes later neither adds the button nor alters the folder it
  // opens.
  if (const auto folder = dataFolder()) {
    auto* show = new PimoSecondaryActionButton(pimo::ui::tr("Show Data Folder"));
    show->setObjectName(QStringLiteral("mailRecovery.showDataFolder"));
    show->setAccessibleName(show->text());
    connect(show, &QAbstractButton::clicked, this, [this, folder = *folder] {
      if (services_.showDataFolder)
        services_.showDataFolder(folder);
      else
        revealFolder(folder);
    });
    buttons->addWidget(show);
  }
  buttons->addStretch(1);
  actions->addLayout(buttons);
  messageHost_ = new QWidget();
  auto* messageLayout = new QVBoxLayout(messageHost_);
  messageLayout->setContentsMargins(0, 0, 0, 0);
  actions->addWidget(messageHost_);
  column->addLayout(actions);
  column->addStretch(1);
  setWidget(page);

  // Return presses "Try Again" (while it is enabled).
  for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, tryAgain, [tryAgain] {
      if (tryAgain->isEnabled()) tryAgain->click();
    });
  }

  // Comes last because the callback uses cardHost_, messageHost_ and tryAgain_, which must exist
  // by the time it runs. The action state is part of the value as well, since an export that
  // starts or ends changes the card's buttons and not just the message.
  bindView(
      this, [model] { return RecoveryViewState{model->mailRecoveryState(), model->mailRecoveryActionState()}; },
      [this](const RecoveryViewState&) {
        rebuildCard();
        rebuildActionMessage();
      });
}

// Prefers the storage root set on the model and falls back to the service's private storage
// folder. An empty root is treated like an absent one, and an empty fallback gives no folder at
// all.
std::optional<QString> MailboxRecoveryScreen::dataFolder() const {
  if (model_ && model_->storageRoot() && !model_->storageRoot()->isEmpty()) return *model_->storageRoot();
  const QString folder = client::PimoCoreService::privateStorageURL();
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

// Builds a complete card from the current model state and swaps it for the old one at the end.
// Nothing is carried over between cards, so each button's enabled state has to be worked out again
// here.
void MailboxRecoveryScreen::rebuildCard() {
  if (!model_) return;
  const MailRecoveryState state = model_->mailRecoveryState();
  const bool exporting = std::holds_alternative<mail_recovery_action::Exporting>(model_->mailRecoveryActionState());
  // Trying again is blocked during an export, so that this button cannot start a new boot while a
  // copy is being written. The rebuild after the export enables it again.
  tryAgain_->setEnabled(!exporting);

  auto* card = new RecoveryCard();
  card->setObjectName(QStringLiteral("mailRecovery.card"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(recoveryRow(QStringLiteral("shield.checkered"), PimoPalette::success().foreground,
                                pimo::ui::tr("Your mailbox is unchanged"),
                                pimo::ui::tr("Pimo stopped before making any changes to your mail data."), false));
  column->addWidget(new HairlineDivider(Qt::Horizontal));

  // Both counts come from a loaded result and stay 0 in the other states. The copies that failed
  // validation are counted in `all` but never reach the export controls.
  std::vector<client::MailRecoverySet> valid;
  qsizetype all = 0;
  if (const auto* loaded = std::get_if<mail_recovery::Loaded>(&state)) {
    all = static_cast<qsizetype>(loaded->sets.size());
    for (const auto& set : loaded->sets)
      if (set.isValid) valid.push_back(set);
  }
  const auto v = static_cast<qsizetype>(valid.size());
  QWidget* status = nullptr;
  if (std::holds_alternative<mail_recovery::Idle>(state)) {
    status = recoveryRow(QStringLiteral("clock"), PimoPalette::tertiaryText(),
                         pimo::ui::tr("Recovery copies not checked"),
                         pimo::ui::tr("Check for a validated copy before making other changes."), false);
  } else if (std::holds_alternative<mail_recovery::Loading>(state)) {
    status = recoveryRow(QString(), PimoPalette::tertiaryText(), pimo::ui::tr("Checking recovery copies"),
                         pimo::ui::tr("This usually takes only a moment."), false, true);
  } else if (const auto* failed = std::get_if<mail_recovery::Failed>(&state)) {
    status = recoveryRow(QStringLiteral("exclamationmark.circle.fill"), PimoPalette::warning().foreground,
                         pimo::ui::tr("Recovery copies couldn't be checked"), failed->message, true);
  } else if (v == 0) {
    status = recoveryRow(QStringLiteral("archivebox"), PimoPalette::tertiaryText(),
                         pimo::ui::tr("No validated recovery copy found"),
                         all == 0 ? pimo::ui::tr("You can try opening the mailbox again.")
                                  : pimo::ui::tr("A copy was found, but it didn't pass validation."),
                         false);
  } else {
    status = recoveryRow(QStringLiteral("checkmark.circle.fill"), PimoPalette::success().foreground,
                         v == 1 ? pimo::ui::tr("A recovery copy is ready")
                                : format(pimo::ui::tr("%lld recovery copies are ready"), v),
                         pimo::ui::tr("Validated and available to export for safekeeping."), false);
    // Set ahead of the general naming step below, which fills in a name just where none exists and
    // so keeps this one.
    status->setObjectName(QStringLiteral("mailRecovery.validCount"));
  }
  status->setObjectName(status->objectName().isEmpty() ? QStringLiteral("mailRecovery.status") : status->objectName());
  column->addWidget(status);
  // Shown when valid and invalid copies are mixed. With 3 sets of which 2 are valid, the row says
  // 2 are ready and this line reports 1 failure. With 0 valid out of 3 the line is left out,
  // because the status row already says that validation failed.
  if (v >= 1 && all - v >= 1) {
    const qsizetype invalid = all - v;
    auto* line = wrappingLabel(invalid == 1 ? pimo::ui::tr("1 additional copy failed validation.")
                                            : format(pimo::ui::tr("%lld additional copies failed validation."), invalid),
                               PimoPalette::warning().text, recoveryFont(11, QFont::Normal));
    line->setObjectName(QStringLiteral("mailRecovery.invalidCount"));
    // The left margin lines the text up with the row above: 16 px of row margin, 20 px of symbol
    // column and 12 px of spacing make 48. It has to change together with recoveryRow.
    line->setContentsMargins(48, 0, 16, 8);
    column->addWidget(line);
  }

  // Makes a new button per call, as the loaded and the other layouts place it differently. The
  // export flag is captured by value, which is enough because the card is rebuilt when the action
  // state changes.
  auto makeCheckAgain = [this, exporting] {
    auto* check = new QToolButton();
    check->setObjectName(QStringLiteral("mailRecovery.refresh"));
    check->setText(pimo::ui::tr("Check Again"));
    check->setAccessibleName(check->text());
    check->setAutoRaise(true);
    check->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    check->setIcon(SymbolIcon::named(QStringLiteral("arrow.clockwise")).icon(PimoPalette::secondaryText().color(), 11));
    check->setFont(recoveryFont(11, QFont::Medium));
    check->setEnabled(!exporting);
    connect(check, &QToolButton::clicked, this, [this] {
      if (model_) (void)model_->loadMailRecoveryState();
    });
    return check;
  };

  // While a check is running the card ends after the status row, so neither a second check nor an
  // export can be started from it.
  if (!std::holds_alternative<mail_recovery::Loading>(state)) {
    auto* area = new QWidget();
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(16, 0, 16, 16);
    areaLayout->setSpacing(12);
    if (std::holds_alternative<mail_recovery::Loaded>(state)) {
      if (v >= 1) {
        auto* note = new QWidget();
        note->setObjectName(QStringLiteral("mailRecovery.privacyNote"));
        auto* noteRow = new QHBoxLayout(note);
        noteRow->setContentsMargins(0, 0, 0, 0);
        noteRow->setSpacing(6);
        noteRow->addWidget(new SymbolGlyph(QStringLiteral("lock.fill"), 11, PimoPalette::tertiaryText(), 12), 0,
                           Qt::AlignTop);
        noteRow->addWidget(wrappingLabel(
                               pimo::ui::tr("Recovery copies may contain private mail. Store exported files securely."),
                               PimoPalette::tertiaryText(), recoveryFont(11, QFont::Normal)),
                           1);
        areaLayout->addWidget(note);
      }
      auto* row = new QHBoxLayout();
      row->setSpacing(8);
      const QString exportTitle = pimo::ui::tr("Export Recovery Copy…");
      // One valid copy gets a plain button that exports it directly, while several get a menu to
      // choose from. With none, the row holds just "Check Again" at its right end.
      if (v == 1) {
        auto* button = new PimoSecondaryActionButton(exportTitle);
        button->setObjectName(QStringLiteral("mailRecovery.export"));
        button->setAccessibleName(exportTitle);
        button->setEnabled(!exporting);
        // The handler needs its own copy of the set: `valid` is local to this method and is gone
        // by the time the button is clicked. The menu items below capture theirs by value for the
        // same reason.
        const client::MailRecoverySet set = valid.front();
        connect(button, &QAbstractButton::clicked, this, [this, set] { presentExportPanel(set); });
        row->addWidget(button);
      } else if (v > 1) {
        auto* menuButton = new QToolButton();
        menuButton->setObjectName(QStringLiteral("mailRecovery.export"));
        menuButton->setText(exportTitle);
        menuButton->setAccessibleName(exportTitle);
        menuButton->setAutoRaise(true);
        // There is no default copy to export, so a press opens the menu at once and the button has
        // no action of its own.
        menuButton->setPopupMode(QToolButton::InstantPopup);
        menuButton->setEnabled(!exporting);
        auto* menu = new QMenu(menuButton);
        for (const auto& set : valid) {
          QAction* item = menu->addAction(recoveryCopyMenuTitle(set));
          connect(item, &QAction::triggered, this, [this, set] { presentExportPanel(set); });
        }
        menuButton->setMenu(menu);
        row->addWidget(menuButton);
      }
      row->addSpacing(12);
      row->addStretch(1);
      row->addWidget(makeCheckAgain());
      areaLayout->addLayout(row);
    } else {
      auto* row = new QHBoxLayout();
      row->addWidget(makeCheckAgain());
      row->addStretch(1);
      areaLayout->addLayout(row);
    }
    column->addWidget(area);
  }

  QLayout* host = cardHost_->layout();
  // takeAt removes the item from the layout and passes ownership to the caller, and deleting a
  // layout item does not delete its widget. Both are therefore deleted, the widget first because
  // it is reached through the item. The loop ends when takeAt returns null, which also covers the
  // first call with an empty host.
  while (QLayoutItem* item = host->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  host->addWidget(card);
}

// Clears the old label first, then adds a new one if the model has a message. Without a message
// the host stays empty and hidden.
void MailboxRecoveryScreen::rebuildActionMessage() {
  if (!model_) return;
  QLayout* host = messageHost_->layout();
  while (QLayoutItem* item = host->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const std::optional<QString> text = model_->mailRecoveryActionMessage();
  // Hiding the empty host takes it out of the layout, so no spacing is left under the buttons when
  // there is nothing to say.
  messageHost_->setVisible(text.has_value());
  if (!text) return;
  auto* label = wrappingLabel(*text, PimoPalette::secondaryText(), recoveryFont(11, QFont::Normal), true);
  label->setObjectName(QString::fromLatin1(actionIdentifier(model_->mailRecoveryActionState())));
  host->addWidget(label);
}

// Returns before a file has been chosen; the export starts later from the callback. Both the
// supplied chooser and the standard panel end in that same callback, so the checks in it hold for
// either path.
void MailboxRecoveryScreen::presentExportPanel(const client::MailRecoverySet& set) {
  const QString proposed = proposedRecoveryExportName(set);
  // The file choice can outlast this screen, for instance when the route changes while the panel
  // is open. The guarded pointer turns a late answer into a no-op instead of a call on a destroyed
  // object, and the set is captured by value for the same reason.
  QPointer<MailboxRecoveryScreen> self(this);
  auto chosen = [self, set](QString path) {
    if (!self || !self->model_ || path.isEmpty()) return;
    (void)self->model_->exportRecoveryCopy(set, std::move(path));
  };
  if (services_.chooseExportFile) {
    services_.chooseExportFile(proposed, chosen);
    return;
  }
  auto* panel = new QFileDialog(nullptr, pimo::ui::tr("Export Mail Recovery Copy"), QDir::homePath());
  // open() returns immediately, so the panel cannot live on the stack; this attribute makes it
  // delete itself once closed. Cancelling emits no fileSelected, and nothing is exported.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  // Set before the other properties, because Qt asks for this option to be chosen before a file
  // dialog is configured or shown.
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  panel->setLabelText(QFileDialog::Accept, pimo::ui::tr("Export"));
  panel->selectFile(proposed);
  connect(panel, &QFileDialog::fileSelected, panel, chosen);
  panel->open();
}

// Asks the desktop's file manager to show the folder and falls back to opening it if that call
// fails. Being static, it needs no screen and works from the captured path alone.
void MailboxRecoveryScreen::revealFolder(const QString& folder) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of URIs and a startup id, in that order; the empty string means that no
  // startup id is passed.
  call << QStringList{QUrl::fromLocalFile(folder).toString()} << QString();
  // The call is asynchronous, so a slow or absent file manager does not block the interface. The
  // watcher has no parent and must outlive this function to receive the reply, so its handler
  // releases it with deleteLater after success and failure alike.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* done) {
    if (done->isError()) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    done->deleteLater();
  });
}

}  // namespace pimo::ui
