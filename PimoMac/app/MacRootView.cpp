/*
 * Turns the model's boot phase and mailbox state into one screen inside the window, and fits the
 * window's size, decorations and saved frame to it. A binding in the constructor computes a Route
 * (route key, layout key, settled flag) from plain functions, and applyRoute() compares it with
 * the last one to decide whether to rebuild the screen, redo the window chrome or refit the frame.
 * Window events travel the other way, through handleWindowEvent(), which stores the person's moves
 * and resizes. Frame changes made by the code are bracketed by frameCoordinator_.begin() and
 * end(), so they are not stored as the person's own.
 */
#include "PimoMac/app/MacRootView.h"
#include "PimoMac/intelligence/QwenModelDeliveryModel.h"
#include "PimoMac/intelligence/ThreadIntelligenceModel.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimeZone>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "PimoMac/accounts/AccountSettingsMaintenance.h"
#include "PimoMac/accounts/AccountSetupView.h"
#include "PimoMac/composer/ComposerCenterRouting.h"
#include "PimoMac/app/FirstRunSetupView.h"
#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailRootView.h"
#include "PimoMac/support/AccessibilitySettings.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/KeptPicture.h"
#include "PimoMac/views/PimoBrandMark.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"

namespace pimo::ui {

// ---- routing -----------------------------------------------------------------

QString routeKeyFor(const BootPhase& phase, const std::optional<MailboxRouteFacts>& mailbox) {
  // Phases not tested here (launching, preparing data, starting the core) fall through to
  // "progress".
  if (std::holds_alternative<boot_phase::FirstRun>(phase)) return QStringLiteral("first-run");
  if (std::holds_alternative<boot_phase::Failed>(phase)) return QStringLiteral("failed");
  if (std::holds_alternative<boot_phase::Ready>(phase)) {
    // Account setup needs a mailbox model that lists no accounts. A ready phase without mailbox
    // facts still routes to "mailbox", and makeScreen() then shows the progress screen.
    if (mailbox && !mailbox->hasAccounts) return QStringLiteral("account-setup");
    return QStringLiteral("mailbox");
  }
  return QStringLiteral("progress");
}

// Splits the account-setup route into three layouts because its form changes height; other routes
// are their own layout key. The custom provider is tested first, so a custom setup that has failed
// keeps "account-setup-custom".
QString windowLayoutKeyFor(const QString& routeKey, std::optional<AccountSetupLayoutFacts> accountSetup) {
  if (routeKey != QLatin1String("account-setup")) return routeKey;
  if (accountSetup && accountSetup->customProvider) return QStringLiteral("account-setup-custom");
  if (accountSetup && accountSetup->failed) return QStringLiteral("account-setup-failed");
  return QStringLiteral("account-setup-automatic");
}

// True once the first load has ended and there are accounts, which also means the route is
// "mailbox". A load state other than idle or loading counts as ended, whatever its outcome. Frame
// saving and the animated resize wait for this.
bool mailboxSettled(const BootPhase& phase, const std::optional<MailboxRouteFacts>& mailbox) {
  if (!std::holds_alternative<boot_phase::Ready>(phase) || !mailbox) return false;
  const MailboxLoadState& state = mailbox->loadState;
  if (state.is(MailboxLoadState::Case::idle) || state.is(MailboxLoadState::Case::loading)) return false;
  return mailbox->hasAccounts;
}

// The progress screen counts as workspace, so the window is already frameless and shares the
// mailbox's sizes and saved frame while the core boots.
bool isWorkspaceRoute(const QString& routeKey) {
  return routeKey == QLatin1String("progress") || routeKey == QLatin1String("mailbox");
}

WindowSizes windowSizesFor(const QString& layoutKey) {
  struct Row {
    const char* key;
    WindowSizes sizes;
  };
  // The keys are the values windowLayoutKeyFor() can return; a new layout key needs a row here or
  // it silently gets the sizes of the first row.
  static const Row rows[] = {
      {"progress", {{560, 600}, {1280, 800}}},
      {"mailbox", {{560, 600}, {1280, 800}}},
      {"first-run", {{460, 320}, {500, 360}}},
      {"account-setup-automatic", {{500, 380}, {520, 420}}},
      {"account-setup-failed", {{500, 480}, {520, 520}}},
      {"account-setup-custom", {{520, 620}, {540, 640}}},
      {"failed", {{620, 520}, {660, 560}}},
  };
  for (const Row& row : rows)
    if (layoutKey == QLatin1String(row.key)) return row.sizes;
  return rows[0].sizes;
}

// Keyed by route, not by layout: the first-run choice and the three account-setup layouts share
// one stored frame, and progress shares the mailbox's. Changing a name loses the frames people
// have stored under it.
QString frameAutosaveName(const QString& routeKey) {
  if (routeKey == QLatin1String("first-run") || routeKey == QLatin1String("account-setup"))
    return QStringLiteral("Pimo.AccountSetupWindow");
  if (routeKey == QLatin1String("failed")) return QStringLiteral("Pimo.MailboxRecoveryWindow");
  return QStringLiteral("Pimo.MainMailboxWindow");
}

// ---- the recovery screen's texts ------------------------------------------------

StartupFailureMessages startupFailureMessages(const QString& failure) {
  // The rows hold untranslated text; tr() runs at lookup, so the static table does not fix the
  // language of the first call.
  struct Row {
    const char* code;
    const char* message;
  };
  static const Row rows[] = {
      {"MIGRATION_BACKUP_INSUFFICIENT_SPACE",
       "Pimo needs more free disk space to create a verified recovery copy before upgrading your mailbox. Free some "
       "space, then try again."},
      {"MIGRATION_BACKUP_SPACE_INSPECTION_FAILED",
       "Pimo couldn't check available disk space. Verify that the Mail Data Folder is on a mounted, writable volume, "
       "then try again. No mailbox data was changed."},
      {"MIGRATION_BACKUP_SPACE_ESTIMATE_",
       "Pimo couldn't calculate a safe upgrade size for this mailbox. Keep the Mail Data Folder unchanged and contact "
       "support with the diagnostic below."},
  };
  // A code may stand anywhere in the failure text, and the first matching row wins. The last row
  // is a prefix, so it covers the whole family of codes that begin with it. The failure itself is
  // passed on unchanged as the diagnostic.
  for (const Row& row : rows)
    if (failure.contains(QLatin1String(row.code))) return {pimo::ui::tr(row.message), failure};
  return {pimo::ui::tr("Pimo couldn't open your mailbox data. Try again, or use the details below if you need support."),
          failure};
}

QString recoveryCopyMenuTitle(const client::MailRecoverySet& set) {
  QString when = pimo::ui::tr("Unknown date");
  if (set.createdAtMs) {
    // Integer division drops the milliseconds: 1700000000999 becomes 1700000000000. The menu shows
    // local time, while the proposed file name below uses the UTC day.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(*set.createdAtMs / 1000 * 1000).toLocalTime();
    const QLocale locale;
    when = locale.toString(time.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(time.time(), QLocale::ShortFormat);
  }
  QString size = pimo::ui::tr("Unknown size");
  if (set.databaseBytes) {
    // A count above the signed 64-bit maximum would turn negative in the cast, so it is capped
    // first. With one decimal and SI units, 1500000 bytes read as 1.5 MB in an English locale.
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    size = QLocale().formattedDataSize(static_cast<qint64>(std::min(*set.databaseBytes, largest)), 1,
                                       QLocale::DataSizeSIFormat);
  }
  return when + QStringLiteral(" \u00B7 ") + size;
}

QString proposedRecoveryExportName(const client::MailRecoverySet& set) {
  QString day = QStringLiteral("undated");
  if (set.createdAtMs) {
    // The UTC day keeps the name the same in every time zone: 1700000000000 gives "Pimo Mail
    // Recovery 2023-11-14.pimo-recovery.zip", even where the local date is already the 15th.
    day = QDateTime::fromSecsSinceEpoch(*set.createdAtMs / 1000, QTimeZone::utc()).date().toString(Qt::ISODate);
  }
  return QStringLiteral("Pimo Mail Recovery ") + day + QStringLiteral(".pimo-recovery.zip");
}

// ---- frames ------------------------------------------------------------------------

bool needsIdealResize(QSizeF content, QSize ideal) {
  // A difference of up to one pixel either way is tolerated, so rounding does not start a resize:
  // for an ideal width of 520, 521 passes and 522 does not.
  return std::abs(content.width() - ideal.width()) > 1.0 || std::abs(content.height() - ideal.height()) > 1.0;
}

// Resizes the window so that its content reaches the ideal size, keeping its centre. A 600x440
// frame at (100, 100) with 600x400 of content and an ideal of 520x420 becomes 520x460 at (140,
// 90): the 40 pixels around the content are kept.
QRect idealWindowFrame(QRect frame, QSize content, QSize ideal, std::optional<QRect> available) {
  const QSize size = frame.size() + (ideal - content);
  const QPointF centre = QRectF(frame).center();
  int x = static_cast<int>(std::lround(centre.x() - size.width() / 2.0));
  int y = static_cast<int>(std::lround(centre.y() - size.height() / 2.0));
  if (available) {
    const QRectF area(*available);
    // The right and bottom limits are applied last, so a frame larger than the area lines up with
    // its right or bottom edge. QRectF's right() is left plus width, hence no correction by one
    // here, unlike in keptOnScreen().
    x = static_cast<int>(std::min(std::max(area.left(), qreal(x)), area.right() - size.width()));
    y = static_cast<int>(std::min(std::max(area.top(), qreal(y)), area.bottom() - size.height()));
  }
  return QRect(QPoint(x, y), size);
}

// Moves a frame into the screen area it overlaps most, shrinking it first if it is larger than
// that area. A frame that touches no area, as after a monitor is unplugged, goes to the first one;
// without areas it is returned as it is.
QRect keptOnScreen(QRect frame, const QList<QRect>& availableAreas) {
  if (availableAreas.isEmpty()) return frame;
  QRect best = availableAreas.front();
  qint64 bestOverlap = -1;
  for (const QRect& area : availableAreas) {
    const QRect overlap = area.intersected(frame);
    const qint64 size = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
    // The strict comparison lets the earlier area win a tie. Starting from -1 lets the first area
    // count even with no overlap.
    if (size > bestOverlap) {
      bestOverlap = size;
      best = area;
    }
  }
  if (bestOverlap <= 0) best = availableAreas.front();
  const QSize size(std::min(frame.width(), best.width()), std::min(frame.height(), best.height()));
  // QRect's right() is left plus width minus one, so one is added back. In an area 1920 wide
  // starting at 0, a frame 800 wide at x 1800 moves to 1920 - 800 = 1120.
  const int x = std::min(std::max(best.left(), frame.left()), best.right() + 1 - size.width());
  const int y = std::min(std::max(best.top(), frame.top()), best.bottom() + 1 - size.height());
  return QRect(QPoint(x, y), size);
}

void WindowFramePersistenceCoordinator::end() {
  // One queued turn later: the Move and Resize of the change come first.
  std::weak_ptr<bool> alive = alive_;
  // The coordinator may be destroyed before the timer fires, so the weak pointer is tested before
  // depth_ is touched. A counter lets brackets overlap: two changes in the same turn each lower it
  // once.
  auto lower = [this, alive] {
    if (alive.lock() && depth_ > 0) --depth_;
  };
  QTimer::singleShot(0, qApp, lower);
}

// ---- screens -----------------------------------------------------------------------

namespace {

// The launch logo on the window background.
QWidget* makeProgressScreen() {
  auto* page = new ScreenPage();
  page->setObjectName(QStringLiteral("screen.progress"));
  auto* layout = new QVBoxLayout(page);
  auto* logo = new QLabel();
  logo->setObjectName(QStringLiteral("app.launchLogo"));
  logo->setAccessibleName(QStringLiteral("Pimo"));
  logo->setFixedSize(104, 104);
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  logo->setPixmap(clearPicture(QSizeF(104, 104), ratio, [](QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(pimoMarkPath(QRectF(0, 0, 104, 104)), PimoPalette::primaryText().color());
  }));
  layout->addWidget(logo, 0, Qt::AlignCenter);
  return page;
}

}  // namespace

// ---- the add-account sheet ------------------------------------------------------------

QDialog* presentAccountSetup(QWidget* parent, AccountSetupModel& model) {
  model.reset();
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("accountSetupSheet"));
  dialog->setWindowTitle(pimo::ui::tr("Add Account"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  // The form's close callback may run after the dialog has gone; the guard then makes it do
  // nothing.
  QPointer<QDialog> guard(dialog);
  auto* form = new AccountSetupView(&model, [guard] {
    if (guard) guard->accept();
  });
  layout->addWidget(form);
  dialog->resize(form->minimumFormSize());
  dialog->open();
  return dialog;
}

// ---- the root view ------------------------------------------------------------------

const AppEnvironment& appEnvironmentOf(const QWidget* view) {
  static const AppEnvironment none;
  for (const QWidget* w = view; w; w = w->parentWidget())
    if (const auto* root = qobject_cast<const MacRootView*>(w)) return root->environment();
  return none;
}

MacRootView::MacRootView(MacAppModel* model, MacRootViewServices services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(std::move(services)),
      composerRouting_(std::make_unique<ComposerCenterRouting>(
          [guarded = QPointer<MacAppModel>(model)] { return guarded ? guarded->composerCenter() : nullptr; })),
      accountMaintenance_(std::make_unique<AccountSettingsMaintenance>(
          [guarded = QPointer<MacAppModel>(model)] { return guarded ? guarded->accountSettingsModel() : nullptr; })) {
  setObjectName(QStringLiteral("MacRootView"));
  environment_.settingsNavigation = model ? model->settingsNavigation() : nullptr;
  environment_.threadIntelligence = model ? model->threadIntelligence() : nullptr;
  environment_.modelDelivery = model ? model->qwenModelDeliveryModel() : nullptr;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  accessor_ = new MacWindowAccessor([this](QWidget* window, MacWindowEvent event) { handleWindowEvent(window, event); },
                                    this);
  bindView(
      this,
      [model] {
        // The models first, then every property of theirs the route uses,
        // whatever the phase: the binding's sources change only when a model
        // comes or goes (BindView.h).
        const MailboxModel* mailboxModel = model->mailboxModel();
        const AccountSetupModel* setup = model->accountSetupModel();
        const BootPhase phase = model->bootPhase();
        std::optional<MailboxRouteFacts> mailbox;
        if (mailboxModel) mailbox = MailboxRouteFacts{mailboxModel->loadState(), !mailboxModel->accounts().empty()};
        Route route;
        route.routeKey = routeKeyFor(phase, mailbox);
        std::optional<AccountSetupLayoutFacts> facts;
        // Without a setup model the facts stay empty, and an account-setup route takes the
        // automatic layout.
        if (setup)
          facts = AccountSetupLayoutFacts{setup->provider() == SupportedMailProvider::custom,
                                          setup->phase().is(AccountSetupPhase::Case::failed)};
        route.layoutKey = windowLayoutKeyFor(route.routeKey, facts);
        route.settled = mailboxSettled(phase, mailbox);
        return route;
      },
      [this](const Route& route) { applyRoute(route); });
  // A change of phase may let a waiting "mailto:" link have its composer.
  bindView(
      this, [model] { return model->bootPhase(); },
      [this](const BootPhase& phase) {
        // The first delivery merely records the phase; later ones retry a waiting link.
        const bool first = !lastPhase_.has_value();
        lastPhase_ = phase;
        if (!first) openPendingComposer();
      });
}

// ~QWidget would delete the screen only after this class's members, while the mailbox screen holds
// raw pointers to composerRouting_ and accountMaintenance_.
MacRootView::~MacRootView() {
  // The screen goes before the routing it was given.
  delete screen_.data();
}

UserDefaults& MacRootView::defaults() const {
  return services_.defaults ? *services_.defaults : UserDefaults::standard();
}

bool MacRootView::isTransitionRunning() const {
  return fade_ && fade_->state() == QAbstractAnimation::Running;
}

void MacRootView::applyRoute(const Route& route) {
  // The first route only builds the screen. The chrome and frame work for it is done by
  // handleWindowEvent() when the hosting window is first reported.
  const bool first = !routed_;
  routed_ = true;
  const bool routeChanged = first || route.routeKey != routeKey_;
  const bool layoutChangedNow = !first && route.layoutKey != layoutKey_;
  const bool settledChangedNow = !first && route.settled != settled_;
  // Stored before anything below runs, because makeScreen(), fadeIn(), settledChanged() and
  // layoutChanged() read these members rather than the route passed in.
  routeKey_ = route.routeKey;
  layoutKey_ = route.layoutKey;
  settled_ = route.settled;
  setMinimumSize(windowSizesFor(layoutKey_).minimum);
  // A layout change alone keeps the screen: when account setup goes from automatic to failed, the
  // form and what was typed in it stay, and the window is refitted around it.
  if (routeChanged) {
    delete screen_.data();
    screen_ = makeScreen();
    layout()->addWidget(screen_);
    if (!first) fadeIn(screen_);
    screen_->show();
  }
  if (settledChangedNow) settledChanged();
  if (layoutChangedNow) layoutChanged();
}

QWidget* MacRootView::makeScreen() {
  const BootPhase phase = model_->bootPhase();
  if (routeKey_ == QLatin1String("first-run")) return new FirstRunSetupView(model_, services_.chooseLegacyFolder);
  // Tested on the phase rather than the route key, since the failure message is carried in the
  // phase.
  if (const auto* failed = std::get_if<boot_phase::Failed>(&phase)) {
    const StartupFailureMessages messages = startupFailureMessages(failed->message);
    return new MailboxRecoveryScreen(model_, messages.userMessage, messages.diagnostic,
                                     {services_.chooseExportFile, services_.showDataFolder});
  }
  if (routeKey_ == QLatin1String("account-setup")) {
    // The form leaves by itself: once the new account is listed the route
    // is the mailbox's, so there is nothing to dismiss here.
    if (AccountSetupModel* setup = model_->accountSetupModel()) {
      setup->reset();
      return new AccountSetupView(setup);
    }
  }
  // The mailbox route needs the mailbox model; the models of the parts that
  // this version does not have are not waited for.
  if (routeKey_ == QLatin1String("mailbox") && model_->mailboxModel()) {
    MailboxModel* mailbox = model_->mailboxModel();
    MailRootViewServices workspace;
    workspace.mailbox = mailbox;
    workspace.invoices = model_->invoiceModel();
    workspace.clock = &mailbox->clock();
    workspace.defaults = services_.defaults;
    workspace.openWindow = services_.openWindow;
    workspace.openSettings = services_.openSettings;
    workspace.settingsNavigation = model_->settingsNavigation();
    workspace.threadIntelligence = environment_.threadIntelligence;
    workspace.modelDelivery = environment_.modelDelivery;
    workspace.draftsOutboxNavigation = services_.draftsOutboxNavigation;
    // These two stay owned by the root view; the workspace borrows them, so it must be destroyed
    // first.
    workspace.composerRouting = composerRouting_.get();
    workspace.accountMaintenance = accountMaintenance_.get();
    workspace.composerCenter = model_->composerCenter();
    if (AccountSetupModel* setup = model_->accountSetupModel()) {
      // The same form as the account-setup route, fresh; it closes the
      // sheet once the account is added.
      workspace.accountSetupForm = [setup](std::function<void()> close) -> QWidget* {
        setup->reset();
        return new AccountSetupView(setup, std::move(close));
      };
    }
    return new MailRootView(std::move(workspace));
  }
  return makeProgressScreen();
}

void MacRootView::fadeIn(QWidget* screen) {
  // Workspace screens and reduced motion show the screen at full opacity at once.
  if (isWorkspaceRoute(routeKey_) || AccessibilitySettings::instance().reducedMotion()) return;
  auto* effect = new QGraphicsOpacityEffect(screen);
  effect->setOpacity(0.0);
  screen->setGraphicsEffect(effect);
  auto* animation = new QPropertyAnimation(effect, "opacity", screen);
  animation->setDuration(240);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  QPointer<QWidget> target(screen);
  // Dropping the effect at the end deletes it and returns the screen to direct painting, instead
  // of rendering it through the effect on each repaint.
  connect(animation, &QPropertyAnimation::finished, screen, [target] {
    if (target) target->setGraphicsEffect(nullptr);
  });
  fade_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The model stores the link first, then a composer is tried at once. If none can be made yet, the
// next phase change tries again.
void MacRootView::handleOpenURL(const QUrl& url) {
  if (!model_) return;
  model_->handleOpenURL(url);
  openPendingComposer();
}

void MacRootView::openPendingComposer() {
  if (!model_) return;
  const std::optional<QUuid> composer = model_->openPendingMailtoComposer();
  if (composer && services_.openWindow) services_.openWindow(QStringLiteral("composer"), QVariant::fromValue(*composer));
}

// ---- window frames --------------------------------------------------------------------

void MacRootView::handleWindowEvent(QWidget* window, MacWindowEvent event) {
  window->setObjectName(QStringLiteral("Pimo.MainWindow"));
  saveFrameIfAllowed(window, event);
  // Later events just keep the window pointer current. A resolve or resize of the same settled
  // window also removes toolbars that have appeared since.
  if (hostingWindow_) {
    const bool same = hostingWindow_ == window;
    hostingWindow_ = window;
    if (same && settled_ && (event == MacWindowEvent::resolved || event == MacWindowEvent::resized))
      reapplyWorkspaceChromeIfNeeded();
    return;
  }
  hostingWindow_ = window;
  frameCoordinator_.begin();
  applyWindowChrome();
  const bool restored = restoreSavedFrame();
  // Without a stored frame, the initial fit to the ideal size is made for workspace routes only.
  if (!restored && isWorkspaceRoute(routeKey_)) resizeToIdealSize();
  frameCoordinator_.end();
}

// Stores moves and resizes made by the person. Skipped are changes inside a coordinator bracket,
// steps of a running frame animation, and workspace changes before the mailbox has settled, which
// would otherwise overwrite the stored mailbox frame during the boot.
void MacRootView::saveFrameIfAllowed(QWidget* window, MacWindowEvent event) {
  if (event != MacWindowEvent::moved && event != MacWindowEvent::resized) return;
  if (frameCoordinator_.isApplyingProgrammaticChange()) return;
  if (frameAnimation_ && frameAnimation_->state() == QAbstractAnimation::Running) return;
  if (isWorkspaceRoute(routeKey_) && !settled_) return;
  defaults().setData(frameAutosaveName(routeKey_), window->saveGeometry());
}

void MacRootView::applyWindowChrome() {
  if (!hostingWindow_) return;
  // The workspace draws its own window buttons and moves the window by its
  // headers; the other screens keep the desktop's decorations.
  hostingWindow_->setWindowTitle(QStringLiteral("Pimo"));
  applyFramelessWindow(isWorkspaceRoute(routeKey_));
  if (!isWorkspaceRoute(routeKey_)) return;
  if (auto* main = qobject_cast<QMainWindow*>(hostingWindow_.data())) {
    // removeToolBar() hides a toolbar but does not delete it, hence deleteLater(). Only direct
    // children are taken, so toolbars inside the screens are left alone.
    for (QToolBar* toolbar : main->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly)) {
      main->removeToolBar(toolbar);
      toolbar->deleteLater();
    }
  }
}

// The caller must have checked hostingWindow_, as applyWindowChrome() does. The event filter is
// updated before the early return, so it is right even when the flag already matches.
void MacRootView::applyFramelessWindow(bool frameless) {
  QWidget* window = hostingWindow_;
  if (auto* main = qobject_cast<QMainWindow*>(window)) {
    // An empty part of the menu bar moves the frameless window.
    QMenuBar* bar = main->menuBar();
    bar->removeEventFilter(this);
    if (frameless) bar->installEventFilter(this);
  }
  // Setting the flag hides the window and has to show it again, so an unchanged state returns here
  // without a flicker.
  if (window->windowFlags().testFlag(Qt::FramelessWindowHint) == frameless) return;
  const bool visible = window->isVisible();
  window->setWindowFlag(Qt::FramelessWindowHint, frameless);
  // Changing the flags hides the window.
  if (visible) window->show();
}

bool MacRootView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    auto* bar = qobject_cast<QMenuBar*>(watched);
    auto* press = static_cast<QMouseEvent*>(event);
    // The press is consumed only when it is a left click on a spot without a menu and the system
    // accepted the move; otherwise it goes on to the menu bar and menus open as usual.
    if (bar && press->button() == Qt::LeftButton && !bar->actionAt(press->position().toPoint()) &&
        startWindowMoveOrResize(bar->window(), press->globalPosition()))
      return true;
  }
  return QWidget::eventFilter(watched, event);
}

void MacRootView::reapplyWorkspaceChromeIfNeeded() {
  if (!hostingWindow_ || !isWorkspaceRoute(routeKey_)) return;
  auto* main = qobject_cast<QMainWindow*>(hostingWindow_.data());
  // This runs on each resize of a settled window, so it leaves early when there is no toolbar to
  // remove. Opening a bracket every time would hold off the saving of later resizes.
  if (!main || main->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly).isEmpty()) return;
  frameCoordinator_.begin();
  applyWindowChrome();
  frameCoordinator_.end();
}

static QList<QRect> availableScreenAreas() {
  QList<QRect> areas;
  for (QScreen* screen : QGuiApplication::screens()) areas.push_back(screen->availableGeometry());
  return areas;
}

// Returns false when nothing is stored or Qt rejects the bytes; callers then may choose the ideal
// size. A restored frame is pulled back onto a present screen, since the monitors may have changed
// since it was stored.
bool MacRootView::restoreSavedFrame() {
  if (!hostingWindow_) return false;
  const QByteArray saved = defaults().data(frameAutosaveName(routeKey_));
  if (saved.isEmpty() || !hostingWindow_->restoreGeometry(saved)) return false;
  const QRect frame = hostingWindow_->geometry();
  const QRect kept = keptOnScreen(frame, availableScreenAreas());
  if (kept != frame) hostingWindow_->setGeometry(kept);
  return true;
}

void MacRootView::resizeToIdealSize() {
  if (!hostingWindow_) return;
  const QSize ideal = windowSizesFor(layoutKey_).ideal;
  // Measured on this view's size, not the window's; idealWindowFrame() adds back what the window
  // has around it.
  if (!needsIdealResize(QSizeF(size()), ideal)) return;
  QScreen* screen = hostingWindow_->screen() ? hostingWindow_->screen() : QGuiApplication::primaryScreen();
  const std::optional<QRect> available = screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt;
  const QRect target = idealWindowFrame(hostingWindow_->geometry(), size(), ideal, available);
  // Only a settled mailbox animates; the setup, first-run, failed and progress screens are never
  // settled and jump to their size.
  if (AccessibilitySettings::instance().reducedMotion() || !settled_) {
    hostingWindow_->setGeometry(target);
    return;
  }
  // Two animations must not drive the same geometry. With no start value set, the new one begins
  // at the window's current geometry.
  delete frameAnimation_.data();
  auto* animation = new QPropertyAnimation(hostingWindow_, "geometry", this);
  animation->setDuration(320);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  animation->setEndValue(target);
  frameAnimation_ = animation;
  // The animation outlasts the coordinator's bracket, which is why saveFrameIfAllowed() also tests
  // frameAnimation_.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MacRootView::settledChanged() {
  frameCoordinator_.begin();
  applyWindowChrome();
  frameCoordinator_.end();
  if (!settled_) return;
  QPointer<MacRootView> self(this);
  auto again = [self] {
    if (!self) return;
    self->frameCoordinator_.begin();
    self->applyWindowChrome();
    self->frameCoordinator_.end();
  };
  // Once settled, the chrome is applied a second time one event-loop turn later, which removes
  // toolbars added to the window in between.
  QMetaObject::invokeMethod(this, again, Qt::QueuedConnection);
}

// The chrome comes before the frame because switching decorations changes and may re-show the
// window. One bracket covers both, so neither is stored as the person's own change.
void MacRootView::layoutChanged() {
  frameCoordinator_.begin();
  applyWindowChrome();
  restoreOrResizeAfterLayoutChange();
  frameCoordinator_.end();
}

// A stored frame for the new route wins. Otherwise compact screens take their ideal size, and the
// workspace does so only when it follows a compact one: first-run to progress grows the window to
// 1280x800, while progress to mailbox keeps its size.
void MacRootView::restoreOrResizeAfterLayoutChange() {
  if (!hostingWindow_) return;
  const bool restored = restoreSavedFrame();
  if (!isWorkspaceRoute(routeKey_)) {
    compactLayoutShown_ = true;
    if (!restored) resizeToIdealSize();
    return;
  }
  if (compactLayoutShown_) {
    if (!restored) resizeToIdealSize();
    compactLayoutShown_ = false;
  }
}

}  // namespace pimo::ui

#include "moc_MacRootView.cpp"
