// Fuzz target of the provider draft reader: any source is read into draft
// fields or refused with a failure kind, never a crash; what it answers
// keeps its promises (the raw hash of the input, a Message-ID in angle
// brackets or the fallback, an attachment list that is a JSON array).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/draft_mime.h"

namespace fs = std::filesystem;

namespace {

// A private store in a temporary folder with the one table it writes.
const pimo::blob_store::StoreContext& store() {
  static const pimo::blob_store::StoreContext* ctx = [] {
    const fs::path dir = fs::temp_directory_path() / ("pimo-draft-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path db = dir / "catalog.db";
    {
      auto conn = pimo::db::Connection::open(db);
      if (!conn || !(*conn)->exec("CREATE TABLE IF NOT EXISTS attachment_blobs (sha256 TEXT PRIMARY KEY, "
                                  "size_bytes INTEGER NOT NULL, fetched_at_ms INTEGER NOT NULL)")) {
        std::abort();
      }
    }
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("pimo-draft-fuzz-" + std::to_string(::getpid())), ec);
    });
    auto* c = new pimo::blob_store::StoreContext();
    c->root = dir / "blobs";
    c->connect = [db]() -> std::expected<pimo::blob_store::Connection, std::string> {
      auto conn = pimo::db::Connection::open(db);
      if (!conn) return std::unexpected(std::string("open catalog"));
      return pimo::blob_store::Connection(std::move(*conn));
    };
    return c;
  }();
  return *ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  // Stored attachments are dropped now and then, so a long run stays small.
  static unsigned runs = 0;
  if (++runs % 256 == 0) {
    std::error_code ec;
    fs::remove_all(store().root, ec);
  }
  auto fields = pimo::draft_mime::parse_remote_draft_fields(store(), raw, "<fallback@fuzz.test>");
  if (!fields) return 0;
  if (fields->provider_raw_hash != pimo::draft_mime::provider_raw_hash(raw)) std::abort();
  const std::string& id = fields->message_id;
  if (id != "<fallback@fuzz.test>" && (id.size() < 2 || id.front() != '<' || id.back() != '>')) std::abort();
  if (fields->in_reply_to && (fields->in_reply_to->front() != '<' || fields->in_reply_to->back() != '>')) std::abort();
  auto list = nlohmann::json::parse(fields->attachments_json, nullptr, false);
  if (!list.is_array()) std::abort();
  return 0;
}
