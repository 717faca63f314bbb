// Counts of the store that readers ask for again and again (a list's totals
// on every page) kept until what they count changes: the key is the
// statement's text and its bound values (with the database file), the value
// the counts it gave and the generations they were read at, those of the
// lists they count (core/db_list_changes.h) or else the store generation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db.h"

namespace pimo::db {

// The store generation: a process-wide counter that every committed write
// transaction of any connection opened through core/db that changed a row or
// may have changed the schema moves, whatever table it touched, and that a newly opened connection
// or a finished online backup moves too (the file under it may have been
// replaced). It moves twice per commit: when SQLite is about to commit, and
// again once the statement that committed has returned, so that a reader can
// tell a commit that may not be visible yet: `settled` is false in between.
// (Kept in core/db.cpp, where the connections' commit hook is.)
struct StoreGeneration {
  std::uint64_t value = 0;
  bool settled = false;
};
StoreGeneration store_generation();

class CountCache {
 public:
  using Counts = std::vector<std::int64_t>;
  // What reads the counts on the caller's connection; none when a statement
  // failed (a failure is never kept).
  using Reader = std::function<std::optional<Counts>()>;

  explicit CountCache(std::size_t capacity = 256) : capacity_(capacity) {}

  // The counts of `key` (the statement's text and bound values) on `conn`:
  // from the cache when they were read at the current generation, else from
  // `read`. Only counts read outside a transaction, with no commit under way
  // anywhere in the process from before the read to after it, are kept; a
  // connection inside a transaction and an in-memory database always read.
  std::optional<Counts> counts(Connection& conn, std::string_view key, const Reader& read);
  // The same for counts of thread lists that depend only on the list
  // `topics` (core/db_list_changes.h): kept while none of them moved, as
  // long as no commit that moves lists is under way.
  std::optional<Counts> counts(Connection& conn, std::string_view key, std::span<const std::string> topics,
                               const Reader& read);

  std::size_t size() const;
  void clear();

 private:
  struct Entry {
    std::string key;
    std::vector<std::uint64_t> generations;
    Counts counts;
  };
  struct Stamp {
    std::vector<std::uint64_t> generations;
    bool settled = false;
  };
  std::optional<Counts> counts_at(Connection& conn, std::string_view key, const std::function<Stamp()>& stamp,
                                  const Reader& read);
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

// The process's cache of list totals.
CountCache& list_count_cache();

}  // namespace pimo::db
