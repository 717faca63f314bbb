// What the invoice benchmarks share: a VAT invoice XML with its own number,
// and a private database folder for the run (PIMO_BENCH_DIR or the
// temporary folder; kept with PIMO_BENCH_KEEP) that the core's pool opens.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/db.h"

namespace pimo::bench {

inline std::string vat_xml(int n) {
  char number[21];
  std::snprintf(number, sizeof number, "2444%016d", n);
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<EInvoice><Header><InvoiceNumber>)") +
         number + R"(</InvoiceNumber></Header>
  <IssueTime>2024-03-01T10:20:30</IssueTime>
  <SellerName>上海示例贸易</SellerName><SellerIdNum>91310000MA02WXYZ9K</SellerIdNum>
  <TotalTax-includedAmount>)" +
         std::to_string(100 + n % 900) + R"(.00</TotalTax-includedAmount>
</EInvoice>)";
}

struct BenchDatabase {
  std::filesystem::path dir;
  explicit BenchDatabase(const std::string& name) {
    namespace fs = std::filesystem;
    const char* base = std::getenv("PIMO_BENCH_DIR");
    dir = fs::path(base != nullptr ? base : fs::temp_directory_path().c_str()) /
          (name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("PIMO_MAIL_DB_PATH", (dir / "mail_cache.db").c_str(), 1);
    auto conn = db::conn();
    if (!conn) throw std::runtime_error(conn.error());
  }
  ~BenchDatabase() {
    if (std::getenv("PIMO_BENCH_KEEP") == nullptr) std::filesystem::remove_all(dir);
  }
};

}  // namespace pimo::bench
