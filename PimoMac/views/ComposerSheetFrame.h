// The common frame of the composer window's sheets (Schedule Send, Save as
// Template, Insert Link): a window-modal dialog of fixed size with a header
// band (a 44 px symbol tile, the title and subtitle, a status badge in the
// accent tone), the sheet's own content column, and a 58 px footer with the
// caption, "Cancel" and the confirm button.
//
//   auto* frame = new ComposerSheetFrame({.headerSymbol = u"link"_s, .title = "Insert Link", ...,
//                                         .size = {520, 320}}, window);
//   frame->content()->addWidget(field);
//   frame->setOnCancel([&] { view->setIsInsertingLink(false); });
//   frame->setOnConfirm([&] { view->insertLink(); });
//   frame->setConfirmEnabled(canInsert);
//   frame->open();
//
// Escape (and closing the window) runs the cancel action; Return runs the
// confirm action only while it is enabled. The frame never closes itself:
// its host closes it when the flag that presents it clears. Titles are
// catalogue keys. GUI thread only.
#pragma once

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <functional>

class QLineEdit;
class QVBoxLayout;

namespace pimo::ui {

class PimoColor;
class PimoPrimaryActionButton;
class PimoSecondaryActionButton;

class ComposerSheetFrame : public QDialog {
  Q_OBJECT
 public:
  struct Parameters {
    QString headerSymbol;
    const char* title = "";
    const char* subtitle = "";
    const char* badgeTitle = "";
    QString badgeSymbol;
    const char* caption = "";
    QString captionSymbol;
    const char* confirmTitle = "";
    QString confirmIdentifier;
    QSize size;
  };

  explicit ComposerSheetFrame(const Parameters& parameters, QWidget* parent = nullptr);

  // The content column: leading-aligned, spacing 16, aligned to the top.
  QVBoxLayout* content() const { return content_; }
  void setConfirmEnabled(bool enabled);
  bool isConfirmEnabled() const;
  void setOnCancel(std::function<void()> action) { onCancel_ = std::move(action); }
  void setOnConfirm(std::function<void()> action) { onConfirm_ = std::move(action); }
  // What the two keys and buttons do.
  void confirm();
  void reject() override;

  PimoPrimaryActionButton* confirmButton() const { return confirm_; }
  PimoSecondaryActionButton* cancelButton() const { return cancel_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* content_ = nullptr;
  PimoPrimaryActionButton* confirm_ = nullptr;
  PimoSecondaryActionButton* cancel_ = nullptr;
  std::function<void()> onCancel_;
  std::function<void()> onConfirm_;
};

// The rounded box around a sheet's text field, 42 px high: window
// background, the accent at 65 % and 1.25 px while the field has the focus,
// the hairline at 0.75 px otherwise. Lay the field (and what sits beside
// it) out inside it.
class ComposerSheetFieldBox : public QWidget {
  Q_OBJECT
 public:
  ComposerSheetFieldBox(QWidget* field, QWidget* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* field_;
};

// A sheet's plain text field (13 px, no frame, on its box's background).
QLineEdit* composerSheetField(const QString& text, const QString& objectName, const QString& accessibleName,
                              const QString& placeholder, QWidget* parent);

// A caption with its symbol in front: the sheets' notes (wrapping) and the
// footer's (one line).
QWidget* composerSheetCaption(const QString& symbol, const QString& text, const PimoColor& color,
                              QWidget* parent, bool wraps = true);

}  // namespace pimo::ui
