/*
 * Stores invoice rows in shared, constant pages and finds a row by searching the pages' start
 * positions. Appending copies only the page table, and comparison looks at page pointers before it
 * reads rows. All of this relies on pages being non-empty and their starts ascending from 0.
 */
#include "PimoMac/invoices/InvoiceSummaryList.h"

#include <algorithm>
#include <utility>

namespace pimo::ui {

InvoiceSummaryList::InvoiceSummaryList(std::vector<wire::InvoiceSummary> rows) {
  if (rows.empty()) return;
  // The size is taken before the rows are moved away.
  size_ = rows.size();
  pages_.push_back({std::make_shared<const std::vector<wire::InvoiceSummary>>(std::move(rows)), 0});
}

InvoiceSummaryList::InvoiceSummaryList(std::initializer_list<wire::InvoiceSummary> rows)
    : InvoiceSummaryList(std::vector<wire::InvoiceSummary>(rows)) {}

InvoiceSummaryList InvoiceSummaryList::appending(std::vector<wire::InvoiceSummary> rows) const {
  InvoiceSummaryList out = *this;
  if (rows.empty()) return out;
  // The old size is the new page's start; the count is then read back from the stored page, as
  // rows has been moved from.
  out.pages_.push_back({std::make_shared<const std::vector<wire::InvoiceSummary>>(std::move(rows)), size_});
  out.size_ += out.pages_.back().rows->size();
  return out;
}

const wire::InvoiceSummary& InvoiceSummaryList::operator[](size_type index) const {
  const Page& page = pages_[pageOf(index)];
  return (*page.rows)[index - page.start];
}

std::size_t InvoiceSummaryList::pageOf(std::size_t index) const {
  if (index >= size_) return pages_.size();
  // The last page starting at or before the position.
  const auto after = std::upper_bound(pages_.begin(), pages_.end(), index,
                                      [](std::size_t i, const Page& page) { return i < page.start; });
  // With starts 0 and 50, position 60 gives page 1, row 10. The first start is 0, so the
  // subtraction cannot go below zero.
  return static_cast<std::size_t>(after - pages_.begin()) - 1;
}

bool InvoiceSummaryList::sharesPagesOf(const InvoiceSummaryList& prefix) const {
  if (prefix.pages_.size() > pages_.size()) return false;
  return std::equal(prefix.pages_.begin(), prefix.pages_.end(), pages_.begin(),
                    [](const Page& x, const Page& y) { return x.rows == y.rows; });
}

bool operator==(const InvoiceSummaryList& a, const InvoiceSummaryList& b) {
  if (a.size_ != b.size_) return false;
  // Lists that share every page (an append of no rows, a copy) are equal
  // without reading a row.
  const bool samePages = std::equal(a.pages_.begin(), a.pages_.end(), b.pages_.begin(), b.pages_.end(),
                                    [](const auto& x, const auto& y) { return x.rows == y.rows; });
  // The sizes already match, so b needs no end iterator.
  return samePages || std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace pimo::ui
