// A recipient row's field: the raw text of the row is the binding, each
// entry between ",", ";" and line feeds (outside double quotes) drawn as a
// token chip, the text wrapping over at most three lines (24 to 72 px high).
//
//   auto* to = new RecipientTokenField(this);
//   to->setOnTextChange([model](const QString& text) { model->setToText(text); });
//   bindView(to, [model] { return model->toText(); }, [to](const QString& t) { to->setBoundText(t); });
//
// While the field has the keyboard focus, outside changes are not pushed
// into it; onTextChange runs after each change and when editing ends.
// While a suggestion list shows for the field (setSuggestionKeys), Up and
// Down move in it, Return and Enter choose, Escape closes it. GUI thread only.
#pragma once

#include <QtWidgets/QTextEdit>

#include <functional>
#include <utility>
#include <vector>

namespace pimo::ui {

class RecipientTokenField : public QTextEdit {
  Q_OBJECT
 public:
  static constexpr int kMinimumHeight = 24;
  static constexpr int kMaximumHeight = 72;

  explicit RecipientTokenField(QWidget* parent = nullptr);

  void setOnTextChange(std::function<void(const QString&)> onTextChange) { onTextChange_ = std::move(onTextChange); }
  // `shown` tells whether a suggestion list is up for this field; `handle`
  // gets its keys (Qt::Key_Up, _Down, _Return, _Enter, _Escape).
  void setSuggestionKeys(std::function<bool()> shown, std::function<void(int key)> handle) {
    suggestionsShown_ = std::move(shown);
    suggestionKey_ = std::move(handle);
  }
  // Replaces the text while it is being edited (a chosen suggestion), the
  // cursor at the end; onTextChange runs.
  void replaceText(const QString& text);
  // An outside change of the bound text; ignored while the field has focus.
  void setBoundText(const QString& text);
  QString text() const { return toPlainText(); }
  // The [start, end) ranges of the entries as chips draw them.
  static std::vector<std::pair<int, int>> entryRanges(const QString& text);
  // The height the content asks for, 24 to 72.
  int contentHeight() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  void changed();
  void drawTokens();
  void fitHeight();

  bool takesSuggestionKey(int key) const;

  std::function<void(const QString&)> onTextChange_;
  std::function<bool()> suggestionsShown_;
  std::function<void(int)> suggestionKey_;
  bool settingText_ = false;
};

}  // namespace pimo::ui
