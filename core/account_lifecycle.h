// The process-wide registry that keeps account work and account removal apart.
//
// Every unit of work that touches an account begins an activity under the
// account's key ("account:" followed by the trimmed account id) and holds the
// returned guard until it is done. A removal begins a retirement, which marks
// the account's keys as retiring so that no new activity is admitted; running
// activities continue and end on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimo::account_lifecycle {

// Holds one running activity of a key; dropping it ends the activity and
// wakes whoever waits for the key's activities to end.
class ActivityGuard {
 public:
  ActivityGuard(ActivityGuard&& other) noexcept;
  ActivityGuard& operator=(ActivityGuard&& other) noexcept;
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;
  ~ActivityGuard();

  const std::string& key() const { return key_; }

 private:
  friend std::optional<ActivityGuard> begin_account_activity(std::string_view, std::optional<std::uint64_t>);
  explicit ActivityGuard(std::string key) : key_(std::move(key)), live_(true) {}
  void release();

  std::string key_;
  bool live_ = false;
};

// Holds the retiring mark of an account's keys; dropping it ends the
// retirement and raises the retirement generation.
class RetirementGuard {
 public:
  RetirementGuard(RetirementGuard&& other) noexcept;
  RetirementGuard& operator=(RetirementGuard&& other) noexcept;
  RetirementGuard(const RetirementGuard&) = delete;
  RetirementGuard& operator=(const RetirementGuard&) = delete;
  ~RetirementGuard();

  const std::vector<std::string>& keys() const { return keys_; }

 private:
  friend std::optional<RetirementGuard> begin_account_retirement(std::string_view, std::string_view,
                                                                 std::string_view);
  explicit RetirementGuard(std::vector<std::string> keys) : keys_(std::move(keys)), live_(true) {}
  void release();

  std::vector<std::string> keys_;
  bool live_ = false;
};

// "account:" followed by the id trimmed of Unicode white space; nothing when
// the id is blank.
std::optional<std::string> account_key(std::string_view account_id);

// "identity:" followed by the lower-case hex SHA-256 of the trimmed,
// ASCII-lower-cased provider text, one zero byte and the trimmed,
// ASCII-lower-cased identity text; nothing when either is blank.
std::optional<std::string> identity_key(std::string_view provider, std::string_view identity);

// Admits one activity of the key, or refuses (nothing) while the key is
// retiring or when `admitted_generation` is below the key's retired generation.
std::optional<ActivityGuard> begin_account_activity(std::string_view key,
                                                    std::optional<std::uint64_t> admitted_generation);

// Begins an activity of the identity key of (provider, identity) without an
// admitted generation; nothing when the key cannot be formed or is retiring.
std::optional<ActivityGuard> begin_identity_activity(std::string_view provider, std::string_view identity);

// Marks the account key and the identity key of an account as retiring;
// refuses when either key is already retiring or a key cannot be formed.
std::optional<RetirementGuard> begin_account_retirement(std::string_view account_id, std::string_view provider,
                                                        std::string_view identity);

// The retirement generation, raised by one each time a retirement ends.
std::uint64_t current_generation();

// Blocks until none of `keys` has a running activity (at once when none has;
// no time limit). Holds the registry's lock only between waits, so ending
// activities can notify it. Blocking: the removal runs it on the blocking pool.
void wait_for_retirement_barrier(const std::vector<std::string>& keys);

// The number of running activities of a key (0 when it has no entry).
std::uint64_t active_activities(std::string_view key);

}  // namespace pimo::account_lifecycle
