// The invoice drawer's content: a grabber, the header (the title, the
// invoice's party and amount from the loaded list, progress while an
// update runs, "Edit", the resize and close buttons), the review banner
// while the detail needs review, and by state "Loading Invoice…",
// "Invoice Unavailable", "No Invoice Selected" or the detail: the
// information card beside (from 780 px on, in a splitter) or above the
// column of original files, source emails, recovery notice, sources and
// the status line.
//
//   auto* drawer = new InvoiceDetailView({.model = invoices, .accounts = accounts,
//                                         .onToggleExpanded = resize, .onClose = close,
//                                         .openSourceEmail = openThread});
//   drawer->setIsExpanded(true);   // "Restore Invoice Drawer"
//
// Everything about the invoice is the model's; the view keeps presentation
// state only (the properties below) and redraws through bindView. Its file
// actions (preview, save one or all, fetch from the provider) live in
// InvoiceDetailViewOriginals.cpp: saves go through presentInvoiceFilePanel,
// previews through InvoicePreviewFiles into InvoicePreviewWindow, and their
// outcome is actionMessage. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/AccountRecords.h"
#include "PimoMac/wire/InvoiceRecords.h"

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace pimo::ui {

class InvoiceEditSheet;
class InvoiceModel;

struct InvoiceDetailInputs {
  InvoiceModel* model = nullptr;  // required
  std::vector<wire::MailAccount> accounts{};
  std::function<void()> onToggleExpanded{};
  std::function<void()> onClose{};
  // Opens that thread of that account in the mail workspace.
  std::function<void(QString accountID, QString threadID)> openSourceEmail;
};

using InvoiceDetailOptionalText = std::optional<QString>;
using InvoiceDetailOptionalURL = std::optional<QUrl>;

class InvoiceDetailView : public QWidget {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(InvoiceDetailView)
  PIMO_OBSERVABLE(bool, isExpanded, IsExpanded)
  // The outcome of the view's own file actions; shown over the model's status.
  PIMO_OBSERVABLE(pimo::ui::InvoiceDetailOptionalText, actionMessage, ActionMessage)
  // The file the preview window shows; cleared when it closes.
  PIMO_OBSERVABLE(pimo::ui::InvoiceDetailOptionalURL, previewURL, PreviewURL)
  // The correction sheet is shown.
  PIMO_OBSERVABLE(bool, isEditing, IsEditing)

 public:
  // From this content width on, the two panes stand side by side.
  static constexpr int kSplitLayoutWidth = 780;
  enum class Content { loading, error, none, detail };

  explicit InvoiceDetailView(InvoiceDetailInputs inputs, QWidget* parent = nullptr);
  ~InvoiceDetailView() override;

  InvoiceModel& model() const { return *model_; }
  Content content() const;
  bool isSplitLayout() const;
  InvoiceEditSheet* editSheet() const;
  QDialog* previewWindow() const;

  // --- the originals' actions (InvoiceDetailViewOriginals.cpp) -----------------
  Task<void> previewDocument(wire::InvoiceDocument document);
  Task<void> previewLegacyOriginal();
  // A save panel proposing the document's name; the export after an OK.
  void saveDocument(wire::InvoiceDocument document);
  // The invoice's own original; the saved file is shown in the file manager.
  void saveLegacyOriginal();
  // "Invoice-<id>.zip"; the package is shown in the file manager once written.
  void saveAllOriginals();
  void fetchOriginal();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildBanner();
  void followModel();
  // One redraw from the model in the next turn, however many of its
  // properties changed.
  void scheduleSync();
  void sync();
  // The detail's values into the kept widgets; widgets made only where the
  // originals column takes another form.
  void rebuildDetail(const wire::InvoiceDetail& detail);
  QWidget* buildInformationCard(const wire::InvoiceDetail& detail);
  // The information card's values written into its labels.
  void fillInformationCard(const wire::InvoiceDetail& detail);
  // Everything of the detail that decides which widgets the originals column
  // has (not their texts): the documents' forms, the notices and the sources.
  static std::string originalsColumnForm(const wire::InvoiceDetail& detail);
  QWidget* buildOriginalsColumn(const wire::InvoiceDetail& detail);
  QWidget* buildOriginalsCard(const wire::InvoiceDetail& detail);
  // One document row: made with the controls the document calls for, then
  // filled (again for another invoice's document of the same form).
  struct DocumentRow {
    QWidget* holder = nullptr;
    QLabel* symbol = nullptr;
    QLabel* name = nullptr;
    QLabel* size = nullptr;
    QToolButton* preview = nullptr;
    QToolButton* save = nullptr;
  };
  QWidget* buildDocumentRow(const wire::InvoiceDocument& document, std::size_t position);
  void fillDocumentRow(const DocumentRow& row, const wire::InvoiceDocument& document);
  // The shown detail's document at that row, or none.
  std::optional<wire::InvoiceDocument> shownDocument(std::size_t position) const;
  void openShownSourceEmail();
  QWidget* buildFetchRow(const QString& title, const char* identifier, bool prominent);
  void applyFetching();
  void applyStatusLine();
  void placePanes();
  void syncEditSheet(bool shown);
  Task<void> runDocumentSave(wire::InvoiceDocument document, QString destination);
  Task<void> runLegacySave(QString destination);
  Task<void> runPackageSave(QString invoiceID, QString destination);

  QPointer<InvoiceModel> model_;
  std::vector<wire::MailAccount> accounts_;
  std::function<void()> onToggleExpanded_;
  std::function<void()> onClose_;
  std::function<void(QString, QString)> openSourceEmail_;

  QLabel* party_ = nullptr;
  QLabel* amount_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* edit_ = nullptr;
  QToolButton* resize_ = nullptr;
  QWidget* banner_ = nullptr;
  QLabel* hint_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QStackedWidget* content_ = nullptr;
  QWidget* loadingPage_ = nullptr;
  QWidget* errorPage_ = nullptr;
  QVBoxLayout* errorLayout_ = nullptr;
  QWidget* nonePage_ = nullptr;
  QStackedWidget* detailPage_ = nullptr;
  QScrollArea* columnScroll_ = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QVBoxLayout* leftLayout_ = nullptr;
  QVBoxLayout* rightLayout_ = nullptr;
  QPointer<QWidget> information_;
  std::vector<QLabel*> informationValues_;  // the card's value labels, in its row order
  QPointer<QWidget> originals_;
  // What decides the originals column's widgets (originalsColumnForm); equal
  // for another invoice, its rows are filled in place.
  std::string originalsForm_;
  std::vector<DocumentRow> documentRows_;
  QPointer<QLabel> statusLine_;
  std::vector<QPointer<QWidget>> fetchButtons_;
  std::vector<QPointer<QWidget>> fetchSpinners_;
  QPointer<InvoiceEditSheet> editSheet_;
  QPointer<QDialog> previewWindow_;
  std::optional<wire::InvoiceDetail> shownDetail_;
  std::optional<QString> shownError_;
  bool syncScheduled_ = false;
};

}  // namespace pimo::ui
