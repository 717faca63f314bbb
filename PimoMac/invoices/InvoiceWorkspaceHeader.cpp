/*
 * Builds the widgets around the invoice library: the header row, the filter bar's container, the
 * stack of status strips and the area that switches between loading, failure, empty and list
 * pages. Each builder makes its widgets once and ties them to the model or the workspace view with
 * bindView, giving it one function that reads a value and another that applies it to the widget.
 * Model and view are held through QPointer in those functions, so a widget that outlives them
 * falls back to a neutral value instead of following a dangling pointer. The header and the
 * failure message are the parts that get rebuilt when their value changes.
 */
#include "PimoMac/invoices/InvoiceWorkspaceHeader.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>

#include "PimoMac/invoices/InvoiceAssistantView.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoiceWorkspaceSlots.h"
#include "PimoMac/invoices/InvoiceWorkspaceSummary.h"
#include "PimoMac/invoices/InvoiceWorkspaceToolbar.h"
#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {

QString invoiceHeaderSubtitle(const InvoiceModel& model) {
  const auto totals = model.libraryTotals();
  const auto visible = model.sharedVisibleInvoices();
  // The library's total is preferred because the visible list holds just the rows loaded so far:
  // with 50 rows loaded of 320, the subtitle says 320. Without totals the visible rows are
  // counted.
  const qint64 count = totals ? totals->totalCount : static_cast<qint64>(visible->size());
  return format(pimo::ui::tr("%lld invoices · %lld originals ready"), count,
                static_cast<qint64>(model.readyOriginalCount()));
}

InvoiceLibraryAreaState invoiceLibraryAreaState(const InvoiceModel& model) {
  const bool empty = model.sharedVisibleInvoices()->size() == 0;
  const InvoiceLoadState state = model.loadState();
  // Rows win over the load state, so a reload or a failure with invoices on screen keeps the list
  // in place. Loading and failure decide the page only when there is nothing to show; an empty
  // list in any other state counts as an empty library.
  if (!empty) return InvoiceLibraryAreaState::list;
  if (std::holds_alternative<invoice_load_state::Loading>(state)) return InvoiceLibraryAreaState::loading;
  if (std::holds_alternative<invoice_load_state::Failed>(state)) return InvoiceLibraryAreaState::unavailable;
  return InvoiceLibraryAreaState::empty;
}

namespace {

// A strip painted with a palette colour at an opacity.
class TintedStrip : public QWidget {
 public:
  // Keeps the address of the token, not a copy, so the token must outlive the strip; the colour is
  // looked up at each paint and follows the palette.
  TintedStrip(const PimoColor& token, qreal opacity, QWidget* parent = nullptr)
      : QWidget(parent), token_(&token), opacity_(opacity) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), token_->color(opacity_));
  }

 private:
  const PimoColor* token_;
  qreal opacity_;
};

// Installs a new row layout on the widget, which must not have a layout yet, since Qt refuses a
// second one.
QHBoxLayout* rowOf(QWidget* widget, int leading, int top, int trailing, int bottom, int spacing) {
  auto* row = new QHBoxLayout(widget);
  row->setContentsMargins(leading, top, trailing, bottom);
  row->setSpacing(spacing);
  return row;
}

// Plain text format makes markup characters in the text appear as typed; the status message from
// the model passes through such a label.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  return label;
}

void setSecondary(QLabel* label) {
  label->setStyleSheet(QStringLiteral("color: %1;").arg(PimoPalette::secondaryText().color().name()));
}

// The header row's content for one state of "Show Sidebar".
MacColumnHeader* headerFor(InvoiceAssistantView& workspace, bool sidebarHidden, QWidget* parent) {
  // The flag goes to the header itself and also decides whether the toggle button exists. It is
  // fixed for this header's life, so a change of the flag needs a new header.
  auto* header = new MacColumnHeader(MacColumnHeaderSurface::bar, sidebarHidden, parent);
  header->setObjectName(QStringLiteral("invoices.header"));
  auto* content = new QWidget(header);
  auto* row = rowOf(content, 0, 0, 0, 0, 10);
  if (sidebarHidden) {
    auto* toggle = new MacSidebarToggleButton(pimo::ui::tr("Show Sidebar"), content);
    QPointer<InvoiceAssistantView> view(&workspace);
    // The content widget is the connection's context, so the connection ends with this header,
    // while the QPointer covers a view that goes first.
    QObject::connect(toggle, &QAbstractButton::clicked, content, [view] {
      if (view) view->showSidebar();
    });
    row->addWidget(toggle);
  }
  auto* titles = new QWidget(content);
  auto* lines = new QVBoxLayout(titles);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(3);
  auto* title = plainLabel(pimo::ui::tr("Invoice Assistant"), MacTypography::columnTitle(), titles);
  title->setObjectName(QStringLiteral("invoices.listHeaderTitle"));
  auto* subtitle = plainLabel(QString(), MacTypography::columnSubtitle(), titles);
  subtitle->setObjectName(QStringLiteral("invoices.listHeaderSubtitle"));
  setSecondary(subtitle);
  // With no minimum width here and the ignored size policy below, long titles cannot force the row
  // wider; the stretch then gives them whatever the spinner and toolbar leave.
  for (QLabel* label : {title, subtitle}) label->setMinimumWidth(0);
  titles->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lines->addWidget(title);
  lines->addWidget(subtitle);
  row->addWidget(titles, 1);
  auto* busy = new QProgressBar(content);
  busy->setObjectName(QStringLiteral("invoices.busy"));
  // An empty range is Qt's way to ask for a busy indicator without a percentage.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedSize(16, 16);
  row->addWidget(busy);
  row->addWidget(makeInvoiceToolbar(workspace));
  header->setContent(content);

  InvoiceModel* model = &workspace.model();
  // The bindings below capture this guarded pointer and not the raw one, as the header may still
  // be there when the model is gone.
  QPointer<InvoiceModel> watched(model);
  bindView(subtitle, [watched] { return watched ? invoiceHeaderSubtitle(*watched) : QString(); },
           [subtitle](const QString& text) {
             subtitle->setText(text);
             subtitle->setAccessibleName(text);
           });
  bindView(
      busy,
      [watched] {
        if (!watched) return false;
        // The three states are read into locals first, so || cannot skip a read; every evaluation
        // touches all of them.
        const bool importing = watched->isImporting();
        const bool scanning = watched->isScanning();
        const bool exporting = watched->isExporting();
        return importing || scanning || exporting;
      },
      [busy](bool shown) { busy->setVisible(shown); });
  return header;
}

}  // namespace

// ---- header row ----------------------------------------------------------------------------

QWidget* makeInvoiceHeaderRow(InvoiceAssistantView& workspace) {
  auto* holder = new QWidget();
  holder->setObjectName(QStringLiteral("invoices.headerRow"));
  auto* stack = new QVBoxLayout(holder);
  stack->setContentsMargins(0, 0, 0, 0);
  QPointer<InvoiceAssistantView> view(&workspace);
  // Remembers the header now in place between runs of the binding. The outer pointer lets the
  // function's copies share it; the inner QPointer turns null if the header is destroyed
  // elsewhere.
  auto current = std::make_shared<QPointer<QWidget>>();
  bindView(
      holder, [view] { return view && view->showsSidebarButton(); },
      [view, holder, stack, current](bool hidden) {
        if (!view) return;
        // The old header goes before the new one is built, so the row does not hold two at once.
        // On the first run the pointer is null and the delete does nothing.
        delete current->data();
        *current = headerFor(*view, hidden, holder);
        stack->addWidget(*current);
      });
  return holder;
}

// ---- filter bar container ----------------------------------------------------------------------

QWidget* makeInvoiceFilterBarContainer(InvoiceAssistantView& workspace) {
  auto* container = new TintedStrip(PimoPalette::windowBackground(), 1.0);
  container->setObjectName(QStringLiteral("invoices.filterBarContainer"));
  // Set on the container so that child widgets without a font of their own inherit it.
  container->setFont(appFontOfSize(12, QFont::Normal));
  auto* stack = new QVBoxLayout(container);
  stack->setContentsMargins(12, 8, 12, 8);
  stack->setSpacing(8);
  stack->addWidget(makeInvoiceFilterBar(workspace));
  return container;
}

// ---- status area ---------------------------------------------------------------------------------

namespace {

// The strip shows while a scan record is present and its status is not terminal. A finished scan
// therefore hides it even if the model still holds the record.
QWidget* scanProgressStrip(InvoiceAssistantView& workspace) {
  auto* strip = new TintedStrip(PimoPalette::accent(), 0.07);
  strip->setObjectName(QStringLiteral("invoices.scanProgress"));
  auto* row = rowOf(strip, 12, 7, 12, 7, 10);
  row->addWidget(makeInvoiceScanProgressContent(workspace));
  QPointer<InvoiceModel> watched(&workspace.model());
  bindView(
      strip,
      [watched] {
        if (!watched) return false;
        const auto scan = watched->activeScan();
        return scan && !InvoiceAssistantView::isTerminalScanStatus(scan->status);
      },
      [strip](bool shown) { strip->setVisible(shown); });
  return strip;
}

// The strip outlasts the import: after one that left 3 results, importing is false but the rows
// keep it visible. It goes once the results are cleared and no import runs.
QWidget* importSummaryStrip(InvoiceAssistantView& workspace) {
  auto* strip = new TintedStrip(PimoPalette::accent(), 0.06);
  strip->setObjectName(QStringLiteral("invoices.importSummary"));
  strip->setFont(PimoTypography::caption());
  auto* row = rowOf(strip, 12, 10, 12, 10, 10);
  row->addWidget(makeInvoiceImportBanner(workspace));
  QPointer<InvoiceModel> watched(&workspace.model());
  bindView(
      strip,
      [watched] {
        if (!watched) return false;
        const bool importing = watched->isImporting();
        const bool rows = !watched->importResults().empty();
        return importing || rows;
      },
      [strip](bool shown) { strip->setVisible(shown); });
  return strip;
}

// Has no visibility binding of its own, unlike its neighbours in the status area.
QWidget* summaryStrip(InvoiceAssistantView& workspace) {
  auto* strip = new TintedStrip(PimoPalette::windowBackground(), 1.0);
  strip->setObjectName(QStringLiteral("invoices.summary"));
  strip->setFont(appFontOfSize(12, QFont::Normal));
  auto* row = rowOf(strip, 12, 7, 12, 7, 14);
  row->addWidget(makeInvoiceSummaryBar(workspace));
  return strip;
}

// Shows the model's status message unless the detail drawer is open. No message and an open drawer
// both give an empty optional, which clears the text and hides the line.
QWidget* operationStatusLine(InvoiceAssistantView& workspace) {
  auto* line = plainLabel(QString(), PimoTypography::caption(), nullptr);
  line->setObjectName(QStringLiteral("invoices.operationStatus"));
  line->setContentsMargins(12, 8, 12, 8);
  // Lets the user select the message with the mouse to copy it.
  line->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line->setWordWrap(true);
  setSecondary(line);
  QPointer<InvoiceModel> watched(&workspace.model());
  QPointer<InvoiceAssistantView> view(&workspace);
  bindView(
      line,
      [watched, view]() -> std::optional<QString> {
        // Both the drawer state and the message are read before either is tested, so an open
        // drawer does not skip the read of the message.
        const bool drawer = view && view->isDetailPresented();
        const auto message = watched ? watched->statusMessage() : std::nullopt;
        if (drawer) return std::nullopt;
        return message;
      },
      [line](const std::optional<QString>& message) {
        // Shown as the model holds it: not a key of the catalogue.
        line->setText(message.value_or(QString()));
        line->setAccessibleName(message.value_or(QString()));
        line->setVisible(message.has_value());
      });
  return line;
}

// The binding's optional bool carries three cases: none hides the line because no archive folder
// is set, false says that archiving is enabled, and true says that it waits for the folder because
// an archive error is present.
QWidget* archiveStatusLine(InvoiceAssistantView& workspace) {
  auto* line = new QWidget();
  line->setObjectName(QStringLiteral("invoices.archiveStatus"));
  line->setFont(PimoTypography::caption());
  auto* row = rowOf(line, 12, 5, 12, 5, 6);
  auto* icon = new QLabel(line);
  icon->setPixmap(SymbolIcon::named(QStringLiteral("folder.badge.gearshape")).pixmap(14, PimoPalette::secondaryText().color()));
  row->addWidget(icon);
  auto* text = plainLabel(QString(), PimoTypography::caption(), line);
  row->addWidget(text);
  row->addStretch(1);
  auto* choose = new QPushButton(pimo::ui::tr("Choose Folder…"), line);
  choose->setObjectName(QStringLiteral("invoices.archiveChooseFolder"));
  choose->setFont(PimoTypography::caption());
  QPointer<InvoiceAssistantView> view(&workspace);
  QObject::connect(choose, &QPushButton::clicked, line, [view] {
    if (view) view->chooseArchiveFolder();
  });
  row->addWidget(choose);
  QPointer<InvoiceModel> watched(&workspace.model());
  bindView(
      line,
      [watched]() -> std::optional<bool> {
        if (!watched) return std::nullopt;
        const auto settings = watched->archiveSettings();
        if (!settings.archiveFolder) return std::nullopt;
        return settings.archiveError.has_value();
      },
      [line, text](const std::optional<bool>& failing) {
        line->setVisible(failing.has_value());
        // Without a folder the line is already hidden, and the optional must not be dereferenced;
        // the old text simply stays.
        if (!failing) return;
        text->setText(*failing ? pimo::ui::tr("Archiving will resume when the folder is available")
                               : pimo::ui::tr("Automatic archiving is enabled"));
      });
  return line;
}

// The text never changes; the note is shown just while the model reports more invoices to load,
// the same condition that shows the button for loading them.
QWidget* furtherPagesNote(InvoiceAssistantView& workspace) {
  auto* note = plainLabel(pimo::ui::tr("Showing loaded invoices. Load more to continue browsing."),
                          PimoTypography::caption(), nullptr);
  note->setObjectName(QStringLiteral("invoices.furtherPages"));
  note->setContentsMargins(4, 4, 4, 4);
  setSecondary(note);
  QPointer<InvoiceModel> watched(&workspace.model());
  bindView(note, [watched] { return watched && watched->hasMoreInvoices(); },
           [note](bool shown) { note->setVisible(shown); });
  return note;
}

}  // namespace

// Stacks the strips from top to bottom in the order they are added. Each one handles its own
// visibility, and a hidden widget takes no room in a Qt layout, so with zero spacing the remaining
// strips close up without a gap.
QWidget* makeInvoiceStatusArea(InvoiceAssistantView& workspace) {
  auto* area = new QWidget();
  area->setObjectName(QStringLiteral("invoices.statusArea"));
  auto* stack = new QVBoxLayout(area);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addWidget(scanProgressStrip(workspace));
  stack->addWidget(importSummaryStrip(workspace));
  stack->addWidget(summaryStrip(workspace));
  stack->addWidget(operationStatusLine(workspace));
  stack->addWidget(archiveStatusLine(workspace));
  // Left alignment keeps the note at its own width instead of stretching it across the area.
  stack->addWidget(furtherPagesNote(workspace), 0, Qt::AlignLeft);
  return area;
}

// ---- library area ---------------------------------------------------------------------------------

namespace {

// The value the library area is bound to. The failure text is part of the comparison, so two
// failures with different messages count as different although the state is the same.
struct LibraryAreaView {
  InvoiceLibraryAreaState state = InvoiceLibraryAreaState::loading;
  QString failure;
  bool operator==(const LibraryAreaView&) const = default;
};

}  // namespace

// Holds the four pages in one stack and picks one by the area state. The loading, empty and list
// pages are built here once; the failure page starts as an empty column and gets its content when
// a failure is to be shown.
QWidget* makeInvoiceLibraryArea(InvoiceAssistantView& workspace) {
  auto* pages = new QStackedWidget();
  pages->setObjectName(QStringLiteral("invoices.libraryArea"));
  auto* loading = new PimoLoadingState("Loading Invoices…");
  loading->setObjectName(QStringLiteral("invoices.loading"));
  auto* loadingPage = new QWidget();
  auto* loadingColumn = new QVBoxLayout(loadingPage);
  loadingColumn->addWidget(loading, 0, Qt::AlignCenter);
  auto* unavailablePage = new QWidget();
  unavailablePage->setObjectName(QStringLiteral("invoices.unavailable"));
  auto* unavailableColumn = new QVBoxLayout(unavailablePage);
  auto* emptyPage = new QWidget();
  auto* emptyColumn = new QVBoxLayout(emptyPage);
  emptyColumn->setContentsMargins(0, 0, 0, 0);
  emptyColumn->addWidget(makeInvoiceEmptyState(workspace));

  auto* listPage = new QWidget();
  auto* listColumn = new QVBoxLayout(listPage);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  auto* library = new TintedStrip(PimoPalette::surface(), 1.0, listPage);
  library->setObjectName(QStringLiteral("invoices.library"));
  auto* libraryColumn = new QVBoxLayout(library);
  libraryColumn->setContentsMargins(0, 0, 0, 0);
  libraryColumn->addWidget(makeInvoiceLibraryBody(workspace));
  // The list takes the spare height, leaving the button row below it at its own height.
  listColumn->addWidget(library, 1);
  auto* more = new QPushButton(pimo::ui::tr("Load More Invoices"), listPage);
  more->setObjectName(QStringLiteral("invoices.loadMore"));
  QPointer<InvoiceModel> watched(&workspace.model());
  QObject::connect(more, &QPushButton::clicked, more, [watched] {
    if (watched) Task<void> started = watched->loadMoreInvoices();
  });
  auto* moreRow = new QHBoxLayout();
  moreRow->setContentsMargins(8, 8, 8, 8);
  moreRow->addWidget(more, 0, Qt::AlignCenter);
  listColumn->addLayout(moreRow);
  bindView(
      more,
      [watched] {
        if (!watched) return std::pair(false, false);
        const bool hasMore = watched->hasMoreInvoices();
        const bool loadingMore = watched->isLoadingMore();
        // The pair separates showing from enabling: (true, false) is a usable button, (true, true)
        // one that stays visible but cannot be clicked again while a page loads.
        return std::pair(hasMore, loadingMore);
      },
      [more](const std::pair<bool, bool>& s) {
        more->setVisible(s.first);
        more->setEnabled(!s.second);
      });

  // The state's numeric value is used as the page index, so this order must match the enum:
  // loading 0, unavailable 1, empty 2, list 3. Adding or moving a page or a state means changing
  // both.
  pages->addWidget(loadingPage);
  pages->addWidget(unavailablePage);
  pages->addWidget(emptyPage);
  pages->addWidget(listPage);
  auto failureState = std::make_shared<QPointer<QWidget>>();
  bindView(
      pages,
      [watched]() -> LibraryAreaView {
        // Once the model is gone the default value applies, which is the loading page with no
        // failure text.
        if (!watched) return {};
        const InvoiceLibraryAreaState state = invoiceLibraryAreaState(*watched);
        // Kept in a named local because the pointer taken from it below points into it; the
        // message is copied out before the function returns.
        const InvoiceLoadState load = watched->loadState();
        const auto* failed = std::get_if<invoice_load_state::Failed>(&load);
        return {state, failed ? failed->message : QString()};
      },
      [=](const LibraryAreaView& view) {
        if (view.state == InvoiceLibraryAreaState::unavailable) {
          // Removes the message of an earlier failure so that the column holds one at a time.
          // Other states leave it alone, and it stays on the hidden page until the next failure.
          delete failureState->data();
          auto retry = [watched] {
            if (watched) Task<void> started = watched->reload();
          };
          auto* state = new PimoStateView({.title = pimo::ui::tr("Invoices Unavailable"),
                                           .message = view.failure,
                                           .systemImage = QStringLiteral("exclamationmark.triangle"),
                                           .tone = PimoStateTone::error,
                                           .isMessageSelectable = true,
                                           .actionTitle = QStringLiteral("Try again"),
                                           .actionSystemImage = QStringLiteral("arrow.clockwise"),
                                           .action = retry});
          // The failure text is shown literally, not read as markup; the label may be absent,
          // hence the check.
          if (state->messageLabel()) state->messageLabel()->setTextFormat(Qt::PlainText);
          *failureState = state;
          unavailableColumn->addWidget(state, 0, Qt::AlignCenter);
        }
        // Switched last, so the failure page already has its content when it comes to the front.
        pages->setCurrentIndex(static_cast<int>(view.state));
      });
  return pages;
}

}  // namespace pimo::ui
