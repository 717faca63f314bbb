// The locked-down view of one message's HTML: no page scripts, no frames,
// forms, plug-ins or media, remote images only when allowed, inline ("cid:")
// images only through the view's loader, and links that leave only on a
// click, through the system (PimoMac/views/MailLinkOpener.h).
//
//   auto* view = new SafeMailHTMLView(QStringLiteral("message.m1.htmlBody"), parent);
//   view->setInlineImageLoader([&mailbox, id](QString cid) { return mailbox.loadInlineImage(id, cid); });
//   view->setContent(html, /*allowsRemoteContent*/ false, SafeMailHTMLPresentation::embedded);
//   bindView(card, [view] { return view->contentHeight(); }, ...);
//
// The document is served from the "pimo-mail" scheme under an address of
// this view and document (no 2 MB limit, unlike setHtml) and reloaded only
// when its text changes. setContent returns at once: the document and its
// readable text are made on the file-ops pool (megabytes of hostile HTML
// take seconds) and the page loads them when they are back, unless a later
// setContent or dismantle came first; until then the page keeps the earlier
// document and no measurement of it counts. Its inline images have addresses
// of that document alone, so nothing cached for an earlier document is shown
// in a later one.
// Every request of the page passes this view's interceptor: its own document
// once, its "pimo-inline" images, data:, and while remote content is allowed
// http(s) images; nothing else.
// In embedded presentation contentHeight follows the page (100 at least,
// 1600 with isLongContent above 4800) and wheel scrolling goes to the
// enclosing scroll area; isContentReady turns true with the first valid
// measurement of each document.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <functional>

#include "PimoMac/mail/MailHTMLDocument.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"

class QWebEngineUrlRequestJob;
class QWebEngineView;
class QWebEnginePage;

namespace pimo::ui {

struct MailInlineImage;
using InlineImageLoader = std::function<Task<MailInlineImage>(QString contentID)>;

// Serves one view's "pimo-inline" requests from its loader: checks the
// address (400: no or a wrong address, an empty or over-long content id) and
// the result (422: empty, over 10 MiB, not image/*), never keeps or writes
// the bytes anywhere. A stopped request gets nothing more.
class MailInlineImageSchemeHandler : public QObject {
  Q_OBJECT
 public:
  explicit MailInlineImageSchemeHandler(InlineImageLoader loader, QObject* parent = nullptr);
  ~MailInlineImageSchemeHandler() override;

  // `host`: the host of the view's current document's inline addresses; an
  // address of any other host (another document, one the mail wrote) is 400.
  void start(QWebEngineUrlRequestJob* job, const QString& host);
  void cancelAll();
  qsizetype runningCount() const { return running_.size(); }

  // served, 400, 422, failed (the loader's error) or stopped.
  Q_SIGNAL void requestEnded(const QString& contentID, const QString& outcome);

 private:
  Task<void> serve(QPointer<QWebEngineUrlRequestJob> job, QUrl url, QString contentID);
  void stop(QWebEngineUrlRequestJob* job);
  InlineImageLoader loader_;
  QHash<QWebEngineUrlRequestJob*, TaskHandle> running_;
};

class SafeMailPage;
class SafeMailRequestInterceptor;

class SafeMailHTMLView : public QWidget {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(SafeMailHTMLView)
  PIMO_OBSERVABLE(double, contentHeight, ContentHeight)
  PIMO_OBSERVABLE(bool, isLongContent, IsLongContent)
  PIMO_OBSERVABLE(bool, isContentReady, IsContentReady)
 public:
  explicit SafeMailHTMLView(const QString& identifier, QWidget* parent = nullptr);
  ~SafeMailHTMLView() override;

  // Set before the first setContent; null: "cid:" images stay blocked.
  void setInlineImageLoader(InlineImageLoader loader);
  void setContent(const QString& html, bool allowsRemoteContent, SafeMailHTMLPresentation presentation);

  QString html() const { return html_; }
  bool allowsRemoteContent() const { return allowsRemote_; }
  SafeMailHTMLPresentation presentation() const { return presentation_; }
  QString loadedDocument() const { return loadedDocument_; }
  QUrl documentURL() const { return documentURL_; }
  // The host of the current document's inline image addresses.
  QString inlineImageHost() const { return inlineHost_; }
  QString accessibleValue() const { return accessibleValue_; }
  QWebEngineView* webView() const { return web_; }
  MailInlineImageSchemeHandler* inlineImageHandler() const { return inlineHandler_; }
  // Stops loading and every inline load (the view is going away).
  void dismantle();

  Q_SIGNAL void inlineRequestEnded(const QString& contentID, const QString& outcome);
  // The renderer of the document ended abnormally.
  Q_SIGNAL void renderProcessEnded();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class SafeMailPage;
  friend class SafeMailRequestInterceptor;
  friend class MailSchemeRouter;
  Task<void> prepareAndLoad(quint64 number, QString html, bool allowsRemoteContent,
                            SafeMailHTMLPresentation presentation, bool hasLoader, QString inlineHost);
  void scheduleMeasurement();
  void applyHeight(double x);
  void applyScrolling();
  void showContextMenu(const QPoint& position);
  // The page focused a link while the keyboard was elsewhere: it follows.
  void followPageFocus();
  bool forwardWheel(QEvent* event);

  QString token_;
  // What the view's focus script prints, known to nothing in the page.
  QString focusToken_;
  QWebEngineView* web_ = nullptr;
  SafeMailPage* page_ = nullptr;
  SafeMailRequestInterceptor* interceptor_ = nullptr;
  MailInlineImageSchemeHandler* inlineHandler_ = nullptr;
  InlineImageLoader loader_;
  QString html_;
  bool allowsRemote_ = false;
  SafeMailHTMLPresentation presentation_ = SafeMailHTMLPresentation::embedded;
  QString loadedDocument_;
  QByteArray documentBytes_;
  QUrl documentURL_;
  QString inlineHost_;
  bool documentHadLoader_ = false;
  bool documentRequested_ = false;
  bool documentNavigated_ = false;
  // From setContent until its document's load starts.
  bool documentPending_ = false;
  TaskHandle prepareTask_;
  quint64 documentNumber_ = 0;
  qint64 measurementGeneration_ = 0;
  int lastViewportWidth_ = 0;
  QString accessibleValue_;
};

}  // namespace pimo::ui
