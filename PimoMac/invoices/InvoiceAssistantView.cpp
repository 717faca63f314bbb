/*
 * Lays out the invoice workspace as a column of header, filters, status and library, and slides a
 * detail drawer over its lower edge. Observable properties of the view say which invoice, sheet,
 * alert or preview is presented; bindings made in the constructor turn their changes into widgets,
 * and a sheet or alert that closes writes its property back. Opening, closing or expanding the
 * drawer sets the properties first and then lets syncDrawer move the widget to match. Dropped
 * local files go to the model for import.
 */
#include "PimoMac/invoices/InvoiceAssistantView.h"

#include <QtCore/QMimeData>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QShortcut>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QMessageBox>

#include <algorithm>
#include <cmath>
#include <vector>

#include "PimoMac/invoices/InvoiceImportResultsSheet.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoiceWorkspaceHeader.h"
#include "PimoMac/invoices/InvoiceWorkspaceSlots.h"
#include "PimoMac/support/AccessibilitySettings.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/InvoicePreviewWindowSync.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

// The drawer's outline: its top corners rounded, inset by half the border.
QPainterPath drawerShape(const QRect& rect) {
  const qreal r = InvoiceAssistantView::kDrawerCornerRadius;
  const qreal half = InvoiceAssistantView::kDrawerBorderWidth / 2;
  // A pen is centred on its path, so without the inset half of the border would fall outside the
  // widget. The bottom edge keeps its place because no border is drawn there.
  const QRectF frame = QRectF(rect).adjusted(half, half, -half, 0);
  QPainterPath shape;
  shape.moveTo(frame.left(), frame.bottom());
  shape.lineTo(frame.left(), frame.top() + r);
  // Angles run counter-clockwise from three o'clock: this arc starts at the left, 180 degrees, and
  // turns clockwise by 90 to the top.
  shape.arcTo(QRectF(frame.left(), frame.top(), 2 * r, 2 * r), 180, -90);
  shape.lineTo(frame.right() - r, frame.top());
  shape.arcTo(QRectF(frame.right() - 2 * r, frame.top(), 2 * r, 2 * r), 90, -90);
  shape.lineTo(frame.right(), frame.bottom());
  // The path stays open along the bottom: a stroke leaves that side without a line, while a fill
  // closes it by itself.
  return shape;
}

// A box blur of an 8-bit mask along one direction: count lines of length
// values, the value j of line i at at(i, j).
template <class At>
void boxBlurLines(int count, int length, int radius, At at) {
  // Each line is copied first, because the sums must read the values from before this pass while
  // at() overwrites them.
  std::vector<int> line(static_cast<std::size_t>(length));
  const int side = 2 * radius + 1;
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < length; ++j) line[j] = at(i, j);
    // A running sum over the window, so the cost does not grow with the radius. With radius 4 it
    // starts with values 0 to 4; each step then drops the value 4 behind and adds the one 5 ahead.
    int sum = 0;
    for (int j = 0; j <= radius && j < length; ++j) sum += line[j];
    for (int j = 0; j < length; ++j) {
      // The divisor is the full window even at the ends, so what lies beyond counts as 0 and the
      // edge fades. With radius 4, a long line of 255 gives 5 * 255 / 9 = 141 at its first place.
      at(i, j) = static_cast<uchar>(sum / side);
      if (j - radius >= 0) sum -= line[j - radius];
      if (j + radius + 1 < length) sum += line[j + radius + 1];
    }
  }
}

// The shadow the drawer casts upwards, on a widget of its own just below
// the drawer. It is drawn once for each size of the drawer and then only
// moved with it: a shadow effect on the drawer itself blurred the whole
// drawer again for every repaint inside it.
class InvoiceDrawerShadow : public QWidget {
 public:
  // The room kept around the silhouette. The blur radius in draw() is 18 / 4 = 4, and three passes
  // spread a pixel by at most 12, so the shadow ends before the image does.
  static constexpr int kBlur = 18;
  static constexpr int kOffsetY = -5;

  // The shadow is a sibling of the drawer, not its child: a child would be clipped to the drawer.
  // The drawer must therefore have its parent already, and that parent owns the shadow.
  explicit InvoiceDrawerShadow(QWidget* drawer) : QWidget(drawer->parentWidget()), drawer_(drawer) {
    setObjectName(QStringLiteral("invoices.detailDrawerShadow"));
    // The widget reaches beyond the drawer, so without this it would take clicks meant for the
    // library beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    drawer->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::ZOrderChange:
        follow();
        break;
      default:
        break;
    }
    // The events are only watched; the drawer still has to handle them itself.
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    // Only the size decides whether the picture is still good: a slide changes the position alone
    // and reuses the image.
    if (drawn_.isNull() || drawnFor_ != drawer_->size()) draw();
    QPainter(this).drawImage(0, 0, drawn_);
  }

 private:
  // The blur on every side of the drawer moved by the offset.
  static QRect around(const QRect& drawer) {
    // A drawer of 600 by 300 gives an area of 636 by 336 that starts 18 to the left of it and 23
    // above it.
    return drawer.adjusted(-kBlur, kOffsetY - kBlur, kBlur, kOffsetY + kBlur);
  }

  void follow() {
    if (!drawer_->isVisible()) {
      hide();
      return;
    }
    setGeometry(around(drawer_->geometry()));
    show();
    // Needed after each raise of the drawer, which would otherwise leave the shadow under siblings
    // the drawer has passed. The order event of this call goes to the shadow, not to the drawer,
    // so the filter is not entered again.
    stackUnder(drawer_);
  }

  void draw() {
    drawnFor_ = drawer_->size();
    const QRect local(QPoint(0, 0), drawnFor_);
    const QRect reach = around(local);
    // What the drawer covers: its outline (the content stays inside it).
    const QPainterPath covered = drawerShape(local);
    QImage mask(reach.size(), QImage::Format_Alpha8);
    // A new QImage holds undefined memory, so the mask has to be cleared before painting.
    mask.fill(0);
    {
      // The inner block ends this painter before the blur writes to the mask's bytes directly.
      QPainter painter(&mask);
      painter.setRenderHint(QPainter::Antialiasing);
      // With reach starting at (-18, -23) this moves the outline to (18, 18), which is 5 above the
      // drawer's own place in the image at (18, 23).
      painter.translate(-reach.topLeft() + QPoint(0, kOffsetY));
      painter.fillPath(covered, Qt::black);
    }
    // Three box passes each way: close to a Gaussian blur, and to Qt's drop
    // shadow of that blur radius.
    const int radius = kBlur / 4;
    uchar* bits = mask.bits();
    // Scan lines are padded to whole 32-bit words, so a row starts at y * stride, not at y *
    // width.
    const qsizetype stride = mask.bytesPerLine();
    for (int pass = 0; pass < 3; ++pass) {
      boxBlurLines(mask.height(), mask.width(), radius,
                   [&](int y, int x) -> uchar& { return bits[y * stride + x]; });
      // The same blur with the roles swapped: each line is now a column.
      boxBlurLines(mask.width(), mask.height(), radius,
                   [&](int x, int y) -> uchar& { return bits[y * stride + x]; });
    }
    drawn_ = QImage(reach.size(), QImage::Format_ARGB32_Premultiplied);
    // 255 * 0.12 rounds to 31, the alpha under a full mask value; a mask value of 128 gives 128 *
    // 31 / 255 = 15.
    const int alpha = static_cast<int>(std::lround(255 * 0.12));
    for (int y = 0; y < mask.height(); ++y) {
      const uchar* from = mask.constScanLine(y);
      auto* to = reinterpret_cast<QRgb*>(drawn_.scanLine(y));
      // Black needs no premultiplying, since its colour channels are 0 at every alpha, so the
      // value can be written as it is.
      for (int x = 0; x < mask.width(); ++x) to[x] = qRgba(0, 0, 0, from[x] * alpha / 255);
    }
    // The drawer lies over its own silhouette: only the shadow stays.
    QPainter painter(&drawn_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    // No kOffsetY here: the cut is made where the drawer really lies, not where its raised
    // silhouette was drawn.
    painter.translate(-reach.topLeft());
    painter.fillPath(covered, Qt::black);
  }

  QWidget* drawer_;
  QImage drawn_;
  QSize drawnFor_;
};

}  // namespace

// The drawer: the surface with its top corners rounded, a thin border and a
// shadow cast upwards; its content fills it.
class InvoiceDrawer : public QWidget {
 public:
  explicit InvoiceDrawer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("invoices.detailDrawer"));
    setAttribute(Qt::WA_StyledBackground, false);
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(0, 4, 0, 0);
    stack_->setSpacing(0);
    // No pointer is kept: the shadow belongs to the drawer's parent and follows the drawer through
    // its event filter.
    new InvoiceDrawerShadow(this);
  }
  QVBoxLayout* stack() const { return stack_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Nothing is painted outside the outline, so what lies below shows at the rounded corners.
    const QPainterPath shape = drawerShape(rect());
    painter.fillPath(shape, PimoPalette::surface().color());
    painter.setPen(QPen(PimoPalette::controlBorder().color(), InvoiceAssistantView::kDrawerBorderWidth));
    painter.drawPath(shape);
  }

 private:
  QVBoxLayout* stack_;
};

int InvoiceAssistantView::compactDrawerHeight(int height) {
  // 42 percent of the view, held between 280 and 330: a height of 700 gives 294, 600 gives 280 and
  // 900 gives 330.
  return static_cast<int>(std::lround(std::min(std::max(height * 0.42, 280.0), 330.0)));
}

// Leaves 82 pixels of the view uncovered, as 718 of 800, until the floor of 360 takes over at a
// height of 442.
int InvoiceAssistantView::expandedDrawerHeight(int height) { return std::max(height - 82, 360); }

bool InvoiceAssistantView::isTerminalScanStatus(const std::string& status) {
  // The comparison is exact, so any other text, an empty one included, counts as a scan that has
  // not ended.
  return status == "completed" || status == "completed_with_errors" || status == "cancelled" || status == "failed";
}

// Web addresses and empty paths are left out; the order and any duplicates stay.
QStringList InvoiceAssistantView::localFilePaths(const QList<QUrl>& urls) {
  QStringList paths;
  for (const QUrl& url : urls)
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.append(url.toLocalFile());
  return paths;
}

InvoiceAssistantView::InvoiceAssistantView(InvoiceAssistantInputs inputs, QWidget* parent)
    : QWidget(parent),
      model_(inputs.model),
      accounts_(std::move(inputs.accounts)),
      openMailMessage_(std::move(inputs.openMailMessage)) {
  // The constructor reads the model's clock a few lines on, so it cannot do without a model; the
  // later methods that use it test it first.
  Q_ASSERT(model_);
  setObjectName(QStringLiteral("invoices.workspace"));
  setAccessibleName(pimo::ui::tr("Invoice Assistant"));
  setAcceptDrops(true);
  setAutoFillBackground(false);
  setIsDateFilterPopoverPresented(false);
  setDateFilterDraft(InvoiceDateFilter::currentMonth);
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(model_->clock().wallNow().toMSecsSinceEpoch(), Qt::UTC);
  setCustomRangeStart(now);
  setCustomRangeEnd(now);
  setAvailableWidth(width());
  setShowSidebar(std::move(inputs.showSidebar));
  buildColumn();
  // Created after the column, so it lies above it, and kept out of the layout, which would
  // otherwise fight the animation over its geometry.
  drawer_ = new InvoiceDrawer(this);
  drawer_->hide();
  drawerAnimation_ = new QPropertyAnimation(drawer_, "geometry", this);
  drawerAnimation_->setDuration(kDrawerAnimationMs);
  // Stands for a lightly damped spring: quick start, soft landing.
  drawerAnimation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(drawerAnimation_, &QPropertyAnimation::finished, this, [this] {
    // One animation serves both directions, so the state at its end tells whether this was a
    // closing slide. Stopping a slide midway does not emit finished, so a drawer reopened while it
    // closes keeps its content.
    if (!isDetailPresented()) {
      drawer_->hide();
      delete drawerContent_.data();
    }
  });
  // The space key previews the drawer's invoice; with the drawer closed the
  // shortcut is off and the key reaches the focused control.
  spaceKey_ = new QShortcut(QKeySequence(Qt::Key_Space), this);
  spaceKey_->setContext(Qt::WidgetWithChildrenShortcut);
  // Off until the binding in followModel sees an invoice in the drawer.
  spaceKey_->setEnabled(false);
  connect(spaceKey_, &QShortcut::activated, this, [this] {
    if (const auto id = detailInvoiceID()) quickLookInvoice(*this, *id);
  });
  // Escape closes the drawer as it closes every sheet; on while the drawer
  // holds an invoice. (The sheets, popovers and the preview are windows of
  // their own and take their Escape first.)
  escapeKey_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escapeKey_->setContext(Qt::WidgetWithChildrenShortcut);
  escapeKey_->setEnabled(false);
  connect(escapeKey_, &QShortcut::activated, this, &InvoiceAssistantView::closeDetailToCard);
  // The bindings come last because they act once as they are made, and that first run already uses
  // the drawer, its animation and both shortcuts.
  followModel();
  followSheets();
}

InvoiceAssistantView::~InvoiceAssistantView() {
  // The sheets and the alert belong to the window; they end with the view.
  delete importResultsSheet_.data();
  delete exportSheet_.data();
  delete scanSheet_.data();
  delete previewAlert_.data();
  delete previewWindow_.data();
}

void InvoiceAssistantView::setShowSidebar(std::function<void()> action) {
  showSidebar_ = std::move(action);
  // The flag follows the action, so an empty function also withdraws the button.
  setShowsSidebarButton(static_cast<bool>(showSidebar_));
}

void InvoiceAssistantView::showSidebar() const {
  if (showSidebar_) showSidebar_();
}

void InvoiceAssistantView::openMailMessage(const QString& accountID, const QString& threadID) const {
  if (openMailMessage_) openMailMessage_(accountID, threadID);
}

QWidget* InvoiceAssistantView::drawer() const { return drawer_; }

QWidget* InvoiceAssistantView::previewAlert() const { return previewAlert_; }

QDialog* InvoiceAssistantView::previewWindow() const { return previewWindow_; }

// ---- composition ---------------------------------------------------------------------

void InvoiceAssistantView::buildColumn() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  column_ = new QWidget(this);
  column_->setObjectName(QStringLiteral("invoices.column"));
  auto* stack = new QVBoxLayout(column_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addWidget(makeInvoiceHeaderRow(*this));
  stack->addWidget(makeInvoiceFilterBarContainer(*this));
  stack->addWidget(makeInvoiceStatusArea(*this));
  auto* divider = new QFrame(column_);
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  // name() gives the colour as #RRGGBB, so any alpha of the separator colour is dropped.
  divider->setStyleSheet(QStringLiteral("color: %1;").arg(PimoPalette::separator().color().name()));
  stack->addWidget(divider);
  // The stretch of 1 gives the library all the height that the rows above do not need.
  stack->addWidget(makeInvoiceLibraryArea(*this), 1);
  outer->addWidget(column_);
}

void InvoiceAssistantView::followModel() {
  QPointer<InvoiceModel> model = model_;
  // A change of the search text keeps the selection within what is visible.
  bindView(
      this, [model] { return model ? model->searchText() : QString(); },
      [this, first = true](const QString&) mutable {
        // The first run only reports the text as it stands, which is no change, so the selection
        // is left alone.
        if (std::exchange(first, false) || !model_) return;
        Task<void> started = model_->refreshSelectionForVisibleInvoices();
      });
  // The drawer closes when its invoice leaves the visible list.
  bindView(
      this, [model] { return model ? model->sharedVisibleInvoices() : SharedValue<InvoiceSummaryList>(); },
      [this, first = true](const SharedValue<InvoiceSummaryList>& visible) mutable {
        if (std::exchange(first, false)) return;
        const auto id = detailInvoiceID();
        if (!id) return;
        const std::string wanted = id->toStdString();
        const bool kept = std::any_of(visible->begin(), visible->end(),
                                      [&](const wire::InvoiceSummary& invoice) { return invoice.invoiceId == wanted; });
        if (!kept) closeDetail();
      });
  // The first run puts the drawer in place without a slide; later changes are animated.
  bindView(
      this,
      [this] {
        // Both values are read before the && below, so its short cut cannot leave the invoice id
        // unread in a run.
        const bool presented = isDetailPresented();
        const bool held = detailInvoiceID().has_value();
        return std::pair(presented && held, isDetailExpanded());
      },
      [this, first = true](const std::pair<bool, bool>&) mutable { syncDrawer(!std::exchange(first, false)); });
  bindView(this, [this] { return detailInvoiceID().has_value(); }, [this](bool held) {
    spaceKey_->setEnabled(held);
    escapeKey_->setEnabled(held);
  });
}

void InvoiceAssistantView::followSheets() {
  // Each property is the one switch for its window: setting it opens or closes the window, and a
  // window the person closes sets it back.
  bindView(this, [this] { return isImportResultsPresented(); }, [this](bool shown) { syncImportResultsSheet(shown); });
  bindView(this, [this] { return isExportSheetPresented(); }, [this](bool shown) { syncExportSheet(shown); });
  bindView(this, [this] { return isScanSheetPresented(); }, [this](bool shown) { syncScanSheet(shown); });
  bindView(this, [this] { return previewErrorMessage(); },
           [this](const InvoiceOptionalText& message) { syncPreviewAlert(message); });
  bindView(this, [this] { return previewURL(); },
           [this](const InvoiceOptionalURL& file) {
             syncInvoicePreviewWindow(previewWindow_, this, file, [this] { setPreviewURL(std::nullopt); });
           });
}

void InvoiceAssistantView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets a show event each time it reappears; only the first one may fill the draft, or
  // later ones would overwrite dates being edited.
  if (appeared_) return;
  appeared_ = true;
  if (isDateFilterPopoverPresented()) syncDateFilterDraft();
}

void InvoiceAssistantView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  setAvailableWidth(width());
  // A hidden drawer needs no new geometry, because syncDrawer works it out from the view's size
  // when it is next shown.
  if (!drawer_->isVisible()) return;
  // A slide under way goes on to where the new size puts the drawer.
  const QRect target = drawerGeometry(isDetailPresented() && detailInvoiceID().has_value());
  if (drawerAnimation_->state() == QAbstractAnimation::Running) drawerAnimation_->setEndValue(target);
  else drawer_->setGeometry(target);
}

// ---- the drawer ------------------------------------------------------------------------

void InvoiceAssistantView::openInvoice(const QString& invoiceID) {
  // The drawer's content and its own states stay while it changes invoices;
  // a drawer closed (or still sliding away) starts with fresh ones.
  const bool reopened = !detailInvoiceID().has_value();
  {
    // The three changes belong together, and the block ends the group before the drawer is synced
    // below.
    PropertyUpdateGroup group;
    setDetailInvoiceID(invoiceID);
    setIsDetailExpanded(false);
    setIsDetailPresented(true);
  }
  // A drawer still sliding away holds the content of its last use. It goes before syncDrawer,
  // which builds new content only when there is none.
  if (reopened) delete drawerContent_.data();
  syncDrawer(true);
  if (model_) Task<void> started = model_->selectInvoice(invoiceID);
}

void InvoiceAssistantView::closeDetail() {
  {
    PropertyUpdateGroup group;
    setIsDetailPresented(false);
    setIsDetailExpanded(false);
  }
  setDetailInvoiceID(std::nullopt);
  // The content stays while the drawer slides out, so it does not empty on the way; the end of the
  // slide deletes it.
  syncDrawer(true);
}

void InvoiceAssistantView::closeDetailToCard() {
  // Taken before closeDetail clears it, since the signal must still name the invoice whose card
  // gets the focus.
  const auto id = detailInvoiceID();
  closeDetail();
  if (id) Q_EMIT cardFocusRequested(*id);
}

void InvoiceAssistantView::toggleDetailExpanded() {
  setIsDetailExpanded(!isDetailExpanded());
  syncDrawer(true);
}

int InvoiceAssistantView::drawerHeight() const {
  // The height the drawer is heading for, not the one it has in the middle of a slide; 0 when it
  // is closed or has no invoice.
  if (!isDetailPresented() || !detailInvoiceID()) return 0;
  return isDetailExpanded() ? expandedDrawerHeight(height()) : compactDrawerHeight(height());
}

QRect InvoiceAssistantView::drawerGeometry(bool shown) const {
  const int h = isDetailExpanded() ? expandedDrawerHeight(height()) : compactDrawerHeight(height());
  // The closed place is just below the view at the same height, so opening only moves the drawer
  // up. A view of 900 by 700 gives a compact drawer at y 406 when shown and y 700 when closed, 294
  // high in both.
  return shown ? QRect(0, height() - h, width(), h) : QRect(0, height(), width(), h);
}

void InvoiceAssistantView::syncDrawer(bool animated) {
  const bool shown = isDetailPresented() && detailInvoiceID().has_value();
  const QRect target = drawerGeometry(shown);
  if (shown && !drawerContent_) {
    drawerContent_ = makeInvoiceDetailContent(*this);
    drawer_->stack()->addWidget(drawerContent_);
  }
  if (shown && !drawer_->isVisible()) {
    // Placed below the edge before it is shown, so that the slide has somewhere to start and the
    // drawer does not flash at its old position.
    drawer_->setGeometry(drawerGeometry(false));
    drawer_->show();
  }
  drawer_->raise();
  // The openers call this method directly and the binding calls it again for the same change; a
  // slide already bound for the target goes on instead of starting over.
  if (drawerAnimation_->state() == QAbstractAnimation::Running && drawerAnimation_->endValue().toRect() == target)
    return;
  drawerAnimation_->stop();
  // Only a closing can get here hidden, as an opening has just shown the drawer, so there is
  // nothing to move.
  if (!drawer_->isVisible()) return;
  if (!animated || AccessibilitySettings::instance().reducedMotion()) {
    drawer_->setGeometry(target);
    // No animation runs on this path, so the clean-up that its finished handler does has to happen
    // here.
    if (!shown) {
      drawer_->hide();
      delete drawerContent_.data();
    }
    return;
  }
  // Starts from where the drawer is now, so a slide turned round midway does not jump.
  drawerAnimation_->setStartValue(drawer_->geometry());
  drawerAnimation_->setEndValue(target);
  drawerAnimation_->start();
}

// ---- the date popover's draft ---------------------------------------------------------------

void InvoiceAssistantView::syncDateFilterDraft() {
  // Copies the model's filter and its dates into the popover's draft; the model itself is not
  // changed.
  if (!model_) return;
  const InvoiceDateFilter filter = model_->dateFilter();
  setDateFilterDraft(filter);
  std::optional<InvoiceDateRange> range = model_->dateInterval(filter);
  // "All Time" has no range: the current month stands in.
  if (!range) range = model_->dateInterval(InvoiceDateFilter::currentMonth);
  if (range) {
    setCustomRangeStart(QDateTime::fromMSecsSinceEpoch(range->lowerMs, Qt::UTC));
    setCustomRangeEnd(QDateTime::fromMSecsSinceEpoch(range->upperMs, Qt::UTC));
  } else {
    // Reached only when the current month has no range either: both ends then become the present
    // moment.
    const QDateTime now = model_->clock().wallNow();
    setCustomRangeStart(now);
    setCustomRangeEnd(now);
  }
}

// ---- sheets and the alert --------------------------------------------------------------------

namespace {

// Shows a sheet window-modal and clears its flag when it finishes.
template <typename Clear>
void presentSheet(QDialog* sheet, QObject* owner, Clear clear) {
  sheet->setWindowModality(Qt::WindowModal);
  // The sheet deletes itself once closed, which clears the view's guarded pointer, so the next
  // request builds a new one.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // With the view as context the connection ends with it, so clear cannot run on a view that is
  // gone.
  QObject::connect(sheet, &QDialog::finished, owner, clear);
  // open() returns at once, unlike exec(), which would run a nested event loop inside the binding.
  sheet->open();
}

}  // namespace

void InvoiceAssistantView::syncImportResultsSheet(bool shown) {
  if (!shown) {
    if (importResultsSheet_) importResultsSheet_->reject();
    return;
  }
  // A sheet already open is kept, so a repeated request does not stack a second one.
  if (importResultsSheet_ || !model_) return;
  // The sheet is a child of the window, not of this view, so its callback checks that the view
  // still exists.
  QPointer<InvoiceAssistantView> self(this);
  auto open = [self](const QString& id) {
    if (self) self->openInvoice(id);
  };
  importResultsSheet_ = new InvoiceImportResultsSheet(model_, open, window());
  presentSheet(importResultsSheet_, this, [this] { setIsImportResultsPresented(false); });
}

void InvoiceAssistantView::syncExportSheet(bool shown) {
  if (!shown) {
    if (exportSheet_) exportSheet_->reject();
    return;
  }
  if (exportSheet_) return;
  exportSheet_ = makeInvoiceExportSheet(*this, window());
  presentSheet(exportSheet_, this, [this] { setIsExportSheetPresented(false); });
}

void InvoiceAssistantView::syncScanSheet(bool shown) {
  if (!shown) {
    if (scanSheet_) scanSheet_->reject();
    return;
  }
  if (scanSheet_ || !model_) return;
  // The account the library is filtered to, as it is now (none: all).
  scanSheet_ = makeInvoiceScanSheet(*this, model_->selectedAccountID(), window());
  presentSheet(scanSheet_, this, [this] { setIsScanSheetPresented(false); });
}

void InvoiceAssistantView::syncPreviewAlert(const InvoiceOptionalText& message) {
  if (!message) {
    if (previewAlert_) previewAlert_->close();
    return;
  }
  // A new message while the alert is open replaces its text, so there is one alert at a time.
  if (auto* shown = qobject_cast<QMessageBox*>(previewAlert_.data())) {
    shown->setText(*message);
    return;
  }
  auto* alert = new QMessageBox(QMessageBox::Warning, pimo::ui::tr("Preview Unavailable"), *message,
                                QMessageBox::NoButton, window());
  alert->setObjectName(QStringLiteral("invoices.previewUnavailable"));
  // Without this QMessageBox guesses the format, and a message that looks like markup would be
  // rendered as rich text.
  alert->setTextFormat(Qt::PlainText);
  alert->addButton(pimo::ui::tr("OK"), QMessageBox::AcceptRole);
  alert->setWindowModality(Qt::WindowModal);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  // OK and every other way out clear the message.
  connect(alert, &QDialog::finished, this, [this] { setPreviewErrorMessage(std::nullopt); });
  previewAlert_ = alert;
  alert->open();
}

// ---- dropping files --------------------------------------------------------------------------

bool InvoiceAssistantView::acceptsDrop(const QMimeData* data) const {
  // Refuses everything while an import runs, so a drop cannot start a second one.
  if (!model_ || model_->isImporting() || !data || !data->hasUrls()) return false;
  // One local file is enough: a PDF dropped along with a web link is accepted, and only the PDF is
  // imported.
  return !localFilePaths(data->urls()).isEmpty();
}

void InvoiceAssistantView::dragEnterEvent(QDragEnterEvent* event) {
  if (acceptsDrop(event->mimeData())) event->acceptProposedAction();
  else event->ignore();
}

void InvoiceAssistantView::dragMoveEvent(QDragMoveEvent* event) {
  // Asked again on every move, since an import may start or end while the drag is over the view.
  if (acceptsDrop(event->mimeData())) event->acceptProposedAction();
  else event->ignore();
}

void InvoiceAssistantView::dropEvent(QDropEvent* event) {
  // The last check before model_ is used; it also covers an import begun since the last move.
  if (!acceptsDrop(event->mimeData())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  Task<void> started = model_->importDocuments(localFilePaths(event->mimeData()->urls()));
}

}  // namespace pimo::ui
