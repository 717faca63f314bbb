/*
 * Keeps a process-wide table of keys with their running-activity count, retiring mark and last
 * retired generation, all guarded by one mutex. Beginning an activity raises the count and its
 * guard lowers it. Beginning a retirement marks both of an account's keys, which stops new
 * activities while running ones drain. The barrier sleeps on the condition variable until the
 * counts of its keys reach zero. Dropping the retirement guard raises the generation and stamps it
 * on the keys, so work admitted under an older generation stays refused.
 */
#include "core/account_lifecycle.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include <openssl/evp.h>

#include "core/text.h"

namespace pimo::account_lifecycle {
namespace {

struct AccountState {
  std::uint64_t active = 0;
  // Zero means the key was never retired, because the first retirement to end stamps 1.
  std::uint64_t retired_generation = 0;
  bool retiring = false;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, AccountState, std::less<>> entries;
  std::condition_variable changed;
  std::atomic<std::uint64_t> generation{0};
};

// Built on first use and kept for the life of the process (never destroyed,
// so guards dropped during process exit still find it).
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

}  // namespace

std::optional<std::string> account_key(std::string_view account_id) {
  auto trimmed = text::trim_unicode(account_id);
  if (trimmed.empty()) return std::nullopt;
  return "account:" + std::string(trimmed);
}

std::optional<std::string> identity_key(std::string_view provider, std::string_view identity) {
  auto p = text::trim_unicode(provider);
  auto i = text::trim_unicode(identity);
  if (p.empty() || i.empty()) return std::nullopt;
  std::string material = text::ascii_lower(p);
  // The zero byte keeps the two parts apart: without it ("ab", "c") and ("a", "bc") would hash
  // alike.
  material.push_back('\0');
  material += text::ascii_lower(i);
  return "identity:" + sha256_hex(material);
}

std::optional<ActivityGuard> begin_account_activity(std::string_view key,
                                                    std::optional<std::uint64_t> admitted_generation) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.entries.find(key);
  if (it != reg.entries.end()) {
    const auto& state = it->second;
    if (state.retiring) return std::nullopt;
    // With a retired generation of 5, work admitted at 4 is refused and work admitted at 5 passes.
    // A caller that gives no generation is held back only by the retiring mark.
    if (admitted_generation && *admitted_generation < state.retired_generation) return std::nullopt;
  } else {
    it = reg.entries.emplace(std::string(key), AccountState{}).first;
  }
  if (it->second.active < std::numeric_limits<std::uint64_t>::max()) ++it->second.active;
  // The temporary guard is moved into the returned optional and destroyed while the lock is still
  // held. The move has cleared its live flag, so its release returns before locking the mutex a
  // second time.
  return ActivityGuard(std::string(key));
}

std::optional<ActivityGuard> begin_identity_activity(std::string_view provider, std::string_view identity) {
  auto key = identity_key(provider, identity);
  if (!key) return std::nullopt;
  return begin_account_activity(*key, std::nullopt);
}

std::optional<RetirementGuard> begin_account_retirement(std::string_view account_id, std::string_view provider,
                                                        std::string_view identity) {
  auto account = account_key(account_id);
  if (!account) return std::nullopt;
  auto ident = identity_key(provider, identity);
  if (!ident) return std::nullopt;
  std::vector<std::string> keys{*account, *ident};
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  // Both keys are checked before either is marked, so a refusal leaves no key half retired.
  for (const auto& k : keys) {
    auto it = reg.entries.find(k);
    if (it != reg.entries.end() && it->second.retiring) return std::nullopt;
  }
  // Creates the entry when the key has no activity yet, so that later activities find the mark.
  for (const auto& k : keys) reg.entries[k].retiring = true;
  return RetirementGuard(std::move(keys));
}

std::uint64_t current_generation() { return registry().generation.load(std::memory_order_acquire); }

void wait_for_retirement_barrier(const std::vector<std::string>& keys) {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  auto busy = [&] {
    if (reg.entries.empty()) return false;
    for (const auto& key : keys) {
      auto it = reg.entries.find(key);
      if (it != reg.entries.end() && it->second.active != 0) return true;
    }
    return false;
  };
  while (busy()) reg.changed.wait(lock);
}

std::uint64_t active_activities(std::string_view key) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.entries.find(key);
  return it == reg.entries.end() ? 0 : it->second.active;
}

ActivityGuard::ActivityGuard(ActivityGuard&& other) noexcept
    : key_(std::move(other.key_)), live_(std::exchange(other.live_, false)) {}

ActivityGuard& ActivityGuard::operator=(ActivityGuard&& other) noexcept {
  if (this != &other) {
    // Ends the activity held so far; overwriting its key first would leave that count raised and
    // the barrier waiting for ever.
    release();
    key_ = std::move(other.key_);
    live_ = std::exchange(other.live_, false);
  }
  return *this;
}

ActivityGuard::~ActivityGuard() { release(); }

void ActivityGuard::release() {
  if (!live_) return;
  live_ = false;
  auto& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    auto it = reg.entries.find(key_);
    if (it != reg.entries.end()) {
      auto& state = it->second;
      if (state.active > 0) --state.active;
      // Idle entries are dropped to keep the map small, but a key that was ever retired stays,
      // since erasing it would forget the generation that refuses old work.
      if (state.active == 0 && !state.retiring && state.retired_generation == 0) reg.entries.erase(it);
    }
  }
  // Waiters may watch different keys, so all are woken to check their own.
  reg.changed.notify_all();
}

RetirementGuard::RetirementGuard(RetirementGuard&& other) noexcept
    : keys_(std::move(other.keys_)), live_(std::exchange(other.live_, false)) {}

RetirementGuard& RetirementGuard::operator=(RetirementGuard&& other) noexcept {
  if (this != &other) {
    release();
    keys_ = std::move(other.keys_);
    live_ = std::exchange(other.live_, false);
  }
  return *this;
}

RetirementGuard::~RetirementGuard() { release(); }

void RetirementGuard::release() {
  if (!live_) return;
  live_ = false;
  auto& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    std::uint64_t old = reg.generation.load(std::memory_order_relaxed);
    // Stays at the maximum instead of wrapping to 0, which would make every later admission look
    // old.
    std::uint64_t g = old == std::numeric_limits<std::uint64_t>::max() ? old : old + 1;
    // The mutex orders the writers; the release store pairs with the acquire load in
    // current_generation, which takes no lock.
    reg.generation.store(g, std::memory_order_release);
    for (const auto& k : keys_) {
      auto it = reg.entries.find(k);
      if (it == reg.entries.end()) continue;
      it->second.retiring = false;
      it->second.retired_generation = g;
    }
  }
  reg.changed.notify_all();
}

}  // namespace pimo::account_lifecycle
