#include "core/invoice/extractor/ofd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <zip.h>

#include "core/invoice/documents.h"
#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/regex_common.h"
#include "core/invoice/extractor/vat_cn_electronic.h"
#include "core/text.h"

namespace pimo::invoice::extractor::ofd {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
struct MemberCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

// The package opened for reading, or the failure of the file or the ZIP.
std::expected<Archive, ExtractError> open_package(const std::filesystem::path& path) {
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return std::unexpected(ExtractError::io(std::strerror(errno)));
  }
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(ExtractError::parse("not a zip: " + message));
  }
  return Archive(za);
}

bool is_text_code(std::string_view name) { return name == "TextCode" || name == "ofd:TextCode"; }

// Appends the text codes of one page; false once the output is full.
std::expected<bool, ExtractError> append_page_text(std::string_view xml, std::string& out) {
  bool inside = false;
  bool full = false;
  std::optional<ExtractError> failure;
  auto visit = [&](const documents::XmlEvent& e) {
    using Kind = documents::XmlEvent::Kind;
    if (e.kind == Kind::start && is_text_code(e.name)) {
      inside = true;
      return true;
    }
    if (e.kind == Kind::end && is_text_code(e.name)) {
      out += '\n';
      inside = false;
    } else if (e.kind == Kind::text && inside) {
      if (e.cdata) {
        if (!text::is_valid_utf8(e.raw_text)) {
          failure = ExtractError::parse("CDATA utf8: invalid utf-8");
          return false;
        }
        out.append(e.raw_text);
      } else {
        auto value = documents::decode_xml_entities(e.raw_text);
        if (!value) {
          failure = ExtractError::parse("XML entity: " + value.error().message());
          return false;
        }
        out.append(*value);
      }
    } else {
      return true;
    }
    if (out.size() >= kMaxTextBytes) {
      full = true;
      return false;
    }
    return true;
  };
  auto walked = documents::walk_xml(xml, visit);
  if (failure) return std::unexpected(std::move(*failure));
  if (!walked) return std::unexpected(ExtractError::parse("Content.xml parse failed: " + walked.error()));
  return !full;
}

}  // namespace

std::expected<std::string, ExtractError> unpack_to_text(const std::filesystem::path& path) {
  auto archive = open_package(path);
  if (!archive) return std::unexpected(std::move(archive.error()));
  zip_t* za = archive->get();
  struct Page {
    std::string name;
    zip_uint64_t index;
  };
  std::vector<Page> pages;
  zip_int64_t entries = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (raw == nullptr) return std::unexpected(ExtractError::parse(std::string("invalid ZIP member name: ") + zip_strerror(za)));
    std::string_view name(raw);
    if (name.size() >= 11 && name.ends_with("Content.xml") && !name.starts_with("__"))
      pages.push_back({std::string(name), static_cast<zip_uint64_t>(i)});
  }
  if (pages.empty()) return std::unexpected(ExtractError::parse("no Content.xml in OFD"));
  std::stable_sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.name < b.name; });

  std::string out;
  std::size_t total = 0;
  for (const auto& page : pages) {
    Member member(zip_fopen_index(za, page.index, 0));
    if (!member) return std::unexpected(ExtractError::zip_entry(page.name, zip_strerror(za)));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, page.index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size + total > kMaxDecompressedBytes)
      return std::unexpected(
          ExtractError::parse("OFD exceeds " + std::to_string(kMaxDecompressedBytes / 1'048'576) + "MB decompressed cap"));
    std::size_t allowed = kMaxDecompressedBytes - total + 1;
    std::string bytes;
    bytes.resize(std::min<std::size_t>(allowed, (st.valid & ZIP_STAT_SIZE) ? st.size + 1 : allowed));
    std::size_t got = 0;
    for (;;) {
      if (got == bytes.size()) {
        if (bytes.size() >= allowed) break;
        bytes.resize(std::min(allowed, bytes.size() * 2 + 4096));
      }
      zip_int64_t n = zip_fread(member.get(), bytes.data() + got, bytes.size() - got);
      if (n < 0) return std::unexpected(ExtractError::io(zip_file_strerror(member.get())));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    total += got;
    if (total > kMaxDecompressedBytes) return std::unexpected(ExtractError::parse("OFD decompressed data exceeds limit"));
    auto xml = documents::decode_xml_text(bytes);
    if (!xml) return std::unexpected(ExtractError::parse(xml.error()));
    auto more = append_page_text(*xml, out);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
  }
  if (out.size() > kMaxTextBytes) {
    std::size_t cut = kMaxTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

ProbeResult OfdExtractor::probe_cheap(const ExtractInput& input) const {
  auto mime = text::ascii_lower(input.mime);
  if (mime == "application/ofd" || mime == "application/x-ofd") return {"mime_application_ofd", 9500};
  if (input.filename && text::ascii_lower(*input.filename).ends_with(".ofd")) return {"filename_extension_ofd", 9200};
  return ProbeResult::no_match();
}

boost::asio::awaitable<ProbeResult> OfdExtractor::probe_deep(const ExtractInput& input) const {
  if (!input.blob_path) co_return ProbeResult::no_match();
  auto archive = open_package(std::string(*input.blob_path));
  if (!archive) co_return ProbeResult::no_match();
  if (zip_name_locate(archive->get(), "OFD.xml", 0) >= 0) co_return ProbeResult{"zip_has_ofd_root", 9900};
  co_return ProbeResult::no_match();
}

boost::asio::awaitable<ExtractResult> OfdExtractor::extract(const ExtractInput& input) const {
  if (!input.blob_path) co_return std::unexpected(ExtractError::invalid_input("ofd needs blob_path"));
  auto text = unpack_to_text(std::string(*input.blob_path));
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto source = DraftSource::file(input.filename ? input.filename : input.blob_path, "");
  auto draft = vat_cn_electronic::parse_text_fields(*text, kId, source);
  if (!draft) {
    auto body = regex_common::body_text_or_stripped_html(input);
    if (!body) co_return draft;
    auto joined = *text + "\n" + *body;
    auto second = vat_cn_electronic::parse_text_fields(joined, kId, source);
    if (!second) co_return draft;
    draft = std::move(second);
  }
  vat_cn_electronic::VatCnElectronicExtractor text_extractor;
  auto from_text = co_await text_extractor.extract(input);
  if (from_text) {
    auto take = [](std::optional<std::string>& mine, std::optional<std::string>& theirs) {
      if (!mine) mine = std::move(theirs);
    };
    take(draft->locale, from_text->locale);
    if (!draft->issued_at_ms) draft->issued_at_ms = from_text->issued_at_ms;
    take(draft->issuer, from_text->issuer);
    take(draft->issuer_tax_id, from_text->issuer_tax_id);
    take(draft->buyer, from_text->buyer);
    take(draft->buyer_tax_id, from_text->buyer_tax_id);
    take(draft->invoice_number, from_text->invoice_number);
    take(draft->invoice_code, from_text->invoice_code);
    take(draft->check_code, from_text->check_code);
    draft->confidence_bp = std::max(draft->confidence_bp, from_text->confidence_bp);
  }
  draft->blob_sha256 = document_text::blob_sha256_from_path(input.blob_path);
  co_return draft;
}

}  // namespace pimo::invoice::extractor::ofd
