/*
 * Shows one mail attachment at a time in a window-modal dialog and draws it from the model's
 * state. The buttons and arrow keys change the model's selection or start a load; the bindView
 * binding then reads index, count, name, URL, error and loading flag into one snapshot and sets
 * the title, the buttons and the viewer page from it. Showing the dialog makes the model follow
 * its selection, and hiding or destroying it ends that. The model sits in a QPointer, so the slots
 * and the snapshot test it before they use it.
 */
#include "PimoMac/views/MailAttachmentPreviewView.h"

#include <QtCore/QFileInfo>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "PimoMac/mail/MailAttachmentPreviewModel.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/FilePreviewPane.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {
namespace {

// Either sign is enough. "Report.PDF" sent as application/octet-stream counts through its
// lower-cased suffix, and a nameless application/pdf counts through its type. A missing MIME type
// becomes a null string that matches nothing, and a type with parameters does not compare equal,
// so in both cases the suffix decides.
bool isPDF(const wire::MailAttachment& attachment) {
  const QString mime = attachment.mimeType ? QString::fromStdString(*attachment.mimeType).toLower() : QString();
  return mime == QLatin1String("application/pdf") ||
         QFileInfo(QString::fromStdString(attachment.filename)).suffix().toLower() == QLatin1String("pdf");
}

// Keeps "nothing selected" (nullopt) apart from an attachment whose name is empty; the binding
// shows or hides the Save button by that difference.
std::optional<QString> selectedName(MailAttachmentPreviewModel& model) {
  const auto attachment = model.selectedAttachment();
  return attachment ? std::optional(QString::fromStdString(attachment->filename)) : std::nullopt;
}

// Equal stretches above and below hold the widgets in the vertical middle. The page is returned
// without a parent, so the caller has to put it into a widget that takes ownership, as
// viewer_->addWidget does.
QWidget* centred(std::initializer_list<QWidget*> widgets) {
  auto* page = new QWidget();
  auto* stack = new QVBoxLayout(page);
  stack->setSpacing(12);
  stack->addStretch(1);
  for (QWidget* widget : widgets) stack->addWidget(widget, 0, Qt::AlignHCenter);
  stack->addStretch(1);
  return page;
}

}  // namespace

MailAttachmentPreviewView::MailAttachmentPreviewView(MailAttachmentPreviewModel& model, SaveAction save,
                                                     QWidget* parent)
    : QDialog(parent), model_(&model), save_(std::move(save)) {
  setObjectName(QStringLiteral("attachmentPreview.viewer"));
  setAccessibleName(tr("Attachment Preview"));
  setWindowModality(Qt::WindowModal);
  setMinimumSize(620, 520);
  resize(760, 620);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(12);

  auto* titleRow = new QHBoxLayout();
  title_ = new QLabel();
  title_->setObjectName(QStringLiteral("attachmentPreview.title"));
  title_->setFont(appFontOfSize(14, QFont::DemiBold));
  title_->setWordWrap(true);
  auto* done = new QPushButton(tr("Done"));
  done->setObjectName(QStringLiteral("attachmentPreview.done"));
  titleRow->addWidget(title_, 1);
  titleRow->addWidget(done);
  stack->addLayout(titleRow);

  auto* navigation = new QHBoxLayout();
  const QColor iconColor = PimoPalette::primaryText().color();
  previous_ = new QPushButton(SymbolIcon::named(QStringLiteral("chevron.left")).icon(iconColor), tr("Previous Attachment"));
  previous_->setObjectName(QStringLiteral("attachmentPreview.previous"));
  previous_->setShortcut(QKeySequence(Qt::Key_Left));
  position_ = new QLabel();
  position_->setObjectName(QStringLiteral("attachmentPreview.position"));
  position_->setFont(appFontOfSize(11, QFont::Normal));
  next_ = new QPushButton(SymbolIcon::named(QStringLiteral("chevron.right")).icon(iconColor), tr("Next Attachment"));
  next_->setObjectName(QStringLiteral("attachmentPreview.next"));
  next_->setShortcut(QKeySequence(Qt::Key_Right));
  saveButton_ = new QPushButton(tr("Save…"));
  saveButton_->setObjectName(QStringLiteral("attachmentPreview.save"));
  openExternal_ = new QPushButton(tr("Open in Default App"));
  openExternal_->setObjectName(QStringLiteral("attachmentPreview.openExternal"));
  navigation->addWidget(previous_);
  navigation->addWidget(position_);
  navigation->addWidget(next_);
  navigation->addStretch(1);
  navigation->addWidget(saveButton_);
  navigation->addWidget(openExternal_);
  stack->addLayout(navigation);

  auto* rule = new QFrame();
  rule->setFrameShape(QFrame::HLine);
  stack->addWidget(rule);

  viewer_ = new QStackedWidget();
  viewer_->setObjectName(QStringLiteral("attachmentPreview.content"));
  auto* spinner = new QProgressBar();
  // A range from 0 to 0 turns the bar into a busy indicator, as no progress figure is available.
  spinner->setRange(0, 0);
  spinner->setMaximumWidth(160);
  auto* preparingText = new QLabel(tr("Preparing Preview…"));
  preparing_ = centred({spinner, preparingText});
  pane_ = new FilePreviewPane(QStringLiteral("attachmentPreview"));
  auto* retry = new QPushButton(tr("Try Again"));
  retry->setObjectName(QStringLiteral("attachmentPreview.retry"));
  // Index 2 is a position in a layout that the pane builds, so reordering the pane's failure
  // layout also moves this button.
  pane_->failureLayout()->insertWidget(2, retry, 0, Qt::AlignHCenter);
  empty_ = new QWidget();
  // The cast is needed because the elements of a braced list in a range-for must have one type,
  // and pane_ is a FilePreviewPane pointer. Adding the pages here also gives the viewer ownership
  // of them.
  for (QWidget* page : {preparing_, static_cast<QWidget*>(pane_), empty_}) viewer_->addWidget(page);
  viewer_->setCurrentWidget(empty_);
  stack->addWidget(viewer_, 1);

  // QDialog also maps Escape to reject, so the button and the key close the dialog the same way
  // and both reach hideEvent.
  connect(done, &QPushButton::clicked, this, &QDialog::reject);
  // The bounds are tested against the model at the moment of the click, not taken from the
  // button's enabled state. At index 0 nothing happens.
  connect(previous_, &QPushButton::clicked, this, [this] {
    if (model_ && model_->selectedIndex() > 0) model_->setSelectedIndex(model_->selectedIndex() - 1);
  });
  connect(next_, &QPushButton::clicked, this, [this] {
    // With 3 attachments the last index is 2: 2 + 1 < 3 is false, so the selection stays where it
    // is.
    if (model_ && model_->selectedIndex() + 1 < int(model_->attachments().size()))
      model_->setSelectedIndex(model_->selectedIndex() + 1);
  });
  connect(saveButton_, &QPushButton::clicked, this, [this] {
    // Without a URL there is no prepared file, so nothing is saved or opened. The save action
    // receives the attachment record, not the URL, and an empty std::function is skipped because
    // calling it would throw.
    if (!model_ || !model_->url()) return;
    if (const auto attachment = model_->selectedAttachment(); attachment && save_) save_(*attachment);
  });
  connect(openExternal_, &QPushButton::clicked, this, [this] {
    if (model_ && model_->url()) openWithDefaultApplication(*model_->url());
  });
  connect(retry, &QPushButton::clicked, this, [this] {
    if (!model_) return;
    // Forgetting the file first makes showFile draw again even if the new load ends with the same
    // URL.
    shownFile_.clear();
    model_->loadSelectedAttachment();  // runs on; a newer load supersedes it
  });

  // Everything the dialog draws, taken in one read and comparable as a whole. A default Shown
  // stands for a model that is gone: no name, no URL and no loading, which leads to the empty page
  // with Save hidden and both step buttons disabled.
  struct Shown {
    int index = 0;
    int count = 0;
    std::optional<QString> filename;  // of the selected attachment
    std::optional<QUrl> url;
    std::optional<QString> error;
    bool loading = false;
    bool operator==(const Shown&) const = default;
  };
  bindView(
      this,
      [this] {
        if (!model_) return Shown{};
        return Shown{model_->selectedIndex(), int(model_->attachments().size()), selectedName(*model_),
                     model_->url(), model_->error(), model_->isLoading()};
      },
      [this](const Shown& s) {
        title_->setText(s.filename.value_or(QString()));
        // The index counts from zero, so index 1 of 4 reads "2 / 4". The casts give the format the
        // 64-bit integers that %lld stands for.
        position_->setText(format(tr("%lld / %lld"), qint64(s.index + 1), qint64(s.count)));
        previous_->setEnabled(s.index > 0);
        next_->setEnabled(s.index + 1 < s.count);
        // Save is hidden while nothing is selected, but merely disabled while a selected
        // attachment has no URL yet.
        saveButton_->setVisible(s.filename.has_value());
        saveButton_->setEnabled(s.url.has_value());
        openExternal_->setEnabled(s.url.has_value());
        // The order of the tests is the priority. Loading comes first, so an error or URL still
        // set in the model is not shown during a load; an error comes before a URL.
        if (s.loading) {
          viewer_->setCurrentWidget(preparing_);
        } else if (s.error) {
          showFailure(*s.error);
        } else if (s.url) {
          showFile(*s.url);
        } else {
          viewer_->setCurrentWidget(empty_);
        }
      });
}

MailAttachmentPreviewView::~MailAttachmentPreviewView() {
  // When the QWidget destructor runs, this class's hideEvent override can no longer be reached, so
  // a dialog deleted while visible has to stop the model here.
  if (model_) model_->stopFollowingSelection();
}

QLabel* MailAttachmentPreviewView::failureLabel() const { return pane_->failureLabel(); }

QPdfDocument* MailAttachmentPreviewView::pdfDocument() const { return pane_->pdfDocument(); }

// The pane's kind counts just while the pane is the current page. The text kind is reported as
// "empty" because this dialog asks the pane for PDFs, pictures and failures, not for text. The
// switch has no default, so a compiler can warn when a new Kind is not handled.
QString MailAttachmentPreviewView::shownContent() const {
  if (viewer_->currentWidget() == preparing_) return QStringLiteral("preparing");
  if (viewer_->currentWidget() != pane_) return QStringLiteral("empty");
  switch (pane_->shownKind()) {
    case FilePreviewPane::Kind::failed: return QStringLiteral("failed");
    case FilePreviewPane::Kind::pdf: return QStringLiteral("pdf");
    case FilePreviewPane::Kind::image: return QStringLiteral("image");
    case FilePreviewPane::Kind::text:
    case FilePreviewPane::Kind::empty: break;
  }
  return QStringLiteral("empty");
}

void MailAttachmentPreviewView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Following starts at each show rather than in the constructor, so a dialog that was hidden and
  // opened again picks the selection up anew.
  if (model_) model_->followSelection();
}

void MailAttachmentPreviewView::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (model_) model_->stopFollowingSelection();
}

// Going through click() runs the same slot as the mouse, with its bounds and model checks. The key
// is accepted even when the button is disabled, so an arrow at either end does not travel on to
// the parent. Other keys and arrows with a modifier go to QDialog.
void MailAttachmentPreviewView::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
    QPushButton* step = event->key() == Qt::Key_Left ? previous_ : next_;
    if (step->isEnabled()) step->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Leaves shownFile_ alone. The pane's failed kind is what makes showFile draw the same URL again
// later.
void MailAttachmentPreviewView::showFailure(const QString& text) {
  pane_->showFailure(text);
  viewer_->setCurrentWidget(pane_);
}

void MailAttachmentPreviewView::showFile(const QUrl& file) {
  // The same URL is skipped just while its content is on screen. If the preparing page or a
  // failure came in between, the test is false and the file is loaded into the pane again.
  const bool shown = viewer_->currentWidget() == pane_ && pane_->shownKind() != FilePreviewPane::Kind::failed;
  if (file == shownFile_ && shown) return;  // a redraw keeps the shown file
  shownFile_ = file;
  const auto attachment = model_ ? model_->selectedAttachment() : std::nullopt;
  const QString path = file.toLocalFile();
  // Anything not recognised as a PDF is tried as a picture, also when no attachment is selected.
  // The message passed along is the text for a file that does not decode.
  if (attachment && isPDF(*attachment)) pane_->showPDF(path, tr("This PDF could not be shown."));
  else pane_->showPicture(path, tr("This picture could not be shown."));
  viewer_->setCurrentWidget(pane_);
}

}  // namespace pimo::ui

#include "moc_MailAttachmentPreviewView.cpp"
