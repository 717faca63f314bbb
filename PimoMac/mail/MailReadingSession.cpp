/*
 * Remembers reading positions in memory and writes them as one document to the user defaults
 * shortly after they change. entries_ holds the data and recency_ the order of use; the two must
 * hold the same keys. A change therefore ends in touch(), which moves the key to the back, drops
 * the oldest beyond the limit and restarts the delayed save. Reading a position does not count as
 * use.
 */
#include "PimoMac/mail/MailReadingSession.h"

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "PimoMac/support/Clock.h"
#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

namespace {

// Each change starts the wait again: scroll updates 100 ms apart lead to one write, 350 ms after
// the last of them.
constexpr std::chrono::milliseconds kSaveDelay{350};

// A NaN or infinite offset would be dumped as null, and the strict decode() would then reject the
// whole document at the next start.
bool storableOffset(double offset) { return std::isfinite(offset) && (offset >= 0 || offset == 0); }

}  // namespace

MailReadingSession::MailReadingSession(UserDefaults& defaults, Clock& clock, QObject* parent)
    : QObject(parent), defaults_(defaults), clock_(clock) {
  // A quit ends the program before any view goes away: what is pending is
  // written then.
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      // save() clears the handle, so a set one means that a change is still waiting to be written.
      if (saveTask_) save();
    });
  auto stored = decode(defaults_.data(QLatin1String(kDefaultsKey)));
  if (!stored) return;
  // Keys in ascending order (std::map's byte order is the code points' for
  // UTF-8); after a restart the first 32 are kept and evicted in that order
  // until they are touched.
  for (auto& [key, entry] : *stored) {
    // Skipped before the limit is tested, so an unusable entry does not take one of the 32 places.
    if (!storableOffset(entry.offset)) continue;
    if (static_cast<int>(entries_.size()) == kLimit) break;
    recency_.push_back(key);
    entries_.emplace(key, std::move(entry));
  }
}

// Writes nothing. It only ends the wait, and a cancelled saveLater() returns without saving.
MailReadingSession::~MailReadingSession() { saveTask_.cancel(); }

double MailReadingSession::offset(const QString& threadKey) const {
  const auto it = entries_.find(threadKey.toStdString());
  return it == entries_.end() ? 0 : it->second.offset;
}

bool MailReadingSession::isExpanded(const QString& messageID, const QString& threadKey, bool fallback) const {
  const auto it = entries_.find(threadKey.toStdString());
  if (it == entries_.end()) return fallback;
  const auto flag = it->second.expanded.find(messageID.toStdString());
  // The fallback answers for an unknown conversation and for an unknown message in a known one.
  return flag == it->second.expanded.end() ? fallback : flag->second;
}

void MailReadingSession::setOffset(double offset, const QString& threadKey) {
  if (!storableOffset(offset)) return;
  const std::string key = threadKey.toStdString();
  entries_[key].offset = offset;
  touch(key);
}

void MailReadingSession::setExpanded(bool expanded, const QString& messageID, const QString& threadKey) {
  const std::string key = threadKey.toStdString();
  const std::string id = messageID.toStdString();
  if (const auto it = entries_.find(key); it != entries_.end()) {
    const auto& flags = it->second.expanded;
    // The limit holds for new messages only; a flag already stored can still change. A refused one
    // returns before touch(), so it neither refreshes the conversation nor starts a save.
    if (static_cast<int>(flags.size()) >= kFlagLimit && !flags.contains(id)) return;
  }
  entries_[key].expanded[id] = expanded;
  touch(key);
}

void MailReadingSession::touch(const std::string& threadKey) {
  // Takes out the old place first, so a key stands in the queue once. The argument must not refer
  // to an element of recency_, because this line shifts them; the callers pass a local copy.
  recency_.erase(std::remove(recency_.begin(), recency_.end(), threadKey), recency_.end());
  recency_.push_back(threadKey);
  // A 33rd conversation makes the front one go from both containers. The key just touched is at
  // the back and stays.
  while (static_cast<int>(recency_.size()) > kLimit) {
    entries_.erase(recency_.front());
    recency_.pop_front();
  }
  saveTask_.cancel();
  Task<void> task = saveLater();
  saveTask_ = task.handle();
}

Task<void> MailReadingSession::saveLater() {
  const CancellationToken token = co_await currentTaskToken();
  // False means the wait was cancelled by a newer change, by save() or by the destructor.
  if (!co_await clock_.sleepFor(kSaveDelay, token)) co_return;
  save();
}

void MailReadingSession::save() {
  saveTask_.cancel();
  // Marks that nothing is pending, so the quit handler does not write a second time.
  saveTask_ = TaskHandle();
  defaults_.setData(QLatin1String(kDefaultsKey), encode(entries_));
}

QByteArray MailReadingSession::encode(const std::map<std::string, Entry>& entries) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto& [key, entry] : entries) document[key] = encodeReadingPosition(entry);
  return QByteArray::fromStdString(document.dump());
}

std::optional<std::map<std::string, MailReadingSession::Entry>> MailReadingSession::decode(const QByteArray& document) {
  if (document.isEmpty()) return std::nullopt;
  // With exceptions turned off, broken text gives a discarded value, which the next line tests
  // for.
  const nlohmann::json json = nlohmann::json::parse(document.toStdString(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  std::map<std::string, Entry> out;
  for (auto it = json.begin(); it != json.end(); ++it) {
    auto entry = decodeReadingPosition(*it);
    if (!entry) return std::nullopt;
    out.emplace(it.key(), std::move(*entry));
  }
  return out;
}

}  // namespace pimo::ui

#include "moc_MailReadingSession.cpp"
