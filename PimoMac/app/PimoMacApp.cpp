#include "PimoMac/app/PimoMacApp.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QLocale>
#include <QtCore/QLoggingCategory>
#include <QtCore/QStringDecoder>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QPainter>
#include <QtGui/QSessionManager>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMainWindow>
#include <QtGui/QShortcut>
#include <QtWidgets/QMenuBar>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "PimoMac/app/AppInstance.h"
#include "PimoMac/app/AppLanguagePreferences.h"
#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/composer/ComposerView.h"
#include "PimoMac/app/DesktopNotifications.h"
#include "PimoMac/composer/DraftsOutboxView.h"
#include "PimoMac/app/LauncherBadge.h"
#include "PimoMac/app/MacAppModel.h"
#include "PimoMac/app/MacRootView.h"
#include "PimoMac/views/MailLinkOpener.h"
#include "PimoMac/views/MailWebModule.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/app/NativeMailNotificationController.h"
#include "PimoMac/app/PimoMacAppDelegate.h"
#include "PimoMac/mail/SnoozedMailView.h"
#include "PimoMac/settings/AccountsSettingsView.h"
#include "PimoMac/settings/PimoSettingsView.h"
#include "PimoMac/settings/QwenModelSettingsView.h"
#include "PimoMac/client/AppBundle.h"
#include "PimoMac/client/CoreLibrary.h"
#include "PimoMac/invoices/InvoiceTextRecognition.h"
#include "PimoMac/support/AccessibilitySettings.h"
#include "PimoMac/support/Appearance.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/DesktopSettings.h"
#include "PimoMac/support/LoadGate.h"
#include "PimoMac/support/StallWatchdog.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/Offload.h"
#include "PimoMac/support/ProcessClock.h"
#include "PimoMac/support/ProcessEnd.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/AppStyle.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"


extern "C" char* invoiceTextRecognitionCallback(const char* path) {
  if (!path) return nullptr;
  const std::size_t length = std::strlen(path);
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(QByteArrayView(path, static_cast<qsizetype>(length)));
  if (decoder.hasError()) return nullptr;
  const std::optional<QString> recognised = pimo::ui::recognizeDocumentText(text);
  if (!recognised) return nullptr;
  return ::strdup(recognised->toUtf8().constData());
}

namespace pimo::ui {

namespace {

constexpr char kComposerWindowId[] = "composer";
constexpr char kDraftsOutboxWindowId[] = "drafts-outbox";
constexpr char kSnoozedWindowId[] = "snoozed";
constexpr char kSettingsWindowId[] = "settings";

PimoStateView::Content stateContent(QString title, QString message, QString symbol) {
  PimoStateView::Content content;
  content.title = std::move(title);
  content.message = std::move(message);
  content.systemImage = std::move(symbol);
  return content;
}

}  // namespace

// Backgrounds and root views.

WindowBackgroundView::WindowBackgroundView(QWidget* parent) : QWidget(parent) {}

void WindowBackgroundView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), PimoPalette::windowBackground().color());
}

ComposerWindowRootView::ComposerWindowRootView(std::optional<QUuid> composerID, ComposerCenterModel* center,
                                               QWidget* parent)
    : WindowBackgroundView(parent), composerID_(composerID), center_(center) {
  auto* column = new QVBoxLayout(this);
  const ComposerPointer composer = composerID && center ? center->composer(*composerID) : nullptr;
  if (!composer) {
    column->addWidget(new PimoStateView(stateContent(pimo::ui::tr("Message Unavailable"),
                                                     pimo::ui::tr("This compose window is no longer available."),
                                                     QStringLiteral("envelope.badge")),
                                        this));
    return;
  }
  showsComposer_ = true;
  column->setContentsMargins(0, 0, 0, 0);
  QPointer<ComposerCenterModel> centre(center);
  const QUuid id = *composerID;
  ComposerView::Options options;
  options.focusesRecipientsOnAppear = true;
  // After a send or an undo, and once the window is gone, the Drafts and
  // Outbox lists of the composer's account and the outbox overview follow.
  const QString account = composer->accountId();
  options.refreshComposerCenter = [centre, account]() -> Task<void> {
    if (centre) co_await centre->reload(account);
    if (centre) co_await centre->refreshOutboxOverview();
  };
  // The window going away forgets the composer (the view has saved it).
  options.releaseComposer = [centre, id, account]() -> Task<void> {
    if (centre) co_await centre->closeComposer(id);
    if (centre) co_await centre->reload(account);
    if (centre) co_await centre->refreshOutboxOverview();
  };
  auto* content = new ComposerView(composer, std::move(options), this);
  content->setObjectName(QStringLiteral("Pimo.ComposerContent"));
  column->addWidget(content);
}

ComposerWindowRootView::~ComposerWindowRootView() = default;

DraftsOutboxWindowRootView::DraftsOutboxWindowRootView(DraftsOutboxNavigation* navigation,
                                                       const QProperty<bool>* modelReady,
                                                       DraftsOutboxWindowServices services, QWidget* parent)
    : WindowBackgroundView(parent), navigation_(navigation), services_(std::move(services)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  QPointer<DraftsOutboxNavigation> shared(navigation);
  struct Shape {
    bool ready = false;
    QUuid request;  // null: none
    bool operator==(const Shape& other) const { return ready == other.ready && request == other.request; }
  };
  bindView(
      this,
      [modelReady, shared] {
        Shape shape;
        shape.ready = modelReady && modelReady->value();
        if (shared)
          if (const auto request = shared->request()) shape.request = request->id;
        return shape;
      },
      [this](const Shape& shape) { rebuild(shape.ready); });
  // Without a request the account in view may change under an open window:
  // the view keeps its state and reloads for the new account.
  bindView(
      this,
      [this, shared] {
        const auto request = shared ? shared->request() : std::nullopt;
        const std::optional<QString> inView = services_.accountInView ? services_.accountInView() : std::nullopt;
        return request ? request->accountID : inView;
      },
      [this](const std::optional<QString>& account) {
        if (DraftsOutboxView* view = draftsOutboxView()) view->setAccountFilter(account);
      });
}

DraftsOutboxView* DraftsOutboxWindowRootView::draftsOutboxView() const { return qobject_cast<DraftsOutboxView*>(content_); }

void DraftsOutboxWindowRootView::rebuild(bool ready) {
  delete content_;
  content_ = nullptr;
  ComposerCenterModel* center = ready && services_.center ? services_.center() : nullptr;
  if (!center) {
    auto* frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("Pimo.PreparingFrame"));
    frame->setMinimumSize(QSize(620, 480));
    auto* column = new QVBoxLayout(frame);
    column->addWidget(new PimoLoadingState(QStringLiteral("Preparing Local Mailbox…"), frame));
    static_cast<QBoxLayout*>(layout())->addWidget(frame, 1, Qt::AlignCenter);
    content_ = frame;
    return;
  }
  std::optional<QString> account;
  if (navigation_ && navigation_->request())
    account = navigation_->request()->accountID;
  else if (services_.accountInView)
    account = services_.accountInView();
  DraftsOutboxView::Services viewServices;
  viewServices.openWindow = services_.openWindow;
  auto* view = new DraftsOutboxView(center, std::move(account), true, std::move(viewServices), this);
  static_cast<QBoxLayout*>(layout())->addWidget(view, 1);
  content_ = view;
  if (isVisible()) view->show();
}

SnoozedMailWindowRootView::SnoozedMailWindowRootView(const QProperty<bool>* modelReady,
                                                     std::function<MailboxModel*()> mailbox, QWidget* parent)
    : WindowBackgroundView(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  bindView(
      this,
      [modelReady, mailbox] {
        const bool ready = modelReady && modelReady->value();
        MailboxModel* model = mailbox ? mailbox() : nullptr;
        return QPointer<MailboxModel>(ready ? model : nullptr);
      },
      [this](const QPointer<MailboxModel>& model) { showContent(model); });
}

void SnoozedMailWindowRootView::showContent(MailboxModel* mailbox) {
  delete content_;
  if (!mailbox) {
    auto* frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("Pimo.PreparingFrame"));
    frame->setMinimumSize(QSize(SnoozedMailView::kMinimumWidth, SnoozedMailView::kMinimumHeight));
    auto* column = new QVBoxLayout(frame);
    column->addWidget(new PimoLoadingState(QStringLiteral("Preparing Local Mailbox…"), frame));
    static_cast<QBoxLayout*>(layout())->addWidget(frame, 1, Qt::AlignCenter);
    content_ = frame;
    return;
  }
  auto* view = new SnoozedMailView(*mailbox, this);
  static_cast<QBoxLayout*>(layout())->addWidget(view, 1);
  content_ = view;
  if (isVisible()) view->show();
}

// The scenes.

SceneRegistry::SceneRegistry(AppMenuCommands commands, QObject* parent)
    : QObject(parent), commands_(std::move(commands)), navigation_(new DraftsOutboxNavigation(this)) {
  // The single windows are plain widgets: assistive technologies see them as
  // windows only with the application's accessibility factory.
  ensureComponentAccessibility();
  commands_.newWindow = [this] { openMainWindow(); };
  commands_.openSettings = [this] { openWindow(QLatin1String(kSettingsWindowId)); };
  // The Mailbox menu's two model commands look the mailbox model up as they
  // run; its state is read inside the menus' binding, which follows the
  // model and its properties.
  commands_.mailbox.state = [this]() -> std::optional<MailboxCommandState> {
    MailboxModel* mailbox = mailbox_ ? mailbox_() : nullptr;
    if (!mailbox) return std::nullopt;
    return MailboxCommandState{!mailbox->accounts().empty(), mailbox->isFetchingNewMail(),
                               mailbox->isLoadingMoreThreads()};
  };
  commands_.mailbox.fetchNewMail = [this] {
    if (MailboxModel* mailbox = mailbox_ ? mailbox_() : nullptr) (void)mailbox->fetchNewMail();
  };
  commands_.mailbox.goToInbox = [this] {
    if (MailboxModel* mailbox = mailbox_ ? mailbox_() : nullptr) (void)mailbox->selectFolder(QStringLiteral("inbox"));
  };
}

SceneRegistry::~SceneRegistry() {
  for (const QPointer<QWidget>& window : composers_) delete window.data();
  delete draftsOutbox_.data();
  delete snoozed_.data();
  delete settings_.data();
}

void SceneRegistry::present(QWidget* window) {
  const bool appearing = !window->isVisible();
  window->show();
  // Every widget shown posts itself a request to be painted later; the
  // window's first paint, once the display exposes it, paints all of them
  // anyway. Handled now, before that paint, the requests join it instead
  // of repainting the whole window a second time right after it.
  if (appearing) QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
  window->raise();
  window->activateWindow();
}

QMainWindow* SceneRegistry::openMainWindow() {
  auto* window = new QMainWindow();
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName(QStringLiteral("Pimo.MainWindow"));
  window->setWindowTitle(QStringLiteral("Pimo"));
  window->setProperty("draftsOutboxNavigation", QVariant::fromValue<QObject*>(navigation_));
  AppMenus::install(window, commands_);
  QWidget* content = mainContent_ ? mainContent_(navigation_) : nullptr;
  if (!content) content = new WindowBackgroundView();
  window->setCentralWidget(content);
  if (!firstPaintSeen_) content->installEventFilter(this);
  // The content gets its size; the menu bar sits above it.
  window->resize(mainContentSize().width(), mainContentSize().height() + window->menuBar()->sizeHint().height());
  present(window);
  return window;
}

QWidget* SceneRegistry::openSingle(QPointer<QWidget>& slot, const QString& title, QSize size,
                                   const std::function<QWidget*()>& makeContent, bool escapeCloses) {
  if (slot) {
    present(slot);
    return slot;
  }
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(title);
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(makeContent());
  // The window has no close button of its own: Esc and Ctrl+W close it. A
  // content that answers Esc itself (the composer asks before it closes)
  // keeps it: two shortcuts on one key in one window would both stay silent.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    if (!escapeCloses && keys == QKeySequence(Qt::Key_Escape)) continue;
    auto* shortcut = new QShortcut(keys, window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, window, &QWidget::close);
  }
  window->resize(size);
  slot = window;
  present(window);
  return window;
}

QWidget* SceneRegistry::openWindow(const QString& id, const QVariant& value) {
  if (id == QLatin1String(kComposerWindowId)) {
    const QUuid key = value.canConvert<QUuid>() ? value.toUuid() : QUuid();
    QPointer<QWidget>& slot = composers_[key];
    const std::optional<QUuid> composerID = key.isNull() ? std::nullopt : std::optional<QUuid>(key);
    ComposerCenterModel* center = composerCenter_ ? composerCenter_() : nullptr;
    const ComposerPointer composer = composerID && center ? center->composer(*composerID) : nullptr;
    const QString title = composer ? composer->windowTitle() : pimo::ui::tr("New Message");
    QWidget* window = openSingle(slot, title, QSize(760, 640),
                                 [composerID, center] { return new ComposerWindowRootView(composerID, center); },
                                 /*escapeCloses=*/false);
    window->setObjectName(QStringLiteral("Pimo.ComposerWindow"));
    if (!window->findChild<QShortcut*>(QStringLiteral("Pimo.ComposerQuit"))) {
      // The menu bar lives in the main window; Quit reaches a composer window too.
      auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
      quit->setObjectName(QStringLiteral("Pimo.ComposerQuit"));
      connect(quit, &QShortcut::activated, this, [this] {
        if (commands_.quit) commands_.quit();
      });
    }
    return window;
  }
  if (id == QLatin1String(kDraftsOutboxWindowId)) {
    QWidget* window = openSingle(draftsOutbox_, pimo::ui::tr("Drafts & Outbox"), QSize(720, 560), [this] {
      DraftsOutboxWindowServices services;
      services.center = composerCenter_;
      services.accountInView = accountInView_;
      services.openWindow = [this](const QString& window, const QVariant& value) { openWindow(window, value); };
      return new DraftsOutboxWindowRootView(navigation_, &modelReady_, std::move(services));
    });
    window->setObjectName(QStringLiteral("Pimo.DraftsOutboxWindow"));
    window->setMinimumSize(620, 480);
    return window;
  }
  if (id == QLatin1String(kSnoozedWindowId)) {
    QWidget* window = openSingle(snoozed_, pimo::ui::tr("Remind Me"), QSize(640, 520),
                                 [this] { return new SnoozedMailWindowRootView(&modelReady_, mailbox_); });
    window->setObjectName(QStringLiteral("Pimo.SnoozedWindow"));
    return window;
  }
  if (id == QLatin1String(kSettingsWindowId)) {
    QWidget* window = openSingle(settings_, pimo::ui::tr("Settings"), QSize(940, 660), [this]() -> QWidget* {
      QWidget* content = settingsContent_ ? settingsContent_(navigation_) : nullptr;
      return content ? content : new WindowBackgroundView();
    });
    window->setObjectName(QStringLiteral("Pimo.SettingsWindow"));
    window->setProperty("draftsOutboxNavigation", QVariant::fromValue<QObject*>(navigation_));
    return window;
  }
  return nullptr;
}

bool SceneRegistry::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && !firstPaintSeen_) {
    firstPaintSeen_ = true;
    watched->removeEventFilter(this);
    if (onFirstPaint_) onFirstPaint_();
  }
  return false;
}

// The program.

namespace {

// Kept for the whole process and never destroyed: the delegate (and the
// application model that hangs on it) must outlive the event loop, so that
// leaving main never frees the mail core under a call that may still
// complete.
QtClock* gClock = nullptr;
PimoMacAppDelegate* gDelegate = nullptr;
MacAppModel* gModel = nullptr;
SceneRegistry* gScenes = nullptr;
AppInstance* gInstance = nullptr;
DesktopNotifications* gNotifications = nullptr;
std::weak_ptr<NativeMailNotificationController> gMailNotifications;
LauncherBadge* gLauncherBadge = nullptr;

// The new-mail notifications over the session bus: the window to bring
// forward on a click is the main window; while a Pimo window is active the
// notifications ask for low urgency.
std::shared_ptr<NativeMailNotificationController> makeMailNotifications() {
  gNotifications = new DesktopNotifications();
  gNotifications->setIsFrontmost([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; });
  gLauncherBadge = new LauncherBadge();
  auto controller = std::make_shared<NativeMailNotificationController>(
      UserDefaults::standard(), MailAttentionStore::shared(), *gNotifications, *gLauncherBadge);
  gMailNotifications = controller;
  controller->setRaiseMainWindow([] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->objectName() != QStringLiteral("Pimo.MainWindow")) continue;
      window->show();
      window->raise();
      window->activateWindow();
      return;
    }
  });
  return controller;
}

// The termination work's share of the model: its tasks, then the core.
Task<void> prepareModelForTermination(MacAppModel* model) { (void)co_await model->prepareForTermination(); }

// The core starts after the main window's first paint (its library loads
// meanwhile, loadCoreLibraryInBackground). A window that is not painted
// (shown on no screen) lets the core start after kFirstPaintWait.
constexpr std::chrono::milliseconds kFirstPaintWait{10000};

const Completion<void>& firstPaintDone() {
  static const Completion<void> done;
  return done;
}

// Cancelled by the first paint, and when the program is asked to quit: a
// window that never painted does not start the core while the program ends.
Task<void> firstPaintOrTimeOut(Clock& clock) {
  const CancellationToken token = co_await currentTaskToken();
  if (!co_await clock.sleepFor(kFirstPaintWait, token)) co_return;
  firstPaintDone().complete();
}
TaskHandle gFirstPaintWait;

// The mail web views' module (PimoMac/views/MailWebModule.h) once the core
// has started, on the file-operations pool: its libraries (QtWebEngine's, Qt
// Quick's, Qt PDF's) then hold the dynamic loader's lock neither during the
// first paint nor during the core's start, and the first message shown in
// HTML rarely waits for them. What the engine must find as it loads is
// given here, on the GUI thread, first (MailWebModuleLoader.cpp).
void preloadMailWebModuleLater() {
  prepareMailWebModulePreload();
  std::function<void()> load = [] { preloadMailWebModule(); };
  (void)offloadedTask<void>(WorkPool::fileOps, std::move(load));
}

#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
// For bench/settings_window_open.py: with PIMO_BENCH_SETTINGS_PANE naming a
// pane ("accounts"), once the application is ready and its mailbox lists
// accounts, and 2 s later, Settings opens on a destination for that pane
// (anchored at the pane's name), as a request from the program would open
// it; the request is logged first ("settings-open-request t_ms=T" on
// pimo.perf).
Task<void> openSettingsForBenchmark(SettingsPane pane) {
  const CancellationToken token = co_await currentTaskToken();
  for (;;) {
    if (!co_await gClock->sleepFor(std::chrono::milliseconds(2000), token)) co_return;
    const MailboxModel* mailbox = gModel->bindableMailboxModel().value();
    if (std::holds_alternative<boot_phase::Ready>(gModel->bootPhase()) && mailbox && !mailbox->accounts().empty())
      break;
  }
  qCDebug(pimoPerf, "settings-open-request t_ms=%lld", millisecondsSinceProcessStart());
  openSettingsAt(gModel->settingsNavigation(), pane, pane.rawValue(), std::nullopt,
                 [] { gScenes->openWindow(QLatin1String(kSettingsWindowId)); });
}
TaskHandle gBenchmarkSettings;
#endif

// The product (the core's start) once the window has painted.
Task<void> startProductAfterFirstPaint(MacAppModel* model) {
  co_await firstPaintDone().wait();
  co_await model->start();
  preloadMailWebModuleLater();
}

// The core's library, on the file-operations pool, so that the core's start
// and the first-run screen's commands find it loaded. It starts once the
// main window has been shown: the libraries of the first paint are loaded
// by then (the platform's and its input context's; the style reads no
// image-format plug-in, AppStyle), and the rest of the paint (layout, fonts,
// drawing) needs no other. The program's end waits for a load under way.
LoadGate gCoreLoad;
void loadCoreLibraryInBackground() {
  std::function<void()> load = [] { (void)gCoreLoad.run([] { (void)client::CoreLibrary::process(); }); };
  (void)offloadedTask<void>(WorkPool::fileOps, std::move(load));
}

// Every core this program made (on the file-operations pool), kept by the
// gate: the model holds a core only once its bootstrap answered, and an end
// of the program may come before that.
LoadGate gCoreMaking;
std::vector<std::weak_ptr<client::PimoCoreService>> gMadeCores;

CoreServicePointer makeCore(const std::function<void()>& registerTextRecognition, const QString& root) {
  CoreServicePointer made;
  const bool ran = gCoreMaking.run([&] {
    if (registerTextRecognition) registerTextRecognition();
    made = client::PimoCoreService::create(root);
    gMadeCores.push_back(made);
  });
  if (!ran) throw std::runtime_error("the program is ending");
  return made;
}

// A core being made, then every core made, ended: their threads would
// otherwise still run while the exit handlers and static destructors tear
// down what they use. Run by followDisplayLoss from inside the event loop,
// which then ends the process without any exit handler: a library load
// under way on another thread (maybe the very one stuck on the broken
// display, waiting for the end) is not waited for.
void endCores() {
  gCoreMaking.close();
  for (const std::weak_ptr<client::PimoCoreService>& made : gMadeCores)
    if (const CoreServicePointer service = made.lock()) service->releaseNow();
}

// What the program started beside its event loop, ended once the loop has
// returned and before the process's exit handlers run: a library load
// under way (the core's, the mail web views'), then the cores.
void endWorkBesideTheEventLoop() {
  gCoreLoad.close();
  finishMailWebModulePreload();
  endCores();
}

}  // namespace

void postDraftsOutboxRequest(SceneRegistry& scenes, std::optional<QString> accountID) {
  scenes.draftsOutboxNavigation().setRequest(DraftsOutboxNavigation::Request::make(std::move(accountID)));
  scenes.openWindow(QLatin1String(kDraftsOutboxWindowId));
}

QList<QUrl> mailtoLinksOf(const QStringList& arguments) {
  QList<QUrl> links;
  for (const QString& argument : arguments) {
    const QUrl url(argument, QUrl::StrictMode);
    if (url.isValid() && url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0) links << url;
  }
  return links;
}

int runPimoMacApp(int argc, char** argv, const std::function<void()>& registerTextRecognition) {
  const std::vector<std::string> rawArguments(argv, argv + argc);
  QApplication app(argc, argv);
  // A quit that came while the application was being made: nothing has
  // started yet.
  if (quitSignalCaught()) return 0;
  // The X server going away ends the process from inside the event loop:
  // the cores main would end after it go first.
  followDisplayLoss(endCores);
  QApplication::setStyle(new AppStyle());
  QApplication::setApplicationName(QStringLiteral("pimo"));
  QGuiApplication::setDesktopFileName(QStringLiteral("io.tesmor.pimo"));
  QGuiApplication::setQuitOnLastWindowClosed(false);

  // One process per user: a second start hands its arguments to the first.
  gInstance = new AppInstance();
  QString problem;
  if (const auto folder = AppInstance::privateFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"), &problem)) {
    const QString path = AppInstance::socketPath(*folder);
    switch (AppInstance::forwardToRunning(path, QCoreApplication::arguments().mid(1), 5000)) {
      case AppInstance::Handover::delivered:
        return 0;
      case AppInstance::Handover::unanswered:
        qWarning("pimo: the running Pimo did not answer");
        return 1;
      case AppInstance::Handover::quit:
        return 0;
      case AppInstance::Handover::noInstance:
        break;
    }
    if (!gInstance->listen(path)) qWarning("pimo: cannot listen at %s", qPrintable(path));
  } else {
    qWarning("pimo: running without the single-instance socket: %s", qPrintable(problem));
  }

  // The interface language of this launch: the pinned choice, else the
  // desktop's preferred languages; PIMO_LANGUAGE (tests) overrides both.
  const AppLanguage pinnedLanguage = AppLanguagePreferences::shared().initialSelection();
  installCatalogue(qEnvironmentVariableIsEmpty("PIMO_LANGUAGE")
                       ? AppLanguagePreferences::interfaceLanguage(pinnedLanguage, QLocale::system().uiLanguages())
                       : languageFromEnvironment());
  auto& desktop = DesktopSettings::session();
  Appearance::instance().followDesktop(desktop);
  AccessibilitySettings::instance().followDesktop(desktop);
  followAppearanceInWindows(app);

  // Debug builds (or PIMO_STALL_WATCHDOG=1) log every stall of the GUI
  // thread over 100 ms with the event it was delivering.
  if (StallWatchdog::wanted()) (new StallWatchdog(std::chrono::milliseconds(100), &app))->start();

  gClock = new QtClock();
  // Wall-clock waits (a Remind Me wake-up) are re-armed when the computer
  // wakes from sleep, so they end on time rather than up to an hour late.
  gClock->followSystemSleep();
  PimoMacAppServices services;
  services.startProduct = [] { return startProductAfterFirstPaint(gModel); };
  services.prepareForTermination = [] {
    gFirstPaintWait.cancel();
    return prepareModelForTermination(gModel);
  };
  services.requestSystemRecovery = [] { gModel->requestSystemRecovery(); };
  // The composer centre exists once the core has booted; before that there is
  // nothing to save.
  services.hasUnsavedComposers = [] {
    ComposerCenterModel* center = gModel->composerCenter();
    return center && center->hasUnsavedComposers();
  };
  services.saveComposersBeforeTermination = []() -> Task<bool> {
    ComposerCenterModel* center = gModel->composerCenter();
    if (!center) co_return true;
    co_return co_await center->saveComposersBeforeTermination();
  };
  services.requestNotificationAuthorization = [] {
    return NativeMailNotificationController::requestAuthorizationIfEnabled(UserDefaults::standard(), *gNotifications);
  };
  gDelegate = new PimoMacAppDelegate(PimoMacLaunchContext::fromArguments(rawArguments), *gClock,
                                     std::move(services), nullptr);
  // The delegate built the assistant's stack; the application model takes it.
  MacAppModelDependencies modelDependencies;
  modelDependencies.clock = gClock;
  modelDependencies.mailNotificationController = makeMailNotifications();
  // xdg-open on this platform (or DEFAULT_BROWSER when it is missing).
  modelDependencies.openBrowser = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  // On the file-operations pool: the text recognition is registered with
  // the core's library before each core is made (the core keeps the first).
  modelDependencies.makeCoreService = [registerTextRecognition](const QString& root) {
    return makeCore(registerTextRecognition, root);
  };
  modelDependencies.intelligence = gDelegate->intelligence();
  gModel = new MacAppModel(std::move(modelDependencies));

  AppMenuCommands commands;
  commands.quit = [] { gDelegate->requestTermination(); };
  commands.updates = &gDelegate->updates();
  gScenes = new SceneRegistry(commands);
  QObject::connect(gModel, &MacAppModel::bootPhaseChanged, gScenes, [] {
    gScenes->setApplicationModelReady(std::holds_alternative<boot_phase::Ready>(gModel->bootPhase()));
  });
  gScenes->setComposerCenter([] { return gModel->composerCenter(); });
  gScenes->setMailboxModel([] { return gModel->bindableMailboxModel().value(); });
  gScenes->setAccountInView([]() -> std::optional<QString> {
    MailboxModel* mailbox = gModel->bindableMailboxModel().value();
    return mailbox ? mailbox->activeSelectionAccountID() : std::nullopt;
  });
  gScenes->setMainContent([](DraftsOutboxNavigation* navigation) -> QWidget* {
    MacRootViewServices rootServices;
    rootServices.openWindow = [](const QString& id, const QVariant& value) { gScenes->openWindow(id, value); };
    rootServices.openSettings = [] { gScenes->openWindow(QLatin1String(kSettingsWindowId)); };
    rootServices.draftsOutboxNavigation = navigation;
    auto* root = new MacRootView(gModel, std::move(rootServices));
    QPointer<MacRootView> latest(root);
    gScenes->setOpenURL([latest](const QUrl& url) {
      if (latest) latest->handleOpenURL(url);
    });
    // A mailto link clicked in a message opens a Pimo composer.
    setMailtoURLHandler([latest](const QUrl& url) {
      if (latest) latest->handleOpenURL(url);
    });
    return root;
  });
  gScenes->setSettingsContent([](DraftsOutboxNavigation*) -> QWidget* {
    PimoSettingsServices settings;
    settings.navigation = gModel->settingsNavigation();
    settings.general.defaults = &UserDefaults::standard();
    settings.general.clock = gClock;
    settings.general.centre = gNotifications;
    settings.general.mailbox = [] { return gModel->bindableMailboxModel().value(); };
    settings.general.updateDockBadge = [] {
      if (auto controller = gMailNotifications.lock()) controller->updateDockBadge();
    };
    settings.updates = &gDelegate->updates();
    settings.languages = &AppLanguagePreferences::shared();
    settings.bundleInfo = client::AppBundle::infoDictionary();
    settings.accountSetupModel = [] { return gModel->bindableAccountSetupModel().value(); };
    settings.mailbox = [] { return gModel->bindableMailboxModel().value(); };
    settings.presentAccountSetup = [](QWidget* window, AccountSetupModel& model) {
      return presentAccountSetup(window, model);
    };
    settings.makeAccountsPane = [](const SettingsPaneContext& context) -> QWidget* {
      AccountsSettingsServices services = AccountsSettingsServices::of(gModel, context);
      services.draftsOutbox = &gScenes->draftsOutboxNavigation();
      services.openWindow = [](QString windowID) { gScenes->openWindow(windowID); };
      return new AccountsSettingsView(std::move(services), context.navigation);
    };
    settings.makeIntelligencePane = [](const SettingsPaneContext& context) -> QWidget* {
      return new QwenModelSettingsView(*gModel->qwenModelDeliveryModel(), *gModel->threadIntelligence(),
                                       context.navigation);
    };
    return new PimoSettingsView(std::move(settings));
  });
  gScenes->setOnFirstPaint([] {
    qCDebug(pimoPerf, "first-paint t_ms=%lld", millisecondsSinceProcessStart());
    firstPaintDone().complete();
    gFirstPaintWait.cancel();
  });
  gFirstPaintWait = firstPaintOrTimeOut(*gClock).handle();

  gDelegate->setOpenMainWindow([] { return gScenes->openMainWindow() != nullptr; });
  gDelegate->setTerminateNow([] { QCoreApplication::exit(0); });
  gDelegate->setReplyToTerminate([](bool granted) {
    if (granted) QCoreApplication::exit(0);
  });

  QObject::connect(gInstance, &AppInstance::received, gDelegate, [](const QStringList& arguments) {
    gDelegate->applicationShouldHandleReopen(PimoMacAppDelegate::firstVisibleWindow() != nullptr);
    for (const QUrl& link : mailtoLinksOf(arguments)) gScenes->openURL(link);
  });
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, gDelegate, [](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) gDelegate->applicationDidBecomeActive();
  });
  QObject::connect(&app, &QGuiApplication::commitDataRequest, gDelegate,
                   [](QSessionManager&) { gDelegate->requestTermination(); });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, gDelegate, [] { gDelegate->applicationWillTerminate(); });
  // SIGTERM and SIGINT (caught since the program's start, ProcessEnd.h).
  followQuitSignals(gDelegate, [] { gDelegate->requestSystemTermination(); });

  gScenes->openMainWindow();
  loadCoreLibraryInBackground();
#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
  if (const auto pane = SettingsPane::fromRaw(qEnvironmentVariable("PIMO_BENCH_SETTINGS_PANE")))
    gBenchmarkSettings = openSettingsForBenchmark(*pane).handle();
#endif
  // The links this start was given (Exec=pimo %u) wait for the mailbox, as a
  // second start's do.
  for (const QUrl& link : mailtoLinksOf(QCoreApplication::arguments().mid(1))) gScenes->openURL(link);
  QMetaObject::invokeMethod(gDelegate, [] { gDelegate->applicationDidFinishLaunching(); }, Qt::QueuedConnection);
  const int status = app.exec();
  gFirstPaintWait.cancel();
#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
  gBenchmarkSettings.cancel();
#endif
  endWorkBesideTheEventLoop();
  return status;
}

}  // namespace pimo::ui

#include "moc_PimoMacApp.cpp"
