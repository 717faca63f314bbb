// The attachment preview's loading state, with a scripted loader whose
// answers a test releases one by one.
#include <QtCore/QUrl>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>
#include <stdexcept>
#include <vector>

#include "PimoMac/mail/MailAttachmentPreviewModel.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
namespace wire = pimo::wire;
using pimo::test::drainEvents;

namespace {

// Every call of the loader, held until the test answers it.
struct Gates {
  struct Call {
    std::string filename;
    // A copy of the completion the coroutine waits on. Completing this copy is what releases the
    // waiting load.
    Completion<QUrl> answer;
  };
  // Kept in call order, so index 0 is the first load and back() the latest.
  std::vector<Call> calls;
};

// Both parameters are taken by value because the coroutine outlives the call: they are stored in
// its frame, where a reference could dangle during the wait. The call is recorded before the wait,
// so a test can count it without draining events.
Task<QUrl> gatedLoad(std::shared_ptr<Gates> gates, wire::MailAttachment attachment) {
  Completion<QUrl> answer;
  gates->calls.push_back({attachment.filename, answer});
  co_return co_await answer.wait();
}

MailAttachmentLoader gatedLoader(const std::shared_ptr<Gates>& gates) {
  // The lambda shares ownership of the gates and is not a coroutine itself. The waiting
  // gatedLoad() holds its own pointer, so it does not rely on the lambda's capture staying alive.
  return [gates](wire::MailAttachment attachment) { return gatedLoad(gates, std::move(attachment)); };
}

// Tests rely on this order: report.pdf is index 0, invoice.pdf index 1, and 2 is the first index
// past the end.
std::vector<wire::MailAttachment> attachments() {
  wire::MailAttachment report, invoice;
  report.filename = "report.pdf";
  invoice.filename = "invoice.pdf";
  return {report, invoice};
}

// Nothing is written at this path; the tests only compare the URLs.
QUrl file(const char* name) { return QUrl::fromLocalFile(QStringLiteral("/tmp/previews/") + QLatin1String(name)); }

// Wraps the error without throwing it. The message is what the model later reports as its error
// text.
std::exception_ptr failure(const char* message) { return std::make_exception_ptr(std::runtime_error(message)); }

}  // namespace

// Every case starts with a fresh model and no recorded calls. A load moves on only when the test
// completes or fails its recorded answer and then drains events, which lets a case check the state
// before, between and after answers and choose the order they arrive in.
class MailAttachmentPreviewModelTest : public QObject {
  Q_OBJECT

  std::shared_ptr<Gates> gates_;
  std::unique_ptr<MailAttachmentPreviewModel> model_;

  Q_SLOT void init() {
    gates_ = std::make_shared<Gates>();
    model_ = std::make_unique<MailAttachmentPreviewModel>(attachments(), gatedLoader(gates_));
  }
  Q_SLOT void cleanup() {
    // The model goes first and events are drained after it, so work still queued runs here and not
    // in the next case.
    model_.reset();
    drainEvents();
  }

  Q_SLOT void construction() {
    QCOMPARE(model_->selectedIndex(), 0);
    // Building the model starts no load; that takes followSelection() or loadSelectedAttachment().
    QVERIFY(!model_->url() && !model_->error() && !model_->isLoading());
    // The requested index is clamped into the list; an empty list gives 0.
    QCOMPARE(MailAttachmentPreviewModel(attachments(), gatedLoader(gates_), 7).selectedIndex(), 1);
    QCOMPARE(MailAttachmentPreviewModel(attachments(), gatedLoader(gates_), -3).selectedIndex(), 0);
    QCOMPARE(MailAttachmentPreviewModel({}, gatedLoader(gates_), 2).selectedIndex(), 0);
  }

  Q_SLOT void anIndexOutsideTheListLoadsNothing_data() {
    QTest::addColumn<int>("index");
    QTest::newRow("negative") << -1;
    QTest::newRow("the count") << 2;
  }
  Q_SLOT void anIndexOutsideTheListLoadsNothing() {
    QFETCH(int, index);
    // Unlike the constructor, the setter does not clamp: the selection is then simply empty.
    model_->setSelectedIndex(index);
    QVERIFY(!model_->selectedAttachment());
    auto load = model_->loadSelectedAttachment();
    drainEvents();
    // The task still runs to its end, without having called the loader.
    QVERIFY(load.isFinished());
    QVERIFY(gates_->calls.empty());
    QVERIFY(!model_->url() && !model_->error() && !model_->isLoading());
  }

  Q_SLOT void aLoadedAttachmentShowsAgainFromItsFile() {
    // Following loads the current selection at once, which is why the call is counted before any
    // events are drained.
    model_->followSelection();
    QCOMPARE(gates_->calls.size(), std::size_t(1));
    QVERIFY(model_->isLoading());
    gates_->calls[0].answer.complete(file("report.pdf"));
    drainEvents();
    QCOMPARE(model_->url(), std::optional(file("report.pdf")));
    QVERIFY(!model_->isLoading());

    model_->setSelectedIndex(1);
    QCOMPARE(gates_->calls.back().filename, std::string("invoice.pdf"));
    gates_->calls.back().answer.complete(file("invoice.pdf"));
    drainEvents();
    QCOMPARE(model_->url(), std::optional(file("invoice.pdf")));

    // Back to the first: the file at once, no loading state, no loader call.
    QSignalSpy loading(model_.get(), &MailAttachmentPreviewModel::isLoadingChanged);
    model_->setSelectedIndex(0);
    QCOMPARE(model_->url(), std::optional(file("report.pdf")));
    QVERIFY(!model_->isLoading());
    drainEvents();
    QCOMPARE(loading.count(), 0);
    QCOMPARE(gates_->calls.size(), std::size_t(2));
  }

  Q_SLOT void anAnswerForAnEarlierSelectionIsDropped() {
    model_->followSelection();
    model_->setSelectedIndex(1);  // while the first still loads
    QCOMPARE(gates_->calls.size(), std::size_t(2));
    gates_->calls[0].answer.complete(file("report.pdf"));
    drainEvents();
    // The answer for index 0 arrives while index 1 is selected. It must neither show its file nor
    // end the loading state, which now belongs to the second load.
    QVERIFY(!model_->url());
    QVERIFY(model_->isLoading());
    gates_->calls[1].answer.complete(file("invoice.pdf"));
    drainEvents();
    QCOMPARE(model_->url(), std::optional(file("invoice.pdf")));
    QVERIFY(!model_->isLoading());
    // The dropped answer was not cached: the first loads again.
    model_->setSelectedIndex(0);
    QCOMPARE(gates_->calls.size(), std::size_t(3));
    QVERIFY(model_->isLoading());
  }

  Q_SLOT void aLoadAbandonedByItsCallerStaysQuiet() {
    // Driven directly (no view): a load whose identifier was replaced by a
    // newer load for the same index neither shows nor caches nor fails.
    auto first = model_->loadSelectedAttachment();
    auto second = model_->loadSelectedAttachment();
    QCOMPARE(gates_->calls.size(), std::size_t(2));
    // Both loads are for index 0, so comparing indices could not tell them apart. The outdated one
    // fails and the current one succeeds, and only the success may show.
    gates_->calls[0].answer.fail(failure("first failed"));
    gates_->calls[1].answer.complete(file("report.pdf"));
    drainEvents();
    QVERIFY(!model_->error());
    QCOMPARE(model_->url(), std::optional(file("report.pdf")));
  }

  Q_SLOT void aFailureAfterCancelLoadingLeavesNoError() {
    model_->followSelection();
    model_->cancelLoading();
    // Loading ends at once, without waiting for the loader to answer.
    QVERIFY(!model_->isLoading());
    gates_->calls[0].answer.fail(failure("the core went away"));
    drainEvents();
    QVERIFY(!model_->error());
    QVERIFY(!model_->isLoading());
    QVERIFY(!model_->url());
  }

  Q_SLOT void leavingTheScreenCancelsSilently() {
    model_->followSelection();
    model_->stopFollowingSelection();
    QVERIFY(!model_->isLoading());
    // The loader's call is still open after the stop, so it can deliver a good file. That file
    // must not appear.
    gates_->calls[0].answer.complete(file("report.pdf"));
    drainEvents();
    QVERIFY(!model_->url() && !model_->error() && !model_->isLoading());
    // No longer following: a new selection starts nothing.
    model_->setSelectedIndex(1);
    QCOMPARE(gates_->calls.size(), std::size_t(1));
  }

  Q_SLOT void theSameIndexWrittenAgainStartsNothing() {
    model_->followSelection();
    QSignalSpy changed(model_.get(), &MailAttachmentPreviewModel::selectedIndexChanged);
    model_->setSelectedIndex(0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(gates_->calls.size(), std::size_t(1));
    QSignalSpy urls(model_.get(), &MailAttachmentPreviewModel::urlChanged);
    // The first load is unanswered, so the URL is already empty and this write changes nothing.
    model_->setUrl(std::nullopt);  // equal: nobody hears it
    QCOMPARE(urls.count(), 0);
  }

  Q_SLOT void anErrorShowsAndClearsWhenTheNextLoadStarts() {
    model_->followSelection();
    gates_->calls[0].answer.fail(failure("The attachment could not be read."));
    drainEvents();
    QCOMPARE(model_->error(), std::optional(QStringLiteral("The attachment could not be read.")));
    QVERIFY(!model_->isLoading() && !model_->url());

    // A failed load leaves no cache entry: selecting it again retries, and
    // the error is gone before the loader answers.
    model_->setSelectedIndex(1);
    QVERIFY(!model_->error());
    model_->setSelectedIndex(0);
    QVERIFY(!model_->error());
    QVERIFY(model_->isLoading());
    // The calls are report, invoice and report again. The invoice load was never answered, and
    // going back does not wait for it.
    QCOMPARE(gates_->calls.size(), std::size_t(3));
    QCOMPARE(gates_->calls.back().filename, std::string("report.pdf"));
  }
};

PIMO_APP_TEST(MailAttachmentPreviewModelTest)
#include "mail_attachment_preview_model_test.moc"
