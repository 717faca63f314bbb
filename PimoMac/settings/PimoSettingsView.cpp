#include "PimoMac/settings/PimoSettingsView.h"

#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

#include "PimoMac/accounts/AccountSetupModel.h"
#include "PimoMac/views/MacWindowAccessor.h"
#include "PimoMac/settings/AboutSettingsView.h"
#include "PimoMac/settings/GeneralSettingsView.h"
#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoShapes.h"

namespace pimo::ui {

namespace {

// A sidebar row is a page tab: named by its title, selected while its pane
// is shown, pressed to show it.
class SidebarRowAccessible : public QAccessibleWidget {
 public:
  explicit SidebarRowAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::PageTab) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return row()->pane().title();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    // Reported as selected and as checked, so a client that asks for either one learns which pane
    // is shown.
    s.selectable = true;
    s.selected = row()->isChecked();
    s.checkable = true;
    s.checked = row()->isChecked();
    return s;
  }
  QStringList actionNames() const override {
    // The press action comes first, before those the base class offers.
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action == pressAction()) {
      // Goes through click(), so it takes the same path as a mouse click, including the handler
      // that selects the pane.
      row()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  // The cast holds because settingsAccessible() makes this interface for SettingsSidebarRow alone.
  SettingsSidebarRow* row() const { return static_cast<SettingsSidebarRow*>(widget()); }
};

// Qt passes the class name as the key. Null leaves the object to the other factories, so this one
// must answer for nothing but the row.
QAccessibleInterface* settingsAccessible(const QString& key, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  // The name is compared as text with its namespaces, so renaming or moving the class means
  // changing it here too.
  if (key == QLatin1String("pimo::ui::SettingsSidebarRow")) return new SidebarRowAccessible(widget);
  return nullptr;
}

// The sidebar column on its own colour, which covers it: the window's
// canvas is never painted under it.
class SidebarColumn : public QWidget {
 public:
  // The attribute promises that paintEvent() covers every pixel. Filling less than the whole
  // rectangle would leave old content on the screen.
  explicit SidebarColumn(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), PimoPalette::sidebarBackground().color());
  }
};

// The pane of Private Intelligence until its own page is given.
QWidget* intelligencePlaceholder(SettingsNavigationModel* navigation) {
  auto* page = new PimoSettingsPane(pimo::ui::tr("Private Intelligence"),
                                    pimo::ui::tr("Summaries and writing assistance that run on this computer."),
                                    QStringLiteral("sparkles"), navigation);
  auto* card = new PimoSettingsCard();
  card->addRow(new PimoSettingsSectionHeader(pimo::ui::tr("Private Intelligence"), QStringLiteral("sparkles")));
  card->addDivider();
  card->addRow(settingsCaption(pimo::ui::tr("The on-device model is not available in this version."), true));
  page->addCard(new SettingsAnchor(QStringLiteral("intelligence"), card, navigation));
  return page;
}

}  // namespace

// Installed before the first row exists: an object keeps the accessible
// it was first given.
static void ensureSidebarAccessibility() {
  // A local static is initialised once, so the calls from the view and from each row install a
  // single factory.
  static const bool installed = [] {
    QAccessible::installFactory(settingsAccessible);
    return true;
  }();
  (void)installed;
}

// ---- a sidebar row -------------------------------------------------------------------

SettingsSidebarRow::SettingsSidebarRow(SettingsPane pane, QWidget* parent) : QAbstractButton(parent), pane_(pane) {
  ensureSidebarAccessibility();
  setObjectName(QStringLiteral("settings.navigation.") + pane.rawValue());
  setCheckable(true);
  // showPane() decides which row is checked; the buttons do not exclude one another by themselves.
  setAutoExclusive(false);
  setFocusPolicy(Qt::StrongFocus);
  setText(pane.title());
  setAccessibleName(pane.title());
  setMinimumHeight(40);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
}

// The 24 are the 12 px margins on the left and right of the row list.
QSize SettingsSidebarRow::sizeHint() const { return {PimoSettingsView::kSidebarWidth - 24, 40}; }

void SettingsSidebarRow::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void SettingsSidebarRow::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void SettingsSidebarRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool selected = isChecked();
  // Selection wins over hover: a selected row keeps its colour under the pointer.
  if (selected || hovered_)
    paintRoundedShape(painter, QRectF(rect()), 10,
                      (selected ? PimoPalette::selectedRow() : PimoPalette::hoverRow()).color(), std::nullopt, 0);
  // The icon tile: 28 px, radius 6, a 0.5 px border.
  const QRectF tile(8, (height() - 28) / 2.0, 28, 28);
  paintRoundedShape(painter, tile, 6, (selected ? PimoPalette::canvas() : PimoPalette::iconTile()).color(),
                    PimoPalette::cardBorder().color(), 0.5);
  const QColor symbolColor = (selected ? PimoPalette::accent() : PimoPalette::secondaryText()).color();
  // Taking 7.5 px off each side leaves a 13 px square for the symbol in the 28 px tile.
  SymbolIcon::named(pane_.systemImage()).paint(painter, tile.adjusted(7.5, 7.5, -7.5, -7.5), symbolColor);
  QFont font = PimoFont::body();
  font.setWeight(selected ? QFont::DemiBold : QFont::Medium);
  painter.setFont(font);
  painter.setPen(PimoPalette::primaryText().color());
  // The text starts 8 px after the tile and ends 8 px before the row's edge: in a 200 px row it
  // runs from 44 to 192.
  const QRectF textRect(tile.right() + 8, 0, width() - tile.right() - 16, height());
  // Measured after setFont(), so the title is shortened for the weight it is drawn in.
  painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   painter.fontMetrics().elidedText(pane_.title(), Qt::ElideRight, int(textRect.width())));
  if (hasFocus()) {
    painter.setPen(QPen(PimoPalette::focusRing().color(0.6), 1.5));
    painter.setBrush(Qt::NoBrush);
    // The inset is half the pen's 1.5 px, which keeps the whole stroke inside the row.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);
  }
}

// ---- the window root -----------------------------------------------------------------

PimoSettingsView::PimoSettingsView(PimoSettingsServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  ensureSidebarAccessibility();
  setObjectName(QStringLiteral("settings"));
  setMinimumSize(kMinimumSize);
  auto* split = new QHBoxLayout(this);
  split->setContentsMargins(0, 0, 0, 0);
  split->setSpacing(0);

  sidebar_ = new SidebarColumn(this);
  sidebar_->setObjectName(QStringLiteral("settings.sidebar"));
  sidebar_->setFixedWidth(kSidebarWidth);
  auto* sideColumn = new QVBoxLayout(sidebar_);
  sideColumn->setContentsMargins(0, 4, 0, 0);
  sideColumn->setSpacing(0);
  // The search field, 10 px from the sidebar's edges and 8 px from the list.
  searchSlot_ = new QVBoxLayout();
  searchSlot_->setContentsMargins(10, 8, 10, 8);
  // The slot takes its place above the pane list now and stays empty until buildSearch() fills it.
  sideColumn->addLayout(searchSlot_);
  paneList_ = new QWidget(sidebar_);
  paneList_->setObjectName(QStringLiteral("settings.navigation"));
  auto* paneRows = new QVBoxLayout(paneList_);
  paneRows->setContentsMargins(12, 0, 12, 12);
  paneRows->setSpacing(2);
  // The click handler finds its row in rows_ by the case's value, so the cases must be listed in
  // the order of their values, counting from 0.
  for (SettingsPane::Case value : SettingsPane::allCases()) {
    auto* row = new SettingsSidebarRow(value, paneList_);
    connect(row, &QAbstractButton::clicked, this, [this, value] {
      // For the pane already shown this returns at once, while the click has just unchecked its
      // row. The next line checks it again.
      selectPane(value);
      rows_[static_cast<int>(value)]->setChecked(true);  // a second click keeps it selected
    });
    rows_.push_back(row);
    paneRows->addWidget(row);
  }
  paneRows->addStretch(1);
  sideColumn->addWidget(paneList_, 1);
  // Called after the pane list is made, because the search shows and hides it.
  buildSearch(sideColumn);
  split->addWidget(sidebar_);

  detail_ = new QWidget(this);
  detail_->setObjectName(QStringLiteral("settings.detail"));
  detail_->setMinimumWidth(kDetailMinimumWidth);
  auto* detailColumn = new QVBoxLayout(detail_);
  detailColumn->setContentsMargins(0, 0, 0, 0);
  split->addWidget(detail_, 1);

  // expandedTo() takes the larger value in each direction, so a window that already has a bigger
  // minimum keeps it.
  new MacWindowAccessor(
      [](QWidget* window, MacWindowEvent event) {
        // A plain window here is already titled, closable, minimisable and
        // resizable; it only needs the smallest size.
        if (event == MacWindowEvent::resolved) window->setMinimumSize(window->minimumSize().expandedTo(kMinimumSize));
      },
      this);

  // The window starts on the standing destination's pane, so that no other
  // pane is built only to be replaced at once.
  const OptionalSettingsDestination standing =
      services_.navigation ? services_.navigation->destination() : std::nullopt;
  // Needs rows_ and detail_, both ready by now. Without a standing destination the general pane is
  // shown.
  showPane(standing ? standing->pane : SettingsPane(SettingsPane::general));
  // Every destination, and the one standing now, selects its pane.
  if (services_.navigation) {
    QPointer<SettingsNavigationModel> navigation(services_.navigation);
    bindView(
        this, [navigation] { return navigation->bindableDestination().value(); },
        [this](const OptionalSettingsDestination& destination) {
          // An empty destination leaves the current pane in place. For the pane built just above,
          // selectPane() returns early and does not build it twice.
          if (destination) selectPane(destination->pane);
        });
  }
  if (services_.accountSetupModel) {
    auto source = services_.accountSetupModel;
    // Passes the setup model to followSetupModel(), which acts only while a sheet is wanted.
    bindView(
        this, [source] { return source(); }, [this](AccountSetupModel* model) { followSetupModel(model); });
  }
}

PimoSettingsView::~PimoSettingsView() = default;

void PimoSettingsView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), PimoPalette::canvas().color());
}

void PimoSettingsView::selectPane(SettingsPane pane) {
  // pane_ is tested too, so that with no pane in place even the selected one is built.
  if (pane == selected_ && pane_) return;
  showPane(pane);
}

void PimoSettingsView::showPane(SettingsPane pane) {
  selected_ = pane;
  for (SettingsSidebarRow* row : rows_) row->setChecked(row->pane() == pane);
  if (pane_) {
    // Hidden at once but deleted later: the request may come from inside the old pane, which must
    // live until its own call has returned.
    pane_->hide();
    pane_->deleteLater();
  }
  QWidget* view = paneView(pane);
  // Changing the parent hides a widget, which is why the pane is shown again below when the window
  // is already visible. In a hidden window it appears together with its parent.
  view->setParent(detail_);
  static_cast<QVBoxLayout*>(detail_->layout())->addWidget(view);
  pane_ = view;
  if (isVisible()) view->show();
}

// Makes a new pane on each call; none is kept for reuse. The caller gives it its place and parent.
QWidget* PimoSettingsView::paneView(SettingsPane pane) {
  SettingsPaneContext context;
  context.navigation = services_.navigation;
  context.destination = services_.navigation ? services_.navigation->destination() : std::nullopt;
  // The callback may outlive this view, and then does nothing.
  QPointer<PimoSettingsView> self(this);
  context.addAccount = [self] {
    if (self) self->addAccount();
  };
  QWidget* view = nullptr;
  switch (pane) {
    case SettingsPane::general:
      view = new GeneralSettingsView(services_.general, services_.updates, services_.languages, services_.navigation);
      break;
    case SettingsPane::accounts:
      if (services_.makeAccountsPane) view = services_.makeAccountsPane(context);
      break;
    case SettingsPane::intelligence:
      if (services_.makeIntelligencePane) view = services_.makeIntelligencePane(context);
      // Covers both a missing factory and one that returns null.
      if (!view) view = intelligencePlaceholder(services_.navigation);
      break;
    case SettingsPane::about:
      view = new AboutSettingsView(services_.bundleInfo, services_.navigation);
      break;
  }
  // Reached when the accounts factory is missing or gives nothing: an empty page with the pane's
  // title and icon.
  if (!view) view = new PimoSettingsPane(pane.title(), QString(), pane.systemImage(), services_.navigation);
  view->setObjectName(QStringLiteral("settings.pane.") + pane.rawValue());
  return view;
}

// ---- the add-account sheet -----------------------------------------------------------

void PimoSettingsView::addAccount() {
  AccountSetupModel* model = services_.accountSetupModel ? services_.accountSetupModel() : nullptr;
  // Without a model or something to present it, a sheet that is already open stays as it is.
  if (!model || !services_.presentAccountSetup) return;
  if (setupSheet_) setupSheet_->close();
  // Set after the close above. The old sheet's finished handler still finds itself in setupSheet_
  // and clears the flag.
  sheetWanted_ = true;
  setupSheet_ = services_.presentAccountSetup(window(), *model);
  if (setupSheet_)
    connect(setupSheet_, &QDialog::finished, this, [this, sheet = setupSheet_.data()] {
      // Only the current sheet's end means that the person is done. One that has been replaced no
      // longer matches and leaves the flag alone.
      if (setupSheet_ == sheet) sheetWanted_ = false;
    });
}

// Swaps sheets in two cases: the model goes while the form is up, or a model arrives while the
// progress sheet is up. In other cases the sheet stays.
void PimoSettingsView::followSetupModel(AccountSetupModel* model) {
  // Once the person has closed the sheet, changes of the model must not bring it back.
  if (!sheetWanted_) return;
  // The progress sheet is known by its object name alone, so this text and the one set below must
  // stay the same.
  const bool preparing = setupSheet_ && setupSheet_->objectName() == QLatin1String("settings.preparingAccountSetup");
  if (!model && setupSheet_ && !preparing) {
    // The form's model went away: a progress sheet holds its place.
    QDialog* form = setupSheet_;
    // Cleared before the close, so that the form's finished handler does not take this for the
    // person's own dismissal.
    setupSheet_ = nullptr;
    form->close();
    sheetWanted_ = true;
    auto* sheet = new QDialog(window());
    sheet->setObjectName(QStringLiteral("settings.preparingAccountSetup"));
    sheet->setWindowTitle(pimo::ui::tr("Add Account"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(420, 260);
    auto* column = new QVBoxLayout(sheet);
    column->addStretch(1);
    auto* progress = new QProgressBar(sheet);
    // An equal minimum and maximum of 0 gives a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setAccessibleName(pimo::ui::tr("Preparing account setup…"));
    column->addWidget(progress);
    auto* label = new QLabel(pimo::ui::tr("Preparing account setup…"), sheet);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    column->addStretch(1);
    setupSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
      // Closing the progress sheet by hand gives up the request, and a model that arrives later
      // opens nothing.
      if (setupSheet_ == sheet) sheetWanted_ = false;
    });
    sheet->open();
    return;
  }
  if (model && preparing) {
    QDialog* sheet = setupSheet_;
    // The same order as for the form: forgotten first, then closed, so that sheetWanted_ survives.
    setupSheet_ = nullptr;
    sheet->close();
    // Asks the service for the model again and presents the form on that one.
    addAccount();
  }
}

}  // namespace pimo::ui

#include "moc_PimoSettingsView.cpp"
