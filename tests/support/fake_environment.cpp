/*
 * Swaps the process-default environment for a test-controlled one and puts the earlier one back on
 * destruction. Each setter goes through change(), which edits a copy of the current environment
 * and installs that copy, so a pointer already handed out by current() keeps its values. Changes
 * add up until reset() starts again from the system environment.
 */
#include "support/fake_environment.h"

#include <utility>

namespace pimo::test {

// The old default is saved in the initializer list, before the body replaces it. Nested fakes must
// therefore be destroyed in reverse order of creation.
FakeEnvironment::FakeEnvironment()
    : previous_(environment::process_default()),
      current_(std::make_shared<const environment::Environment>(environment::system())) {
  environment::set_for_tests(current_);
}

FakeEnvironment::~FakeEnvironment() { environment::set_for_tests(previous_); }

void FakeEnvironment::change(const std::function<void(environment::Environment&)>& edit) {
  auto next = std::make_shared<environment::Environment>(*current_);
  edit(*next);
  current_ = std::move(next);
  environment::set_for_tests(current_);
}

void FakeEnvironment::set_wall_clock(environment::WallClock clock) {
  change([&](environment::Environment& env) { env.wall_clock = std::move(clock); });
}

void FakeEnvironment::set_steady_clock(environment::SteadyClock clock) {
  change([&](environment::Environment& env) { env.steady_clock = std::move(clock); });
}

void FakeEnvironment::set_random(environment::RandomSource random) {
  change([&](environment::Environment& env) { env.random = std::move(random); });
}

void FakeEnvironment::set_secure_bytes(environment::SecureBytes bytes) {
  change([&](environment::Environment& env) { env.secure_bytes = std::move(bytes); });
}

void FakeEnvironment::set_volume(std::optional<environment::VolumeFacts> facts) {
  change([&](environment::Environment& env) {
    // Without facts the system's are installed again; the field is not left empty.
    env.volume = facts ? std::move(*facts) : environment::system_volume_facts();
  });
}

void FakeEnvironment::set_limits(environment::Limits limits) {
  change([&](environment::Environment& env) { env.limits = limits; });
}

void FakeEnvironment::reset() {
  current_ = std::make_shared<const environment::Environment>(environment::system());
  environment::set_for_tests(current_);
}

}  // namespace pimo::test
