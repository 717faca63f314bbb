// Uploads over the core's HTTPS client (core/http_client): a request whose
// body is streamed from an open file instead of held in memory, whose URL
// may itself be a secret (an upload session address), and whose credential
// headers are kept apart from the others; the upload profile and its
// process-wide client; the URL query form of a field list. Implemented
// beside the transfer loop in http_client.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/http_client.h"

namespace pimo::http_client {

// `length` bytes of an open file from `offset` (positional reads, so the
// file's own position does not matter). The descriptor stays the caller's.
// A length of 0 sends an empty body with "Content-Length: 0" and reads
// nothing.
//
// When libcurl wants to send the request again on a fresh connection (a
// reused one turned out closed) the body starts over only while no byte of
// it has been handed out; otherwise the request fails, so a body that may
// have partly reached the server is never sent a second time unnoticed.
struct FileBody {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct UploadRequest {
  // Method, URL, headers, caps and limits; its `body` is sent when there is
  // no file body.
  Request request;
  std::optional<FileBody> file_body;
  // Headers that carry credentials (Authorization): sent after the others
  // and never logged or put into a failure.
  std::vector<Header> sensitive_headers;
  // The URL is a capability: logs name the request without it.
  bool secret_url = false;
};

// Gmail resumable uploads: 15 s to connect, 300 s per request (a message of
// tens of MiB on a slow line), 1,048,576 bytes of answer; no redirects, as
// every profile.
const Profile& google_upload_profile();
// Built once, on first use.
const Client& google_upload();

boost::asio::awaitable<Result> perform_upload(const Client& client, UploadRequest request);

// The pairs as a URL query (no leading "?"), in the form encoding in which
// a space is "+".
std::string form_query(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace pimo::http_client
