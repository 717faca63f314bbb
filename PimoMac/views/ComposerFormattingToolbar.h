// The strip between a composer's header card and its body: Bold, Italic,
// Underline | Insert Link, Bulleted List, Numbered List, Inline Image… |
// Fonts | the "Templates and Quick Replies" menu. Each item is an icon
// button of the composer's chrome whose title is its tooltip and
// accessible name; the strip is 40 px high on the list background.
//
//   auto* toolbar = new ComposerFormattingToolbar(view, holder);
//
// The buttons take no focus, so the body keeps its selection while they
// are used; each also has a key (Ctrl+B, Ctrl+I, Ctrl+U, Ctrl+Shift+K,
// Ctrl+Shift+8, Ctrl+Shift+7, Ctrl+Shift+I, Ctrl+T, Ctrl+Shift+T) inside
// the composer. Character styles and fonts act on the body's selection (or
// its typing format) when the body holds the focus or was the window's last
// focused input, and do nothing otherwise. GUI thread only.
#pragma once

#include <QtWidgets/QWidget>

class QMenu;
class QTextEdit;

namespace pimo::ui {

class ComposerIconChrome;
class ComposerView;

class ComposerFormattingToolbar : public QWidget {
  Q_OBJECT
 public:
  enum class Style { bold, italic, underline };

  ComposerFormattingToolbar(ComposerView* view, QWidget* parent = nullptr);

  // What the items do.
  void toggle(Style style);
  void chooseFont();
  void chooseImage();
  void beginInsertingLink();
  // Fills the templates menu from the view's templates (done each time it opens).
  void rebuildTemplatesMenu();

  // The item of a title ("Bold" ... "Templates and Quick Replies").
  ComposerIconChrome* item(const QString& title) const;
  QMenu* templatesMenu() const { return templatesMenu_; }
  QList<ComposerIconChrome*> items() const { return items_; }

  // Toggles a style on the editor's selection, or on its typing format
  // without one: off when the selection (or the caret) already has it.
  static void toggleStyle(QTextEdit* editor, Style style);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ComposerIconChrome* addItem(const char* title, const QString& symbol, const QKeySequence& key);
  // The body, when styles may act on it.
  QTextEdit* styleTarget() const;

  ComposerView* view_;
  QList<ComposerIconChrome*> items_;
  QMenu* templatesMenu_ = nullptr;
};

}  // namespace pimo::ui
