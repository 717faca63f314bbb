#include "core/db_count_cache.h"

#include "core/db_list_changes.h"

namespace pimo::db {

std::optional<CountCache::Counts> CountCache::counts(Connection& conn, std::string_view key, const Reader& read) {
  auto stamp = [] {
    const StoreGeneration g = store_generation();
    return Stamp{{g.value}, g.settled};
  };
  return counts_at(conn, key, stamp, read);
}

std::optional<CountCache::Counts> CountCache::counts(Connection& conn, std::string_view key,
                                                     std::span<const std::string> topics, const Reader& read) {
  auto stamp = [topics] {
    // Unsettled is read first: a commit that begins after it moves the
    // generations read next only once it settles, which `after` sees.
    const bool settled = !list_commits_unsettled();
    return Stamp{list_generations(topics), settled};
  };
  std::string topic_key(key);
  topic_key += "\n#lists";
  return counts_at(conn, topic_key, stamp, read);
}

std::optional<CountCache::Counts> CountCache::counts_at(Connection& conn, std::string_view key,
                                                        const std::function<Stamp()>& stamp, const Reader& read) {
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  if (!conn.autocommit() || file == nullptr || *file == '\0') return read();
  std::string full_key(file);
  full_key += '\n';
  full_key += key;

  Stamp before = stamp();
  if (before.settled) {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(full_key); it != index_.end()) {
      if (it->second->generations == before.generations) {
        entries_.splice(entries_.begin(), entries_, it->second);
        return it->second->counts;
      }
    }
  }

  auto fresh = read();
  const Stamp after = stamp();
  if (!fresh || !before.settled || !after.settled || before.generations != after.generations) return fresh;

  std::lock_guard lock(mutex_);
  if (auto it = index_.find(full_key); it != index_.end()) {
    it->second->generations = std::move(before.generations);
    it->second->counts = *fresh;
    entries_.splice(entries_.begin(), entries_, it->second);
    return fresh;
  }
  entries_.push_front(Entry{std::move(full_key), std::move(before.generations), *fresh});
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
