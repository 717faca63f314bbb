// The invoice library of the application's invoice view benchmarks:
// 100,000 invoice summaries of a fixed seed issued over the 36 months before
// 15 June 2026 (1 % without an issue time), newest first as the core lists
// them, served to the invoice model through a scripted core that answers
// "invoices.list" page by page (500 pages of 200); a 501st page of 200 older
// invoices is kept for an append. About seven in ten have an original.
//
//   ScriptedLibrary core;  client::CoreAPIClient client{...};
//   loadEveryPage(model);   // the model then holds the 100,000
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QUrl>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoiceMonthSections.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/wire/WireCoding.h"

namespace pimo::bench {

inline constexpr int kInvoices = 100'000;
inline constexpr int kPageSize = 200;
inline constexpr std::int64_t kNow = 1'781'496'000'000;  // 2026-06-15T12:00:00+08:00
inline constexpr std::int64_t kMonthMs = 2'629'746'000;  // a mean Gregorian month

inline const char* const kSellers[] = {"中国铁路上海局集团有限公司", "上海浦东新区餐饮管理有限公司", "北京如家酒店管理有限公司",
                                "滴滴出行科技有限公司",       "中国东方航空股份有限公司",     "顺丰速运有限公司",
                                "GitHub, Inc.",               "Amazon Web Services, Inc.",     "Acme Office Supplies",
                                "City Youth Hostel",          "中国移动通信集团上海有限公司", "Seller"};
inline const char* const kCurrencies[] = {"CNY", "CNY", "CNY", "CNY", "CNY", "CNY", "USD", "JPY", "TWD", "EUR"};
inline const char* const kFormats[] = {"pdf", "xml", "ofd", "image"};

inline wire::InvoiceSummary invoice(std::mt19937_64& random, int i, std::optional<std::int64_t> issued) {
  wire::InvoiceSummary s;
  s.invoiceId = "inv-" + std::to_string(i);
  s.scopeId = "personal";
  s.status = "inbox";
  s.providerKind = i % 7 == 0 ? "didi" : "vat_cn";
  const std::size_t seller = random() % std::size(kSellers);
  s.issuer = std::string(kSellers[seller]) + " " + std::to_string(i % 500);
  if (random() % 5) s.buyer = "Pimo Example Ltd " + std::to_string(i % 40);
  if (random() % 6) s.invoiceNumber = std::to_string(25'312'000'000'000'000ULL + random() % 1'000'000'000ULL);
  s.currency = kCurrencies[random() % std::size(kCurrencies)];
  s.amountTotalMinor = static_cast<std::int64_t>(random() % 500'000);
  const unsigned flags = random() % 100;
  s.systemFlags = flags < 10 ? 2 : flags < 13 ? 32 : 0;
  s.hasOriginalDocument = random() % 10 < 7;
  s.issuedAtMs = issued;
  if (random() % 3) s.accountId = "acct-" + std::to_string(i % 3);
  if (random() % 2) s.sourceKinds = std::vector<std::string>{random() % 4 ? "mail" : "manual"};
  std::vector<std::string> formats;
  formats.push_back(kFormats[random() % std::size(kFormats)]);
  if (random() % 3 == 0) formats.push_back(kFormats[random() % std::size(kFormats)]);
  s.documentFormats = std::move(formats);
  return s;
}

struct Corpus {
  std::vector<wire::InvoiceSummary> all;    // newest first, undated last
  std::vector<wire::InvoiceSummary> extra;  // the page appended at 100,000
  std::vector<QByteArray> pages;            // "invoices.list" replies of `all`
};

inline QByteArray okReply(const std::string& data) {
  return QByteArray::fromStdString(R"({"ok":true,"data":)" + data + R"(,"error":null})");
}

inline const Corpus& corpus() {
  static const Corpus* made = [] {
    auto* c = new Corpus();
    std::mt19937_64 random(20260615);
    for (int i = 0; i < kInvoices; ++i) {
      const bool undated = random() % 100 == 0;
      const std::int64_t issued = kNow - static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(36 * kMonthMs));
      c->all.push_back(invoice(random, i, undated ? std::nullopt : std::optional<std::int64_t>(issued)));
    }
    std::stable_sort(c->all.begin(), c->all.end(), [](const auto& a, const auto& b) {
      return ui::invoiceSectionTime(a) > ui::invoiceSectionTime(b);
    });
    // Older than every dated invoice of the corpus, in its oldest month.
    std::int64_t oldest = kNow;
    for (const auto& s : c->all)
      if (s.issuedAtMs) oldest = std::min(oldest, *s.issuedAtMs);
    for (int i = 0; i < kPageSize; ++i) c->extra.push_back(invoice(random, kInvoices + i, oldest - 1 - i));
    for (std::size_t start = 0; start < c->all.size(); start += kPageSize) {
      wire::InvoicesListResponse page;
      page.invoices.assign(c->all.begin() + static_cast<std::ptrdiff_t>(start),
                           c->all.begin() + static_cast<std::ptrdiff_t>(std::min(start + kPageSize, c->all.size())));
      if (start + kPageSize < c->all.size()) page.nextCursor = "p" + std::to_string(start / kPageSize + 1);
      c->pages.push_back(okReply(wire::toText(page)));
    }
    return c;
  }();
  return *made;
}

// The core as the invoice model meets it: the corpus's pages by cursor.
class ScriptedLibrary : public client::CoreTransport {
 public:
  ui::Task<QByteArray> send(std::string method, QByteArray params) override {
    if (method != "invoices.list") co_return QByteArray();
    const auto asked = nlohmann::json::parse(params.constBegin(), params.constEnd(), nullptr, false);
    std::size_t page = 0;
    if (asked.is_object() && asked.contains("cursor") && asked["cursor"].is_string())
      page = static_cast<std::size_t>(std::stoul(asked["cursor"].get<std::string>().substr(1)));
    co_return page < corpus().pages.size() ? corpus().pages[page] : okReply(R"({"invoices":[]})");
  }
};

class NoExports : public ui::AttachmentExporting {
 public:
  ui::Task<qint64> exportBlob(QString, QUrl, bool) override { co_return 0; }
};

template <class Done>
void pump(Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) {
      std::fprintf(stderr, "the library never got there\n");
      std::exit(1);
    }
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

// The model's first page, then every further page.
inline void loadEveryPage(ui::InvoiceModel& model) {
  ui::Task<void> first = model.reload();
  pump([&] { return first.isFinished(); });
  while (model.hasMoreInvoices()) {
    ui::Task<void> more = model.loadMoreInvoices();
    pump([&] { return more.isFinished(); });
  }
}

}  // namespace pimo::bench
