// Fuzz target of the Gmail metadata batch answer reader and the boundary
// reader (libFuzzer). Built only by tools/fuzz.sh (clang, -DPIMO_FUZZ=ON).
//
// The first input line is the boundary, the rest the answer body, read for
// three requested ids. The readers must never crash; an accepted answer has
// one outcome per id, and every record has the id of its position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync_gmail/metadata.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pimo::sync_gmail::metadata;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nl = input.find('\n');
  const std::string_view first = input.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  auto boundary = parse_gmail_batch_boundary(first);
  if (boundary) check(!boundary->empty() && boundary->size() <= kMaxBoundaryBytes);

  const std::vector<std::string> ids{"a", "b/c", "d"};
  auto answer = parse_gmail_metadata_batch_response(body, boundary ? *boundary : std::string(first), ids);
  if (answer) {
    check(answer->outcomes.size() == ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (answer->outcomes[i]) check(answer->outcomes[i]->id == ids[i]);
    }
  }
  return 0;
}
