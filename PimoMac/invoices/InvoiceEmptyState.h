#pragma once

// What the invoice library shows when nothing is left to list: why, and the
// way out. The first matching state: needs review only ("No Invoices Need
// Review"), filters that hide every invoice ("No Matching Invoices"), else an
// empty library ("No Invoices"). The first two carry the filter summary.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

#include "PimoMac/invoices/InvoiceFilterTexts.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pimo::ui {

class InvoiceModel;
class PimoStateView;

class InvoiceEmptyState : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { noneNeedReview, noMatches, emptyLibrary };
  static Kind kindFor(const InvoiceModel& model);

  // The import panel and the scan sheet are the workspace's.
  InvoiceEmptyState(InvoiceModel& model, InvoiceMailAccounts accounts, std::function<void()> presentImportPanel,
                    std::function<void()> presentScanSheet, QWidget* parent = nullptr);

  void setAccounts(InvoiceMailAccounts accounts);
  Kind kind() const { return kind_; }
  PimoStateView* stateView() const { return state_; }
  QLabel* summaryLabel() const { return summary_; }
  // The state's buttons, in order.
  const std::vector<QPushButton*>& buttons() const { return buttons_; }

 private:
  void rebuild();

  QPointer<InvoiceModel> model_;
  InvoiceMailAccounts accounts_;
  std::function<void()> presentImportPanel_;
  std::function<void()> presentScanSheet_;
  Kind kind_ = Kind::emptyLibrary;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
  PimoStateView* state_ = nullptr;
  QLabel* summary_ = nullptr;
  std::vector<QPushButton*> buttons_;
};

}  // namespace pimo::ui
