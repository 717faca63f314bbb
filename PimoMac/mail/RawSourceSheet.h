// "Raw Message Source": one message's headers and MIME content as received,
// read-only in a monospaced box that never wraps (it scrolls both ways),
// with the message id ("Unavailable" when blank), the size in UTF-8 bytes,
// "Read Only", the note "May contain private routing data.", "Copy Source"
// (the whole text to the clipboard; "Copied" after a copy that worked) and
// "Done" (Return or Escape). Window-modal over the pane, 840 × 620.
//
//   auto* sheet = new RawSourceSheet(text, "m2", [=] { clearRawSource(); }, window);
//   sheet->open();
//   sheet->copySource();    // true: "Copied"
//
// objectNames "message.<id>.rawSource" (the box), "message.rawSource.copy",
// "message.rawSource.done". Shows the text exactly: no limit, nothing hidden.
#pragma once

#include <QtWidgets/QDialog>

#include <functional>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;

namespace pimo::ui {

class RawSourceSheet : public QDialog {
  Q_OBJECT
 public:
  RawSourceSheet(QString rawSource, QString messageID, std::function<void()> onDone, QWidget* parent = nullptr);

  static QString displayedMessageID(const QString& messageID);
  // The size of the text in UTF-8 bytes, in the locale's file-size form.
  static QString sizeText(const QString& rawSource);

  bool didCopy() const { return didCopy_; }
  // Replaces the clipboard's content with the text; true when it took it.
  bool copySource();
  QPlainTextEdit* sourceBox() const { return box_; }
  QAbstractButton* copyButton() const { return copy_; }
  QAbstractButton* doneButton() const { return done_; }
  QLabel* sizeLabel() const { return size_; }

 protected:
  void done(int result) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void applyCopyButton();
  QString rawSource_;
  std::function<void()> onDone_;
  bool didCopy_ = false;
  bool finished_ = false;
  QPlainTextEdit* box_;
  QLabel* size_;
  QAbstractButton* copy_;
  QAbstractButton* done_;
};

}  // namespace pimo::ui
