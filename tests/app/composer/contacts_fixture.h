// An address book for the composer's tests: people held in memory, each
// open() optionally waiting on the test's manual clock first, an address
// book that cannot be reached, or one that fails while being read.
//
//   auto book = std::make_shared<FixtureContacts>(clock);
//   book->people = {person("Ann Lee", {"ann@pimo.test"})};
//   book->openDelays = {500ms};   // the first open is slow
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "PimoMac/composer/ContactsSource.h"
#include "PimoMac/support/ManualClock.h"

namespace pimo::test::composer {

inline ui::AddressBookContact person(const QString& name, const QStringList& emails) {
  return ui::AddressBookContact::make(name, emails);
}

class FixtureContacts : public ui::ContactsSource {
 public:
  explicit FixtureContacts(ui::ManualClock* clock = nullptr) : clock_(clock) {}
  std::vector<ui::AddressBookContact> people;
  bool reachable = true;
  bool failsWhileReading = false;
  std::deque<std::chrono::milliseconds> openDelays;
  int opens = 0;

  ui::Task<std::optional<ui::ContactsReader>> open() override {
    ++opens;
    std::chrono::milliseconds delay{0};
    if (!openDelays.empty()) {
      delay = openDelays.front();
      openDelays.pop_front();
    }
    if (clock_ && delay.count() > 0) co_await clock_->sleepFor(delay);
    if (!reachable) co_return std::nullopt;
    auto read = [list = people, fails = failsWhileReading](const ui::ContactVisitor& visit) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (fails && i == list.size() / 2) return false;
        if (!visit(list[i])) return true;
      }
      return !fails;
    };
    ui::ContactsReader reader = std::move(read);
    co_return reader;
  }

 private:
  ui::ManualClock* clock_;
};

}  // namespace pimo::test::composer
