// The module's entries: the views behind PimoMac/views/MailWebModule.h.
#include "PimoMac/views/InvoicePreviewWindow.h"
#include "PimoMac/views/MailAttachmentPreviewView.h"
#include "PimoMac/views/MailHTMLBodyView.h"
#include "PimoMac/views/MailWebEngine.h"
#include "PimoMac/views/MailWebModule.h"

namespace pimo::ui {

namespace {

class MailWebViews final : public MailWebModule {
 public:
  QWidget* makeHTMLBody(UserDefaults& defaults) override { return new MailHTMLBodyView(defaults); }
  void setHTMLBodyInputs(QWidget& body, const MailHTMLBodyInputs& inputs) override {
    static_cast<MailHTMLBodyView&>(body).setInputs(inputs);
  }
  MailHTMLBodyInputs htmlBodyInputs(const QWidget& body) override {
    return static_cast<const MailHTMLBodyView&>(body).inputs();
  }
  bool isHTMLBody(const QWidget* widget) override { return qobject_cast<const MailHTMLBodyView*>(widget) != nullptr; }
  QDialog* makeAttachmentPreview(MailAttachmentPreviewModel& model, AttachmentSaveAction save,
                                 QWidget* parent) override {
    return new MailAttachmentPreviewView(model, std::move(save), parent);
  }
  QDialog* makeFilePreview(QWidget* parent) override { return new InvoicePreviewWindow(parent); }
  void showPreviewFile(QDialog& window, const QUrl& file) override {
    static_cast<InvoicePreviewWindow&>(window).showFile(file);
  }
};

}  // namespace

}  // namespace pimo::ui

// The views, for a program that links them.
extern "C" pimo::ui::MailWebModule* pimo_mail_web_module() {
  static pimo::ui::MailWebViews views;
  return &views;
}

// The views of the loaded module: its URL schemes are registered before the
// caller makes a view. The caller has set the process's shared GL context.
extern "C" __attribute__((visibility("default"))) pimo::ui::MailWebModule* pimo_mail_web_module_loaded() {
  pimo::ui::registerMailURLSchemes();
  return pimo_mail_web_module();
}
