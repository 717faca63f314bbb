// The application's own search field: a magnifier, a frameless text field
// and a clear button in a rounded, outlined box drawn in palette colours.
//
//   auto* search = new LocalSearchField(tr("Search Mail"), model->bindableSearchText(), "mail.search",
//                                       [model] { model->submitSearch(); },
//                                       LocalSearchField::Appearance::prominent);
//
// It keeps no text of its own: every keystroke goes into the caller's
// bindable (which must outlive the field) and the field follows it; the
// clear button shows exactly while it is not empty and empties it without
// submitting (clear() does the same from code). Return runs onSubmit (when given) once. The identifier is the
// line edit's object name; the title is its placeholder and accessible
// name. Focus is the caller's to manage.
#pragma once

#include <QtCore/QProperty>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>

class QLineEdit;
class QToolButton;

namespace pimo::ui {

class PimoColor;

class LocalSearchField : public QWidget {
  Q_OBJECT
 public:
  // sidebar: the Settings window's, 32 px high on the canvas colour with
  // the cards' border.
  enum class Appearance { compact, prominent, sidebar };
  struct Metrics {
    int height;
    int padding;  // horizontal, inside the box
    qreal radius;
    QColor fill;
    QColor outline;
    qreal outlineWidth;
    int symbolPx = 14;  // the magnifier and the clear button
    int spacing = 6;
    const PimoColor* symbolColor = nullptr;  // none: the secondary text colour
  };
  // In the current colour scheme.
  static Metrics metrics(Appearance appearance);

  LocalSearchField(const QString& title, QBindable<QString> text, const QString& accessibilityIdentifier,
                   std::function<void()> onSubmit, Appearance appearance, QWidget* parent = nullptr);

  QLineEdit* lineEdit() const { return edit_; }
  // Empties the text at once, as the clear button does.
  void clear();
  QToolButton* clearButton() const { return clear_; }
  Appearance appearance() const { return appearance_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The clear button's symbol and the fill behind the text follow a change
  // of appearance.
  void changeEvent(QEvent* event) override;

 private:
  void showText(const QString& text);
  void tintClearButton();
  void fillBehindText();

  QBindable<QString> text_;
  std::function<void()> onSubmit_;
  Appearance appearance_;
  QLineEdit* edit_;
  QToolButton* clear_;
};

}  // namespace pimo::ui
