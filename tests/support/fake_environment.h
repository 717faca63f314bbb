// The one way tests change the clocks, randomness, volume facts and limits
// the core sees.
#pragma once

#include <functional>

#include "core/environment.h"

namespace pimo::test {

// Puts a fake environment in place of the process default for its lifetime
// and restores the previous one after. It starts as the real environment;
// each change replaces only what it names. Cores created while it is in
// place take it as theirs.
class FakeEnvironment {
 public:
  FakeEnvironment();
  ~FakeEnvironment();
  FakeEnvironment(const FakeEnvironment&) = delete;
  FakeEnvironment& operator=(const FakeEnvironment&) = delete;

  void change(const std::function<void(environment::Environment&)>& edit);
  // An empty function goes back to the real one.
  void set_wall_clock(environment::WallClock clock);
  void set_steady_clock(environment::SteadyClock clock);
  void set_random(environment::RandomSource random);
  void set_secure_bytes(environment::SecureBytes bytes);
  // nullopt goes back to the real facts.
  void set_volume(std::optional<environment::VolumeFacts> facts);
  void set_limits(environment::Limits limits);
  // Back to the real environment (still in place until destruction).
  void reset();

  // The environment now in place, to hand to a context.
  environment::Shared current() const { return current_; }

 private:
  environment::Shared previous_;
  environment::Shared current_;
};

}  // namespace pimo::test
