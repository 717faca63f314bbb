/*
 * Shows an HTML mail body inside a conversation, together with a bar for remote images, a footer
 * for long messages and a plain-text fallback. setInputs stores the message and calls refresh,
 * which reads the saved permissions, decides whether remote images load and passes the HTML to the
 * web view. The bar's signals change either a temporary override or the saved rules and then call
 * refresh again. Property notifiers from the web view drive its height, the footer and the
 * placeholder, and the end of its render process switches to the fallback.
 */
#include "PimoMac/views/MailHTMLBodyView.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "PimoMac/mail/MailPlainText.h"
#include "PimoMac/support/Appearance.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/FullMailHTMLReader.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

// Stands in for the body until the renderer is ready: the status line over
// five skeleton bars, on the reading surface so that nothing of the page
// shows through before it is laid out.
class BodyPlaceholder : public QWidget {
 public:
  explicit BodyPlaceholder(QWidget* parent) : QWidget(parent) {
    // Mouse events pass through to the web view that shares the grid cell.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumHeight(112);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(16);
    auto* status = new TokenLabel(pimo::ui::tr("Downloading message…"), PimoPalette::secondaryText(),
                                  appFontOfSize(13, QFont::Normal), this);
    layout->addWidget(status);
    layout->addStretch(1);
    setAccessibleName(status->text());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setRenderHint(QPainter::Antialiasing);
    // A width of -1 means the full available width, itself at most 760. In a widget 500 wide, 484
    // is available, so the first four bars are 484 wide and the last stays at 360.
    const int widths[] = {-1, 680, -1, 560, 360};
    // The first bar starts at 41 and each further one 19 lower: 60, 79 and so on.
    qreal y = 4 + 13 + 8 + 16;
    const int available = std::min(width() - 16, 760);
    for (int w : widths) {
      const qreal bar = w < 0 ? available : std::min(w, available);
      QPainterPath path;
      path.addRoundedRect(QRectF(8, y, bar, 9), 4, 4);
      painter.fillPath(path, PimoPalette::mutedFill().color(0.88));
      y += 9 + 10;
    }
  }
};

}  // namespace

MailHTMLBodyView::MailHTMLBodyView(UserDefaults& defaults, QWidget* parent) : QWidget(parent), defaults_(defaults) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  bar_ = new RemoteContentPrivacyBar(QString(), this);
  bar_->hide();
  column->addWidget(bar_);

  card_ = new QWidget(this);
  auto* cell = new QGridLayout(card_);
  cell->setContentsMargins(0, 0, 0, 0);
  html_ = new SafeMailHTMLView(QString(), card_);
  // A provisional height that holds until the view reports the height of its content.
  html_->setFixedHeight(160);
  placeholder_ = new BodyPlaceholder(card_);
  cell->addWidget(html_, 0, 0);
  // Shares cell (0, 0) with the web view and was created after it, so it lies on top until it is
  // hidden.
  cell->addWidget(placeholder_, 0, 0, Qt::AlignTop);
  column->addWidget(card_);

  fallback_ = new QLabel(this);
  fallback_->setWordWrap(true);
  fallback_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  fallback_->hide();
  column->addWidget(fallback_);

  longFooter_ = new QWidget(this);
  auto* footer = new QHBoxLayout(longFooter_);
  footer->setContentsMargins(0, 0, 0, 0);
  footer->setSpacing(12);
  auto* longIcon = new QLabel(longFooter_);
  longIcon->setPixmap(QPixmap::fromImage(
      SymbolIcon::named(QStringLiteral("doc.text.magnifyingglass")).image(12, PimoPalette::tertiaryText().color())));
  auto* longLabel = new TokenLabel(pimo::ui::tr("Long message preview"), PimoPalette::tertiaryText(),
                                   appFontOfSize(11, QFont::Normal), longFooter_);
  auto* readFull = new PimoSecondaryActionButton(pimo::ui::tr("Read Full Message"), longFooter_);
  readFull->setSymbol(QStringLiteral("arrow.up.left.and.arrow.down.right"));
  readFull->setObjectName(QStringLiteral("readFullMessage"));
  footer->addWidget(longIcon);
  footer->addWidget(longLabel);
  footer->addStretch(1);
  footer->addSpacing(12);
  footer->addWidget(readFull);
  longFooter_->hide();
  column->addWidget(longFooter_);
  column->addStretch(0);

  connect(readFull, &QAbstractButton::clicked, this, &MailHTMLBodyView::openFullReader);
  connect(bar_, &RemoteContentPrivacyBar::toggleImagesRequested, this, &MailHTMLBodyView::toggleImages);
  connect(bar_, &RemoteContentPrivacyBar::allowMessageRequested, this, &MailHTMLBodyView::allowMessage);
  connect(bar_, &RemoteContentPrivacyBar::removeMessagePermissionRequested, this,
          &MailHTMLBodyView::removeMessagePermission);
  connect(bar_, &RemoteContentPrivacyBar::trustSenderRequested, this, &MailHTMLBodyView::trustSender);
  connect(bar_, &RemoteContentPrivacyBar::untrustSenderRequested, this, &MailHTMLBodyView::untrustSender);
  // Permissions can also be changed elsewhere, for example by another body view with the same
  // defaults. Other keys are ignored, since a refresh hands the HTML over again.
  connect(&defaults_, &UserDefaults::valueChanged, this, [this](const QString& key) {
    if (key == QLatin1String(RemoteContentTrustStore::kImagePermissionsKey)) refresh();
  });
  // The appearance decides whether the mail sits on a padded card, so a switch needs a full
  // refresh.
  connect(&Appearance::instance(), &Appearance::colorSchemeChanged, this, [this] { refresh(); });
  connect(html_, &SafeMailHTMLView::renderProcessEnded, this, &MailHTMLBodyView::showFallback);
  // The handles returned by addNotifier are kept in members because the observation ends when a
  // handle is destroyed. A notifier runs on later changes, not at registration.
  heightWatch_ = html_->bindableContentHeight().addNotifier([this] {
    html_->setFixedHeight(int(html_->contentHeight()));
  });
  longWatch_ = html_->bindableIsLongContent().addNotifier([this] { longFooter_->setVisible(html_->isLongContent()); });
  readyWatch_ = html_->bindableIsContentReady().addNotifier([this] { applyReady(); });
}

MailHTMLBodyView::~MailHTMLBodyView() {
  // The reader was created with this view as its argument, so it is deleted first, while the view
  // and its members are still whole. Leaving it to the base destructor would be too late for that.
  if (reader_) delete reader_.data();
  html_->dismantle();
}

FullMailHTMLReader* MailHTMLBodyView::fullReader() const { return reader_.data(); }

// Identifies the message for the permission rules. setInputs also compares it to tell whether a
// different message has arrived.
RemoteImageContext MailHTMLBodyView::context() const {
  return RemoteImageContext{inputs_.accountID, inputs_.senderEmail, inputs_.messageID,
                            inputs_.remoteContentReviewReason};
}

void MailHTMLBodyView::setInputs(const MailHTMLBodyInputs& inputs) {
  // Has to be worked out before inputs_ is overwritten, because context() reads inputs_. On the
  // first call there is nothing to compare.
  const bool contextChanged = hasInputs_ && (RemoteImageContext{inputs.accountID, inputs.senderEmail, inputs.messageID,
                                                                inputs.remoteContentReviewReason} != context());
  // std::function values cannot be compared, so just the presence of a loader and the message ID
  // count. A different loader for the same message is therefore not handed on.
  const bool loaderChanged = !hasInputs_ || bool(inputs.inlineImageLoader) != bool(inputs_.inlineImageLoader) ||
                             inputs.messageID != inputs_.messageID;
  inputs_ = inputs;
  hasInputs_ = true;
  // The choice to show or hide images was made for the earlier message and must not carry over to
  // this one.
  if (contextChanged) override_.reset();
  if (loaderChanged) html_->setInlineImageLoader(inputs_.inlineImageLoader);
  const QString base = inputs_.accessibilityBaseID;
  setObjectName(base);
  html_->setObjectName(base);
  bar_->setObjectName(base + QStringLiteral(".remoteContent"));
  longFooter_->setObjectName(base + QStringLiteral(".longContent"));
  if (auto* button = longFooter_->findChild<QAbstractButton*>())
    button->setObjectName(base + QStringLiteral(".readFullMessage"));
  // Undoes showFallback, so new inputs get another try in the web view.
  fallback_->hide();
  card_->show();
  refresh();
}

// The first rule that applies decides: the temporary override, then a review reason, which blocks
// loading, then a saved rule for the sender, then one for the message. A trusted sender's mail
// with a review reason stays blocked until the override is set to true.
bool MailHTMLBodyView::shouldLoadRemoteContent() const {
  if (override_) return *override_;
  if (inputs_.remoteContentReviewReason) return false;
  if (RemoteContentTrustStore::isSenderAllowed(inputs_.senderEmail, inputs_.accountID, permissions_)) return true;
  return RemoteContentTrustStore::isMessageAllowed(context(), permissions_);
}

// The bar depends on the HTML alone, so it stays visible once images are allowed and the
// permission can be taken back there.
bool MailHTMLBodyView::showsPrivacyBar() const { return refersToRemoteImages(inputs_.html); }

PrivacyBarState MailHTMLBodyView::privacyBarState() const {
  PrivacyBarState state;
  state.imagesLoaded = shouldLoadRemoteContent();
  state.senderEmail = inputs_.senderEmail;
  state.isSenderTrusted = RemoteContentTrustStore::isSenderAllowed(inputs_.senderEmail, inputs_.accountID, permissions_);
  state.hasMessagePermission = RemoteContentTrustStore::isMessageAllowed(context(), permissions_);
  // A rule can be saved when there is an account, a valid sender address and no review reason. A
  // rule for one message needs a non-empty message ID as well, so trusting the sender may be
  // offered where allowing the message is not.
  const bool canSave = !inputs_.accountID.isEmpty() && !inputs_.remoteContentReviewReason &&
                       RemoteContentTrustStore::isValidSenderEmail(inputs_.senderEmail);
  state.canTrustSender = canSave;
  state.canAllowMessage = canSave && inputs_.messageID && !inputs_.messageID->isEmpty();
  state.reviewReason = inputs_.remoteContentReviewReason;
  return state;
}

// True when the app is dark and the mail brings no dark scheme of its own. refresh takes the
// padding from it and paintEvent the white card, so both must use the same test.
bool MailHTMLBodyView::darkCard() const {
  return Appearance::instance().isDark() && !mailPrefersDarkScheme(inputs_.html);
}

void MailHTMLBodyView::refresh() {
  if (!hasInputs_) return;
  // Must come first: the bar's state and the decision to load images both read this cached string,
  // not the defaults.
  permissions_ = defaults_.string(QLatin1String(RemoteContentTrustStore::kImagePermissionsKey));
  bar_->setState(privacyBarState());
  bar_->setVisible(showsPrivacyBar());
  // The padding leaves a rim around the web view in which the rounded card drawn by paintEvent can
  // be seen.
  const int padding = darkCard() ? 12 : 0;
  card_->layout()->setContentsMargins(padding, padding, padding, padding);
  html_->setContent(inputs_.html, shouldLoadRemoteContent(), SafeMailHTMLPresentation::embedded);
  update();
  Q_EMIT remoteContentChanged();
}

// Follows the ready flag both ways, so the placeholder returns if the view stops being ready.
void MailHTMLBodyView::applyReady() {
  placeholder_->setVisible(!html_->isContentReady());
}

// The card stays hidden until the next setInputs; a refresh alone does not bring it back.
void MailHTMLBodyView::showFallback() {
  // The renderer is gone: the message's text, never an endless placeholder.
  fallback_->setText(readableMessageText(inputs_.plainText, inputs_.html));
  card_->hide();
  longFooter_->hide();
  fallback_->show();
}

void MailHTMLBodyView::toggleImages() {
  // Flips what is in effect now and saves nothing. With a trusted sender and no override, images
  // are loaded, so the first toggle stores false and hides them.
  override_ = !shouldLoadRemoteContent();
  refresh();
}

// The rule is saved first, then the override is dropped so that the saved rule decides, and the
// refresh reads the permissions back. The next three methods keep the same order.
void MailHTMLBodyView::allowMessage() {
  RemoteContentTrustStore::allowMessage(context(), inputs_.subject, defaults_);
  override_.reset();
  refresh();
}

void MailHTMLBodyView::removeMessagePermission() {
  // Images may still load afterwards if a rule for the sender allows them, as that is tested
  // before the message's own rule.
  RemoteContentTrustStore::removeRules(context(), defaults_);
  override_.reset();
  refresh();
}

void MailHTMLBodyView::trustSender() {
  RemoteContentTrustStore::allowSender(inputs_.senderEmail, inputs_.accountID, defaults_);
  override_.reset();
  refresh();
}

void MailHTMLBodyView::untrustSender() {
  RemoteContentTrustStore::removeSenderRules(inputs_.senderEmail, inputs_.accountID, defaults_);
  override_.reset();
  refresh();
}

// A reader that is already open is raised instead of being joined by a second one. A closed reader
// deletes itself through WA_DeleteOnClose.
void MailHTMLBodyView::openFullReader() {
  if (reader_) {
    reader_->raise();
    return;
  }
  reader_ = new FullMailHTMLReader(this);
  reader_->setAttribute(Qt::WA_DeleteOnClose);
  reader_->open();
}

// The card is painted on this widget, behind its children. The pen is centred on the path, so the
// shape is inset by half the border, 0.375, to keep the whole line within the card's geometry.
void MailHTMLBodyView::paintEvent(QPaintEvent*) {
  if (!darkCard() || !card_->isVisible()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal border = 0.75;
  const QRectF shape = QRectF(card_->geometry()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  QPainterPath path;
  path.addRoundedRect(shape, 10, 10);
  painter.fillPath(path, Qt::white);
  painter.setPen(QPen(PimoPalette::controlBorder().color(), border));
  painter.drawPath(path);
}

}  // namespace pimo::ui

#include "moc_MailHTMLBodyView.cpp"
