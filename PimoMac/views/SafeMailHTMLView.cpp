/*
 * Shows a mail's HTML in a web engine page whose navigations and requests are decided here.
 * setContent has the document prepared on a worker, and prepareAndLoad then loads an address
 * private to the view; that load passes SafeMailPage, SafeMailRequestInterceptor and
 * MailSchemeRouter, which replies with the stored bytes. Inline images take the same interceptor
 * and router, and MailInlineImageSchemeHandler then asks the loader for them. Finished loads,
 * reported sizes and width changes lead to applyHeight, which publishes height and readiness. The
 * document number and URL, renewed for each new document, tell the current one from its
 * predecessors.
 */
#include "PimoMac/views/SafeMailHTMLView.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtGui/QResizeEvent>
#include <QtGui/QWheelEvent>
#include <QtWebEngineCore/QWebEngineContextMenuRequest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlRequestInfo>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "PimoMac/mail/MailPlainText.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/Offload.h"
#include "PimoMac/views/MailLinkOpener.h"
#include "PimoMac/views/MailWebEngine.h"

namespace pimo::ui {

namespace {

// 10 MiB, that is 10 * 1024 * 1024. An image of exactly this size is still served; one byte more
// ends as "422".
constexpr qint64 kMaxInlineImageBytes = 10'485'760;
// The header by which a page's interceptor names the view an inline image
// request belongs to (the profile's handler sees no initiator).
const QByteArray kViewHeader = QByteArrayLiteral("X-Pimo-Mail-View");

// What setContent makes of a message's HTML off the GUI thread.
struct PreparedMailDocument {
  // The finished document as text, and in bytes as the UTF-8 the router replies with. The other
  // two fields are worked out from the mail's own HTML, not from this document.
  QString document;
  QByteArray bytes;
  bool dark = false;
  QString readableText;
};

}  // namespace

// ---------------------------------------------------------------------------
// The profile's handler of both schemes: hands each request to its view.

class MailSchemeRouter : public QWebEngineUrlSchemeHandler {
 public:
  // Made on the first call, which also installs it for both schemes. The profile is its parent, so
  // it lives as long as the profile whose requests it answers.
  static MailSchemeRouter& shared() {
    static MailSchemeRouter* router = [] {
      auto* made = new MailSchemeRouter();
      made->setParent(&mailWebEngineProfile());
      mailWebEngineProfile().installUrlSchemeHandler(kMailDocumentScheme, made);
      mailWebEngineProfile().installUrlSchemeHandler(kInlineImageScheme, made);
      return made;
    }();
    return *router;
  }
  void add(const QString& token, SafeMailHTMLView* view) { views_.insert(token, view); }
  void remove(const QString& token) { views_.remove(token); }
  // An inline image request a page let through, before it reaches the handler.
  void expect(const QUrl& url, const QString& token) {
    // One entry per interception, so a token may stand here several times. At 4096 waiting entries
    // for one address further ones are dropped, which bounds the list when requests are let
    // through but never arrive.
    QStringList& waiting = pending_[url];
    if (waiting.size() < 4096) waiting.append(token);
  }

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    if (url.scheme() == QLatin1String(kMailDocumentScheme)) {
      // The host of a document address is the view's token. The token is lower-case hex after a
      // "v", so it survives QUrl's lower-casing of hosts.
      SafeMailHTMLView* view = views_.value(url.host()).data();
      if (!view || url != view->documentURL_ || view->documentRequested_) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
      }
      // Each document is handed out once; a second request for the same address is denied until
      // setContent makes a new document. The buffer is a child of the job and goes with it.
      view->documentRequested_ = true;
      auto* buffer = new QBuffer(job);
      buffer->setData(view->documentBytes_);
      buffer->open(QIODevice::ReadOnly);
      job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
      return;
    }
    // The view: named by the header its page's interceptor set, else the
    // oldest interception of this address still unanswered.
    QString token = QString::fromLatin1(job->requestHeaders().value(kViewHeader));
    // The lookup creates an entry when there is none. It is removed below once empty, so answered
    // addresses leave nothing behind; the reference must not be used after that.
    QStringList& waiting = pending_[url];
    if (!token.isEmpty())
      waiting.removeOne(token);
    else if (!waiting.isEmpty())
      token = waiting.takeFirst();
    if (waiting.isEmpty()) pending_.remove(url);
    SafeMailHTMLView* view = token.isEmpty() ? nullptr : views_.value(token).data();
    // A view that has gone gives a null QPointer, and a view without a loader has no handler; both
    // end in a denied request.
    if (!view || !view->inlineHandler_) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    view->inlineHandler_->start(job, view->inlineHost_);
  }

 private:
  QHash<QString, QPointer<SafeMailHTMLView>> views_;
  QHash<QUrl, QStringList> pending_;
};

// ---------------------------------------------------------------------------
// Every request of one page: what the document may load.

class SafeMailRequestInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  explicit SafeMailRequestInterceptor(SafeMailHTMLView* view) : QWebEngineUrlRequestInterceptor(view), view_(view) {}
  // The view is going away: every request from now on is blocked.
  void detach() { view_ = nullptr; }
  // Decides by scheme, and what no branch lets through ends in the block at the bottom.
  // block(false) lets a request pass, hence the negated conditions.
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme().toLower();
    if (!view_) {
      info.block(true);
      return;
    }
    if (scheme == QLatin1String(kMailDocumentScheme)) {
      info.block(!(url == view_->documentURL_ &&
                   info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame));
      return;
    }
    if (scheme == QLatin1String(kInlineImageScheme)) {
      // Only the current document may ask for inline images. Once setContent has changed the URL,
      // late requests of the earlier document no longer match and are blocked.
      const bool own = view_->inlineHandler_ && info.firstPartyUrl() == view_->documentURL_;
      if (own) {
        // The view is named twice, in the header and in the router's waiting list, so that the
        // router can still find it when the header does not reach it.
        info.setHttpHeader(kViewHeader, view_->token_.toLatin1());
        MailSchemeRouter::shared().expect(url, view_->token_);
      }
      info.block(!own);
      return;
    }
    // A data URL carries its content in itself, so it passes whatever the remote setting is.
    if (scheme == QLatin1String("data")) return;
    // Remote content means images alone: a style sheet, font, script or frame from the web stays
    // blocked even when allowsRemote_ is set.
    const bool remoteImage = (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
                             view_->allowsRemote_ &&
                             info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage;
    info.block(!remoteImage);
  }

 private:
  QPointer<SafeMailHTMLView> view_;
};

// ---------------------------------------------------------------------------
// The page: navigations, new windows, and silence for the page's console.

class SafeMailPage : public QWebEnginePage {
 public:
  SafeMailPage(SafeMailHTMLView* view, QObject* parent) : QWebEnginePage(&mailWebEngineProfile(), parent), view_(view) {}
  // A throwaway page for a link that asks for a new window: it takes the
  // link's address through the same decision and is deleted.
  explicit SafeMailPage(QObject* parent) : QWebEnginePage(&mailWebEngineProfile(), parent) {}
  void detach() { view_ = nullptr; }

 protected:
  // Accepts one navigation per document, the load started by prepareAndLoad. Everything else is
  // refused here, a reload included, and at most handed to openExternalURL, so the view never
  // leaves its document.
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    if (view_ && isMainFrame && url == view_->documentURL_ && !view_->documentNavigated_) {
      view_->documentNavigated_ = true;
      return true;
    }
    const bool clicked = type == NavigationTypeLinkClicked;
    // In the view's own page only main-frame links are opened outside. A throwaway page has no
    // view and skips that condition, since it exists just to receive the link's address.
    if (navigationDecision(url, clicked) == SafeMailNavigationDecision::openExternally && (isMainFrame || !view_))
      openExternalURL(url);
    if (!view_) deleteLater();
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType) override {
    auto* throwaway = new SafeMailPage(this);
    // Covers a new window that never navigates. With the page as the timer's context, nothing
    // fires when acceptNavigationRequest has already had it deleted.
    QTimer::singleShot(5000, throwaway, &QObject::deleteLater);
    return throwaway;
  }
  // The page's console is silent; the one line it passes on is the view's
  // own script telling that a link took the page's focus (an assistive
  // technology's SetFocus moves the page's focus and not the keyboard's).
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                const QString&) override {
    if (view_ && message == view_->focusToken_) view_->followPageFocus();
  }
  // An empty list answers a file input of the page as if the choice had been cancelled.
  QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }

 private:
  QPointer<SafeMailHTMLView> view_;
};

// ---------------------------------------------------------------------------
// Inline images

MailInlineImageSchemeHandler::MailInlineImageSchemeHandler(InlineImageLoader loader, QObject* parent)
    : QObject(parent), loader_(std::move(loader)) {}

MailInlineImageSchemeHandler::~MailInlineImageSchemeHandler() { cancelAll(); }

// Checks the address, then runs serve for it and keeps the task's handle, so that stop can cancel
// it when the engine drops the job. An address without a content ID for this host, or an empty
// loader, ends at once as "400".
void MailInlineImageSchemeHandler::start(QWebEngineUrlRequestJob* job, const QString& host) {
  const QUrl url = job->requestUrl();
  const auto contentID = inlineContentID(url, host);
  if (!contentID || !loader_) {
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    Q_EMIT requestEnded(url.path(), QStringLiteral("400"));
    return;
  }
  connect(job, &QObject::destroyed, this, [this, job] { stop(job); });
  // In the table before the body runs: a loader that answers at once finds it.
  running_.insert(job, TaskHandle());
  Task<void> task = serve(QPointer<QWebEngineUrlRequestJob>(job), url, *contentID);
  // A task that finished within the call must not leave an entry behind; one that is still waiting
  // replaces the empty handle with its own.
  if (task.handle().isFinished())
    running_.remove(job);
  else
    running_[job] = task.handle();
}

// Waits for the loader and answers the job, ending in one requestEnded signal unless the handler
// itself has gone. The parameters are taken by value because the coroutine outlives the call that
// started it.
Task<void> MailInlineImageSchemeHandler::serve(QPointer<QWebEngineUrlRequestJob> job, QUrl url, QString contentID) {
  QPointer<MailInlineImageSchemeHandler> self(this);
  // Used only as a key into running_ and never dereferenced, since the job may be deleted during
  // the wait.
  QWebEngineUrlRequestJob* key = job.data();
  std::optional<MailInlineImage> image;
  // A loader that throws counts as one that found no image: the job fails and the result is
  // "failed".
  try {
    image = co_await loader_(contentID);
  } catch (...) {
    image.reset();
  }
  // The handler may have been deleted during the wait, so this has to come before any use of a
  // member.
  if (!self) co_return;
  // A stop (the job gone, or the table emptied) sends nothing more.
  const bool stopped = !job || !running_.contains(key) || running_.value(key).isCancelled();
  running_.remove(key);
  if (stopped) {
    Q_EMIT requestEnded(contentID, QStringLiteral("stopped"));
    co_return;
  }
  if (!image) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    Q_EMIT requestEnded(contentID, QStringLiteral("failed"));
    co_return;
  }
  // Empty data, data over the limit and a type outside image/ are refused, so the page never
  // receives another kind of content under an inline image address.
  if (image->data.isEmpty() || image->data.size() > kMaxInlineImageBytes ||
      !image->mimeType.toLower().startsWith(QLatin1String("image/"))) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    Q_EMIT requestEnded(contentID, QStringLiteral("422"));
    co_return;
  }
  auto* buffer = new QBuffer(job.data());
  buffer->setData(image->data);
  buffer->open(QIODevice::ReadOnly);
  job->reply(image->mimeType.toUtf8(), buffer);
  Q_EMIT requestEnded(contentID, QStringLiteral("served"));
  (void)url;
}

// The entry goes before the cancel, so serve finds none when it resumes and reports "stopped". A
// job that has already been answered is no longer in the table, and nothing happens.
void MailInlineImageSchemeHandler::stop(QWebEngineUrlRequestJob* job) {
  const auto found = running_.find(job);
  if (found == running_.end()) return;
  const TaskHandle task = *found;
  running_.erase(found);
  task.cancel();
}

// Works on a copy with the table already emptied, so a task that ends during its cancel cannot
// disturb the loop.
void MailInlineImageSchemeHandler::cancelAll() {
  const auto all = running_;
  running_.clear();
  for (const TaskHandle& task : all) task.cancel();
}

// ---------------------------------------------------------------------------
// The view

SafeMailHTMLView::SafeMailHTMLView(const QString& identifier, QWidget* parent)
    : QWidget(parent),
      token_(QStringLiteral("v") + QUuid::createUuid().toString(QUuid::Id128)),
      focusToken_(QUuid::createUuid().toString(QUuid::Id128)) {
  setObjectName(identifier);
  // The same starting height that setContent returns to for a new embedded document, until the
  // first measurement arrives.
  m_contentHeight.setValue(160);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  web_ = new QWebEngineView(this);
  web_->setObjectName(identifier + QStringLiteral(".web"));
  // The page is a child of web_, so deleting web_ in the destructor deletes it too. The
  // interceptor belongs to the view and outlives both.
  page_ = new SafeMailPage(this, web_);
  interceptor_ = new SafeMailRequestInterceptor(this);
  page_->setUrlRequestInterceptor(interceptor_);
  web_->setPage(page_);
  // A link an assistive technology focuses in the page takes the keyboard
  // with it, so that Return follows it as a click does. The script runs in
  // the view's own world (the mail's scripts never run) and speaks through
  // the console with this view's secret token alone.
  QWebEngineScript focusWatch;
  focusWatch.setName(QStringLiteral("pimo-focus-watch"));
  focusWatch.setWorldId(QWebEngineScript::ApplicationWorld);
  focusWatch.setInjectionPoint(QWebEngineScript::DocumentCreation);
  focusWatch.setRunsOnSubFrames(false);
  focusWatch.setSourceCode(
      QStringLiteral("document.addEventListener('focusin', function (event) {"
                     "  var target = event.target;"
                     "  if (target && target.closest && target.closest('a[href]'))"
                     "    console.log('%1');"
                     "}, true);")
          .arg(focusToken_));
  page_->scripts().insert(focusWatch);
  web_->setAccessibleName(pimo::ui::tr("Message body"));
  setAccessibleName(pimo::ui::tr("Message body"));
  web_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The engine shows the page in a child widget that receives the wheel events; through this
  // filter the view learns of children as they are added.
  web_->installEventFilter(this);
  layout->addWidget(web_);
  MailSchemeRouter::shared().add(token_, this);
  connect(web_, &QWidget::customContextMenuRequested, this, &SafeMailHTMLView::showContextMenu);
  // Two sources of the height: a finished load asks the page through a script, while a size change
  // brings the number with it. Both end in applyHeight.
  connect(page_, &QWebEnginePage::loadFinished, this, [this](bool) { scheduleMeasurement(); });
  connect(page_, &QWebEnginePage::contentsSizeChanged, this, [this](const QSizeF& size) { applyHeight(size.height()); });
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
            if (status != QWebEnginePage::NormalTerminationStatus) Q_EMIT renderProcessEnded();
          });
  applyScrolling();
  // The program is ending: the engine tears its pages down while the views
  // still stand, and a size the page reports then would resize a view whose
  // renderer is gone (a crash in its scene graph). Nothing of the page
  // reaches the view from here on.
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
    page_->disconnect(this);
    dismantle();
  });
}

SafeMailHTMLView::~SafeMailHTMLView() {
  // The page goes first, while this view is whole: nothing it reports
  // afterwards reaches the view.
  MailSchemeRouter::shared().remove(token_);
  if (inlineHandler_) inlineHandler_->cancelAll();
  // The signals are cut and both helpers lose their pointer to the view before web_ is deleted,
  // because deleting the page can still call into them.
  page_->disconnect(this);
  page_->detach();
  interceptor_->detach();
  delete web_;
  web_ = nullptr;
  page_ = nullptr;
}

void SafeMailHTMLView::setInlineImageLoader(InlineImageLoader loader) {
  loader_ = std::move(loader);
  // Deleting the old handler cancels its running images. Adding or removing a loader also changes
  // hasLoader, so the next setContent prepares the document again even when the HTML is equal.
  delete inlineHandler_;
  inlineHandler_ = nullptr;
  if (loader_) {
    inlineHandler_ = new MailInlineImageSchemeHandler(loader_, this);
    connect(inlineHandler_, &MailInlineImageSchemeHandler::requestEnded, this, &SafeMailHTMLView::inlineRequestEnded);
  }
}

// Compares with the stored values before overwriting them, then gives a changed document a new
// number, host and URL. Everything tied to the old URL is refused from then on, although the page
// goes on showing the old document until prepareAndLoad loads the new one.
void SafeMailHTMLView::setContent(const QString& html, bool allowsRemoteContent, SafeMailHTMLPresentation presentation) {
  const bool hasLoader = inlineHandler_ != nullptr;
  // The document is a function of these and its own host: equal inputs
  // would give the loaded text again, so nothing reloads.
  const bool same = !documentURL_.isEmpty() && html == html_ && allowsRemoteContent == allowsRemote_ &&
                    presentation == presentation_ && hasLoader == documentHadLoader_;
  html_ = html;
  allowsRemote_ = allowsRemoteContent;
  presentation_ = presentation;
  applyScrolling();
  if (same) return;
  documentHadLoader_ = hasLoader;
  ++documentNumber_;
  // With token "vab" and document number 2, the inline host is "vab-2" and the document address
  // has host "vab" and path "/2".
  inlineHost_ = QStringLiteral("%1-%2").arg(token_).arg(documentNumber_);
  documentURL_ = QUrl(QStringLiteral("%1://%2/%3").arg(QLatin1String(kMailDocumentScheme), token_).arg(documentNumber_));
  documentRequested_ = false;
  documentNavigated_ = false;
  // Holds applyHeight back until the new document is ready to load, and the new generation drops
  // measurements that are still queued.
  documentPending_ = true;
  ++measurementGeneration_;
  if (presentation_ == SafeMailHTMLPresentation::embedded) {
    QPointer<SafeMailHTMLView> self(this);
    // Queued, so the reset happens after setContent has returned; the view may be gone by then,
    // hence the QPointer. The three values change in one group. A reader view keeps its values.
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (!self) return;
          PropertyUpdateGroup group;
          self->setContentHeight(160);
          self->setIsLongContent(false);
          self->setIsContentReady(false);
        },
        Qt::QueuedConnection);
  }
  prepareTask_.cancel();
  Task<void> task = prepareAndLoad(documentNumber_, html, allowsRemoteContent, presentation, hasLoader, inlineHost_);
  prepareTask_ = task.handle();
}

Task<void> SafeMailHTMLView::prepareAndLoad(quint64 number, QString html, bool allowsRemoteContent,
                                            SafeMailHTMLPresentation presentation, bool hasLoader,
                                            QString inlineHost) {
  // The lambda below holds copies of everything it needs and touches no member, because it runs on
  // a worker while the GUI thread may already be changing them.
  const CancellationToken token = co_await currentTaskToken();
  auto prepare = [html = std::move(html), allowsRemoteContent, presentation, hasLoader,
                  inlineHost = std::move(inlineHost)] {
    PreparedMailDocument prepared;
    prepared.document = safeMailHTMLDocument(html, allowsRemoteContent, presentation, hasLoader, inlineHost);
    prepared.bytes = prepared.document.toUtf8();
    prepared.dark = mailPrefersDarkScheme(html);
    prepared.readableText = plainTextFromMailHTML(html);
    return prepared;
  };
  PreparedMailDocument prepared = co_await offload(WorkPool::fileOps, prepare);
  // The view itself is the context: a view that is gone never gets here.
  if (token.isCancelled() || number != documentNumber_) co_return;
  documentPending_ = false;
  loadedDocument_ = std::move(prepared.document);
  documentBytes_ = std::move(prepared.bytes);
  page_->setBackgroundColor(prepared.dark ? palette().color(QPalette::Window) : QColor(Qt::white));
  accessibleValue_ = std::move(prepared.readableText);
  web_->setAccessibleDescription(accessibleValue_);
  // Comes last, because the load makes the router read documentBytes_ and the page compare
  // documentURL_.
  page_->load(documentURL_);
}

// The keyboard focus belongs to the web view's focus proxy when it has one. Focus that is already
// there is left alone.
void SafeMailHTMLView::followPageFocus() {
  QWidget* target = web_->focusProxy() ? web_->focusProxy() : web_;
  if (!target->hasFocus()) target->setFocus(Qt::OtherFocusReason);
}

void SafeMailHTMLView::dismantle() {
  prepareTask_.cancel();
  page_->triggerAction(QWebEnginePage::Stop);
  if (inlineHandler_) inlineHandler_->cancelAll();
}

// An embedded view grows to its content and leaves scrolling to the area around it, so only the
// reader shows scroll bars.
void SafeMailHTMLView::applyScrolling() {
  page_->settings()->setAttribute(QWebEngineSettings::ShowScrollBars,
                                  presentation_ == SafeMailHTMLPresentation::reader);
}

// Calls in quick succession lead to one measurement: of generations 5, 6 and 7 queued together,
// only 7 still matches when its turn comes.
void SafeMailHTMLView::scheduleMeasurement() {
  const qint64 generation = ++measurementGeneration_;
  QPointer<SafeMailHTMLView> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, generation] {
        if (!self || self->measurementGeneration_ != generation) return;
        // Takes the larger of the body's and the root element's scroll height, with 0 for one that
        // is missing. The answer arrives later, so the view is checked again before it is used.
        self->page_->runJavaScript(
            QStringLiteral("Math.max(document.body ? document.body.scrollHeight : 0, "
                           "document.documentElement ? document.documentElement.scrollHeight : 0)"),
            QWebEngineScript::ApplicationWorld, [self](const QVariant& result) {
              if (!self) return;
              bool ok = false;
              const double height = result.toDouble(&ok);
              if (ok && result.isValid()) self->applyHeight(height);
            });
      },
      Qt::QueuedConnection);
}

void SafeMailHTMLView::applyHeight(double x) {
  // The earlier document's page measures nothing for the one being made.
  if (documentPending_) return;
  // Without a result the old height and readiness stay. The current height goes in too, and write
  // tells whether the new one is to be stored.
  const auto measured = measuredHeight(x, contentHeight());
  if (!measured) return;
  // The reader scrolls within its own page, so its height is not published; a measurement only
  // tells that the content is there.
  if (presentation_ == SafeMailHTMLPresentation::reader) {
    setIsContentReady(true);
    return;
  }
  PropertyUpdateGroup group;
  if (measured->write) setContentHeight(measured->height);
  setIsLongContent(measured->isLong);
  setIsContentReady(true);
}

void SafeMailHTMLView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int width = event->size().width();
  // Only the width counts: the height follows from the measurement itself, and reacting to it
  // would measure in a circle. The last measured width is kept, so small steps add up: 600 to 601
  // does nothing, 602 measures again.
  if (width > 0 && std::abs(width - lastViewportWidth_) > 1) {
    lastViewportWidth_ = width;
    if (!documentURL_.isEmpty()) scheduleMeasurement();
  }
}

// Installs itself on each widget added to the web view and takes wheel events from those children
// only. Returning true keeps a forwarded event from the page.
bool SafeMailHTMLView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == web_ && event->type() == QEvent::ChildAdded) {
    if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) child->installEventFilter(this);
  } else if (event->type() == QEvent::Wheel && watched != web_) {
    if (forwardWheel(event)) return true;
  }
  return QWidget::eventFilter(watched, event);
}

bool SafeMailHTMLView::forwardWheel(QEvent* event) {
  if (presentation_ != SafeMailHTMLPresentation::embedded) return false;
  const auto* wheel = static_cast<QWheelEvent*>(event);
  // The angle is used when there is one, else the pixel distance. A mainly sideways movement stays
  // with the page, so wide content can still be scrolled: (30, 10) stays, while (0, -120) is
  // forwarded.
  const QPoint delta = wheel->angleDelta().isNull() ? wheel->pixelDelta() : wheel->angleDelta();
  if (std::abs(delta.y()) < std::abs(delta.x())) return false;
  for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(ancestor)) {
      // The nearest scroll area gets a copy, since the original belongs to the caller. sendEvent
      // returns only after delivery, so the copy may be freed right afterwards.
      std::unique_ptr<QEvent> copy(event->clone());
      QCoreApplication::sendEvent(area->viewport(), copy.get());
      return true;
    }
  }
  return false;
}

void SafeMailHTMLView::showContextMenu(const QPoint& position) {
  auto* menu = new QMenu(this);
  QAction* copy = menu->addAction(pimo::ui::tr("Copy"));
  // The page is the connection's context, so a menu that is still open when the page is deleted
  // triggers nothing.
  connect(copy, &QAction::triggered, page_, [this] { page_->triggerAction(QWebEnginePage::Copy); });
  copy->setEnabled(page_->hasSelection());
  const QWebEngineContextMenuRequest* request = web_->lastContextMenuRequest();
  // The link entry appears only when the last request was made on a link; the request itself may
  // be null.
  if (request && request->linkUrl().isValid()) {
    QAction* link = menu->addAction(pimo::ui::tr("Copy Link Address"));
    connect(link, &QAction::triggered, page_, [this] { page_->triggerAction(QWebEnginePage::CopyLinkToClipboard); });
  }
  QAction* all = menu->addAction(pimo::ui::tr("Select All"));
  connect(all, &QAction::triggered, page_, [this] { page_->triggerAction(QWebEnginePage::SelectAll); });
  // Shown without a loop of its own; deleted once closed, after the chosen
  // action has run.
  connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  menu->popup(web_->mapToGlobal(position));
}

}  // namespace pimo::ui

#include "moc_SafeMailHTMLView.cpp"
