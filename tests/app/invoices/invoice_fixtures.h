// Records and a rig shared by the invoice model's scripted tests: the model
// over a CoreInvoiceRepository, a ScriptedTransport and a manual clock, and
// the JSON the core would send.
//
//   InvoiceRig rig;
//   rig.reply("invoices.list", listPage({"a", "b"}, "cursor-1"));
//   finish(rig.model->reload());
//   JSON_EQ(rig.params("invoices.list", 0)["pageSize"], 200);
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "mail/mailbox/mailbox_fixtures.h"

namespace pimo::test::invoices {

using json = nlohmann::json;
using mailbox::finish;
using mailbox::settle;
using pimo::test::waitUntil;

// The computer's zone for one scope (TZ, as the C library reads it).
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The instant of an ISO date-time with an offset ("2025-04-15T12:00:00+08:00").
std::int64_t msAt(const char* iso);

// 15 April 2025 12:00 in UTC+8: the reference date of most tests.
inline const std::int64_t kMidApril = msAt("2025-04-15T12:00:00+08:00");

// One row of the library.
json summary(const std::string& id, std::int64_t flags = 0, std::int64_t amount = 100,
             const std::string& currency = "CNY", bool hasOriginal = false);
// A reply of "invoices.list" with these ids (plain rows), then extra keys.
json listPage(std::initializer_list<const char*> ids, std::optional<std::string> nextCursor = std::nullopt,
              json extra = json::object());
// A reply of "invoices.get" (or "invoices.update") holding this invoice.
json detailReply(const std::string& id, std::int64_t flags = 0);
// A scan run's status record.
json scanStatus(const std::string& runId, const std::string& status, std::int64_t recognized = 0,
                json extra = json::object());
json coreError(const std::string& domain, std::optional<std::string> provider = std::nullopt,
               std::optional<std::string> debug = std::nullopt);

// An exporter that records each blob export and answers its size.
class RecordingExporter : public ui::AttachmentExporting {
 public:
  struct Export {
    QString sha256;
    QUrl destination;
    bool replaceExisting = false;
  };
  std::vector<Export> exports;
  ui::Task<qint64> exportBlob(QString sha256, QUrl destination, bool replaceExisting) override;
};

struct InvoiceRig : mailbox::ScriptedCalls {
  std::shared_ptr<RecordingExporter> exporter = std::make_shared<RecordingExporter>();
  ui::ManualClock clock{QDateTime::fromMSecsSinceEpoch(kMidApril, Qt::UTC)};
  // The model's own user defaults, in a private folder.
  QTemporaryDir defaultsFolder;
  std::unique_ptr<ui::UserDefaults> defaults;
  std::unique_ptr<ui::InvoiceModel> model;

  explicit InvoiceRig(std::optional<std::int64_t> referenceDate = kMidApril);
  std::shared_ptr<ScriptedGate> makeGate() const { return transport->makeGate(); }
  // Waits until `n` commands of the method have been sent.
  bool sentCount(const std::string& method, std::size_t n) const {
    return waitUntil([&] { return count(method) >= n; });
  }
  void failList(const json& error, std::shared_ptr<ScriptedGate> gate = {});
  // The ids of the loaded invoices, in order.
  QStringList invoiceIDs() const;
  // Every method sent so far, in order.
  std::vector<std::string> methods() const;
};

}  // namespace pimo::test::invoices
