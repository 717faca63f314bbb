#include "PimoMac/wire/SearchRecords.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

std::span<const RecordCodec> searchRecordCodecs() {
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
