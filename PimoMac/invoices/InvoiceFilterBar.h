#pragma once

// The invoice library's filter bar: the search field, the date and status
// chips with their popovers, the source menu, the seller and buyer filters
// and "Clear Filters". Every control acts on the model's filters, which the
// core applies. The workspace hands it its width and owns the popover flags
// and the date draft: the bar reports each popover shown or closed and each
// edit of the draft, and takes the workspace's draft when the date popover
// opens (setDraftSource). Alone (in tests), it keeps them itself.

#include <QtCore/QPointer>
#include <QtCore/QProperty>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>

#include "PimoMac/invoices/InvoiceDateGrid.h"
#include "PimoMac/invoices/InvoiceFilterTexts.h"

class QCheckBox;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace pimo::ui {

class InvoiceDateFilterPopover;
class InvoiceFilterRow;
class InvoiceModel;
class InvoicePartyFilter;
class LocalSearchField;
class PimoPopoverFrame;

// A filter chip: a symbol, the title and a chevron in an outlined capsule.
class InvoiceFilterChip : public QAbstractButton {
  Q_OBJECT
 public:
  InvoiceFilterChip(QString symbol, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString symbol_;
};

class InvoiceFilterBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCompactLayoutWidth = 760;

  InvoiceFilterBar(InvoiceModel& model, InvoiceMailAccounts accounts, int availableWidth, QWidget* parent = nullptr);
  ~InvoiceFilterBar() override;

  void setAvailableWidth(int width);
  int availableWidth() const { return width_; }
  void setAccounts(InvoiceMailAccounts accounts);
  bool isCompact() const { return width_ < kCompactLayoutWidth; }
  // The source menu and "Clear Filters" on one row, the party filters below.
  bool secondaryFiltersWrapped() const { return wrapped_; }

  bool isDateFilterPopoverPresented() const;
  bool isFilterPopoverPresented() const;
  const InvoiceDateDraft& dateFilterDraft() const { return draft_; }
  // The draft as its owner holds it; the open popover shows it.
  void setDateFilterDraft(const InvoiceDateDraft& draft);
  // The owner's draft, synced from the model, read before the date popover
  // opens in place of the bar's own syncDateFilterDraft().
  void setDraftSource(std::function<InvoiceDateDraft()> source) { draftSource_ = std::move(source); }
  // Shows or closes the popovers as the owner's flags say (at most one).
  void setPopoversPresented(bool datePresented, bool statusPresented);

  // The date draft from the model: its filter and range, this month's for
  // "All Time".
  void syncDateFilterDraft();
  void toggleDateFilterPopover();
  void toggleStatusPopover();
  // Orders the two dates, closes the popover and applies the draft (the
  // range only for a custom filter).
  void applyDateFilterDraft();
  // This month, in the draft only.
  void resetDateFilterDraft();
  void resetLibraryFilters();

  LocalSearchField* searchField() const { return search_; }
  InvoiceFilterChip* dateChip() const { return dateChip_; }
  InvoiceFilterChip* statusChip() const { return statusChip_; }
  QToolButton* sourceMenuButton() const { return source_; }
  QMenu* sourceMenu() const { return sourceMenu_; }
  InvoicePartyFilter* sellerFilter() const { return seller_; }
  InvoicePartyFilter* buyerFilter() const { return buyer_; }
  QPushButton* clearButton() const { return clear_; }
  InvoiceDateFilterPopover* datePopover() const { return datePopover_; }
  PimoPopoverFrame* statusPopover() const { return statusPopover_; }
  InvoiceFilterRow* statusRow(InvoiceOriginalFilter filter) const;
  QCheckBox* needsReviewToggle() const { return needsReview_; }

 Q_SIGNALS:
  // A popover was shown or closed.
  void popoversChanged();
  // The date popover or "Reset" changed the draft.
  void dateFilterDraftEdited();

 private:
  void buildStatusPopover();
  void rebuildSourceMenu();
  void arrange();
  void refresh();
  std::int64_t nowMs() const;

  QPointer<InvoiceModel> model_;
  InvoiceMailAccounts accounts_;
  int width_;
  bool wrapped_ = false;
  InvoiceDateDraft draft_;
  std::function<InvoiceDateDraft()> draftSource_;
  QProperty<QString> searchText_;
  QPropertyNotifier searchNotifier_;

  QVBoxLayout* column_ = nullptr;
  QHBoxLayout* searchRow_ = nullptr;
  QHBoxLayout* chipRow_ = nullptr;
  QHBoxLayout* firstRow_ = nullptr;
  QHBoxLayout* secondRow_ = nullptr;
  LocalSearchField* search_ = nullptr;
  InvoiceFilterChip* dateChip_ = nullptr;
  InvoiceFilterChip* statusChip_ = nullptr;
  QToolButton* source_ = nullptr;
  QMenu* sourceMenu_ = nullptr;
  InvoicePartyFilter* seller_ = nullptr;
  InvoicePartyFilter* buyer_ = nullptr;
  QPushButton* clear_ = nullptr;
  InvoiceDateFilterPopover* datePopover_ = nullptr;
  PimoPopoverFrame* statusPopover_ = nullptr;
  std::vector<InvoiceFilterRow*> statusRows_;
  QCheckBox* needsReview_ = nullptr;
};

}  // namespace pimo::ui
