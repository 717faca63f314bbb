// One message's readable text while the find bar is open, with every match
// of the find model painted: yellow at 40 %, the current one orange at
// 55 %. Read-only and selectable, 15 px with 5 px between lines, at most
// 760 px wide; as high as its text (the conversation scrolls, not the text).
// The text is cut into rows of 1,000 grapheme clusters
// (MailBodyFindModel::chunks), row i named "find.<body>.<i>"; rowTop gives
// where a row starts, for the pane's scroll to the current match.
//
//   auto* text = new MailFindText(body, "m2", find);   // registers the body
//   text->setText(newer);                              // updates it
//   text->highlightCount();                            // painted ranges
//
// objectName "mail.bodyFind.text.<body>". The pane hands its model down by
// setMailBodyFind(pane, model); mailBodyFind(widget) finds the nearest.
#pragma once

#include <QtWidgets/QTextEdit>

#include <optional>

#include "PimoMac/mail/MailBodyFind.h"

namespace pimo::ui {

// The find model handed to the views below `owner` (none: taken away).
void setMailBodyFind(QWidget* owner, MailBodyFindModel* model);
// The model of the nearest ancestor (or `widget` itself) that has one.
MailBodyFindModel* mailBodyFind(const QWidget* widget);

class MailFindText : public QTextEdit {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 760;

  MailFindText(QString text, QString bodyID, MailBodyFindModel& model, QWidget* parent = nullptr);
  const QString& bodyID() const { return bodyID_; }
  const QString& text() const { return text_; }
  void setText(const QString& text);
  const QList<MailBodyFindModel::Chunk>& rows() const { return rows_; }
  // The top of a row by its name, in this widget's coordinates.
  std::optional<int> rowTop(const QString& rowID) const;
  // The matches of this body (all painted yellow where they show), and
  // how many of them are the current one.
  int highlightCount() const { return static_cast<int>(count_); }
  int currentHighlightCount() const { return current_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Paints the text with the highlights of the matches in the exposed part
  // only: a one-letter query in a long body has thousands.
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyHighlights();
  QString text_;
  QString bodyID_;
  MailBodyFindModel& model_;
  QList<MailBodyFindModel::Chunk> rows_;
  qsizetype count_ = 0;
  int current_ = 0;
};

}  // namespace pimo::ui
