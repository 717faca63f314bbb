// Fuzz target of the resumable upload's answer readers: the first byte picks
// a status, the first line is a 308 answer's Range header and the rest an
// initiation's Location. A committed count never passes the message, and a
// session address that is accepted always lies inside the APIs domain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/gmail_upload.h"

namespace gu = pimo::gmail_upload;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto newline = input.find('\n');
  const std::string range(input.substr(0, newline));
  const std::string location(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));

  if (auto offset = gu::parse_resume_offset(range); offset && *offset == 0) std::abort();

  const std::uint64_t message_size = data[0] * 7ULL;
  pimo::http_client::Response partial;
  partial.status = 308;
  partial.headers.push_back({"Range", range});
  auto media = gu::classify_media_answer(partial, message_size);
  if (media.kind == gu::MediaOutcome::Kind::Incomplete && media.committed > message_size) std::abort();
  if (media.kind != gu::MediaOutcome::Kind::Incomplete && media.kind != gu::MediaOutcome::Kind::Sent) std::abort();

  const gu::ApiDomain domain{"googleapis.com", false};
  pimo::http_client::Response opened;
  opened.status = 200 + data[0] % 100;
  opened.headers.push_back({"Location", location});
  auto session = gu::classify_initiation(opened, domain);
  if (session && (!gu::GmailResumableUpload::session_uri_allowed(*session, domain) || *session != location)) {
    std::abort();
  }
  if (!session && session.error().after_upload) std::abort();
  return 0;
}
