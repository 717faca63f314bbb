/*
 * Stacks a header, the privacy bar and the HTML view in one column and mirrors the body view it
 * was opened from. The reader makes no decision of its own: the bar's requests go to the body
 * view, whose remoteContentChanged runs follow, and follow copies the new state into the bar and
 * the HTML view.
 */
#include "PimoMac/views/FullMailHTMLReader.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/MailHTMLBodyView.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/RemoteContentPrivacyBar.h"
#include "PimoMac/views/SafeMailHTMLView.h"

namespace pimo::ui {

// The parent is the body view's window, not the body view, so the dialog can outlive the body;
// body_ then turns null.
FullMailHTMLReader::FullMailHTMLReader(MailHTMLBodyView* body) : QDialog(body->window()), body_(body) {
  const QString id = body->inputs().accessibilityBaseID + QStringLiteral(".fullReader");
  setObjectName(id);
  setWindowTitle(pimo::ui::tr("Full Message"));
  setWindowModality(Qt::WindowModal);
  setFixedSize(900, 720);
  QPalette surface = palette();
  surface.setColor(QPalette::Window, PimoPalette::surface().color());
  setPalette(surface);
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  header->setFixedHeight(52);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(24, 0, 24, 0);
  row->setSpacing(12);
  auto* symbol = new QLabel(header);
  symbol->setPixmap(QPixmap::fromImage(
      SymbolIcon::named(QStringLiteral("doc.text.magnifyingglass")).image(16, PimoPalette::accent().color())));
  auto* title = new TokenLabel(pimo::ui::tr("Full Message"), PimoPalette::primaryText(),
                               appFontOfSize(13, QFont::DemiBold), header);
  auto* done = new QPushButton(pimo::ui::tr("Done"), header);
  done->setObjectName(id + QStringLiteral(".done"));
  // Push buttons in a dialog are auto-default unless told otherwise, and Return could then press
  // Done.
  done->setAutoDefault(false);
  row->addWidget(symbol);
  row->addWidget(title);
  row->addStretch(1);
  row->addSpacing(16);
  row->addWidget(done);
  column->addWidget(header);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  column->addWidget(divider);

  bar_ = new RemoteContentPrivacyBar(body->inputs().accessibilityBaseID + QStringLiteral(".remoteContent"), this);
  auto* barBox = new QWidget(this);
  auto* barPadding = new QVBoxLayout(barBox);
  barPadding->setContentsMargins(12, 12, 12, 12);
  barPadding->addWidget(bar_);
  column->addWidget(barBox);
  // The box is hidden rather than the bar, so its 12 px margins go too and the HTML view gets 720
  // - 52 - 1 = 667 px.
  barBox->setVisible(body->showsPrivacyBar());

  html_ = new SafeMailHTMLView(id, this);
  // Set before the first follow, so the loader is in place when the content is handed over.
  html_->setInlineImageLoader(body->inputs().inlineImageLoader);
  column->addWidget(html_, 1);

  connect(done, &QAbstractButton::clicked, this, &FullMailHTMLReader::close);
  // The bar acts on the body view, whose decision the reader then follows.
  connect(bar_, &RemoteContentPrivacyBar::toggleImagesRequested, body, &MailHTMLBodyView::toggleImages);
  connect(bar_, &RemoteContentPrivacyBar::allowMessageRequested, body, &MailHTMLBodyView::allowMessage);
  connect(bar_, &RemoteContentPrivacyBar::removeMessagePermissionRequested, body,
          &MailHTMLBodyView::removeMessagePermission);
  connect(bar_, &RemoteContentPrivacyBar::trustSenderRequested, body, &MailHTMLBodyView::trustSender);
  connect(bar_, &RemoteContentPrivacyBar::untrustSenderRequested, body, &MailHTMLBodyView::untrustSender);
  connect(body, &MailHTMLBodyView::remoteContentChanged, this, &FullMailHTMLReader::follow);
  // The signal reports later changes only; this call fills in the present state.
  follow();
}

void FullMailHTMLReader::follow() {
  if (!body_) return;
  bar_->setState(body_->privacyBarState());
  html_->setContent(body_->inputs().html, body_->shouldLoadRemoteContent(), SafeMailHTMLPresentation::reader);
}

// Hides QWidget::close, which is not virtual: a call through a QWidget or QDialog pointer does not
// come here. Done ends in reject, as Escape does, so the dialog's result is Rejected either way.
void FullMailHTMLReader::close() { reject(); }

}  // namespace pimo::ui

#include "moc_FullMailHTMLReader.cpp"
