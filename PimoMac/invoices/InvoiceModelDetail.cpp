// The selected invoice's detail, its confirmation and its corrections.
//
// A detail reply counts only while the selection holds the id it was asked
// for (compared exactly, no request counter): a late reply for an earlier
// pick only ends the loading state. Confirmation and correction run one at a
// time behind isUpdating, which stays set until their reload has finished.
#include <exception>
#include <optional>
#include <utility>

#include "PimoMac/invoices/InvoiceErrorMessages.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {
// The invoice's total amount was not recognised.
constexpr std::int64_t kAmountMissingFlag = wire::kInvoiceFlagTotalNotRecognised;
}  // namespace

// Tests a single bit, so other flags set beside it do not change the text. The same bit makes
// confirmReview() return without confirming, which is why this hint asks for an amount first.
QString invoiceReviewHint(qint64 flags) {
  if (flags & kAmountMissingFlag)
    return tr("The total amount has not been recognized. Retrieve the original or edit the amount before confirming.");
  return tr(
      "Check the recognized information against the original, then confirm it. The original file can be complete "
      "while recognition still needs review.");
}

Task<void> InvoiceModel::loadDetail(QString invoiceID) {
  const QString id = invoiceID;
  {
    // The scope ends the group before the co_await, so it is not held open while the request runs.
    // The old detail goes out together with the id change, so the previous invoice's data never
    // stands under the new id.
    PropertyUpdateGroup group;
    storeSelectedInvoiceID(id);
    storeDetail(std::nullopt);
    storeDetailErrorMessage(std::nullopt);
    storeIsLoadingDetail(true);
  }
  std::optional<wire::InvoiceDetail> reply;
  // Kept rather than handled in the catch, so a failure passes the same selection check as a reply
  // and a late error for an earlier pick shows no message.
  std::exception_ptr failure;
  try {
    reply = co_await repository_->invoice(id);
  } catch (...) {
    failure = std::current_exception();
  }
  PropertyUpdateGroup group;
  if (selectedInvoiceID() == id) {
    if (failure) {
      storeDetailErrorMessage(errorDescription(failure));
    } else {
      // An empty reply without an exception means the repository has no such invoice; the detail
      // then stays empty and this message explains why.
      if (!reply) storeDetailErrorMessage(tr("The invoice is no longer available."));
      storeDetail(std::move(reply));
    }
  }
  storeIsLoadingDetail(false);
}

Task<void> InvoiceModel::selectFirstVisibleInvoice() {
  const auto visible = sharedVisibleInvoices();
  if (!visible->empty()) {
    co_await loadDetail(QString::fromStdString(visible->front().invoiceId));
    co_return;
  }
  PropertyUpdateGroup group;
  // With no id selected, a loadDetail() still waiting finds no match and drops its reply, so it
  // cannot fill the emptied pane.
  storeSelectedInvoiceID(std::nullopt);
  storeSelectedInvoiceIDs({});
  storeDetail(std::nullopt);
  storeDetailErrorMessage(std::nullopt);
}

Task<void> InvoiceModel::confirmReview() {
  const std::optional<QString> selected = selectedInvoiceID();
  const std::optional<wire::InvoiceDetail>& shown = detail();
  // The detail must belong to the selected id, so nothing is confirmed that is not the invoice on
  // show. Each failed condition returns silently, without a status message.
  if (!selected || !shown || QString::fromStdString(shown->invoiceId) != *selected || isUpdating() ||
      isLoadingDetail() || (shown->systemFlags & kAmountMissingFlag))
    co_return;
  const QString id = *selected;
  // Set before the first wait, so a second confirmation or a saveFields() started meanwhile is
  // turned away by its isUpdating() check.
  storeIsUpdating(true);
  try {
    (void)co_await repository_->updateStatus(id, QStringLiteral("reviewed"));
  } catch (...) {
    PropertyUpdateGroup group;
    storeStatusMessage(invoiceErrorMessage(std::current_exception()));
    storeIsUpdating(false);
    co_return;
  }
  storeStatusMessage(tr("Invoice information confirmed."));
  co_await reload();
  storeIsUpdating(false);
}

Task<bool> InvoiceModel::saveFields(InvoiceEditableFields fields) {
  const std::optional<QString> selected = selectedInvoiceID();
  // Neither the detail nor the missing-amount flag is checked here, so an amount can be entered
  // while that flag still blocks confirmReview(). False also covers a save refused because another
  // update is running.
  if (!selected || isUpdating()) co_return false;
  const QString id = *selected;
  {
    PropertyUpdateGroup group;
    storeIsUpdating(true);
    storeStatusMessage(std::nullopt);
  }
  std::optional<wire::InvoiceDetail> stored;
  try {
    stored = co_await repository_->updateFields(id, std::move(fields));
  } catch (...) {
    PropertyUpdateGroup group;
    storeStatusMessage(invoiceErrorMessage(std::current_exception()));
    storeIsUpdating(false);
    co_return false;
  }
  {
    PropertyUpdateGroup group;
    storeDetail(std::move(stored));
    storeStatusMessage(tr("Invoice information saved."));
  }
  co_await reload();
  storeIsUpdating(false);
  co_return true;
}

}  // namespace pimo::ui
