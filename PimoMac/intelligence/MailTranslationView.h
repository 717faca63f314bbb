// A message body in the reading pane under its translation bar: the language
// menu and the action of the moment, a failure or notice line, then either
// the translation (plain text) or the untranslated body the host made.
//
//   auto model = std::make_unique<MailTranslationModel>(readableMessageText(plain, html), defaults, backend, &cache);
//   auto* body = new InlineMailTranslationBody(std::move(model), backend, htmlView, "m2");
//   body->setOnTranslationRequestHandled([pane](QUuid id) { pane->clearRequest(id); });
//   body->setTranslationRequestID(QUuid::createUuid());   // "Translate Message"
//
// The view owns its model and drives it; it holds no translation logic. It
// never re-creates, re-loads or re-parents the untranslated body: that body
// is only hidden (and so out of the accessible tree) while the translation
// or the find text stands in for it, so an HTML view keeps its document, its
// remote-content decision and its request filter. The translation is only
// ever set as plain text on a label.
//
// Coming on screen (not for a spontaneous show, such as a window coming back
// from the dock) starts one task: the languages, then the cached
// translation, the reader's remembered choice of the original, then the
// host's pending request or the automatic start. Leaving the screen cancels
// that task and the model's run; "Cancel" also keeps automatic translation
// from starting again for this message. Each new configuration the model
// hands out gets a fresh session from the backend; the session ends with
// the view.
//
// While the pane's find bar is open (the MailBodyFindModel of
// mailBodyFind(this), or the one given) the text area shows MailFindText of
// what is on screen, the translation or the readable text, and the find
// model's body `findBodyID` holds that same text, so that the count and the
// highlights are those of the words a person sees.
//
// The bar picks the first of three layouts that fits its width: the row
// with "Source → Target" on the menu, the row with "Target" alone, and the
// menu above the action area with the full label. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "PimoMac/intelligence/MailTranslationModel.h"
#include "PimoMac/support/Task.h"

class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;
class QVBoxLayout;
class QBoxLayout;
class QSpacerItem;

namespace pimo::ui {

class MailBodyFindModel;
class MailFindText;
class TranslationBackend;
class TranslationSession;

class InlineMailTranslationBody : public QWidget {
  Q_OBJECT
 public:
  enum class BarVariant { wide, targetOnly, stacked };

  // content: the untranslated body, taken into this view's layout once.
  // findBodyID: the body's identifier for the find model (a message id, or
  // "thread").
  InlineMailTranslationBody(std::unique_ptr<MailTranslationModel> model, TranslationBackend& backend,
                            QWidget* content, QString findBodyID, QWidget* parent = nullptr);
  ~InlineMailTranslationBody() override;

  MailTranslationModel& model() const { return *model_; }
  QWidget* content() const { return content_; }
  const QString& findBodyID() const { return findBodyID_; }

  // A request of the host to translate this body now. The first value is
  // taken up when the view comes on screen; later ones as they come, unless
  // absent or while the language list is still empty.
  std::optional<QUuid> translationRequestID() const { return requestID_; }
  void setTranslationRequestID(std::optional<QUuid> id);
  // Told the identifier of each request the view took up.
  void setOnTranslationRequestHandled(std::function<void(QUuid)> handled);
  // The find model to follow instead of the nearest ancestor's.
  void setFindModel(MailBodyFindModel* find);

  bool showsOriginal() const { return showsOriginal_; }
  bool hasRequestedTranslation() const { return hasRequested_; }
  bool showsBar() const;
  bool showsUntranslatedBody() const;
  // What the bar says instead of offering a translation when this computer
  // has no translator at all, or none for the pair; none otherwise.
  std::optional<QString> missingTranslatorText() const;
  BarVariant barVariant() const { return variant_; }
  // The translation shown in the text area (null while none shows), and the
  // find text (null while the find bar is closed).
  QLabel* resultLabel() const;
  MailFindText* findText() const { return findText_; }
  QMenu* languageMenu() const { return menu_; }
  // Fills the menu for the model as it is now (done as it opens).
  void updateLanguageMenu();
  // The width the row needs with the full label, or with the target alone.
  int barWidthNeeded(bool withSource) const;
  // Picks the bar's layout for the current width (done as it resizes).
  void updateBarLayout();
  // What the bar and the line under it show, in layout order: each visible
  // text, else each control's accessible name.
  QStringList barTexts() const;
  // The language label: "German → English", or the target alone.
  QString languageLabel(bool withSource) const;

  // "Translate" / "Try Again", and the other controls of the bar.
  void startTranslation();
  void toggleOriginal();
  void copyTranslation();
  void cancelTranslation();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  Task<void> appear();
  Task<void> runStart();
  Task<void> runStartForNewSource();
  void followFind();
  void followConfiguration();
  void refresh();
  void applyFind(const std::optional<QString>& translated);
  void chooseTarget(const QString& identifier);
  void chooseSource(const QString& identifier);
  void setAutomatic(bool enabled);

  std::unique_ptr<MailTranslationModel> model_;
  TranslationBackend& backend_;
  QWidget* content_;
  QString findBodyID_;
  std::optional<QUuid> requestID_;
  std::function<void(QUuid)> handled_;
  QPointer<MailBodyFindModel> find_;
  bool findGiven_ = false;
  bool showsOriginal_ = false;
  bool hasRequested_ = false;
  bool onScreen_ = false;
  bool appeared_ = false;  // the on-show task reached the request step
  BarVariant variant_ = BarVariant::wide;
  TaskHandle appearTask_;
  TaskHandle runTask_;
  std::shared_ptr<TranslationSession> session_;
  OptionalTranslationConfiguration sessionConfiguration_;

  QVBoxLayout* layout_;
  QWidget* bar_;
  QBoxLayout* barLayout_;
  QSpacerItem* barGap_;
  QToolButton* languages_;
  QMenu* menu_;
  QWidget* busyRow_;
  QProgressBar* spinner_;
  QLabel* progress_;
  QToolButton* cancel_;
  QWidget* translatedRow_;
  QToolButton* showOriginal_;
  QToolButton* copy_;
  QToolButton* start_;
  QLabel* error_;
  QLabel* notice_;
  QLabel* result_;
  MailFindText* findText_ = nullptr;
};

// The progress line of a state: "Translating 2 of 3…" and the others.
QString translationProgressText(const MailTranslationState& state);

}  // namespace pimo::ui
