// Invoice documents: unpacking a 40 MiB archive of eight PDF members, and
// the format of 10,000 mixed small documents. Beside each, from the same
// run, the floor: libzip opening the same archive and reading every member
// into memory (zip_fopen_index + zip_fread), and one pass reading the same
// document bytes. The peer figure for the archive is Debian's
// `unzip -p ARCHIVE > /dev/null`. Target: within 1.3x of the floor.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/invoice/documents.h"

namespace {

namespace fs = std::filesystem;
namespace docs = pimo::invoice::documents;

constexpr std::size_t kMembers = 8;
constexpr std::size_t kMemberBytes = 5u << 20;

// A PDF-like member: the mark, then bytes that deflate the way the streams
// of real PDFs do (already compressed content, a little text).
std::string pdf_member(std::mt19937_64& rng) {
  std::string bytes = "%PDF-1.7\n";
  bytes.resize(kMemberBytes);
  for (std::size_t i = 9; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t v = (i / 8) % 4 == 0 ? 0x2020202020202020ULL : rng();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

struct Fixture {
  fs::path dir;
  fs::path archive_path;
  std::string archive;
  std::vector<std::string> small;

  Fixture() {
    const char* base = std::getenv("PIMO_BENCH_DIR");
    dir = fs::path(base != nullptr ? base : fs::temp_directory_path().c_str()) /
          ("pimo-invoice-documents-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    archive_path = dir / "eight.zip";
    std::mt19937_64 rng(7);
    std::vector<std::string> members;
    for (std::size_t i = 0; i < kMembers; ++i) members.push_back(pdf_member(rng));
    int error = 0;
    zip_t* za = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (std::size_t i = 0; i < kMembers; ++i) {
      zip_source_t* source = zip_source_buffer(za, members[i].data(), members[i].size(), 0);
      zip_file_add(za, ("invoices/" + std::to_string(i) + ".pdf").c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    zip_close(za);
    std::ifstream in(archive_path, std::ios::binary);
    archive.assign(std::istreambuf_iterator<char>(in), {});

    // Small documents: PDFs, JPEGs, PNGs, invoice XML, other XML, OFD
    // packages and plain text, in turn.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><EInvoice><Header><InvoiceNumber>24312000000012345678"
        "</InvoiceNumber></Header><Seller><Name>上海某某科技有限公司</Name></Seller><Amount>123.45</Amount>"
        "</EInvoice>";
    const std::string other_xml = "<response><status>ok</status><items><item>1</item><item>2</item></items></response>";
    std::string ofd;
    {
      const auto ofd_path = dir / "small.ofd";
      zip_t* z = zip_open(ofd_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
      static const std::string root = "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"/>";
      zip_file_add(z, "OFD.xml", zip_source_buffer(z, root.data(), root.size(), 0), 0);
      static const std::string content(2000, 'c');
      zip_file_add(z, "Doc_0/Pages/Page_0/Content.xml", zip_source_buffer(z, content.data(), content.size(), 0), 0);
      zip_close(z);
      std::ifstream o(ofd_path, std::ios::binary);
      ofd.assign(std::istreambuf_iterator<char>(o), {});
    }
    const std::string kinds[] = {"%PDF-1.4\n" + std::string(3000, 'p'),
                                 "\xFF\xD8\xFF\xE0" + std::string(3000, 'j'),
                                 std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'n'),
                                 xml,
                                 other_xml,
                                 ofd,
                                 "Dear customer, thank you for your order." + std::string(1000, 't')};
    for (std::size_t i = 0; i < 10'000; ++i) small.push_back(kinds[i % std::size(kinds)]);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_UnpackZip40MiB(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto members = docs::unpack_zip(f.archive);
    if (!members || members->size() != kMembers) state.SkipWithError("unpack failed");
    benchmark::DoNotOptimize(members);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMembers * kMemberBytes));
}
BENCHMARK(BM_UnpackZip40MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: open from memory, read every member into memory.
void BM_UnpackZip40MiBFloorLibzip(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(f.archive.data(), f.archive.size(), 0, &error);
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
    std::vector<std::string> out;
    const auto n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      zip_stat_t st;
      zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
      std::string bytes(st.size, '\0');
      zip_file_t* file = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
      zip_fread(file, bytes.data(), bytes.size());
      zip_fclose(file);
      out.push_back(std::move(bytes));
    }
    zip_discard(za);
    zip_error_fini(&error);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMembers * kMemberBytes));
}
BENCHMARK(BM_UnpackZip40MiBFloorLibzip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: Debian's unzip writing every member to /dev/null.
void BM_UnpackZip40MiBPeerUnzip(benchmark::State& state) {
  auto& f = fixture();
  const std::string command = "unzip -p '" + f.archive_path.string() + "' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed (is Debian's unzip installed?)");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMembers * kMemberBytes));
}
BENCHMARK(BM_UnpackZip40MiBPeerUnzip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Format10000Documents(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& doc : f.small) found += docs::format(doc).has_value();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.small.size()));
}
BENCHMARK(BM_Format10000Documents)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: one pass over the same bytes.
void BM_Format10000DocumentsFloorRead(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& doc : f.small)
      for (unsigned char c : doc) sum += c;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.small.size()));
}
BENCHMARK(BM_Format10000DocumentsFloorRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
