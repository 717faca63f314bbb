// The reading pane's redraw of the summary section: the four queries one
// redraw asks of the thread intelligence model (displayedSummary,
// isSummaryStale, isGenerating, failure) for a 100 KB thread of 20 messages
// with a stored summary, against the floor every query needs: building the
// thread text once and the SHA-256 of its UTF-8 bytes. Two redraws are
// measured: the thread as it was at the last redraw (a fresh copy of the
// same record, as the mailbox hands it out), and a thread that changed since
// (every redraw alternates between two records that differ in their last
// message). Every answer is checked against a fresh computation. Prints the
// medians and their ratios to the floor (target: at most 1.3).
#include <QtCore/QCryptographicHash>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/intelligence/ThreadIntelligenceModel.h"
#include "PimoMac/support/ManualClock.h"
#include "bench_stats.h"

using namespace pimo::ui;
namespace wire = pimo::wire;

namespace {

wire::MailThreadDetail bigThread(char variant) {
  wire::MailThreadDetail t;
  t.threadId = "t1";
  t.subject = "Quarterly figures";
  t.participantLabel = "Ada Lovelace, Ann Example";
  for (int i = 0; i < 20; ++i) {
    wire::MailMessage m;
    m.messageId = "m" + std::to_string(i);
    m.sender = "Ada Lovelace";
    m.senderEmail = "ada@pimo.test";
    m.recipientsTo = "Ann <ann@pimo.test>";
    std::string body;
    while (body.size() < 5000) body += "The figures for line " + std::to_string(body.size()) + " are attached. ";
    m.bodyText = body;
    m.snippet = body.substr(0, 120);
    m.internalTs = 1767225600000 + i;
    t.messages.push_back(std::move(m));
  }
  t.messages.back().bodyText.back() = variant;
  return t;
}

using Clock = std::chrono::steady_clock;

template <typename F>
double medianMicros(int rounds, F&& run) {
  std::vector<double> samples;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    run(r);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return pimo::bench::median(std::move(samples));
}

}  // namespace

int main() {
  ManualClock clock;
  ThreadIntelligenceModel model(makeProviderlessIntelligenceService(), clock);
  const wire::MailThreadDetail threads[2] = {bigThread('a'), bigThread('b')};
  const QString texts[2] = {ThreadIntelligenceModel::threadText(threads[0]),
                            ThreadIntelligenceModel::threadText(threads[1])};
  ThreadSummaryMap stored;
  const QString fingerprint =
      QString::fromLatin1(QCryptographicHash::hash(texts[0].toUtf8(), QCryptographicHash::Sha256).toHex());
  stored.insert(threadSummaryKey("A", "t1"),
                ThreadSummaryEntry{fingerprint, {AIProviderID::qwenLocal, "Ada sends the figures.", {}}, false});
  model.setSummaries(stored);
  const std::optional<QString> account = QString("A");
  std::printf("thread text: %lld bytes of UTF-8, %zu messages\n",
              static_cast<long long>(texts[0].toUtf8().size()), threads[0].messages.size());

  const int rounds = 400;
  volatile std::size_t sink = 0;
  const double floor = medianMicros(rounds, [&](int r) {
    const QString text = ThreadIntelligenceModel::threadText(threads[r % 2]);
    sink = sink + QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).size();
  });
  bool correct = true;
  auto redraw = [&](const wire::MailThreadDetail& thread, bool expectStale) {
    const auto displayed = model.displayedSummary(thread, account);
    const bool stale = model.isSummaryStale(thread, account);
    const bool generating = model.isGenerating(thread, account);
    const auto failure = model.failure(thread, account);
    correct = correct && displayed && displayed->text == "Ada sends the figures." && stale == expectStale &&
              !generating && !failure;
  };
  const double unchanged = medianMicros(rounds, [&](int) {
    const wire::MailThreadDetail copy = threads[0];  // the mailbox hands out a copy
    redraw(copy, false);
  });
  const double changed = medianMicros(rounds, [&](int r) {
    const wire::MailThreadDetail copy = threads[r % 2];
    redraw(copy, r % 2 == 1);
  });
  std::printf("floor (thread text + SHA-256 once): %.1f us\n", floor);
  std::printf("redraw, thread unchanged:  %.1f us  (%.2fx the floor)\n", unchanged, unchanged / floor);
  std::printf("redraw, thread changed:    %.1f us  (%.2fx the floor)\n", changed, changed / floor);
  std::printf("answers as a fresh computation: %s\n", correct ? "yes" : "NO");
  return correct ? 0 : 1;
}
