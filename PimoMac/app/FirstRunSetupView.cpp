/*
 * Shows the first-run screen in one of two forms and rebuilds the whole page when the watched
 * model state changes. Without an inspection of earlier data it offers to pick a folder or connect
 * a mailbox; with one it sums up what was found and offers to continue. User actions go to the
 * model through triggerPrimary(), chooseFolder() or a small lambda, and their results come back
 * through the binding, not as return values. Nothing in the widgets has to survive a rebuild.
 */
#include "PimoMac/app/FirstRunSetupView.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QShortcut>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "PimoMac/app/MacAppModel.h"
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

// The value the binding watches. rebuild() ignores the snapshot it is handed and reads the model
// afresh, so something new on the page that depends on the model needs a field here as well as a
// read there.
struct FirstRunState {
  OptionalLegacyStorageInspection inspection;
  std::optional<QString> errorMessage;
  bool operator==(const FirstRunState&) const = default;
};

// The card's surface: a rounded rectangle with a hairline border.
class FirstRunCard : public QFrame {
 public:
  explicit FirstRunCard(QWidget* parent = nullptr) : QFrame(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A stroke is centred on its path, so the outline is inset by 0.375, half of 0.75, to keep the
    // hairline from being clipped at the widget's edge. The fill is painted first so that it does
    // not cover the inner half of the line.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375), 12, 12);
    painter.fillPath(shape, PimoPalette::surface().color());
    painter.setPen(QPen(PimoPalette::separator().color(), outlineWidth(0.75, 1.25)));
    painter.drawPath(shape);
  }
};

// Returns a button without a parent; the layout it is added to gives it one, and with that an
// owner. The identifier becomes the object name and is not shown, while the visible text doubles
// as the accessible name.
QPushButton* firstRunLink(const QString& text, const char* identifier, const QFont& font) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(identifier));
  button->setAccessibleName(text);
  button->setFlat(true);
  button->setFont(font);
  button->setCursor(Qt::PointingHandCursor);
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, PimoPalette::accent().color());
  button->setPalette(palette);
  return button;
}

}  // namespace

FirstRunSetupView::FirstRunSetupView(MacAppModel* model, ChooseFolder chooseFolder, QWidget* parent)
    : QScrollArea(parent), model_(model), chooseFolder_(std::move(chooseFolder)) {
  setObjectName(QStringLiteral("firstRun"));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The dialog is only the default. A chooser passed by the caller replaces it and has to report
  // the folder through the same callback.
  if (!chooseFolder_) {
    chooseFolder_ = [this](std::function<void(QString)> chosen) { presentFolderPanel(this, std::move(chosen)); };
  }
  // Qt treats the main Return key and the keypad's Enter as different keys, so each gets a
  // shortcut. The context limits them to times when the focus is in this view or one of its
  // children.
  for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &FirstRunSetupView::triggerPrimary);
  }
  bindView(
      this,
      [model] {
        // Kept in a local so that the pointer from get_if stays valid until the message has been
        // copied. In any other boot phase the pointer is null and there is no error to show.
        const BootPhase phase = model->bootPhase();
        const auto* firstRun = std::get_if<boot_phase::FirstRun>(&phase);
        return FirstRunState{model->legacyMigrationInspection(),
                             firstRun ? firstRun->errorMessage : std::optional<QString>()};
      },
      [this](const FirstRunState&) { rebuild(); });
}

// Starts the dialog in the earlier data folder when that exists as a directory, else in the home
// folder. This is only a starting point; the user can go elsewhere.
QString FirstRunSetupView::legacyFolderStart() {
  const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString earlier = QDir(dataHome).filePath(QStringLiteral("co.pimo.desktop"));
  return QFileInfo(earlier).isDir() ? earlier : QDir::homePath();
}

// Supplies the texts for this screen. They are passed untranslated, since the overload below
// translates them when it builds the dialog.
void FirstRunSetupView::presentFolderPanel(QWidget* owner, std::function<void(QString)> chosen) {
  presentFolderPanel(owner,
                     {"Import Existing Pimo Data", "Choose the folder containing mail_cache.db or account_store.json.",
                      "Review", QStringLiteral("firstRun.folderPanelMessage")},
                     std::move(chosen));
}

void FirstRunSetupView::presentFolderPanel(QWidget* owner, const FolderPanelTexts& texts,
                                           std::function<void(QString)> chosen) {
  // The dialog gets no parent, so the owner does not delete it; WA_DeleteOnClose frees it instead.
  auto* panel = new QFileDialog(nullptr, pimo::ui::tr(texts.title), legacyFolderStart());
  panel->setAttribute(Qt::WA_DeleteOnClose);
  // The button lookup and the grid layout further down work on the widgets of Qt's own dialog,
  // which a native one would not provide. This option therefore has to be set before them.
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setFileMode(QFileDialog::Directory);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setLabelText(QFileDialog::Accept, pimo::ui::tr(texts.prompt));
  // The name belongs to Qt's internals, so a missing button is tolerated and then simply not
  // hidden.
  if (auto* newFolder = panel->findChild<QWidget*>(QStringLiteral("newFolderButton"))) newFolder->hide();
  // The panel's message, above its buttons.
  if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
    auto* message = new QLabel(pimo::ui::tr(texts.message));
    message->setWordWrap(true);
    message->setObjectName(texts.messageName);
    // rowCount() is one past the last row in use, so the message gets a row of its own across all
    // columns and displaces nothing.
    grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
  }
  // The owner may be destroyed while the dialog is still open. The guard then turns null and the
  // choice is dropped. Cancelling selects no file, so the callback does not run at all.
  QPointer<QWidget> guard(owner);
  connect(panel, &QFileDialog::fileSelected, panel, [guard, chosen = std::move(chosen)](const QString& folder) {
    if (guard && !folder.isEmpty()) chosen(folder);
  });
  // open() returns at once; the answer arrives later through the connection above.
  panel->open();
}

// Guards itself again, because a chooser supplied by the caller need not check whether this view
// is still alive when it calls back. The result of the inspection is not used here: it shows up as
// a change in the model.
void FirstRunSetupView::chooseFolder() {
  QPointer<FirstRunSetupView> self(this);
  chooseFolder_([self](QString folder) {
    if (!self || !self->model_) return;
    (void)self->model_->inspectLegacyData(std::move(folder));
  });
}

// Shared by the main button and the Return shortcuts. It decides by the model's state at that
// moment, not by the form on the screen, so an inspection that has just arrived is continued with
// and no folder is asked for.
void FirstRunSetupView::triggerPrimary() {
  if (!model_) return;
  if (model_->legacyMigrationInspection())
    (void)model_->continueWithPreviousData();
  else
    chooseFolder();
}

// Builds a complete new page and swaps it in at the end; if the model is gone, the old page stays.
// The value of previous selects between the two forms all the way down, so the title, card,
// actions and note have to agree on it.
void FirstRunSetupView::rebuild() {
  if (!model_) return;
  const OptionalLegacyStorageInspection inspection = model_->legacyMigrationInspection();
  const BootPhase phase = model_->bootPhase();
  const auto* firstRun = std::get_if<boot_phase::FirstRun>(&phase);
  const std::optional<QString> error = firstRun ? firstRun->errorMessage : std::nullopt;
  const bool previous = inspection.has_value();

  auto* page = new ScreenPage();
  // The column: at most 410 px wide, centred, vertically centred while it fits.
  auto* outer = new QHBoxLayout(page);
  outer->setContentsMargins(32, 16, 32, 16);
  auto* columnHost = new QWidget();
  columnHost->setMaximumWidth(410);
  auto* centred = new QVBoxLayout(columnHost);
  centred->setContentsMargins(0, 0, 0, 0);
  centred->addStretch(1);
  auto* column = new QVBoxLayout();
  column->setSpacing(16);
  centred->addLayout(column);
  centred->addStretch(1);
  outer->addStretch(1);
  // The factor of 100 against 1 on each side gives the column nearly all the width until it
  // reaches its maximum; the rest goes to the sides. In a 1000 px page the margins leave 936, the
  // column takes 410 and each side gets about 263.
  outer->addWidget(columnHost, 100);
  outer->addStretch(1);

  // 1. Header.
  auto* header = new QVBoxLayout();
  header->setSpacing(8);
  SymbolTile::Look tile{.side = 44, .radius = 12};
  if (previous) {
    tile.symbol = QStringLiteral("person.2.fill");
    tile.symbolPx = 20;
    tile.symbolColor = &PimoPalette::accent();
    tile.fill = &PimoPalette::accent();
    tile.fillOpacity = 0.08;
    tile.border = &PimoPalette::accent();
    tile.borderOpacity = 0.14;
  } else {
    // No symbol is set in this branch, so the tile keeps the default of Look and just its size and
    // colours change.
    tile.symbolPx = 27;
    tile.fill = &PimoPalette::subtleFill();
    tile.border = &PimoPalette::separator();
  }
  header->addWidget(new SymbolTile(tile), 0, Qt::AlignHCenter);
  auto* title = screenLabel(previous ? pimo::ui::tr("Bring Your Accounts to Pimo") : pimo::ui::tr("Set Up Pimo"),
                            PimoPalette::primaryText(), appFontOfSize(24, QFont::DemiBold));
  title->setObjectName(QStringLiteral("firstRun.title"));
  title->setAlignment(Qt::AlignHCenter);
  header->addWidget(title);
  auto* subtitle = wrappingLabel(
      previous ? pimo::ui::tr("Your mail cache will be rebuilt safely from your providers.")
               : pimo::ui::tr("Connect a mailbox or bring over accounts from a previous Pimo installation."),
      PimoPalette::secondaryText(), appFontOfSize(13, QFont::Normal));
  subtitle->setObjectName(QStringLiteral("firstRun.subtitle"));
  subtitle->setAlignment(Qt::AlignHCenter);
  header->addWidget(subtitle);
  column->addLayout(header);

  // 2. The data summary card.
  auto* card = new FirstRunCard();
  card->setObjectName(QStringLiteral("firstRun.dataSummary"));
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(0, 0, 0, 0);
  cardColumn->setSpacing(0);
  auto* mainRow = new QHBoxLayout();
  mainRow->setContentsMargins(12, 12, 12, 12);
  mainRow->setSpacing(12);
  mainRow->addWidget(new SymbolTile({.side = 32,
                                     .radius = 10,
                                     .symbol = previous ? QStringLiteral("person.crop.circle.badge.checkmark")
                                                        : QStringLiteral("internaldrive.fill"),
                                     .symbolPx = 15,
                                     .symbolColor = &PimoPalette::accent(),
                                     .fill = &PimoPalette::accent(),
                                     .fillOpacity = 0.08}),
                     0, Qt::AlignTop);
  // These texts describe the case without an inspection and are replaced below when there is one.
  QString cardTitle = pimo::ui::tr("Previous Pimo Data");
  QString cardDetail = pimo::ui::tr("Review compatible data before bringing anything over.");
  if (previous) {
    // Exactly one account takes the singular text. Other counts, 0 included, go through the plural
    // format.
    cardTitle = inspection->accountCount == 1
                    ? pimo::ui::tr("1 mail account ready")
                    : format(pimo::ui::tr("%lld mail accounts ready"), inspection->accountCount);
    // The reconnect text needs both the accountsOnly strategy and a database. Any other
    // combination gets the upgrade text.
    cardDetail = inspection->strategy == client::LegacyMigrationStrategy::accountsOnly && inspection->hasDatabase
                     ? pimo::ui::tr("Account settings will be carried over. You may need to reconnect before mail downloads again.")
                     : pimo::ui::tr("This data can be upgraded with its local mail intact.");
  }
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  texts->addWidget(screenLabel(cardTitle, PimoPalette::primaryText(), appFontOfSize(13, QFont::DemiBold)));
  texts->addWidget(wrappingLabel(cardDetail, PimoPalette::secondaryText(), appFontOfSize(11, QFont::Normal)));
  mainRow->addLayout(texts, 1);
  mainRow->addSpacing(8);
  if (previous) {
    mainRow->addWidget(new SymbolGlyph(QStringLiteral("checkmark.circle.fill"), 15, PimoPalette::success().foreground,
                                       15),
                       0, Qt::AlignVCenter);
  }
  cardColumn->addLayout(mainRow);
  // Lets a screen reader announce the card as one phrase, so it is built from the final texts and
  // must come after they are chosen.
  card->setAccessibleName(cardTitle + QStringLiteral(", ") + cardDetail);
  // One nonzero count is enough to show the row, which then lists all three. With 2 drafts, 0
  // outbox items and 1 pending change the sum is 3 and the text reads "Drafts 2 · Outbox 0 ·
  // Pending changes 1".
  if (previous && inspection->localDraftCount + inspection->outboxItemCount + inspection->pendingChangeCount >= 1) {
    cardColumn->addWidget(new HairlineDivider(Qt::Horizontal));
    auto* items = new QWidget();
    items->setObjectName(QStringLiteral("firstRun.localItems"));
    auto* itemsRow = new QHBoxLayout(items);
    itemsRow->setContentsMargins(12, 12, 12, 12);
    itemsRow->setSpacing(12);
    itemsRow->addWidget(new SymbolGlyph(QStringLiteral("archivebox.fill"), 13, PimoPalette::accent(), 32), 0,
                        Qt::AlignTop);
    auto* itemTexts = new QVBoxLayout();
    itemTexts->setSpacing(4);
    const QString itemsTitle = pimo::ui::tr("Previous local-only items stay preserved");
    const QString counts = format(pimo::ui::tr("Drafts %lld · Outbox %lld · Pending changes %lld"),
                                  inspection->localDraftCount, inspection->outboxItemCount,
                                  inspection->pendingChangeCount);
    itemTexts->addWidget(screenLabel(itemsTitle, PimoPalette::primaryText(), appFontOfSize(11, QFont::DemiBold)));
    auto* countsLabel = wrappingLabel(counts, PimoPalette::secondaryText(), appFontOfSize(11, QFont::Normal));
    countsLabel->setObjectName(QStringLiteral("firstRun.localItemsCounts"));
    itemTexts->addWidget(countsLabel);
    itemsRow->addLayout(itemTexts, 1);
    items->setAccessibleName(itemsTitle + QStringLiteral(", ") + counts);
    cardColumn->addWidget(items);
  }
  column->addWidget(card);

  // 3. The error of the last step.
  if (error) {
    // The notice can appear in either form and the actions stay below it, so the user can try
    // again from the same page.
    auto* notice = new PimoNotice("Setup could not continue", *error, PimoNoticeTone::error);
    notice->setObjectName(QStringLiteral("firstRun.error"));
    column->addWidget(notice);
  }

  // 4. Actions.
  auto* actionsHost = new QWidget();
  actionsHost->setMaximumWidth(340);
  auto* actions = new QVBoxLayout(actionsHost);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(12);
  // As with the card, the text and symbol for the case without an inspection come first and are
  // replaced when there is one.
  QString primaryText = pimo::ui::tr("Use Previous Pimo Data");
  QString primarySymbol = QStringLiteral("folder.badge.plus");
  if (previous) {
    primarySymbol = QStringLiteral("arrow.right");
    primaryText = inspection->accountCount == 1
                      ? pimo::ui::tr("Continue with 1 Account")
                      : format(pimo::ui::tr("Continue with %lld Accounts"), inspection->accountCount);
  }
  auto* primary = new PimoOnboardingPrimaryButton(primaryText);
  primary->setObjectName(QStringLiteral("firstRun.import"));
  primary->setAccessibleName(primaryText);
  primary->setSymbol(primarySymbol);
  // The button takes the same path as the Return key, so a change to the main action belongs in
  // triggerPrimary().
  connect(primary, &QAbstractButton::clicked, this, &FirstRunSetupView::triggerPrimary);
  actions->addWidget(primary);
  // Both forms connect this to a link named "firstRun.newMailbox". Only one of them is built for a
  // page, so the object name stays unique.
  auto newMailbox = [this] {
    if (model_) (void)model_->setUpNewMailbox();
  };
  if (!previous) {
    auto* connectEmail = firstRunLink(pimo::ui::tr("Connect Email"), "firstRun.newMailbox",
                                      appFontOfSize(13, QFont::DemiBold));
    connectEmail->setIcon(SymbolIcon::named(QStringLiteral("chevron.right")).icon(PimoPalette::accent().color(), 10));
    // A button draws its icon before its text; reversing the direction puts the chevron after it.
    connectEmail->setLayoutDirection(Qt::RightToLeft);
    connect(connectEmail, &QPushButton::clicked, this, newMailbox);
    actions->addWidget(connectEmail, 0, Qt::AlignHCenter);
  } else {
    auto* links = new QHBoxLayout();
    links->setSpacing(12);
    const QFont linkFont = appFontOfSize(11, QFont::DemiBold);
    auto* different = firstRunLink(pimo::ui::tr("Choose Different Data"), "firstRun.chooseDifferent", linkFont);
    // Connected straight to chooseFolder(), because triggerPrimary() would continue with the
    // inspection that already exists.
    connect(different, &QPushButton::clicked, this, &FirstRunSetupView::chooseFolder);
    auto* fresh = firstRunLink(pimo::ui::tr("Set Up as New"), "firstRun.newMailbox", linkFont);
    connect(fresh, &QPushButton::clicked, this, newMailbox);
    links->addStretch(1);
    links->addWidget(different);
    links->addWidget(new HairlineDivider(Qt::Vertical, 14));
    links->addWidget(fresh);
    links->addStretch(1);
    actions->addLayout(links);
  }
  column->addWidget(actionsHost, 0, Qt::AlignHCenter);

  // 5. The safety note.
  auto* note = new QWidget();
  note->setObjectName(QStringLiteral("firstRun.safetyNote"));
  auto* noteRow = new QHBoxLayout(note);
  noteRow->setContentsMargins(0, 0, 0, 0);
  noteRow->setSpacing(4);
  const QString noteText = previous ? pimo::ui::tr("Your previous data will be preserved separately.")
                                    : pimo::ui::tr("Pimo checks compatibility before changing anything.");
  // The stretches at both ends keep the icon and its text together as a centred pair.
  noteRow->addStretch(1);
  noteRow->addWidget(new SymbolGlyph(QStringLiteral("checkmark.shield.fill"), 11, PimoPalette::tertiaryText(), 12));
  noteRow->addWidget(screenLabel(noteText, PimoPalette::tertiaryText(), appFontOfSize(11, QFont::Normal)));
  noteRow->addStretch(1);
  note->setAccessibleName(noteText);
  column->addWidget(note);

  // The scroll area takes ownership of the new page and deletes the one it held, along with its
  // buttons and their connections. Pointers to widgets of the old page must not be kept past this
  // call.
  setWidget(page);
}

}  // namespace pimo::ui

#include "moc_FirstRunSetupView.cpp"
