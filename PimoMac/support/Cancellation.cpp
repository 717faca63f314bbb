#include "PimoMac/support/Cancellation.h"

namespace pimo::ui {

const char* Cancelled::what() const noexcept { return "the work was cancelled"; }

CancellationRegistration CancellationToken::onCancel(std::function<void()> fn) const {
  if (!token_.stop_possible()) return {};
  return CancellationRegistration(std::make_unique<CancellationRegistration::Callback>(token_, std::move(fn)));
}

CancellationSource CancellationSource::linkedTo(const CancellationToken& parent) {
  CancellationSource child;
  // The callback holds the child's stop_source by value (a shared handle), so
  // it stays valid however the child source is moved.
  std::stop_source target = child.source_;
  child.link_ = parent.onCancel([target]() mutable { target.request_stop(); });
  return child;
}

}  // namespace pimo::ui
