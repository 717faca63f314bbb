// Reading a 10 MB provider payload (a Gmail message page with metadata) with
// the record reader, beside nlohmann::json::parse of the same bytes. Goal: the
// record read is no slower than the DOM parse.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace bench {
namespace record = pimo::record;

// Times four operations on one generated JSON text of about 10 MB: reading it into typed records,
// parsing it into an nlohmann DOM, reading it into a generic value, and writing the records back
// out. The structs mirror the message page, and one record_schema overload per struct ties JSON
// keys to members, nesting from MessagePage down to Header. The three reading benchmarks share the
// string from payload() and count its bytes, so their throughput figures compare directly. The
// writing benchmark reads the same string once, untimed, and counts the bytes it produces.
struct Header {
  std::string name;
  std::string value;
};
struct Payload {
  std::optional<std::string> mime_type;
  std::vector<Header> headers;
};
// historyId and internalDate arrive as quoted digits, so they are held as strings, while
// sizeEstimate is a bare JSON number and is held as an integer.
struct Message {
  std::string id;
  std::string thread_id;
  std::vector<std::string> label_ids;
  std::optional<std::string> snippet;
  std::optional<std::string> history_id;
  std::optional<std::string> internal_date;
  std::optional<std::uint64_t> size_estimate;
  std::optional<Payload> payload;
};
struct MessagePage {
  std::vector<Message> messages;
  std::optional<std::string> next_page_token;
  std::optional<std::uint32_t> result_size_estimate;
};

// The overload is chosen by its Tag argument. Because Header lives in bench, argument-dependent
// lookup on Tag<Header> reaches this namespace, so the schema functions must stay in the same
// namespace as their structs.
const record::Schema<Header>& record_schema(record::Tag<Header>) {
  // A function-local static is built once, on the first call, and the returned reference stays
  // valid for the rest of the run.
  static const record::Schema<Header> s{
      "Header", {record::required("name", &Header::name), record::required("value", &Header::value)}};
  return s;
}
const record::Schema<Payload>& record_schema(record::Tag<Payload>) {
  // The keys follow the JSON spelling, not the member names: "mimeType" fills mime_type.
  static const record::Schema<Payload> s{
      "Payload", {record::optional("mimeType", &Payload::mime_type), record::defaulted("headers", &Payload::headers)}};
  return s;
}
const record::Schema<Message>& record_schema(record::Tag<Message>) {
  // The wrapper matches the member type: plain strings are required, the vector is defaulted, and
  // the std::optional members are optional. Changing a member's type means revisiting its entry
  // here.
  static const record::Schema<Message> s{"Message",
                                         {record::required("id", &Message::id),
                                          record::required("threadId", &Message::thread_id),
                                          record::defaulted("labelIds", &Message::label_ids),
                                          record::optional("snippet", &Message::snippet),
                                          record::optional("historyId", &Message::history_id),
                                          record::optional("internalDate", &Message::internal_date),
                                          record::optional("sizeEstimate", &Message::size_estimate),
                                          record::optional("payload", &Message::payload)}};
  return s;
}
const record::Schema<MessagePage>& record_schema(record::Tag<MessagePage>) {
  static const record::Schema<MessagePage> s{"MessagePage",
                                             {record::defaulted("messages", &MessagePage::messages),
                                              record::optional("nextPageToken", &MessagePage::next_page_token),
                                              record::optional("resultSizeEstimate", &MessagePage::result_size_estimate)}};
  return s;
}

// About 10 MB of messages; "parts" and "filename" are keys the records skip.
const std::string& payload() {
  // Built on the first call and then shared. The benchmarks call payload() before their loops, so
  // generation is not timed.
  static const std::string text = [] {
    std::string out = "{\n  \"messages\": [";
    // The size is tested before each message is added, so the text passes 10 MiB by at most one
    // message plus the closing lines.
    for (int i = 0; out.size() < 10 * 1024 * 1024; ++i) {
      if (i) out += ",";
      const std::string n = std::to_string(i);
      // The strings mix JSON escapes (the degree sign, the dash, the quotes) with an accented
      // letter written directly, so a reader has to handle both. For i = 0 the id is "18c0a7f" and
      // sizeEstimate is 4096; the estimate climbs to 13095 at i = 8999 and then starts over.
      out += "\n    {\"id\": \"18c" + n + "a7f\", \"threadId\": \"18c" + n +
             "000\", \"labelIds\": [\"INBOX\", \"UNREAD\", \"CATEGORY_UPDATES\"],"
             " \"snippet\": \"Your invoice n\\u00b0 " + n +
             " is ready \\u2014 \\\"Pay now\\\" to avoid a late fee. Caf\u00e9 receipts attached\","
             " \"historyId\": \"99" + n + "\", \"internalDate\": \"17000000" + n +
             "\", \"sizeEstimate\": " + std::to_string(4096 + i % 9000) +
             ", \"payload\": {\"mimeType\": \"multipart/mixed\", \"headers\": ["
             "{\"name\": \"From\", \"value\": \"Billing <billing@example.com>\"},"
             "{\"name\": \"To\", \"value\": \"me@example.com\"},"
             "{\"name\": \"Subject\", \"value\": \"Invoice " + n + " for December\"},"
             "{\"name\": \"Date\", \"value\": \"Wed, 16 Dec 2026 18:42:00 +0000\"}],"
             " \"parts\": [{\"partId\": \"0\", \"mimeType\": \"text/plain\", \"filename\": \"\","
             " \"body\": {\"size\": 512, \"data\": null}}, {\"partId\": \"1\", \"mimeType\": \"application/pdf\","
             " \"filename\": \"invoice-" + n + ".pdf\", \"body\": {\"attachmentId\": \"ANGjdJ" + n +
             "\", \"size\": 20481.0}}]}}";
    }
    out += "\n  ],\n  \"nextPageToken\": \"08123456789\",\n  \"resultSizeEstimate\": 201\n}\n";
    return out;
  }();
  return text;
}

void BM_RecordReader(benchmark::State& state) {
  const std::string& text = payload();
  for (auto _ : state) {
    // page is destroyed at the end of each pass, so the time includes freeing the records as well
    // as building them.
    auto page = record::read<MessagePage>(text);
    if (!page) state.SkipWithError(page.error().message().c_str());
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordReader)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = payload();
  for (auto _ : state) {
    // With its default arguments parse throws on malformed text, so no error check is needed here.
    // Freeing the DOM is timed too, as with the records.
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// The record reader building a generic value of the same bytes.
void BM_RecordReadValue(benchmark::State& state) {
  const std::string& text = payload();
  for (auto _ : state) {
    // No schema takes part, so keys that the records skip are not filtered out by one.
    auto doc = record::read_value(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordReadValue)->Unit(benchmark::kMillisecond);

void BM_RecordWriteCompact(benchmark::State& state) {
  // Read once before the loop, so only the writing is timed.
  const auto page = record::read<MessagePage>(payload()).value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A fresh string each pass keeps the cost of growing the buffer in the figure; reusing one
    // would hide it after the first pass.
    std::string out;
    record::write(out, page);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  // The rate is over the bytes written, not the input size, since the records hold no "parts" and
  // so the output differs from the text read. Each pass writes the same page, so the last size
  // stands for all of them.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RecordWriteCompact)->Unit(benchmark::kMillisecond);

}  // namespace bench
