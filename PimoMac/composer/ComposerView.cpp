/*
 * Builds the content of a message composer window and keeps it in step with a shared
 * ComposerModel. Edits travel from the widgets into the model, and the bindings set up at the end
 * of construction carry model changes back to the rows, the attachment strip, the status texts and
 * the lock. A send passes through the identity, review and duplicate checks, and members hold its
 * date and fingerprint while an alert is open. Sheets and alerts are kept in members so that a
 * second request reuses or ignores the open one. On destruction the editor is flushed and a
 * separate task saves a dirty draft.
 */
#include "PimoMac/composer/ComposerView.h"

#include <QtCore/QLocale>
#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "PimoMac/composer/ComposerAddresses.h"
#include "PimoMac/composer/ComposerModel.h"
#include "PimoMac/composer/ComposerWindowCloseGuard.h"
#include "PimoMac/composer/ContactsSource.h"
#include "PimoMac/composer/MailContactSuggestions.h"
#include "PimoMac/views/MacWindowAccessor.h"
#include "PimoMac/accounts/SendingIdentityStatus.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/ComposerFormattingToolbar.h"
#include "PimoMac/views/ComposerIconChrome.h"
#include "PimoMac/views/ComposerSendControls.h"
#include "PimoMac/views/ContactSuggestionList.h"
#include "PimoMac/views/PimoAlert.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/RecipientTokenField.h"
#include "PimoMac/views/ScreenParts.h"
#include "PimoMac/views/RichTextComposerView.h"
#include "PimoMac/views/RichTextEditingContext.h"
#include "PimoMac/views/InsertLinkSheet.h"
#include "PimoMac/views/SaveMessageTemplateSheet.h"
#include "PimoMac/views/ScheduleSendSheet.h"

namespace pimo::ui {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Where the field text starts: 16 of row inset, the 44 of the title column
// and 10 of spacing.
constexpr int kFieldInset = 70;

// The line sits inside a holder so that the inset can be a left margin, and hiding the holder
// hides the line with it. The line has no frame shape and is drawn only by its background, so it
// needs the automatic fill.
QWidget* divider(QWidget* parent, int inset) {
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(inset, 0, 0, 0);
  auto* line = new QFrame(holder);
  line->setFrameShape(QFrame::NoFrame);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, PimoPalette::separator().color());
  line->setPalette(palette);
  row->addWidget(line);
  return holder;
}

// The fixed width is the title column counted in kFieldInset: 16 + 44 + 10 = 70. Changing it here
// alone would move the field text away from where the dividers start.
QLabel* titleLabel(const QString& text, QWidget* parent) {
  auto* label = new TokenLabel(text, PimoPalette::tertiaryText(), AppFont::regular12(), parent);
  label->setFixedWidth(44);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

QLabel* symbolLabel(const QString& symbol, const QColor& color, int px, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(QPixmap::fromImage(SymbolIcon::named(symbol).image(px, color)));
  label->setFixedSize(px, px);
  return label;
}

// A caption with its symbol: the delivery warnings of the bottom bar.
QWidget* warningLabel(const QString& text, const QString& objectName, QWidget* parent) {
  auto* holder = new QWidget(parent);
  holder->setObjectName(objectName);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), PimoPalette::warning().text.color(), 12,
                             holder),
                 0, Qt::AlignTop);
  auto* label = new TokenLabel(text, PimoPalette::warning().text, PimoTypography::caption(), holder);
  label->setWordWrap(true);
  label->setMaximumWidth(260);
  row->addWidget(label, 1);
  holder->setAccessibleName(text);
  return holder;
}

// Gives the display name followed by the email in angle brackets, or the bare email when the name
// is missing or empty. bindModel also puts this text among the facts it compares, so a changed
// name refreshes the From row.
QString identityAddress(const wire::MailIdentity& identity) {
  if (identity.displayName && !identity.displayName->empty())
    return q(*identity.displayName) + QStringLiteral(" <") + q(identity.email) + u'>';
  return q(identity.email);
}

// An explicit sendStatus decides the label. Without one, the primary identity counts as the
// account's own address and any other as unverified.
QString identityStatus(const wire::MailIdentity& identity) {
  if (identity.sendStatus) return sendingIdentityStatusLabel(q(*identity.sendStatus));
  return sendingIdentityStatusLabel(identity.isPrimary ? QStringLiteral("accountAddress") : QStringLiteral("unverified"));
}

// A filled strip or chip: subtle fill, radius 6, an optional hairline.
class FilledPlate : public QWidget {
 public:
  // An outline of 0 means no border, which is how the drop strip uses it; the attachment chips
  // pass 0.5.
  FilledPlate(qreal outline, QWidget* parent) : QWidget(parent), outline_(outline) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A pen is centred on its path, so a 0.5 outline reaches 0.25 to either side. The
    // quarter-pixel inset keeps that outer half inside the widget instead of being clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
    painter.fillPath(path, PimoPalette::subtleFill().color());
    if (outline_ > 0) {
      painter.setPen(QPen(PimoPalette::separator().color(), outline_));
      painter.drawPath(path);
    }
  }

 private:
  qreal outline_;
};

// The strip files are dropped on.
class DropTarget : public FilledPlate {
 public:
  DropTarget(std::function<void(const QList<QUrl>&)> onDrop, QWidget* parent)
      : FilledPlate(0, parent), onDrop_(std::move(onDrop)) {
    setAcceptDrops(true);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    // An enter event that is not accepted refuses the drag. The strip is enabled and disabled by
    // applyLock, so the move and drop handlers repeat the test in case the draft is locked while a
    // drag is under way.
    if (!isEnabled() || !event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (isEnabled() && event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    if (!isEnabled() || !event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    // Web links also count as URLs here; the receiver picks out the local files.
    onDrop_(event->mimeData()->urls());
  }

 private:
  std::function<void(const QList<QUrl>&)> onDrop_;
};

// Finishes the work of a composer whose view is going away, so it uses the model and the release
// callback but nothing of the view. `keep` is taken by value, which places it in the coroutine
// frame and keeps the model reference valid across both awaits.
Task<void> finishComposer(ComposerModel& model, std::shared_ptr<ComposerModel> keep,
                          std::function<Task<void>()> release) {
  // A sent or discarded message is skipped, so that closing its window does not write the draft
  // again.
  if (!model.didSend() && !model.didDiscard() && model.isDirty()) co_await model.saveDraft();
  // The release waits until the save has ended, since it may give up the model's place among the
  // open composers.
  if (release) co_await release();
  (void)keep;
}

}  // namespace

ComposerView::ComposerView(std::shared_ptr<ComposerModel> model, Options options, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), options_(std::move(options)),
      editingContext_(new RichTextEditingContext(this)), closeGuard_(new ComposerWindowCloseGuard(this)) {
  setObjectName(QStringLiteral("composer.window"));
  setMinimumSize(kMinimumSize);
  // Read before buildHeader, which applies both flags: a draft that already has Cc or Bcc text
  // opens with that row shown.
  showsCc_ = !model_->ccText().isEmpty();
  showsBcc_ = !model_->bccText().isEmpty();
  // Must exist before buildHeader, because the recipient fields and their contact menus call it
  // and connect to it. A source given in the options replaces the system one.
  contacts_ = new MailContactSuggestions(options_.contacts ? options_.contacts : systemContactsSource(),
                                         model_->clock(), this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  conflictBanner_ = new QWidget(this);
  conflictBanner_->setObjectName(QStringLiteral("composer.conflictBanner"));
  auto* bannerLayout = new QVBoxLayout(conflictBanner_);
  bannerLayout->setContentsMargins(12, 8, 12, 8);
  column->addWidget(conflictBanner_);
  conflictDivider_ = divider(this, 0);
  column->addWidget(conflictDivider_);

  auto* headerHolder = new QWidget(this);
  auto* headerLayout = new QVBoxLayout(headerHolder);
  headerLayout->setContentsMargins(16, 12, 16, 8);
  headerLayout->addWidget(buildHeader());
  column->addWidget(headerHolder);

  body_ = new RichTextComposerView(editingContext_, model_.get(), this);
  body_->setAccessibleName(pimo::ui::tr("Message Body"));
  auto* toolbarHolder = new QWidget(this);
  auto* toolbarRow = new QHBoxLayout(toolbarHolder);
  toolbarRow->setContentsMargins(16, 8, 16, 8);
  toolbar_ = new ComposerFormattingToolbar(this, toolbarHolder);
  toolbarRow->addWidget(toolbar_);
  toolbarRow->addStretch(1);
  column->addWidget(toolbarHolder);
  column->addWidget(body_, 1);
  // The suggestions of the recipient rows, over the content under the field
  // being typed in.
  suggestionList_ = new ContactSuggestionList(this);
  suggestionList_->hide();
  connect(suggestionList_, &ContactSuggestionList::chosen, this, [this](const MailContactSuggestion& suggestion) {
    // One list serves the three recipient rows, and suggestingField_ says which of them receives
    // the choice.
    if (suggestingField_) chooseSuggestion(suggestingField_, suggestion);
  });
  // The list gets its new items before it is placed, because both its visibility and its height
  // depend on them.
  bindView(this, [contacts = contacts_] { return contacts->suggestions(); },
           [this](const MailContactSuggestionList& suggestions) {
             suggestionList_->setSuggestions(suggestions);
             placeSuggestionList();
           });
  bindView(this, [contacts = contacts_] { return contacts->authorizationDenied(); }, [this](bool denied) {
    for (ComposerIconChrome* button : contactButtons_)
      button->setSymbol(denied ? QStringLiteral("person.crop.circle.badge.exclamationmark")
                               : QStringLiteral("person.crop.circle.badge.plus"));
  });
  // Moving the focus away from the suggesting field hides the list, and coming back shows it again
  // while there are still results.
  connect(qApp, &QApplication::focusChanged, this, [this] { placeSuggestionList(); });
  // The input the person last typed in: where the toolbar's styles go
  // while a menu or a panel holds the focus.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Buttons and menus leave the remembered input as it was, and so does focus in another window.
    // bodyAcceptsStyles falls back on this value.
    if (now && isAncestorOf(now) && (qobject_cast<QTextEdit*>(now) || qobject_cast<QLineEdit*>(now)))
      lastFocusedInput_ = now;
  });
  connect(&defaults(), &UserDefaults::valueChanged, this, [this](const QString& key) {
    // Replaces the cached list when the stored one changes, so a template written elsewhere
    // through the same defaults object shows up here too.
    if (key == QLatin1String(kComposerTemplatesKey)) templates_ = loadComposerTemplates(defaults());
  });

  auto* dropHolder = new QWidget(this);
  auto* dropLayout = new QVBoxLayout(dropHolder);
  dropLayout->setContentsMargins(16, 8, 16, 8);
  auto* drop = new DropTarget([this](const QList<QUrl>& urls) { dropURLs(urls); }, dropHolder);
  dropTarget_ = drop;
  drop->setObjectName(QStringLiteral("composer.attachmentDropTarget"));
  drop->setAccessibleName(pimo::ui::tr("Drop files here to attach"));
  drop->setMinimumHeight(36);
  auto* dropRow = new QHBoxLayout(drop);
  dropRow->setContentsMargins(14, 0, 14, 0);
  dropRow->setSpacing(8);
  dropRow->addWidget(symbolLabel(QStringLiteral("paperclip"), PimoPalette::secondaryText().color(), 14, drop));
  dropRow->addWidget(new TokenLabel(pimo::ui::tr("Drop files here to attach"), PimoPalette::secondaryText(),
                                    PimoTypography::caption(), drop),
                     1);
  dropLayout->addWidget(drop);
  column->addWidget(dropHolder);

  attachmentDivider_ = divider(this, 0);
  column->addWidget(attachmentDivider_);
  attachmentStrip_ = new QScrollArea(this);
  attachmentStrip_->setObjectName(QStringLiteral("composer.attachments"));
  attachmentStrip_->setFrameShape(QFrame::NoFrame);
  attachmentStrip_->setMaximumHeight(72);
  attachmentStrip_->setWidgetResizable(true);
  attachmentStrip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  attachmentStrip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  column->addWidget(attachmentStrip_);

  column->addWidget(divider(this, 0));
  column->addWidget(buildFooter());

  // The view does not know its window while it is being built, so the window-related work waits
  // for these events.
  accessor_ = new MacWindowAccessor(
      [this](QWidget* window, MacWindowEvent event) {
        if (event != MacWindowEvent::resolved && event != MacWindowEvent::resized) return;
        closeGuard_->attach(window, model_);
        // The title may have been bound before the window was known, so the remembered text is
        // applied once the window is resolved. A composer that is itself the top-level window is
        // left alone.
        if (event == MacWindowEvent::resolved && window != this) window->setWindowTitle(windowTitle_);
      },
      this);

  // The window context lets the shortcut work whichever child has the focus. It asks the close
  // guard instead of closing directly, so Escape goes the same way as the retry after a failed
  // save.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, [this] { closeGuard_->requestClose(); });

  // Comes last because the reactions touch header, body, footer and attachment widgets made above.
  bindModel();
}

ComposerView::~ComposerView() {
  // Text still held by the editor must reach the model first, or finishComposer could find the
  // draft unchanged and skip the save.
  body_->flush();
  // The shared pointer and the release callback are passed as copies, so the task does not need
  // this view once the destructor returns.
  Task<void> finish = finishComposer(*model_, model_, options_.releaseComposer);
  (void)finish;
}

// Builds the rows from top to bottom and returns the card. The rows that can be hidden have their
// divider in a member as well, so that the two are shown and hidden together.
QWidget* ComposerView::buildHeader() {
  auto* card = new SurfaceCard(this);
  card->setObjectName(QStringLiteral("composer.header"));
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  // From.
  fromRow_ = new QWidget(card);
  fromRow_->setObjectName(QStringLiteral("composer.fromRow"));
  fromRow_->setMinimumHeight(46);
  auto* from = new QHBoxLayout(fromRow_);
  from->setContentsMargins(16, 0, 16, 0);
  from->setSpacing(10);
  from->addWidget(titleLabel(pimo::ui::tr("From"), fromRow_));
  // Stays empty here. showIdentities fills it with the avatar and the name lines, and rebuilds
  // them when the identities change.
  fromIdentity_ = new QWidget(fromRow_);
  new QHBoxLayout(fromIdentity_);
  fromIdentity_->layout()->setContentsMargins(0, 0, 0, 0);
  from->addWidget(fromIdentity_);
  identityButton_ = new ComposerIconChrome(QStringLiteral("chevron.down"), ComposerIconTone::standard, 28, fromRow_, 10);
  identityButton_->setObjectName(QStringLiteral("composer.identityMenu"));
  identityButton_->setToolTip(pimo::ui::tr("Choose Sending Identity"));
  identityButton_->setAccessibleName(pimo::ui::tr("Choose Sending Identity"));
  // Its entries are also made by showIdentities, not here.
  identityMenu_ = new QMenu(identityButton_);
  identityMenu_->setObjectName(QStringLiteral("composer.identities"));
  identityButton_->setMenu(identityMenu_);
  from->addWidget(identityButton_);
  from->addStretch(1);
  from->addSpacing(8);
  rows->addWidget(fromRow_);
  fromDivider_ = divider(card, kFieldInset);
  rows->addWidget(fromDivider_);

  // The identity message.
  messageRow_ = new QWidget(card);
  messageRow_->setObjectName(QStringLiteral("composer.identityMessage"));
  auto* message = new QHBoxLayout(messageRow_);
  message->setContentsMargins(12, 12, 12, 12);
  message->setSpacing(6);
  message->addWidget(symbolLabel(QStringLiteral("info.circle"), PimoPalette::secondaryText().color(), 12, messageRow_));
  messageText_ = new TokenLabel(QString(), PimoPalette::secondaryText(), AppFont::regular11(), messageRow_);
  messageText_->setWordWrap(true);
  message->addWidget(messageText_, 1);
  retryButton_ = new QPushButton(pimo::ui::tr("Retry"), messageRow_);
  retryButton_->setObjectName(QStringLiteral("composer.retryIdentities"));
  retryButton_->setAccessibleName(pimo::ui::tr("Retry"));
  connect(retryButton_, &QPushButton::clicked, this, [this] {
    // The result is not awaited; new identities or a new error come back through the identity
    // binding in bindModel.
    Task<void> load = model_->loadIdentities();
    (void)load;
  });
  message->addWidget(retryButton_);
  rows->addWidget(messageRow_);
  messageDivider_ = divider(card, kFieldInset);
  rows->addWidget(messageDivider_);

  // Recipients.
  auto makeField = [this](const QString& name, const QString& objectName, void (ComposerModel::*set)(const QString&),
                          QString (ComposerModel::*get)() const) {
    // The field first belongs to the view; recipientRow moves it into its row.
    auto* field = new RecipientTokenField(this);
    field->setObjectName(objectName);
    field->setAccessibleName(name);
    ComposerModel* model = model_.get();
    field->setOnTextChange([this, field, model, set, get](const QString& text) {
      // Text that already equals the model's is not written again, which stops a value that came
      // from the model from going round in a circle.
      if ((model->*get)() != text) (model->*set)(text);
      // Set before the search, so that the results are placed under this field and a choice goes
      // into it.
      suggestingField_ = field;
      contacts_->search(text);
    });
    // The first function tells the field when the list wants its keys: only while the list is
    // visible and belongs to this field. The second handles them: Up and Down move the current
    // row, Escape ends the search, and any other key passed on chooses the current row.
    field->setSuggestionKeys([this, field] { return suggestingField_ == field && suggestionList_->isVisible(); },
                             [this](int key) {
                               if (key == Qt::Key_Up)
                                 suggestionList_->moveCurrent(-1);
                               else if (key == Qt::Key_Down)
                                 suggestionList_->moveCurrent(1);
                               else if (key == Qt::Key_Escape)
                                 contacts_->stopSearch();
                               else
                                 suggestionList_->chooseCurrent();
                             });
    // The way back from the model. The field itself is the owner of this binding, unlike those in
    // bindModel, which belong to the view.
    bindView(field, [model, get] { return (model->*get)(); },
             [field](const QString& text) { field->setBoundText(text); });
    return field;
  };
  to_ = makeField(pimo::ui::tr("To"), QStringLiteral("composer.to"), &ComposerModel::setToText, &ComposerModel::toText);
  cc_ = makeField(pimo::ui::tr("Cc"), QStringLiteral("composer.cc"), &ComposerModel::setCcText, &ComposerModel::ccText);
  bcc_ = makeField(pimo::ui::tr("Bcc"), QStringLiteral("composer.bcc"), &ComposerModel::setBccText,
                   &ComposerModel::bccText);

  auto chip = [this](const QString& title, const QString& objectName) {
    auto* button = new QPushButton(title, this);
    button->setObjectName(objectName);
    button->setAccessibleName(title);
    button->setFlat(true);
    button->setMinimumHeight(22);
    button->setFont(appFontOfSize(11, QFont::Medium));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; padding: 0 5px; border: none; }")
                              .arg(PimoPalette::accent().color().name()));
    return button;
  };
  // The two chips sit at the end of the To row and are the way to open the Cc and Bcc rows by
  // hand.
  auto* chips = new QWidget(card);
  auto* chipRow = new QHBoxLayout(chips);
  chipRow->setContentsMargins(0, 0, 0, 0);
  chipRow->setSpacing(2);
  ccChip_ = chip(pimo::ui::tr("Cc"), QStringLiteral("composer.showCc"));
  bccChip_ = chip(pimo::ui::tr("Bcc"), QStringLiteral("composer.showBcc"));
  chipRow->addWidget(ccChip_);
  chipRow->addWidget(bccChip_);
  connect(ccChip_, &QPushButton::clicked, this, [this] { setShowsCc(true); });
  connect(bccChip_, &QPushButton::clicked, this, [this] { setShowsBcc(true); });

  toRow_ = recipientRow(pimo::ui::tr("To"), to_, chips);
  rows->addWidget(toRow_);
  ccDivider_ = divider(card, kFieldInset);
  rows->addWidget(ccDivider_);
  ccRow_ = recipientRow(pimo::ui::tr("Cc"), cc_, nullptr);
  rows->addWidget(ccRow_);
  bccDivider_ = divider(card, kFieldInset);
  rows->addWidget(bccDivider_);
  bccRow_ = recipientRow(pimo::ui::tr("Bcc"), bcc_, nullptr);
  rows->addWidget(bccRow_);

  // Subject.
  rows->addWidget(divider(card, kFieldInset));
  auto* subjectRow = new QWidget(card);
  subjectRow->setMinimumHeight(46);
  auto* subject = new QHBoxLayout(subjectRow);
  subject->setContentsMargins(16, 0, 16, 0);
  subject->setSpacing(10);
  subject->addWidget(titleLabel(pimo::ui::tr("Subject"), subjectRow));
  subject_ = new QLineEdit(subjectRow);
  subject_->setObjectName(QStringLiteral("composer.subject"));
  subject_->setAccessibleName(pimo::ui::tr("Subject"));
  subject_->setPlaceholderText(pimo::ui::tr("Add a subject"));
  subject_->setFrame(false);
  subject_->setFont(appFontOfSize(15, QFont::Medium));
  subject_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  ComposerModel* model = model_.get();
  // textEdited is sent for edits by the person and not for setText, so putting a model value into
  // the field does not write it back.
  connect(subject_, &QLineEdit::textEdited, this, [model](const QString& text) { model->setSubject(text); });
  QLineEdit* subjectField = subject_;
  bindView(subject_, [model] { return model->subject(); }, [subjectField](const QString& text) {
    // setText would move the cursor to the end, so a field being typed in is left alone. Code that
    // must change the subject even then has to set the field itself, as applyTemplate does.
    if (!subjectField->hasFocus() && subjectField->text() != text) subjectField->setText(text);
  });
  subject->addWidget(subject_, 1);
  rows->addWidget(subjectRow);

  // Called once the rows, dividers and chips exist. Passing the present value changes no flag; it
  // only brings the widgets into line with it.
  setShowsCc(showsCc_);
  setShowsBcc(showsBcc_);
  return card;
}

// Puts a title, an existing field, a contacts button and an optional trailing widget into one row.
// Since they become children of the row, applyLock can disable them together by disabling the row.
QWidget* ComposerView::recipientRow(const QString& title, RecipientTokenField* field, QWidget* trailing) {
  auto* row = new QWidget(this);
  row->setMinimumHeight(44);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 10, 16, 10);
  layout->setSpacing(10);
  layout->addWidget(titleLabel(title, row), 0, Qt::AlignTop);
  field->setParent(row);
  layout->addWidget(field, 1, Qt::AlignTop);
  auto* contacts =
      new ComposerIconChrome(QStringLiteral("person.crop.circle.badge.plus"), ComposerIconTone::standard, 30, row);
  // The names are derived from the field's, so the button of "composer.to" is
  // "composer.to.contacts".
  contacts->setObjectName(field->objectName() + QStringLiteral(".contacts"));
  contacts->setToolTip(pimo::ui::tr("Choose from Contacts"));
  contacts->setAccessibleName(pimo::ui::tr("Choose from Contacts"));
  auto* menu = new QMenu(contacts);
  menu->setObjectName(field->objectName() + QStringLiteral(".contactsMenu"));
  // Opening the menu searches at once, whatever has been typed; the menu
  // follows the results.
  connect(menu, &QMenu::aboutToShow, menu, [this, menu, field] {
    // The menu can be opened without typing first, so the field is claimed here, as the text
    // callback does elsewhere.
    suggestingField_ = field;
    // Fills the menu at once with what is at hand, so it has at least a hint to show, and the
    // search then fills it again through the signals connected below.
    fillContactsMenu(menu, field);
    Task<void> search = contacts_->searchNow(field->text());
    (void)search;
  });
  // The menu is the context object, so the connection ends with it. The results are shared by the
  // three rows, which means a search from one of them refills the other menus too.
  connect(contacts_, &MailContactSuggestions::suggestionsChanged, menu, [this, menu, field] {
    fillContactsMenu(menu, field);
  });
  connect(contacts_, &MailContactSuggestions::authorizationDeniedChanged, menu, [this, menu, field] {
    fillContactsMenu(menu, field);
  });
  contacts->setMenu(menu);
  // The binding on authorizationDenied walks this list to change the symbol on each contacts
  // button.
  contactButtons_.push_back(contacts);
  layout->addWidget(contacts, 0, Qt::AlignTop);
  if (trailing) {
    trailing->setParent(row);
    layout->addWidget(trailing, 0, Qt::AlignTop);
  }
  return row;
}

// Rebuilds the menu from the shared results. Without results it gets one disabled line, which says
// either that there is no address book or that more text is needed.
void ComposerView::fillContactsMenu(QMenu* menu, RecipientTokenField* field) {
  menu->clear();
  const MailContactSuggestionList suggestions = contacts_->suggestions();
  if (suggestions.isEmpty()) {
    QAction* hint = menu->addAction(contacts_->authorizationDenied()
                                        ? pimo::ui::tr("No address book is available on this computer.")
                                        : pimo::ui::tr("Type at least two characters to search Contacts."));
    hint->setEnabled(false);
    return;
  }
  for (const MailContactSuggestion& suggestion : suggestions) {
    QAction* action = menu->addAction(suggestion.formattedAddress());
    // The connection belongs to the view, so the field is guarded on its own: a choice for a field
    // that has been deleted does nothing. The suggestion is captured by value because the loop's
    // list is local.
    QPointer<RecipientTokenField> target(field);
    connect(action, &QAction::triggered, this, [this, target, suggestion] {
      if (target) chooseSuggestion(target, suggestion);
    });
  }
}

void ComposerView::chooseSuggestion(RecipientTokenField* field, const MailContactSuggestion& suggestion) {
  // chooseContact works on the whole field text, so addresses entered earlier are passed in along
  // with the part being typed.
  field->replaceText(chooseContact(field->text(), suggestion.formattedAddress()));
  // Stopping comes after the replacement, so that a search started by the new text through the
  // field's change callback is ended as well.
  contacts_->stopSearch();
  suggestionList_->hide();
}

void ComposerView::placeSuggestionList() {
  RecipientTokenField* field = suggestingField_;
  // The list shows only with a field, with results, and with an unlocked draft. The window's
  // focusWidget keeps its value while the window is inactive, so switching to another application
  // and back does not by itself fail this test.
  const bool shows = field && !suggestionList_->suggestions().isEmpty() && field->isVisible() &&
                     field->window()->focusWidget() == field && !isDraftLocked();
  if (!shows) {
    suggestionList_->hide();
    return;
  }
  const QPoint under = field->mapTo(this, QPoint(0, field->height()));
  // At least 280 wide, then cut to the space on the right: a 200 wide field at x = 70 in a view
  // 300 wide asks for 280 and gets 230.
  const int width = std::max(field->width(), 280);
  // The height is limited to the space under the field. With the view 600 high and the field
  // ending at 560, at most 40 remain; a field ending below the view gives 0 and not a negative
  // height.
  const int height = std::min(suggestionList_->fittingHeight(), std::max(0, this->height() - under.y()));
  suggestionList_->setGeometry(under.x(), under.y() + 2, std::min(width, this->width() - under.x()), height);
  suggestionList_->show();
  // The list is a sibling of the header and the body and overlaps them, so it has to be lifted
  // above them.
  suggestionList_->raise();
}

// Builds the bottom bar. The status, the warnings and the busy bar are created here, but their
// visibility is decided by the status binding in bindModel.
QWidget* ComposerView::buildFooter() {
  auto* footer = new QWidget(this);
  footer->setObjectName(QStringLiteral("composer.footer"));
  footer->setAutoFillBackground(true);
  QPalette palette = footer->palette();
  palette.setColor(QPalette::Window, PimoPalette::surface().color());
  footer->setPalette(palette);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(8);
  discard_ = new ComposerIconChrome(QStringLiteral("trash"), ComposerIconTone::destructive, 32, footer);
  discard_->setObjectName(QStringLiteral("composer.discard"));
  discard_->setToolTip(pimo::ui::tr("Discard"));
  discard_->setAccessibleName(pimo::ui::tr("Discard"));
  // Opens the confirmation; the draft is dropped only after the person confirms there.
  connect(discard_, &QToolButton::clicked, this, [this] { setIsConfirmingDiscard(true); });
  row->addWidget(discard_);
  attach_ = new ComposerIconChrome(QStringLiteral("paperclip"), ComposerIconTone::standard, 32, footer);
  attach_->setObjectName(QStringLiteral("composer.attach"));
  attach_->setToolTip(pimo::ui::tr("Attach Files…"));
  attach_->setAccessibleName(pimo::ui::tr("Attach Files…"));
  connect(attach_, &QToolButton::clicked, this, [this] { chooseFilesToAttach(); });
  row->addWidget(attach_);
  row->addStretch(1);

  status_ = new QLabel(footer);
  status_->setObjectName(QStringLiteral("composer.status"));
  status_->setFont(PimoTypography::caption());
  status_->setWordWrap(true);
  status_->setMaximumWidth(280);
  // Lets the person select the status text with the mouse, for example to copy an error message.
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(status_);
  recipientWarning_ = new QLabel(footer);
  recipientWarning_->setObjectName(QStringLiteral("composer.recipientWarning"));
  recipientWarning_->setFont(PimoTypography::caption());
  recipientWarning_->setWordWrap(true);
  recipientWarning_->setMaximumWidth(260);
  row->addWidget(recipientWarning_);
  deliveryUnknownWarning_ =
      warningLabel(pimo::ui::tr("Delivery is unknown. Check Sent in Outbox before sending again."),
                   QStringLiteral("composer.deliveryUnknownWarning"), footer);
  row->addWidget(deliveryUnknownWarning_);
  duplicateWarning_ = warningLabel(
      pimo::ui::tr("The original delivery is still unknown. Sending this draft may deliver the message twice."),
      QStringLiteral("composer.duplicateDeliveryWarning"), footer);
  row->addWidget(duplicateWarning_);
  busy_ = new QProgressBar(footer);
  busy_->setObjectName(QStringLiteral("composer.busy"));
  // An equal minimum and maximum turn the bar into a busy indicator without a percentage.
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setFixedSize(40, 6);
  row->addWidget(busy_);
  ComposerSendControls::Actions actions;
  // Sends from the controls carry no acknowledgement, so existing review warnings are shown before
  // the message goes out.
  actions.requestSend = [this](std::optional<QDateTime> at) { requestSend(std::move(at), std::nullopt); };
  actions.scheduleSend = [this] { beginSchedulingSend(); };
  actions.undoSend = [this] { undoScheduledSend(); };
  sendControls_ = new ComposerSendControls(model_, std::move(actions), footer);
  row->addWidget(sendControls_);
  return footer;
}

// ---- Sending -------------------------------------------------------------------------

void ComposerView::requestSend(std::optional<QDateTime> at, std::optional<QString> acknowledging) {
  // Without an identity there is nothing to send from, so the request ends here with no alert.
  if (model_->identities().empty()) return;
  const ComposerSendReview review = model_->sendReview();
  // A request without an acknowledgement differs from any fingerprint, so the first one stops at
  // the alert. "Send Anyway" comes back with the fingerprint that was shown, and the review is
  // made afresh: if it still has that fingerprint the send goes on, otherwise the new warnings are
  // shown.
  if (!review.warnings.isEmpty() && acknowledging != review.fingerprint) {
    pendingSendReview_ = review;
    // The date waits next to the review, so that a scheduled send is still scheduled after the
    // alert.
    pendingReviewSendDate_ = at;
    presentSendReview();
    return;
  }
  // Kept for the duplicate alert, which goes on to startSend directly and does not come through
  // here again.
  acknowledgedReviewFingerprint_ = acknowledging;
  // The draft stems from an earlier delivery whose outcome is unknown, so a second and separate
  // confirmation is needed. It comes after the review, which means a message can meet both alerts,
  // one after the other.
  if (model_->sourceUnknownQueueId()) {
    pendingDuplicateSendDate_ = at;
    isConfirmingDuplicateSend_ = true;
    presentDuplicateSend();
    return;
  }
  // False here means that no duplicate risk was confirmed; only the duplicate alert passes true.
  startSend(std::move(at), false, std::move(acknowledging));
}

// Hands over the model, its shared owner and copies of the values, but no pointer to the view. The
// outcome returns through the bindings, which show the status and close the window once the
// message is sent.
void ComposerView::startSend(std::optional<QDateTime> at, bool confirmingDuplicateRisk,
                             std::optional<QString> acknowledging) {
  Task<void> sending = sendThenRefresh(*model_, model_, std::move(at), confirmingDuplicateRisk,
                                       std::move(acknowledging), options_.refreshComposerCenter);
  (void)sending;
}

void ComposerView::presentSendReview() {
  const QString message = pendingSendReview_ ? pendingSendReview_->warnings.join(QStringLiteral("\n\n")) : QString();
  // An alert already open gets the new text in place. Its handler reads the pending review when it
  // closes, so the answer counts for the latest warnings and not for those it was opened with.
  if (reviewAlert_) {
    reviewAlert_->setInformativeText(message);
    return;
  }
  QMessageBox* box = alert(QStringLiteral("composer.reviewAlert"), pimo::ui::tr("Review Before Sending"), message);
  QPushButton* anyway = box->addButton(pimo::ui::tr("Send Anyway"), QMessageBox::AcceptRole);
  QPushButton* keep = box->addButton(pimo::ui::tr("Keep Editing"), QMessageBox::RejectRole);
  // Keep Editing is the default and the Escape button, so neither Return nor Escape sends the
  // message by accident.
  box->setDefaultButton(keep);
  box->setEscapeButton(keep);
  reviewAlert_ = box;
  connect(box, &QMessageBox::finished, this, [this, box, anyway] {
    // The review is copied and then cleared before the button is looked at, so no answer leaves an
    // old review pending.
    const std::optional<ComposerSendReview> taken = pendingSendReview_;
    pendingSendReview_.reset();
    if (box->clickedButton() != anyway) return;
    std::optional<QString> fingerprint;
    // The acknowledged fingerprint is that of the review shown in the alert, not of the message as
    // it is by the time the request runs.
    if (taken) fingerprint = taken->fingerprint;
    // Deferred: this alert is still closing when the request may open the next.
    QMetaObject::invokeMethod(
        this, [this, at = pendingReviewSendDate_, fingerprint] { requestSend(at, fingerprint); }, Qt::QueuedConnection);
  });
  box->open();
}

void ComposerView::presentDuplicateSend() {
  // A request made while the alert is open changes just the pending date, and the handler below
  // uses the date it finds on closing.
  if (duplicateAlert_) return;
  QMessageBox* box = alert(QStringLiteral("composer.duplicateSendAlert"), pimo::ui::tr("Message May Be Delivered Twice"),
                           pimo::ui::tr("The original attempt may already have reached the recipients. Check Sent first. Only continue if sending a possible duplicate is acceptable."));
  QPushButton* anyway = box->addButton(pimo::ui::tr("Send Anyway"), QMessageBox::DestructiveRole);
  QPushButton* keep = box->addButton(pimo::ui::tr("Keep Editing"), QMessageBox::RejectRole);
  box->setDefaultButton(keep);
  box->setEscapeButton(keep);
  duplicateAlert_ = box;
  connect(box, &QMessageBox::finished, this, [this, box, anyway] {
    isConfirmingDuplicateSend_ = false;
    // Copied before the reset, since the send below still needs the date; a cancelled alert leaves
    // none behind.
    const std::optional<QDateTime> at = pendingDuplicateSendDate_;
    pendingDuplicateSendDate_.reset();
    if (box->clickedButton() != anyway) return;
    // The review has been passed by now, so its stored fingerprint goes along with the confirmed
    // risk.
    startSend(at, true, acknowledgedReviewFingerprint_);
  });
  box->open();
}

void ComposerView::beginSchedulingSend() {
  // One hour from now by the model's clock: at 14:20 the sheet opens on 15:20. It must be set
  // before the sheet is presented, which reads it, and it replaces a date left from an earlier
  // sheet.
  scheduledSendDate_ = model_->clock().wallNow().addSecs(3600);
  setIsSchedulingSend(true);
}

void ComposerView::scheduleSendAt(const QDateTime& at) {
  // The sheet goes first, so that a review or duplicate alert does not open on top of it.
  setIsSchedulingSend(false);
  requestSend(at, std::nullopt);
}

void ComposerView::undoScheduledSend() {
  Task<void> undo = undoThenRefresh(*model_, model_, options_.refreshComposerCenter);
  (void)undo;
}

// Joins the model to the widgets. Each binding pairs a function that reads the model with one that
// shows the result, and a reader packs several facts into one comparable value when its reaction
// depends on more than one.
void ComposerView::bindModel() {
  ComposerModel* model = model_.get();
  bindView(this, [model] { return model->conflictDescription(); },
           [this](const std::optional<QString>& description) { showConflict(description); });
  bindView(
      this,
      [model] {
        QStringList facts;
        // Each identity becomes one text, such as "id|name <email>|status|1", so that lists can be
        // compared as plain strings. A missing sendEnabled counts as enabled, as it does in the
        // menu.
        for (const auto& identity : model->identities())
          facts << q(identity.identityId) + u'|' + identityAddress(identity) + u'|' + identityStatus(identity) + u'|' +
                       QString::number(identity.sendEnabled.value_or(true));
        return std::tuple(facts, model->fromIdentityId(), model->identitySelectionMessage(), model->identityError());
      },
      [this](const auto&) { showIdentities(); });
  bindView(
      this,
      [model] {
        QStringList facts;
        for (const auto& attachment : model->attachments())
          facts << q(attachment.filename) + u'|' + QString::number(attachment.sizeBytes.value_or(-1));
        return facts;
      },
           [this](const auto&) { showAttachments(); });
  bindView(
      this,
      [model] {
        // Just the kind of state matters to the lock, since canAttachFiles tests for Sending, so
        // the index of the variant stands for it.
        return std::tuple(model->scheduledQueueID(), model->draftSyncState(), model->state().index());
      },
      [this](const auto&) { applyLock(); });
  bindView(
      this,
      [model] {
        const ComposerState state = model->state();
        const auto message = model->statusMessage();
        const auto saved = model->lastSavedAt();
        const OptionalText invalid = model->invalidRecipientsMessage();
        const bool deliveryUnknown = model->deliveryUnknownQueueId().has_value();
        const bool failed = std::holds_alternative<composer_state::Failed>(state);
        QString status;
        // A message from the model goes before the time of the last save. With neither, the text
        // stays empty and the label is hidden.
        if (message)
          status = *message;
        else if (saved)
          status = pimo::ui::tr("Saved ") + QLocale().toString(saved->toLocalTime().time(), QLocale::ShortFormat);
        // The error colour needs both a failed state and a message, so a plain "Saved" time keeps
        // the secondary colour even after a failure.
        return std::tuple(status, failed && message.has_value(), invalid, deliveryUnknown, state.index());
      },
      [this, model](const auto& value) {
        const auto& [status, failed, invalid, deliveryUnknown, state] = value;
        status_->setText(status);
        status_->setVisible(!status.isEmpty());
        QPalette palette = status_->palette();
        palette.setColor(QPalette::WindowText,
                         failed ? PimoPalette::error().text.color() : PimoPalette::secondaryText().color());
        status_->setPalette(palette);
        recipientWarning_->setText(invalid.value_or(QString()));
        recipientWarning_->setVisible(invalid.has_value());
        QPalette warning = recipientWarning_->palette();
        warning.setColor(QPalette::WindowText, PimoPalette::error().text.color());
        recipientWarning_->setPalette(warning);
        deliveryUnknownWarning_->setVisible(deliveryUnknown);
        duplicateWarning_->setVisible(model->sourceUnknownQueueId().has_value());
        // Saving and sending share one indicator; the other states hide it.
        const bool busy = std::holds_alternative<composer_state::Saving>(model->state()) ||
                          std::holds_alternative<composer_state::Sending>(model->state());
        busy_->setVisible(busy);
        (void)state;
      });
  bindView(this, [model] { return model->isCloseSaveFailurePresented(); },
           [this](bool presented) { presentSaveFailure(presented); });
  bindView(this, [model] { return model->didSend() | model->didDiscard(); }, [this](bool finished) {
    // Sending or discarding ends the composer, so the surrounding window closes. A view that is
    // its own window does not close itself here.
    if (finished && window() != this) window()->close();
  });
  bindView(this, [model] { return model->windowTitle(); }, [this](const QString& title) {
    // Stored even while the view has no outer window; the accessor in the constructor applies it
    // later.
    windowTitle_ = title;
    if (window() != this) window()->setWindowTitle(title);
  });
}

void ComposerView::showConflict(const std::optional<QString>& description) {
  auto* layout = conflictBanner_->layout();
  // takeAt hands over the layout item but does not delete the widget inside, so both are deleted.
  // Emptying the banner first keeps it to one notice when the description changes.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (description) {
    auto* notice = new PimoNotice(pimo::ui::tr("Draft conflict"), *description, PimoNoticeTone::warning,
                                  std::nullopt, {}, conflictBanner_);
    layout->addWidget(notice);
  }
  // The banner and its divider are hidden without a conflict, so they take no space above the
  // header.
  conflictBanner_->setVisible(description.has_value());
  conflictDivider_->setVisible(description.has_value());
}

void ComposerView::showIdentities() {
  // A local copy is needed because `selected` points into it until the end of the method.
  const ComposerIdentities identities = model_->identities();
  const std::optional<QString> from = model_->fromIdentityId();
  const wire::MailIdentity* selected = nullptr;
  for (const auto& identity : identities)
    if (from && q(identity.identityId) == *from) {
      selected = &identity;
      break;
    }
  fromRow_->setVisible(!identities.empty());
  fromDivider_->setVisible(!identities.empty());

  auto* layout = fromIdentity_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  fromIdentity_->setVisible(selected != nullptr);
  if (selected) {
    const QString email = q(selected->email);
    // A name of only white space counts as none. The email then moves up to the first line, and
    // the second line is left out instead of repeating it.
    const QString name = selected->displayName ? q(*selected->displayName).trimmed() : QString();
    auto* avatar = new PimoAvatar(name.isEmpty() ? email : name, email, PimoAvatarRole::person, 24, fromIdentity_);
    layout->addWidget(avatar);
    auto* lines = new QWidget(fromIdentity_);
    auto* column = new QVBoxLayout(lines);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* first = new TokenLabel(name.isEmpty() ? email : name, PimoPalette::primaryText(),
                                 appFontOfSize(13, QFont::Medium), lines);
    first->setObjectName(QStringLiteral("composer.fromName"));
    column->addWidget(first);
    if (!name.isEmpty()) {
      auto* address = new TokenLabel(email, PimoPalette::tertiaryText(), AppFont::regular11(), lines);
      address->setObjectName(QStringLiteral("composer.fromAddress"));
      column->addWidget(address);
    }
    layout->addWidget(lines);
  }

  // Clearing deletes the old actions along with their connections to the model.
  identityMenu_->clear();
  for (const auto& identity : identities) {
    const QString id = q(identity.identityId);
    const bool chosen = from && *from == id;
    QAction* item = identityMenu_->addAction(identityAddress(identity) + QStringLiteral(" · ") + identityStatus(identity));
    item->setObjectName(id);
    item->setIcon(SymbolIcon::named(chosen ? QStringLiteral("checkmark") : QStringLiteral("circle"))
                      .icon(PimoPalette::secondaryText().color()));
    item->setProperty("symbol", chosen ? QStringLiteral("checkmark") : QStringLiteral("circle"));
    // Missing values allow the choice: no sendEnabled counts as enabled, and no sendStatus is not
    // "restricted". An identity that may not send stays visible in the menu but cannot be picked.
    item->setEnabled(identity.sendEnabled.value_or(true) && identity.sendStatus.value_or("") != "restricted");
    ComposerModel* model = model_.get();
    // The id is captured by value, since the identities of this loop are gone when the action is
    // triggered.
    connect(item, &QAction::triggered, this, [model, id] { model->selectIdentity(id); });
  }

  // A message about the selection goes before a loading error. Retry looks at the error alone, so
  // it can stand next to a selection message.
  const std::optional<QString> message = model_->identitySelectionMessage() ? model_->identitySelectionMessage()
                                                                            : model_->identityError();
  messageRow_->setVisible(message.has_value());
  messageDivider_->setVisible(message.has_value());
  messageText_->setText(message.value_or(QString()));
  retryButton_->setVisible(model_->identityError().has_value());
}

void ComposerView::showAttachments() {
  const ComposerAttachments attachments = model_->attachments();
  // Cleared before the old strip is deleted, since applyLock walks this list and must not meet
  // deleted buttons.
  removeButtons_.clear();
  // takeWidget gives the strip back to the caller, who has to delete it. It returns null when
  // there is none yet, which delete accepts.
  delete attachmentStrip_->takeWidget();
  attachmentDivider_->setVisible(!attachments.empty());
  attachmentStrip_->setVisible(!attachments.empty());
  if (attachments.empty()) return;
  // Made without a parent; setWidget below passes it to the scroll area.
  auto* strip = new QWidget;
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(8);
  for (int position = 0; position < static_cast<int>(attachments.size()); ++position) {
    const auto& attachment = attachments[static_cast<std::size_t>(position)];
    auto* chip = new FilledPlate(0.5, strip);
    chip->setObjectName(QStringLiteral("composer.attachment.%1").arg(position));
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(10, 7, 10, 7);
    chipRow->setSpacing(6);
    chipRow->addWidget(symbolLabel(QStringLiteral("paperclip"), PimoPalette::secondaryText().color(), 14, chip));
    auto* lines = new QWidget(chip);
    auto* column = new QVBoxLayout(lines);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* name = new TokenLabel(q(attachment.filename), PimoPalette::primaryText(), PimoTypography::body(), lines);
    name->setObjectName(QStringLiteral("composer.attachmentName"));
    column->addWidget(name);
    // A file of unknown size simply has no second line.
    if (attachment.sizeBytes) {
      auto* size = new TokenLabel(QLocale().formattedDataSize(*attachment.sizeBytes), PimoPalette::secondaryText(),
                                  PimoTypography::caption(), lines);
      size->setObjectName(QStringLiteral("composer.attachmentSize"));
      column->addWidget(size);
    }
    chipRow->addWidget(lines);
    auto* remove = new QToolButton(chip);
    remove->setObjectName(QStringLiteral("composer.removeAttachment"));
    remove->setAccessibleName(pimo::ui::tr("Remove Attachment"));
    remove->setToolTip(pimo::ui::tr("Remove Attachment"));
    remove->setAutoRaise(true);
    remove->setIcon(SymbolIcon::named(QStringLiteral("xmark.circle.fill")).icon(PimoPalette::secondaryText().color()));
    ComposerModel* model = model_.get();
    // The button remembers its index in the model's list. That index holds because the strip is
    // rebuilt when the list of attachments changes: after the first of three is removed, new
    // buttons carry 0 and 1.
    connect(remove, &QToolButton::clicked, this, [model, position] { model->removeAttachment(position); });
    chipRow->addWidget(remove);
    removeButtons_.push_back(remove);
    row->addWidget(chip);
  }
  row->addStretch(1);
  // The layout is already in place and filled, because QScrollArea expects a widget to have its
  // layout when it is set.
  attachmentStrip_->setWidget(strip);
  // The new remove buttons start out enabled, so the present lock has to be applied to them.
  applyLock();
}

// Any one of three grounds locks the draft: it is scheduled to be sent, it has a conflict role, or
// its sync state is "conflicted". Editing, attaching, templates, quick replies and the suggestion
// list all depend on this answer.
bool ComposerView::isDraftLocked() const {
  return model_->scheduledQueueID().has_value() || model_->conflictRole().has_value() ||
         model_->draftSyncState() == QLatin1String("conflicted");
}

// Stricter than the lock: while a message is being sent no files can be added, although the text
// fields remain enabled.
bool ComposerView::canAttachFiles() const {
  return !isDraftLocked() && !std::holds_alternative<composer_state::Sending>(model_->state());
}

// Brings the editing widgets into line with the lock. It only reads the model and sets flags, so
// it can be called as often as needed; showAttachments does so after each rebuild.
void ComposerView::applyLock() {
  const bool locked = isDraftLocked();
  identityButton_->setEnabled(!locked);
  for (QWidget* row : {toRow_, ccRow_, bccRow_}) row->setEnabled(!locked);
  subject_->setEnabled(!locked);
  body_->setEnabled(!locked);
  toolbar_->setEnabled(!locked);
  discard_->setEnabled(!locked);
  for (QWidget* remove : removeButtons_) remove->setEnabled(!locked);
  dropTarget_->setEnabled(canAttachFiles());
  attach_->setEnabled(canAttachFiles());
}

std::optional<ComposerView::Field> ComposerView::focusedField() const {
  // This is the focus remembered by the window, so the answer does not depend on the window being
  // active. The message body is not among the fields and gives none.
  QWidget* focus = window()->focusWidget();
  if (!focus) return std::nullopt;
  if (focus == to_) return Field::to;
  if (focus == cc_) return Field::cc;
  if (focus == bcc_) return Field::bcc;
  if (focus == subject_) return Field::subject;
  return std::nullopt;
}

// Moves the focus only; it does not open a hidden Cc or Bcc row.
void ComposerView::setFocusedField(Field field) {
  switch (field) {
    case Field::to: to_->setFocus(Qt::OtherFocusReason); break;
    case Field::cc: cc_->setFocus(Qt::OtherFocusReason); break;
    case Field::bcc: bcc_->setFocus(Qt::OtherFocusReason); break;
    case Field::subject: subject_->setFocus(Qt::OtherFocusReason); break;
  }
}

void ComposerView::setShowsCc(bool shows) {
  // Showing is one-way: false never hides an open row, so recipients typed there cannot drop out
  // of sight. setShowsBcc keeps the same rule.
  showsCc_ = showsCc_ || shows;
  ccRow_->setVisible(showsCc_);
  ccDivider_->setVisible(showsCc_);
  // The chip is the opposite of the row: once the row is open, there is nothing left for the chip
  // to do.
  ccChip_->setVisible(!showsCc_);
}

void ComposerView::setShowsBcc(bool shows) {
  showsBcc_ = showsBcc_ || shows;
  bccRow_->setVisible(showsBcc_);
  bccDivider_->setVisible(showsBcc_);
  bccChip_->setVisible(!showsBcc_);
}

QDateTime ComposerView::scheduledSendDate() {
  // Fills in a date when none has been set and keeps it, so that repeated calls return the same
  // time and not one that moves on with the clock.
  if (!scheduledSendDate_) scheduledSendDate_ = QDateTime::currentDateTime().addSecs(3600);
  return *scheduledSendDate_;
}

QMessageBox* ComposerView::alert(const QString& objectName, const QString& title, const QString& message) {
  return pimoAlert(this, objectName, title, message);
}

void ComposerView::presentSaveFailure(bool presented) {
  if (!presented) {
    // QMessageBox treats being closed as its Escape button, so the handler below sees Keep Editing
    // and does not ask for another close.
    if (saveFailureAlert_) saveFailureAlert_->close();
    return;
  }
  if (saveFailureAlert_) return;
  QMessageBox* box = alert(QStringLiteral("composer.saveFailureAlert"), pimo::ui::tr("Draft Could Not Be Saved"),
                           pimo::ui::tr("Your changes are still in this window. Try saving again before closing it."));
  QPushButton* again = box->addButton(pimo::ui::tr("Try Again"), QMessageBox::AcceptRole);
  QPushButton* keep = box->addButton(pimo::ui::tr("Keep Editing"), QMessageBox::RejectRole);
  box->setDefaultButton(again);
  box->setEscapeButton(keep);
  saveFailureAlert_ = box;
  connect(box, &QMessageBox::finished, this, [this, box, again] {
    // Read before the flag is cleared, since that may run presentSaveFailure(false) on this same
    // box.
    const bool tryAgain = box->clickedButton() == again;
    model_->setIsCloseSaveFailurePresented(false);
    // The flag is already false here, so a second failed save turns it to true again and the alert
    // can return.
    if (tryAgain) closeGuard_->requestClose();
  });
  box->open();
}

void ComposerView::setIsConfirmingDiscard(bool confirming) {
  isConfirmingDiscard_ = confirming;
  if (!confirming) {
    // Closing the box from here counts as Cancel, its Escape button, so the draft is kept.
    if (discardAlert_) discardAlert_->close();
    return;
  }
  // Asking again while the alert is open does not add a second one.
  if (discardAlert_) return;
  QMessageBox* box = alert(QStringLiteral("composer.discardAlert"), pimo::ui::tr("Discard this draft?"),
                           pimo::ui::tr("This message and its attachments will be removed from this computer."));
  QPushButton* discard = box->addButton(pimo::ui::tr("Discard Draft"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(pimo::ui::tr("Cancel"), QMessageBox::RejectRole);
  // Cancel is the default, so Return does not throw the draft away.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  discardAlert_ = box;
  connect(box, &QMessageBox::finished, this, [this, box, discard] {
    isConfirmingDiscard_ = false;
    if (box->clickedButton() != discard) return;
    // The window is not closed here; that follows from the binding on didDiscard once the model
    // reports it.
    Task<void> drop = model_->discard();
    (void)drop;
  });
  box->open();
}

void ComposerView::setFormattingError(std::optional<QString> message) {
  formattingError_ = std::move(message);
  // No message means that the alert should go away. A new message while it is open replaces the
  // text instead of opening another alert.
  if (!formattingError_) {
    if (formattingAlert_) formattingAlert_->close();
    return;
  }
  if (formattingAlert_) {
    formattingAlert_->setInformativeText(*formattingError_);
    return;
  }
  QMessageBox* box = alert(QStringLiteral("composer.formattingAlert"), pimo::ui::tr("Formatting Unavailable"),
                           *formattingError_);
  QPushButton* ok = box->addButton(pimo::ui::tr("OK"), QMessageBox::RejectRole);
  box->setEscapeButton(ok);
  formattingAlert_ = box;
  // Dismissing the alert clears the stored message, so the member and the screen agree.
  connect(box, &QMessageBox::finished, this, [this] { formattingError_.reset(); });
  box->open();
}

void ComposerView::insertLink() {
  // The sheet is dismissed first, so that the error alert does not open over it. The text survives
  // in linkText_, which the sheet kept up to date.
  setIsInsertingLink(false);
  if (!editingContext_->applyLink(linkText_))
    setFormattingError(pimo::ui::tr("Select some text and enter a valid web or email link."));
}

void ComposerView::dropURLs(const QList<QUrl>& urls) {
  // Tested here as well as in the drop strip, since this method can be reached without a drag
  // event.
  if (!canAttachFiles()) return;
  // Only local files are kept: two files and a web link dropped together attach the two files, and
  // a drop of links alone starts nothing.
  std::vector<QUrl> files;
  for (const QUrl& url : urls)
    if (url.isLocalFile()) files.push_back(url);
  if (files.empty()) return;
  Task<void> attach = model_->attachFiles(std::move(files));
  (void)attach;
}

void ComposerView::chooseFilesToAttach() {
  if (!canAttachFiles()) return;
  auto* panel = new QFileDialog(this, pimo::ui::tr("Attach Files…"));
  panel->setObjectName(QStringLiteral("composer.attachPanel"));
  panel->setFileMode(QFileDialog::ExistingFiles);
  // The panel is opened without blocking, so it has to delete itself when it is closed.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  // The handler holds the shared pointer, so it uses the model without going through the view's
  // members.
  std::shared_ptr<ComposerModel> model = model_;
  connect(panel, &QFileDialog::urlsSelected, this, [model](const QList<QUrl>& urls) {
    std::vector<QUrl> files;
    for (const QUrl& url : urls)
      if (url.isLocalFile()) files.push_back(url);
    Task<void> attach = model->attachFiles(std::move(files));
    (void)attach;
  });
  panel->open();
}

void ComposerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event each time the widget is shown again, for example after hiding, but the
  // first load and the first focus should happen once. The flag is set before the task starts, so
  // a nested show event cannot start another.
  if (appeared_) return;
  appeared_ = true;
  Task<void> task = appear();
  (void)task;
}

Task<void> ComposerView::appear() {
  co_await model_->loadIdentities();
  // The focus waits until the identities have been loaded, and is left alone if the options do not
  // ask for it.
  if (options_.focusesRecipientsOnAppear) setFocusedField(Field::to);
}

}  // namespace pimo::ui

namespace pimo::ui {

// ---- Sheets, templates and quick replies ----------------------------------------------

namespace {

// Closes a sheet the flag no longer presents; its cancel action is dropped
// first, since closing the window would run it.
template <class Sheet>
void dismiss(QPointer<Sheet>& sheet) {
  if (!sheet) return;
  sheet->setOnCancel({});
  sheet->hide();
  // Deletion is deferred because the sheet may still be running the callback that led here. The
  // pointer is cleared at once, so a new sheet can open before the old one is gone.
  sheet->deleteLater();
  sheet.clear();
}

}  // namespace

// These three give null while their sheet is not open.
InsertLinkSheet* ComposerView::linkSheet() const { return linkSheet_; }
ScheduleSendSheet* ComposerView::scheduleSheet() const { return scheduleSheet_; }
SaveMessageTemplateSheet* ComposerView::templateSheet() const { return templateSheet_; }

UserDefaults& ComposerView::defaults() const {
  return options_.defaults ? *options_.defaults : UserDefaults::standard();
}

bool ComposerView::bodyAcceptsStyles() const {
  // The real focus settles it at once. Otherwise the last text input decides: after typing in the
  // body, an open toolbar menu still styles the body, but after typing in the subject it does not.
  if (body_->hasFocus()) return true;
  QWidget* focus = window()->focusWidget();
  // Focus on another input of this window: that one takes the styles.
  if (focus && focus != body_ && isAncestorOf(focus) && (qobject_cast<QTextEdit*>(focus) || qobject_cast<QLineEdit*>(focus)))
    return false;
  return lastFocusedInput_ == body_;
}

// Opening and closing both go through here, so the flag and the sheet change together. linkText_
// is not cleared, and a reopened sheet starts with the last text.
void ComposerView::setIsInsertingLink(bool inserting) {
  isInsertingLink_ = inserting;
  if (!inserting) {
    dismiss(linkSheet_);
    return;
  }
  presentLinkSheet();
}

void ComposerView::presentLinkSheet() {
  if (linkSheet_) return;
  auto* sheet = new InsertLinkSheet(linkText_, this);
  // insertLink reads the member and not the sheet, so each change is copied over as it is typed.
  sheet->setOnDestinationChange([this](const QString& text) { linkText_ = text; });
  sheet->setOnCancel([this] { setIsInsertingLink(false); });
  // Deferred: the sheet is still handling its key or click.
  sheet->setOnConfirm([this] { QMetaObject::invokeMethod(this, [this] { insertLink(); }, Qt::QueuedConnection); });
  linkSheet_ = sheet;
  sheet->open();
}

void ComposerView::setIsSchedulingSend(bool scheduling) {
  isSchedulingSend_ = scheduling;
  if (!scheduling) {
    dismiss(scheduleSheet_);
    return;
  }
  presentScheduleSheet();
}

void ComposerView::presentScheduleSheet() {
  if (scheduleSheet_) return;
  auto* sheet = new ScheduleSendSheet(model_->clock(), scheduledSendDate(), QTimeZone::systemTimeZone(), this);
  // Keeps the picked time in the member, which is also what the next read of scheduledSendDate
  // returns.
  sheet->setOnSelectionChange([this](const QDateTime& at) { scheduledSendDate_ = at; });
  sheet->setOnCancel([this] { setIsSchedulingSend(false); });
  sheet->setOnSchedule([this](const QDateTime& at) {
    // Deferred because scheduleSendAt dismisses the sheet that is still running this callback. The
    // date is captured by value, as the reference may not last until the queued call.
    QMetaObject::invokeMethod(this, [this, at] { scheduleSendAt(at); }, Qt::QueuedConnection);
  });
  scheduleSheet_ = sheet;
  sheet->open();
}

void ComposerView::setIsSavingTemplate(bool saving) {
  isSavingTemplate_ = saving;
  if (!saving) {
    dismiss(templateSheet_);
    return;
  }
  presentTemplateSheet();
}

void ComposerView::presentTemplateSheet() {
  if (templateSheet_) return;
  // The names are those known when the sheet opens. A template stored elsewhere in the meantime is
  // missing from them, but the save itself reads the stored list again.
  QStringList names;
  for (const ComposerTemplate& t : templates()) names << t.name;
  auto* sheet = new SaveMessageTemplateSheet(templateName_, names, this);
  sheet->setOnNameChange([this](const QString& name) { templateName_ = name; });
  sheet->setOnCancel([this] { setIsSavingTemplate(false); });
  sheet->setOnConfirm(
      [this] { QMetaObject::invokeMethod(this, [this] { saveCurrentMessageAsTemplate(); }, Qt::QueuedConnection); });
  templateSheet_ = sheet;
  sheet->open();
}

const ComposerTemplates& ComposerView::templates() {
  // Loaded on first use and then kept. Saving, deleting and the change signal of the defaults
  // replace the cached list, so the stored value is not decoded on each call.
  if (!templates_) templates_ = loadComposerTemplates(defaults());
  return *templates_;
}

void ComposerView::insertQuickReply(const QString& text) {
  if (isDraftLocked()) return;
  // Pending edits must reach the model first: the body read next supplies both the text and the
  // position where the reply goes.
  editingContext_->flush();
  const QString body = model_->body();
  // A formatted body with "Hello" gets the reply at position 5 with nothing removed, while a body
  // of two spaces has its range 0 to 2 replaced. A body without HTML, or without an editor, takes
  // the plain path below.
  if (!model_->bodyHTML().isEmpty() && editingContext_->hasEditor()) {
    // A formatted body keeps its runs and images: the reply goes in as
    // its own paragraphs, and the editor publishes both bodies.
    if (body.trimmed().isEmpty())
      editingContext_->replacePlainRange(0, body.size(), text);
    else
      editingContext_->replacePlainRange(body.size(), 0, QStringLiteral("\n\n") + text);
    return;
  }
  model_->setBody(plainBodyWithQuickReply(body, text));
  // Old HTML would no longer match the extended plain text, so it is cleared and the body
  // continues as plain text.
  model_->setBodyHTML(QString());
}

void ComposerView::applyTemplate(const ComposerTemplate& composerTemplate) {
  if (isDraftLocked()) return;
  // A template without a subject keeps the one already typed, whereas the body is replaced in any
  // case.
  if (!composerTemplate.subject.isEmpty()) {
    model_->setSubject(composerTemplate.subject);
    // The subject binding skips a focused field, so the text is set here directly. setText sends
    // no textEdited, so nothing is written back.
    if (subject_->text() != composerTemplate.subject) subject_->setText(composerTemplate.subject);
  }
  // The model gets both forms before the editor loads them, so the two sides hold the same
  // content.
  model_->setBody(composerTemplate.body);
  model_->setBodyHTML(composerTemplate.bodyHTML);
  // Through the editor, focused or not: its document loads no file or
  // remote images.
  body_->load(composerTemplate.bodyHTML, composerTemplate.body);
}

void ComposerView::beginSaveTemplate() {
  // Offers the subject as the name. It has to be set before the sheet is made, which takes its
  // first text from this member.
  templateName_ = model_->subject();
  setIsSavingTemplate(true);
}

void ComposerView::saveCurrentMessageAsTemplate() {
  // Brings the last typed text into the model, since the template is taken from the model and not
  // from the editor.
  editingContext_->flush();
  // A blank name stores nothing, but the sheet is closed all the same. The returned list becomes
  // the cached one, with the new template in front.
  if (!templateName_.trimmed().isEmpty())
    templates_ = saveComposerTemplate(defaults(), templateName_, model_->subject(), model_->body(), model_->bodyHTML());
  setIsSavingTemplate(false);
}

// The cache takes the list read back from the store, so it is brought up to date even when the id
// is no longer there.
void ComposerView::deleteTemplate(const QUuid& id) { templates_ = deleteComposerTemplate(defaults(), id); }

}  // namespace pimo::ui

#include "moc_ComposerView.cpp"
