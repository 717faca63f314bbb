// The content of a composer window: one message being written, shown over
// its ComposerModel. Top to bottom: the conflict banner while the draft has
// a conflict, the header card (From and its identity menu, the identity
// message, To with the Cc and Bcc chips, Cc, Bcc, Subject), the body, the
// strip files are dropped on, the attached files, and the bottom bar
// (Discard, Attach Files…, the save status, recipient and delivery
// warnings, a busy indicator while saving or sending).
//
//   auto* view = new ComposerView(composer, {.focusesRecipientsOnAppear = true,
//                                            .releaseComposer = [center, id] { return center->closeComposer(id); }});
//
// The window's close requests go through a ComposerWindowCloseGuard, so a
// window with unsaved typing closes only once its draft is saved; Escape
// asks for the same close. When the view goes, a dirty draft that was
// neither sent nor discarded is saved and releaseComposer runs. GUI thread
// only.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "PimoMac/composer/ComposerModel.h"
#include "PimoMac/composer/ComposerTemplates.h"
#include "PimoMac/support/Task.h"

class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace pimo::ui {

class ComposerFormattingToolbar;
class ContactSuggestionList;
class ContactsSource;
class MailContactSuggestions;
struct MailContactSuggestion;
class ComposerIconChrome;
class ComposerSendControls;
class InsertLinkSheet;
class SaveMessageTemplateSheet;
class ScheduleSendSheet;
class UserDefaults;
class ComposerWindowCloseGuard;
class MacWindowAccessor;
class RecipientTokenField;
class RichTextComposerView;
class RichTextEditingContext;

class ComposerView : public QWidget {
  Q_OBJECT
 public:
  // The focusable inputs, in their order.
  enum class Field { to, cc, bcc, subject };

  struct Options {
    // Focus moves to To once the sending identities have loaded.
    bool focusesRecipientsOnAppear = false;
    // Awaited after a message was handed over for sending and after a
    // scheduled send was cancelled.
    std::function<Task<void>()> refreshComposerCenter;
    // Awaited when the view goes (after the save of a dirty draft).
    std::function<Task<void>()> releaseComposer;
    // Where the saved templates are kept (none: the standard user defaults).
    UserDefaults* defaults = nullptr;
    // The address book of the recipients' suggestions (none: the
    // platform's, systemContactsSource()).
    std::shared_ptr<ContactsSource> contacts;
  };

  ComposerView(std::shared_ptr<ComposerModel> model, Options options, QWidget* parent = nullptr);
  ~ComposerView() override;

  static constexpr QSize kMinimumSize{700, 560};
  static constexpr QSize kIdealSize{760, 640};

  const std::shared_ptr<ComposerModel>& model() const { return model_; }
  // The window's address-book suggestions, shared by its recipient rows.
  MailContactSuggestions* contactSuggestions() const { return contacts_; }
  ContactSuggestionList* suggestionList() const { return suggestionList_; }
  ComposerWindowCloseGuard* closeGuard() const { return closeGuard_; }
  RichTextEditingContext* editingContext() const { return editingContext_; }
  RichTextComposerView* bodyEditor() const { return body_; }
  ComposerFormattingToolbar* formattingToolbar() const { return toolbar_; }
  // Whether character styles act on the body: it holds the focus, or it
  // was the last input of the window that held it.
  bool bodyAcceptsStyles() const;

  std::optional<Field> focusedField() const;
  void setFocusedField(Field field);
  bool showsCc() const { return showsCc_; }
  bool showsBcc() const { return showsBcc_; }
  void setShowsCc(bool shows);
  void setShowsBcc(bool shows);
  // Header, toolbar, body, Discard and chip removal accept no input.
  bool isDraftLocked() const;
  // The drop target and Attach Files… accept files.
  bool canAttachFiles() const;

  // The window's view state of the sheets and confirmations. Each sheet is
  // shown while its flag is set; every way of closing it clears the flag.
  bool isInsertingLink() const { return isInsertingLink_; }
  void setIsInsertingLink(bool inserting);
  const QString& linkText() const { return linkText_; }
  void setLinkText(const QString& text) { linkText_ = text; }
  const std::optional<QString>& formattingError() const { return formattingError_; }
  // Shows "Formatting Unavailable" while set; every way of dismissing it clears it.
  void setFormattingError(std::optional<QString> message);
  bool isSchedulingSend() const { return isSchedulingSend_; }
  QDateTime scheduledSendDate();
  void setIsSchedulingSend(bool scheduling);
  bool isSavingTemplate() const { return isSavingTemplate_; }
  void setIsSavingTemplate(bool saving);
  const QString& templateName() const { return templateName_; }
  void setTemplateName(const QString& name) { templateName_ = name; }
  InsertLinkSheet* linkSheet() const;
  ScheduleSendSheet* scheduleSheet() const;
  SaveMessageTemplateSheet* templateSheet() const;

  // Templates and quick replies. The list is read from the user defaults
  // when first needed and follows every change of them, from any window.
  const ComposerTemplates& templates();
  // Adds the text after the body and one empty line (alone in an empty
  // body); a formatted body keeps its formatting and images.
  void insertQuickReply(const QString& text);
  // The template's subject (unless empty) and its whole body.
  void applyTemplate(const ComposerTemplate& composerTemplate);
  // Opens "Save as Template" with the subject as the name.
  void beginSaveTemplate();
  // The sheet's result: saved under the trimmed name (nothing when blank).
  void saveCurrentMessageAsTemplate();
  void deleteTemplate(const QUuid& id);
  bool isConfirmingDuplicateSend() const { return isConfirmingDuplicateSend_; }
  bool isConfirmingDiscard() const { return isConfirmingDiscard_; }
  // Shows "Discard this draft?" while true.
  void setIsConfirmingDiscard(bool confirming);
  const std::optional<QDateTime>& pendingDuplicateSendDate() const { return pendingDuplicateSendDate_; }
  const std::optional<QDateTime>& pendingReviewSendDate() const { return pendingReviewSendDate_; }
  const std::optional<QString>& acknowledgedReviewFingerprint() const { return acknowledgedReviewFingerprint_; }
  // Shows "Review Before Sending" while set.
  const std::optional<ComposerSendReview>& pendingSendReview() const { return pendingSendReview_; }

  // Every way of sending comes here: with a review that has warnings (not
  // yet accepted for this message) it asks "Review Before Sending"; for a
  // draft replacing a message of unknown delivery, "Message May Be
  // Delivered Twice"; otherwise the composer sends at `at` (none: at once)
  // and the composer centre is refreshed.
  void requestSend(std::optional<QDateTime> at, std::optional<QString> acknowledging);
  // "Schedule Send…": proposes one hour from now and opens the sheet.
  void beginSchedulingSend();
  // The schedule sheet's answers.
  void scheduleSendAt(const QDateTime& at);
  void cancelSchedulingSend() { setIsSchedulingSend(false); }
  // "Undo Send": takes the scheduled send back, then refreshes the centre.
  void undoScheduledSend();

  // The insert-link sheet's result: the link applied to the selected body
  // text, or "Formatting Unavailable".
  void insertLink();
  // What a drop on the strip does: the file URLs, in order, are attached.
  void dropURLs(const QList<QUrl>& urls);
  // Opens the file panel of "Attach Files…".
  void chooseFilesToAttach();

  QSize sizeHint() const override { return kIdealSize; }
  QSize minimumSizeHint() const override { return kMinimumSize; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildFooter();
  QWidget* recipientRow(const QString& title, RecipientTokenField* field, QWidget* trailing);
  // The suggestion list under the field that last searched, while that
  // field has the focus and there are suggestions.
  void placeSuggestionList();
  void chooseSuggestion(RecipientTokenField* field, const MailContactSuggestion& suggestion);
  void fillContactsMenu(QMenu* menu, RecipientTokenField* field);
  void bindModel();
  void showIdentities();
  void showAttachments();
  void showConflict(const std::optional<QString>& description);
  void applyLock();
  void presentSaveFailure(bool presented);
  QMessageBox* alert(const QString& objectName, const QString& title, const QString& message);
  void presentSendReview();
  void presentDuplicateSend();
  void startSend(std::optional<QDateTime> at, bool confirmingDuplicateRisk, std::optional<QString> acknowledging);
  Task<void> appear();
  UserDefaults& defaults() const;
  void presentLinkSheet();
  void presentScheduleSheet();
  void presentTemplateSheet();

  std::shared_ptr<ComposerModel> model_;
  Options options_;
  bool showsCc_ = false;
  bool showsBcc_ = false;
  RichTextEditingContext* editingContext_ = nullptr;
  bool isInsertingLink_ = false;
  QString linkText_ = QStringLiteral("https://");
  std::optional<QString> formattingError_;
  bool isSchedulingSend_ = false;
  std::optional<QDateTime> scheduledSendDate_;
  bool isSavingTemplate_ = false;
  QString templateName_;
  std::optional<ComposerTemplates> templates_;
  QPointer<QWidget> lastFocusedInput_;
  bool isConfirmingDuplicateSend_ = false;
  bool isConfirmingDiscard_ = false;
  std::optional<QDateTime> pendingDuplicateSendDate_;
  std::optional<QDateTime> pendingReviewSendDate_;
  std::optional<QString> acknowledgedReviewFingerprint_;
  std::optional<ComposerSendReview> pendingSendReview_;
  ComposerWindowCloseGuard* closeGuard_ = nullptr;
  bool appeared_ = false;
  QString windowTitle_;

  // Widgets.
  QWidget* conflictBanner_ = nullptr;
  QWidget* conflictDivider_ = nullptr;
  QWidget* fromRow_ = nullptr;
  QWidget* fromDivider_ = nullptr;
  QWidget* fromIdentity_ = nullptr;
  ComposerIconChrome* identityButton_ = nullptr;
  QMenu* identityMenu_ = nullptr;
  QWidget* messageRow_ = nullptr;
  QWidget* messageDivider_ = nullptr;
  QLabel* messageText_ = nullptr;
  QPushButton* retryButton_ = nullptr;
  RecipientTokenField* to_ = nullptr;
  RecipientTokenField* cc_ = nullptr;
  RecipientTokenField* bcc_ = nullptr;
  QWidget* toRow_ = nullptr;
  QWidget* ccRow_ = nullptr;
  QWidget* ccDivider_ = nullptr;
  QWidget* bccRow_ = nullptr;
  QWidget* bccDivider_ = nullptr;
  QPushButton* ccChip_ = nullptr;
  QPushButton* bccChip_ = nullptr;
  QList<ComposerIconChrome*> contactButtons_;
  MailContactSuggestions* contacts_ = nullptr;
  ContactSuggestionList* suggestionList_ = nullptr;
  QPointer<RecipientTokenField> suggestingField_;
  QLineEdit* subject_ = nullptr;
  RichTextComposerView* body_ = nullptr;
  ComposerFormattingToolbar* toolbar_ = nullptr;
  QPointer<InsertLinkSheet> linkSheet_;
  QPointer<ScheduleSendSheet> scheduleSheet_;
  QPointer<SaveMessageTemplateSheet> templateSheet_;
  QWidget* dropTarget_ = nullptr;
  QWidget* attachmentDivider_ = nullptr;
  QScrollArea* attachmentStrip_ = nullptr;
  QList<QWidget*> removeButtons_;
  ComposerIconChrome* discard_ = nullptr;
  ComposerIconChrome* attach_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* recipientWarning_ = nullptr;
  QWidget* deliveryUnknownWarning_ = nullptr;
  QWidget* duplicateWarning_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QPointer<QMessageBox> saveFailureAlert_;
  QPointer<QMessageBox> discardAlert_;
  QPointer<QMessageBox> formattingAlert_;
  QPointer<QMessageBox> reviewAlert_;
  QPointer<QMessageBox> duplicateAlert_;
  ComposerSendControls* sendControls_ = nullptr;
  MacWindowAccessor* accessor_ = nullptr;
};

}  // namespace pimo::ui
