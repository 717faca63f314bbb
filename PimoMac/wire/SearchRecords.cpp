/*
 * Compiles the coding of the search records, both the command pairs and the result and stats
 * records nested in SearchQueryResponse, and returns their codecs as one table.
 */
#include "PimoMac/wire/SearchRecords.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

PIMO_WIRE_INSTANTIATE(SearchQueryRequest);
PIMO_WIRE_INSTANTIATE(SearchQueryResponse);
PIMO_WIRE_INSTANTIATE(MailSearchResult);
PIMO_WIRE_INSTANTIATE(MailSearchStats);
PIMO_WIRE_INSTANTIATE(SearchIndexBodyRangeRequest);
PIMO_WIRE_INSTANTIATE(SearchIndexBodyRangeResponse);

std::span<const RecordCodec> searchRecordCodecs() {
  // The name is a separate string that the compiler does not check against the type, so renaming a
  // record means changing both.
  static constexpr RecordCodec codecs[] = {
      codecFor<SearchQueryRequest>("SearchQueryRequest"),
      codecFor<SearchQueryResponse>("SearchQueryResponse"),
      codecFor<MailSearchResult>("MailSearchResult"),
      codecFor<MailSearchStats>("MailSearchStats"),
      codecFor<SearchIndexBodyRangeRequest>("SearchIndexBodyRangeRequest"),
      codecFor<SearchIndexBodyRangeResponse>("SearchIndexBodyRangeResponse"),
  };
  return codecs;
}

}  // namespace pimo::wire
