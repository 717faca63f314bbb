// A core on a fresh storage root with an invoice library seeded through
// sqlite: invoices, their documents and the documents' blobs in the blob
// store's fan-out folders, for tests of the invoice commands through the C
// bridge.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"

namespace pimo::test {

// One invoice row as the library tests write it (the bridge fixture of
// support/invoice_bridge.h has its own, with other columns and defaults).
struct LibraryInvoiceSeed {
  std::string id;
  std::optional<std::int64_t> issued_at_ms = 1'714'564'800'000;
  std::optional<std::string> issuer = "Issuer";
  std::optional<std::string> number{};
  std::int64_t amount = 100;
  std::string currency = "CNY";
  std::optional<std::int64_t> confidence = 9'000;
  std::int64_t flags = 0;
  std::string status = "inbox";
  std::string scope = "personal";
  std::optional<std::int64_t> deleted_at_ms{};
};

struct DocumentSeed {
  std::string filename = "invoice.pdf";
  std::string format = "pdf";
  std::string mime = "application/pdf";
  bool primary = true;
  std::int64_t created_at_ms = 1;
};

class InvoiceLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void exec(const std::string& sql);
  // The first column of the first row ("<null>" for NULL or no row).
  std::string text(const std::string& sql);
  void seed(const LibraryInvoiceSeed& s);
  // Stores `bytes` as a blob and makes it a document of the invoice; answers
  // the document id.
  std::string attach(const std::string& invoice_id, const std::string& bytes, const DocumentSeed& d = {});
  std::filesystem::path blob_path(const std::string& bytes);

  nlohmann::json call(const std::string& method, const nlohmann::json& params);
  nlohmann::json ok(const std::string& method, const nlohmann::json& params);

  TempDir root;
  std::unique_ptr<CoreOnRoot> core;
  std::unique_ptr<db::Connection> db;
};

}  // namespace pimo::test
