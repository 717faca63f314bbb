// The full reader of one long message: a window-modal 900 x 720 "Full
// Message" window in which the safe view fills the space and scrolls, under
// the body view's own privacy bar; "Done" or Escape closes it.
//
//   auto* reader = new FullMailHTMLReader(bodyView);   // shares its decision and actions
//   reader->open();
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

namespace pimo::ui {

class MailHTMLBodyView;
class RemoteContentPrivacyBar;
class SafeMailHTMLView;

class FullMailHTMLReader : public QDialog {
  Q_OBJECT
 public:
  explicit FullMailHTMLReader(MailHTMLBodyView* body);

  SafeMailHTMLView* htmlView() const { return html_; }
  RemoteContentPrivacyBar* privacyBar() const { return bar_; }
  void close();

 private:
  void follow();
  QPointer<MailHTMLBodyView> body_;
  RemoteContentPrivacyBar* bar_ = nullptr;
  SafeMailHTMLView* html_ = nullptr;
};

}  // namespace pimo::ui
