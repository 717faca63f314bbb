// The loaded rows of the invoice library as one immutable list made of
// shared pages: appending a page makes a new list that shares every page of
// the old one, so paging the library in costs each page only its own rows,
// and whoever still holds the old list keeps it unchanged.
//
//   InvoiceSummaryList list = firstPage;                 // one page (a std::vector)
//   InvoiceSummaryList more = list.appending(nextPage);  // list is unchanged
//   for (const wire::InvoiceSummary& invoice : more) ...
//   std::count_if(more.begin(), more.end(), ...);        // random-access iterators
//
// Two lists are equal when their rows are, however they are paged.
#pragma once

#include <cstddef>
#include <compare>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "PimoMac/wire/InvoiceRecords.h"

namespace pimo::ui {

class InvoiceSummaryList {
  struct Page {
    std::shared_ptr<const std::vector<wire::InvoiceSummary>> rows;
    // The list position of the page's first row.
    std::size_t start = 0;
  };

 public:
  using value_type = wire::InvoiceSummary;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const wire::InvoiceSummary&;
  using const_reference = const wire::InvoiceSummary&;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = wire::InvoiceSummary;
    using difference_type = std::ptrdiff_t;
    using pointer = const wire::InvoiceSummary*;
    using reference = const wire::InvoiceSummary&;

    const_iterator() = default;

    reference operator*() const { return (*list_->pages_[page_].rows)[index_ - list_->pages_[page_].start]; }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }

    const_iterator& operator++() {
      ++index_;
      // Pages are never empty: the next row is on this page or the next.
      if (page_ < list_->pages_.size() && index_ == list_->pageEnd(page_)) ++page_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    const_iterator& operator--() {
      --index_;
      if (page_ == list_->pages_.size() || index_ < list_->pages_[page_].start) --page_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator before = *this;
      --*this;
      return before;
    }
    const_iterator& operator+=(difference_type n) {
      index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
      page_ = list_->pageOf(index_);
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
    friend std::strong_ordering operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.index_ <=> b.index_;
    }

   private:
    friend class InvoiceSummaryList;
    const_iterator(const InvoiceSummaryList* list, std::size_t index)
        : list_(list), index_(index), page_(list->pageOf(index)) {}

    const InvoiceSummaryList* list_ = nullptr;
    // The list position, and the page that holds it (past the last page at the end).
    std::size_t index_ = 0;
    std::size_t page_ = 0;
  };
  using iterator = const_iterator;

  InvoiceSummaryList() = default;
  // One page of the rows (none when they are none). Implicit, so a vector
  // is written where a list is wanted.
  InvoiceSummaryList(std::vector<wire::InvoiceSummary> rows);
  InvoiceSummaryList(std::initializer_list<wire::InvoiceSummary> rows);

  // This list with the rows after it as one more page; shares this list's
  // pages and leaves it unchanged. No rows: a list sharing this one's pages.
  InvoiceSummaryList appending(std::vector<wire::InvoiceSummary> rows) const;

  // Whether this list begins with every page of prefix, shared (the same
  // rows at the same places, which a view may keep pointers to): true for
  // prefix.appending(...) and for a copy. Reads no row.
  bool sharesPagesOf(const InvoiceSummaryList& prefix) const;

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The row at a position below size().
  const wire::InvoiceSummary& operator[](size_type index) const;
  const wire::InvoiceSummary& front() const { return pages_.front().rows->front(); }
  const wire::InvoiceSummary& back() const { return pages_.back().rows->back(); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  // Row by row, whatever the pages.
  friend bool operator==(const InvoiceSummaryList& a, const InvoiceSummaryList& b);

 private:
  // The page holding a position; pages_.size() for size() and beyond.
  std::size_t pageOf(std::size_t index) const;
  std::size_t pageEnd(std::size_t page) const { return pages_[page].start + pages_[page].rows->size(); }

  // Never an empty page.
  std::vector<Page> pages_;
  std::size_t size_ = 0;
};

}  // namespace pimo::ui
