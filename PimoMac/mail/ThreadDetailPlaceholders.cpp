#include "PimoMac/mail/ThreadDetailPlaceholders.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>

#include <utility>

#include "PimoMac/mail/ThreadDetailTexts.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/OnboardingButton.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

// The layout makes the state widget a child of the page, so deleting the page deletes both.
// AlignCenter keeps the state at its own size in the middle instead of stretching it over the
// pane.
QWidget* centred(PimoStateView* state, const QString& name = QString()) {
  auto* page = new QWidget();
  if (!name.isEmpty()) page->setObjectName(name);
  auto* column = new QVBoxLayout(page);
  column->addWidget(state, 0, Qt::AlignCenter);
  return page;
}

// A mail-derived text: never read as markup.
TokenLabel* plainLabel(const QString& text, const PimoColor& colour, qreal px, QFont::Weight weight) {
  auto* label = new TokenLabel(text, colour, appFontOfSize(px, weight));
  // QLabel's default AutoText guesses the format from the content, so a subject holding HTML would
  // be rendered; PlainText shows its characters as typed.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// A thin divider in the separator colour.
QFrame* divider() {
  auto* line = new QFrame();
  line->setFixedHeight(1);
  // A bare QFrame draws no frame, so the visible line is its filled background; without autofill
  // the Window colour set below would not be painted.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, PimoPalette::separator().color());
  line->setPalette(palette);
  return line;
}

}  // namespace

QWidget* makeBatchSelectionState(qint64 count) {
  return centred(new PimoStateView({.title = format(tr("%lld Conversations Selected"), count),
                                    .message = tr("Use the selection toolbar to archive, delete, or update them."),
                                    .systemImage = QStringLiteral("checkmark.circle"),
                                    .tone = PimoStateTone::info}),
                 QStringLiteral("threadDetail.batchSelectionState"));
}

QWidget* makeNoSelectionState() {
  return centred(new PimoStateView({.title = tr("No Conversation Selected"),
                                    .message = tr("Select a message to read it here."),
                                    .systemImage = QStringLiteral("envelope.open")}),
                 QStringLiteral("threadDetail.noSelection"));
}

QWidget* makeUnavailableState(const QString& errorText, std::function<void()> retry) {
  PimoStateView::Content content{.title = tr("Conversation Unavailable"),
                                 .message = errorText,
                                 .systemImage = QStringLiteral("exclamationmark.triangle"),
                                 .tone = PimoStateTone::error,
                                 .isMessageSelectable = true};
  // Tested before retry is moved from. An empty function leaves all the action fields unset, so
  // the page carries the error alone.
  if (retry) {
    content.actionTitle = QStringLiteral("Try again");
    content.actionSystemImage = QStringLiteral("arrow.clockwise");
    content.actionAccessibilityIdentifier = QStringLiteral("threadDetail.retryDetail");
    content.action = std::move(retry);
  }
  // The content must be complete by now, since it is moved into the view; the text format is set
  // afterwards on the label the view holds.
  auto* state = new PimoStateView(std::move(content));
  // The model's error text, shown as it came.
  state->messageLabel()->setTextFormat(Qt::PlainText);
  return centred(state, QStringLiteral("threadDetail.unavailable"));
}

QWidget* makeSearchPlaceholder() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("threadDetail.searchPlaceholder"));
  auto* column = new QVBoxLayout(page);
  // This stretch and the equal one at the end share the free height, which keeps the icon and text
  // in the middle.
  column->addStretch(1);
  auto* symbol = new QLabel();
  symbol->setPixmap(QPixmap::fromImage(
      SymbolIcon::named(QStringLiteral("magnifyingglass")).image(20, PimoPalette::tertiaryText().color())));
  symbol->setAlignment(Qt::AlignCenter);
  column->addWidget(symbol);
  column->addSpacing(8);
  auto* text = new TokenLabel(tr("Search results open here"), PimoPalette::tertiaryText(), appFontOfSize(11, QFont::Normal));
  text->setAlignment(Qt::AlignCenter);
  column->addWidget(text);
  column->addStretch(1);
  page->setAccessibleName(text->text());
  return page;
}

QWidget* makeLoadingPlaceholder(const std::optional<wire::MailThreadSummary>& summary) {
  auto* scroll = new QScrollArea();
  scroll->setObjectName(QStringLiteral("threadDetail.loading"));
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the page follow the viewport's width, so the word-wrapped labels reflow when the pane is
  // resized.
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* page = new QWidget();
  page->setAutoFillBackground(true);
  QPalette palette = page->palette();
  palette.setColor(QPalette::Window, PimoPalette::surface().color());
  page->setPalette(palette);
  auto* outer = new QHBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* block = new QWidget();
  block->setMaximumWidth(920);
  // The block has the only non-zero stretch, so it takes the width first; past its 920 px maximum
  // the rest goes to the two spacers equally. A 1200 px page leaves 280 px, 140 on each side,
  // while an 800 px page is filled by the block.
  outer->addStretch(0);
  outer->addWidget(block, 1, Qt::AlignTop);
  outer->addStretch(0);
  auto* stack = new QVBoxLayout(block);
  stack->setContentsMargins(24, 18, 24, 18);
  stack->setSpacing(24);
  // Without a summary the page starts at the divider and shows just the progress row.
  if (summary) {
    const QString subject = QString::fromStdString(summary->subject);
    auto* title = plainLabel(subject.isEmpty() ? tr("No Subject") : subject, PimoPalette::primaryText(), 22,
                             QFont::DemiBold);
    title->setObjectName(QStringLiteral("threadDetail.loadingSubject"));
    stack->addWidget(title);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    // Falls back to the email when the sender is empty, so the avatar and the sender line are
    // built from the same text.
    const QString name = displayName(summary->sender, summary->senderEmail);
    row->addWidget(new PimoAvatar(name, QString::fromStdString(summary->senderEmail), PimoAvatarRole::person, 40), 0,
                   Qt::AlignVCenter);
    auto* names = new QVBoxLayout();
    names->setSpacing(4);
    auto* sender = plainLabel(name, PimoPalette::primaryText(), 15, QFont::DemiBold);
    sender->setObjectName(QStringLiteral("threadDetail.loadingSender"));
    names->addWidget(sender);
    auto* snippet = plainLabel(QString::fromStdString(summary->snippet), PimoPalette::tertiaryText(), 11, QFont::Normal);
    // Caps the wrapped snippet at two lines plus 2 px, so a line spacing of 14 gives 30; longer
    // text is clipped and can't push the progress row down.
    snippet->setMaximumHeight(snippet->fontMetrics().lineSpacing() * 2 + 2);
    names->addWidget(snippet);
    row->addLayout(names, 1);
    stack->addLayout(row);
  }
  stack->addWidget(divider());
  QWidget* progress = makeProgressRow(tr("Loading latest message…"));
  progress->setObjectName(QStringLiteral("threadDetail.loadingLatestMessage"));
  stack->addWidget(progress, 0, Qt::AlignLeft);
  stack->addStretch(1);
  // Handed over last because QScrollArea needs the page's layout to be in place before setWidget;
  // the scroll area then owns the page.
  scroll->setWidget(page);
  return scroll;
}

// The label passed back is borrowed: the row owns it and it dies with the row. The accessible name
// is set once from the text, so a caller that changes the label later has to update the row's name
// as well.
QWidget* makeProgressRow(const QString& text, QLabel** label) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(new PimoOnboardingProgressIndicator(row, &PimoPalette::secondaryText()), 0, Qt::AlignVCenter);
  auto* status = plainLabel(text, PimoPalette::secondaryText(), 13, QFont::Normal);
  // Undoes the wrapping that plainLabel turns on, keeping the status on one line beside the
  // indicator.
  status->setWordWrap(false);
  layout->addWidget(status, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  row->setAccessibleName(text);
  if (label) *label = status;
  return row;
}

}  // namespace pimo::ui
