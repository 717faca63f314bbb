#include "core/db_count_cache.h"

namespace pimo::db {

std::optional<CountCache::Counts> CountCache::counts(Connection& conn, std::string_view key, const Reader& read) {
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  if (!conn.autocommit() || file == nullptr || *file == '\0') return read();
  std::string full_key(file);
  full_key += '\n';
  full_key += key;

  const StoreGeneration before = store_generation();
  if (before.settled) {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(full_key); it != index_.end()) {
      if (it->second->generation == before.value) {
        entries_.splice(entries_.begin(), entries_, it->second);
        return it->second->counts;
      }
    }
  }

  auto fresh = read();
  const StoreGeneration after = store_generation();
  if (!fresh || !before.settled || !after.settled || before.value != after.value) return fresh;

  std::lock_guard lock(mutex_);
  if (auto it = index_.find(full_key); it != index_.end()) {
    it->second->generation = before.value;
    it->second->counts = *fresh;
    entries_.splice(entries_.begin(), entries_, it->second);
    return fresh;
  }
  entries_.push_front(Entry{std::move(full_key), before.value, *fresh});
  index_.emplace(entries_.front().key, entries_.begin());
  while (entries_.size() > capacity_) {
    index_.erase(entries_.back().key);
    entries_.pop_back();
  }
  return fresh;
}

std::size_t CountCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void CountCache::clear() {
  std::lock_guard lock(mutex_);
  index_.clear();
  entries_.clear();
}

CountCache& list_count_cache() {
  static CountCache cache;
  return cache;
}

}  // namespace pimo::db
