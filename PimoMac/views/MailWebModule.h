// The mail views that run a web engine or Qt PDF (the HTML body and its full
// reader, the safe HTML view, the attachment preview) live in a module of
// their own, so that `pimo` neither links nor loads QtWebEngine, Qt Quick or
// Qt PDF before its first paint. The rest of the views reach them here:
//
//   MailWebModule* web = mailWebModule();                     // null: none to be had
//   QWidget* body = web->makeHTMLBody(defaults);               // a MailHTMLBodyView
//   web->setHTMLBodyInputs(*body, inputs);
//   QDialog* sheet = web->makeAttachmentPreview(model, save, window());
//
// The views are handed out as Qt's classes: code of the program outside the
// module never calls their own members nor casts to them (the program has
// none of their symbols, their type information included); a program that
// links them may.
//
// Which module answers is the program's choice: `pimo` loads
// libpimo_mail_web.so on the first call, or earlier through
// preloadMailWebModule() (views/MailWebModuleLoader.cpp); test, tool and
// benchmark programs link the module's views and answer from them
// (views/MailWebModuleLinked.cpp). Everything here runs on the GUI thread.
#pragma once

#include <functional>

class QDialog;
class QUrl;
class QWidget;

namespace pimo::wire {
struct MailAttachment;
}

namespace pimo::ui {

class MailAttachmentPreviewModel;
class UserDefaults;
struct MailHTMLBodyInputs;

class MailWebModule {
 public:
  using AttachmentSaveAction = std::function<void(const wire::MailAttachment&)>;
  // A new HTML body without a parent (PimoMac/views/MailHTMLBodyView.h),
  // and the inputs of one it made.
  virtual QWidget* makeHTMLBody(UserDefaults& defaults) = 0;
  virtual void setHTMLBodyInputs(QWidget& body, const MailHTMLBodyInputs& inputs) = 0;
  virtual MailHTMLBodyInputs htmlBodyInputs(const QWidget& body) = 0;
  // Whether `widget` is an HTML body.
  virtual bool isHTMLBody(const QWidget* widget) = 0;
  // A new attachment preview sheet (PimoMac/views/MailAttachmentPreviewView.h).
  virtual QDialog* makeAttachmentPreview(MailAttachmentPreviewModel& model, AttachmentSaveAction save,
                                         QWidget* parent) = 0;
  // A new preview window of one local file (PimoMac/views/InvoicePreviewWindow.h),
  // and the file it shows (replacing the one before).
  virtual QDialog* makeFilePreview(QWidget* parent) = 0;
  virtual void showPreviewFile(QDialog& window, const QUrl& file) = 0;

 protected:
  ~MailWebModule() = default;
};

// The process's module; the first call may load it, and makes what it needs
// of the display (blocking meanwhile). Null when `pimo`'s module cannot be
// loaded (the reason is logged): the views then show mail as plain text, and
// there is no attachment preview.
MailWebModule* mailWebModule();

// A preload in two steps: on the GUI thread, what the engine must be told
// before it loads; then, on any thread, the module's libraries ahead of
// their first use (which still makes what they need of the display). A
// program that links the module does nothing.
void prepareMailWebModulePreload();
void preloadMailWebModule();

// Waits for a preload under way to end, and makes later ones do nothing: the
// program calls it when its event loop has ended, before its application
// object goes, so that no library is still loading (its initialisers running
// on another thread) while the process's own destructors run.
void finishMailWebModulePreload();

}  // namespace pimo::ui
