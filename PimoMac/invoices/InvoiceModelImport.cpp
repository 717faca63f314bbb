// The import of local invoice files: each file read whole off the GUI
// thread, sent to the core as "invoices.manualAdd", and turned into rows of
// importResults (one per file, or one per archive member), strictly one
// file after the other. A failure fails its file's rows and the run goes on.
//
// Only a regular file is read: it is opened read-only and without waiting
// (a FIFO would otherwise block the open and the read forever), checked by
// fstat of the opened descriptor, and its size checked before the read and
// again on the bytes read, so a file that grew meanwhile is still refused
// before anything is sent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <set>
#include <utility>
#include <variant>

#include "PimoMac/invoices/InvoiceErrorMessages.h"
#include "PimoMac/invoices/InvoiceFileNames.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/Offload.h"
#include "PimoMac/wire/CoreEnvelope.h"

namespace pimo::ui {

namespace {

// A file that cannot be opened, is no regular file, or fails its read.
struct UnreadableImportFile : std::exception {
  const char* what() const noexcept override { return "invoice import: the file could not be read"; }
};

// Closes a descriptor at the end of its scope.
struct DescriptorCloser {
  // Must hold a descriptor that open really returned: the destructor closes it without looking at
  // its value. The guard is therefore created only after the check for a negative result.
  int fd;
  ~DescriptorCloser() { ::close(fd); }
};

// The whole file, at most `limit` bytes; runs off the GUI thread.
QByteArray readImportFile(const QString& path, std::int64_t limit) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw UnreadableImportFile();
  // From here on, each throw and the return release the descriptor, so no path below may close it
  // by hand.
  const DescriptorCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) throw UnreadableImportFile();
  // A file of exactly `limit` bytes still passes. Refusing here spares the allocation and the read
  // of a file that is already too large.
  if (info.st_size > limit) throw InvoiceModelError(InvoiceModelError::fileTooLarge);
  // One byte past the limit tells a file that grew since fstat.
  QByteArray data;
  // The spare byte lets an unchanged file end without growing the buffer: 10 bytes get a buffer of
  // 11, the first read can return 10, and the next asks for the last byte and gets 0. An empty
  // file ends the same way with an empty result.
  data.resize(static_cast<qsizetype>(info.st_size) + 1);
  qsizetype got = 0;
  while (got <= limit) {
    // A full buffer means the file has outgrown its fstat size, so the buffer goes straight to
    // limit + 1. It can never be full at that size inside the loop, because got would then exceed
    // the limit. So read is never asked for zero bytes, whose answer of 0 would pass for the end
    // of the file.
    if (got == data.size()) data.resize(static_cast<qsizetype>(limit) + 1);
    const ssize_t n = ::read(fd, data.data() + got, static_cast<std::size_t>(data.size() - got));
    // A signal interrupted the read before it delivered bytes; got is unchanged and the same
    // request is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw UnreadableImportFile();
    if (n == 0) break;
    got += n;
  }
  // With a limit of 10, a file that grew from 4 bytes to 20 fills its buffer of 5, gets one of 11,
  // reaches got = 11 and is refused here.
  if (got > limit) throw InvoiceModelError(InvoiceModelError::fileTooLarge);
  data.truncate(got);
  return data;
}

QString fileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

// An absent id stays absent rather than becoming an empty string, since runImport and
// importSummary test the row's id for presence.
std::optional<QString> idText(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  return QString::fromStdString(*id);
}

// A reply with member results gives one row per member, in the reply's order, and its top-level
// outcome and id are not used. A missing or empty list gives a single row for the file itself.
InvoiceImportResultList responseRows(const InvoiceImportRequest& request, const wire::InvoiceManualAddResponse& reply) {
  InvoiceImportResultList rows;
  if (reply.results && !reply.results->empty()) {
    for (const wire::InvoiceImportMember& member : *reply.results) {
      InvoiceImportResult row;
      // Member rows carry the path of their archive, which is what retryFailedImports groups them
      // by.
      row.filePath = request.filePath;
      row.filename = QString::fromStdString(member.filename);
      row.invoiceId = idText(member.invoiceId);
      row.outcome = QString::fromStdString(member.outcome);
      // A member without the flag counts as not needing review; there is no fallback to the
      // confidence as for a single file below.
      row.needsReview = member.needsReview.value_or(false);
      row.isArchiveMember = true;
      if (member.outcome == "failed")
        row.errorMessage = tr("This original could not be imported. Retry the file or check its format.");
      rows.push_back(std::move(row));
    }
    return rows;
  }
  InvoiceImportResult row;
  row.filePath = request.filePath;
  row.filename = fileNameOf(request.filePath);
  row.invoiceId = idText(reply.invoiceId);
  row.outcome = QString::fromStdString(reply.outcome);
  // An explicit flag wins. Only without one does the confidence decide, and a value equal to the
  // threshold needs no review.
  row.needsReview = reply.needsReview.value_or(reply.confidenceBp < InvoiceModel::kReviewConfidenceBp);
  rows.push_back(std::move(row));
  return rows;
}

// Rethrows the stored exception to sort it by type. A core error with a code other than
// INVALID_INPUT, and any other exception, leaves the try block without a return and gets the
// general text of the last line.
QString importFailureMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const UnreadableImportFile&) {
    return tr("This file could not be read.");
  } catch (const wire::CoreAPIError& e) {
    if (const auto* core = std::get_if<wire::CoreAPIError::CoreError>(&e.alternative()))
      if (core->body.providerCode == "INVALID_INPUT")
        return tr("This file could not be imported. Choose a valid PDF, OFD, XML, image, or ZIP containing invoice originals.");
  } catch (...) {
  }
  return invoiceErrorMessage(error);
}

InvoiceImportResult failedRow(const QString& filePath, QString filename, const QString& message, bool member) {
  InvoiceImportResult row;
  row.filePath = filePath;
  row.filename = std::move(filename);
  row.outcome = QStringLiteral("failed");
  row.errorMessage = message;
  row.isArchiveMember = member;
  return row;
}

// A request limited to certain members fails with one row per requested name, marked as a member,
// so the next retry can again ask for just those. A request for a whole file fails with one
// unmarked row.
InvoiceImportResultList failureRows(const InvoiceImportRequest& request, const std::exception_ptr& error) {
  const QString message = importFailureMessage(error);
  InvoiceImportResultList rows;
  if (request.onlyFilenames) {
    for (const QString& name : *request.onlyFilenames) rows.push_back(failedRow(request.filePath, name, message, true));
  } else {
    rows.push_back(failedRow(request.filePath, fileNameOf(request.filePath), message, false));
  }
  return rows;
}

}  // namespace

// Starts a new result list. Too many files are refused as a whole, not cut to the limit, and the
// earlier results then stay in place.
Task<void> InvoiceModel::importDocuments(QStringList paths) {
  if (isImporting() || paths.isEmpty()) co_return;
  if (paths.size() > kMaxImportFiles) {
    storeStatusMessage(tr("Select up to 128 files per import."));
    co_return;
  }
  assignImportResults({});
  std::vector<InvoiceImportRequest> requests;
  requests.reserve(static_cast<std::size_t>(paths.size()));
  for (QString& path : paths) requests.push_back({.filePath = std::move(path), .onlyFilenames = std::nullopt});
  co_await runImport(std::move(requests));
}

// Runs the failed rows again, one request per file, and leaves the other rows in the list.
Task<void> InvoiceModel::retryFailedImports() {
  if (isImporting()) co_return;
  // A copy of its own, because the groups below hold pointers into it while the model's list is
  // about to be replaced.
  const InvoiceImportResultList rows = importResults();
  // The failed rows by file, each file's rows in list order.
  std::vector<std::pair<QString, std::vector<const InvoiceImportResult*>>> groups;
  for (const InvoiceImportResult& row : rows) {
    if (row.outcome != QLatin1String("failed")) continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == row.filePath; });
    if (group == groups.end()) group = groups.insert(groups.end(), {row.filePath, {}});
    group->second.push_back(&row);
  }
  if (groups.empty()) co_return;
  std::vector<InvoiceImportRequest> requests;
  for (const auto& [path, failed] : groups) {
    InvoiceImportRequest request{.filePath = path, .onlyFilenames = std::nullopt};
    // Names are sent only if each failed row of the file is an archive member: a.zip with x.pdf
    // and y.pdf failed becomes one request for these two. A single row for the file itself makes
    // the request cover the whole file.
    if (std::all_of(failed.begin(), failed.end(), [](const auto* row) { return row->isArchiveMember; })) {
      QStringList names;
      for (const auto* row : failed) names.append(row->filename);
      request.onlyFilenames = std::move(names);
    }
    requests.push_back(std::move(request));
  }
  std::stable_sort(requests.begin(), requests.end(),
                   [](const auto& a, const auto& b) { return a.filePath < b.filePath; });
  InvoiceImportResultList kept;
  // The failed rows are dropped first because runImport appends a new row for each retry;
  // otherwise the old failure would stay beside the new result.
  for (const InvoiceImportResult& row : rows)
    if (row.outcome != QLatin1String("failed")) kept.push_back(row);
  assignImportResults(std::move(kept));
  co_await runImport(std::move(requests));
}

// Ignored during a run, which would otherwise lose the rows of the files already done.
void InvoiceModel::clearImportResults() {
  if (isImporting()) return;
  assignImportResults({});
}

// Does not check for a running import itself; both callers do so before they get here.
Task<void> InvoiceModel::runImport(std::vector<InvoiceImportRequest> requests) {
  {
    PropertyUpdateGroup group;
    storeIsImporting(true);
    storeStatusMessage(std::nullopt);
  }
  const auto total = static_cast<std::int64_t>(requests.size());
  for (std::int64_t i = 0; i < total; ++i) {
    const InvoiceImportRequest& request = requests[static_cast<std::size_t>(i)];
    // The first number counts the files already finished: three files show 0, 1 and 2 of 3, then
    // the progress is cleared.
    assignImportProgress(std::pair{i, total});
    InvoiceImportResultList rows;
    std::exception_ptr failure;
    try {
      // The path is copied into the lambda because it runs on a worker thread, and nothing of the
      // model is touched there.
      auto read = [path = request.filePath] { return readImportFile(path, kMaxImportFileBytes); };
      QByteArray data = co_await offload(WorkPool::fileOps, read);
      const QFileInfo file(request.filePath);
      const wire::InvoiceManualAddResponse reply =
          co_await repository_->manualAdd(std::move(data), mimeType(file.suffix()), file.fileName(),
                                          request.onlyFilenames);
      rows = responseRows(request, reply);
    } catch (...) {
      // The exception is only kept here and becomes rows below, so the loop reaches the next file.
      failure = std::current_exception();
    }
    if (failure) rows = failureRows(request, failure);
    // The list is read again after the awaits and extended, so each file's rows appear as soon as
    // it is done.
    InvoiceImportResultList all = importResults();
    all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    assignImportResults(std::move(all));
  }
  // After a retry this list also holds the rows kept from earlier, so an invoice id in one of them
  // causes the reset too. The importing flag stays set until the reset is done, and
  // handleCoreEvent schedules no reload before that.
  const InvoiceImportResultList& rows = importResults();
  if (std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.invoiceId.has_value(); }))
    co_await resetFilters();
  PropertyUpdateGroup group;
  storeIsImporting(false);
  assignImportProgress(std::nullopt);
}

// Added and Needs review count distinct invoice ids, the other three count rows. Inserted rows
// with the ids A, A and B make Added 2, and a row without an id adds to neither set. One row can
// count twice, as inserted and as needing review.
QString InvoiceModel::importSummary() const {
  const InvoiceImportResultList& rows = importResults();
  std::set<QString> added;
  std::set<QString> review;
  std::int64_t originals = 0;
  std::int64_t existing = 0;
  std::int64_t failed = 0;
  for (const InvoiceImportResult& row : rows) {
    if (row.outcome == QLatin1String("inserted") && row.invoiceId) added.insert(*row.invoiceId);
    if (row.outcome == QLatin1String("supplemented")) ++originals;
    if (row.outcome == QLatin1String("duplicate")) ++existing;
    if (row.outcome == QLatin1String("failed")) ++failed;
    if (row.needsReview && row.invoiceId) review.insert(*row.invoiceId);
  }
  return format(tr("Added %lld · Originals added %lld · Existing %lld · Needs review %lld · Failed %lld"),
                static_cast<std::int64_t>(added.size()), originals, existing, static_cast<std::int64_t>(review.size()),
                failed);
}

}  // namespace pimo::ui
