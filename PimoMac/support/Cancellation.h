// Cancellation of the application's asynchronous work.
//
// A CancellationSource is owned by whoever may cancel (a task, a model's
// slot); it hands out CancellationTokens, cheap copyable views that the work
// checks or listens to:
//
//   CancellationSource source;
//   CancellationToken token = source.token();
//   CancellationRegistration r = token.onCancel([&] { reply.abort(); });
//   ...
//   source.cancel();          // runs the callback (once), on this thread
//
// onCancel is the form of a task cancellation handler: the callback runs
// exactly once, on the thread that cancels; registered after cancellation
// it runs at once, on the registering thread. Callbacks and cancel() may be
// used from any thread. Dropping the registration unregisters the callback;
// if the callback is running on another thread at that moment, the drop
// waits for it to end (so the callback never outlives what it captures).
// A default-constructed token is never cancelled.
//
// Linked sources carry a parent's cancellation to a child:
//   CancellationSource child = CancellationSource::linkedTo(parent.token());
// cancelling the parent cancels the child, never the other way round.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace pimo::ui {

// What work that was cancelled ends with, where it must end with an error
// rather than a value (a cancellable command whose caller gave up).
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override;
};

class CancellationRegistration {
 public:
  CancellationRegistration() = default;
  CancellationRegistration(CancellationRegistration&&) noexcept = default;
  CancellationRegistration& operator=(CancellationRegistration&&) noexcept = default;
  ~CancellationRegistration() = default;

  // Unregisters now (waits for a callback running on another thread).
  void reset() { callback_.reset(); }
  explicit operator bool() const { return callback_ != nullptr; }

 private:
  friend class CancellationToken;
  using Callback = std::stop_callback<std::function<void()>>;
  explicit CancellationRegistration(std::unique_ptr<Callback> callback) : callback_(std::move(callback)) {}
  std::unique_ptr<Callback> callback_;
};

class CancellationToken {
 public:
  CancellationToken() = default;

  bool isCancelled() const noexcept { return token_.stop_requested(); }
  // Whether this token can ever be cancelled (false for a default token).
  bool canBeCancelled() const noexcept { return token_.stop_possible(); }

  // Runs fn once when the token is cancelled; at once if it already is.
  [[nodiscard]] CancellationRegistration onCancel(std::function<void()> fn) const;

 private:
  friend class CancellationSource;
  explicit CancellationToken(std::stop_token token) : token_(std::move(token)) {}
  std::stop_token token_;
};

class CancellationSource {
 public:
  CancellationSource() = default;
  CancellationSource(CancellationSource&&) noexcept = default;
  CancellationSource& operator=(CancellationSource&&) noexcept = default;
  CancellationSource(const CancellationSource&) = delete;
  CancellationSource& operator=(const CancellationSource&) = delete;

  // A source that is cancelled when parent is (at once if it already is).
  static CancellationSource linkedTo(const CancellationToken& parent);

  CancellationToken token() const { return CancellationToken(source_.get_token()); }
  // Cancels once; later calls do nothing. Returns whether this call did it.
  bool cancel() noexcept { return source_.request_stop(); }
  bool isCancelled() const noexcept { return source_.stop_requested(); }

 private:
  std::stop_source source_;
  CancellationRegistration link_;
};

}  // namespace pimo::ui
