#include "core/imap_client/invoice_candidates.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "core/imap_client/attachment_limits.h"
#include "core/imap_client/deadlines.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/listing.h"
#include "core/imap_client/mailbox_search.h"
#include "core/imap_client/metadata_fetch.h"
#include "core/imap_client/mime_parameters.h"
#include "core/imap_client/selection.h"
#include "core/imap_client/snapshot.h"
#include "core/imap_client/steps.h"
#include "core/mime_headers.h"
#include "core/process_state.h"
#include "core/text.h"

namespace pimo::imap_client {
namespace {

using Page = ImapResult<InvoiceCandidatePage>;
constexpr std::chrono::milliseconds kStepDeadline{30'000};
constexpr std::chrono::milliseconds kRecoveryDeadline{60'000};
constexpr std::chrono::milliseconds kFaultLogout{30'000};

// Matched against the text as it is.
constexpr std::array<std::string_view, 12> kChineseKeywords = {
    "发票", "开票", "收据", "账单", "缴费", "回执",
    "报销凭证", "电子凭证", "数电", "行程单", "电子客票", "财政票据"};
// Matched against the text with A-Z folded.
constexpr std::array<std::string_view, 7> kEnglishKeywords = {
    "invoice", "receipt", "billing", "charged", "subscription", "payment received", "payment confirmation"};

constexpr std::array<std::string_view, 4> kDocumentTypes = {"application/pdf", "application/ofd", "text/xml",
                                                            "application/xml"};
constexpr std::array<std::string_view, 3> kDocumentExtensions = {".pdf", ".ofd", ".xml"};

bool is_document_type(std::string_view mime_type) {
  const auto lower = text::ascii_lower(mime_type);
  return std::ranges::find(kDocumentTypes, std::string_view(lower)) != kDocumentTypes.end();
}

bool names_document(std::string_view filename) {
  const auto lower = text::ascii_lower(filename);
  return std::ranges::any_of(kDocumentExtensions, [&](std::string_view ext) { return lower.ends_with(ext); });
}

Page failed(ImapError e) { return Page(std::unexpected(std::move(e))); }

ImapError withheld(std::string text) { return {std::move(text), ImapErrorKind::IncompleteSnapshot}; }

// What one UID FETCH of a page answered.
struct PageAnswer {
  std::vector<std::uint32_t> answered;
  std::vector<FetchedMessage> candidates;
  bool unmaterialized = false;
};

// How the FETCH of a page ended: read to its end, broken (the answer goes to
// the recovery), or refused before anything was read.
enum class FetchEnding : std::uint8_t { Complete, Broken, Refused };

struct FetchOutcome {
  FetchEnding ending = FetchEnding::Complete;
  std::optional<ImapError> error;
};

void take_item(PageAnswer& answer, const FetchData& item) {
  if (!item.uid) return;
  answer.answered.push_back(*item.uid);
  const auto header = header_section_bytes(item).value_or(std::string_view());
  const bool candidate = invoice_candidate_header(header) ||
                         (item.body_structure && body_structure_has_invoice_document(*item.body_structure));
  if (!candidate) return;
  if (auto message = build_invoice_candidate_message(item)) answer.candidates.push_back(std::move(*message));
  else answer.unmaterialized = true;
}

std::string uid_list(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (auto uid : uids) {
    if (!out.empty()) out.push_back(',');
    out += std::to_string(uid);
  }
  return out;
}

// One UID FETCH of the page's UIDs, its answer included, within 120 seconds.
asio::awaitable<FetchOutcome> fetch_page(Session& session, const std::vector<std::uint32_t>& uids,
                                         PageAnswer& answer) {
  auto* s = &session;
  auto* out = &answer;
  const auto* u = &uids;
  auto work = [s, out, u]() -> asio::awaitable<FetchOutcome> {
    auto limits = CommandLimits::with_literal(kHeaderLiteralCap);
    CommandLine line("UID");
    line.atom("FETCH").raw(uid_list(*u)).raw(kInvoiceCandidateItems);
    auto tag = co_await s->send(line, limits.parse);
    if (!tag) co_return FetchOutcome{FetchEnding::Refused, classify_fetch_error("invoice metadata FETCH", tag.error())};
    auto reader = [out](Response& r) {
      auto* item = std::get_if<FetchData>(&r);
      if (!item) return false;
      take_item(*out, *item);
      return true;
    };
    auto done = co_await s->complete(*tag, reader, limits.parse);
    if (!done)
      co_return FetchOutcome{FetchEnding::Broken, classify_fetch_error("invoice metadata FETCH item", done.error())};
    co_return FetchOutcome{};
  };
  auto done = co_await deadlines::with_deadline<FetchOutcome>(std::optional(kMetadataFetchDeadline), work());
  if (!done.completed())
    co_return FetchOutcome{FetchEnding::Broken, ImapError::network("invoice metadata FETCH timed out")};
  co_return std::move(*done.value);
}

}  // namespace

bool subject_has_invoice_keyword(std::string_view text) {
  if (text.empty()) return false;
  const auto folded = text::ascii_lower(text);
  for (auto word : kChineseKeywords)
    if (text.find(word) != std::string_view::npos) return true;
  for (auto word : kEnglishKeywords)
    if (folded.find(word) != std::string::npos) return true;
  return false;
}

bool invoice_candidate_header(std::string_view header_bytes) {
  if (subject_has_invoice_keyword(process_state::lossy_utf8(header_bytes))) return true;
  auto fields = mime_headers::parse_header_fields(header_bytes);
  if (!fields) return false;
  for (const auto& field : *fields)
    if (text::ascii_iequals(field.name, "Subject")) return subject_has_invoice_keyword(field.value);
  return false;
}

bool body_structure_has_invoice_document(const BodyStructure& node) {
  if (is_document_type(node.type + "/" + node.subtype)) return true;
  auto name = mime_parameter_value(node, ParameterList::Disposition, "filename");
  if (!name) name = mime_parameter_value(node, ParameterList::ContentType, "name");
  if (name && names_document(decode_encoded_filename(*name))) return true;
  return std::ranges::any_of(node.children, [](const BodyStructure& child) {
    return body_structure_has_invoice_document(child);
  });
}

bool fetched_message_is_invoice_candidate(const FetchedMessage& message) {
  if (invoice_candidate_header(message.raw)) return true;
  return std::ranges::any_of(message.attachments, [](const FetchedAttachmentMetadata& a) {
    return is_document_type(a.mime_type) || names_document(a.filename);
  });
}

std::optional<FetchedMessage> build_invoice_candidate_message(const FetchData& item) {
  if (auto message = build_fetched_message(item)) return message;
  if (!item.body_structure) return std::nullopt;
  return fetched_metadata_from_fetch(item, std::string(kMetadataFallbackBytes), false);
}

asio::awaitable<ImapResult<InvoiceCandidatePage>> fetch_mailbox_invoice_candidates(InvoiceCandidateRequest request) {
  auto connection = co_await acquire_connection(request.connection);
  if (!connection) co_return failed(connection.error());
  auto& session = *connection->session;
  const std::string select_timeout = "SELECT invoice mailbox timed out";
  const std::string select_step = "SELECT invoice mailbox";
  auto selected = co_await select_mailbox_as(session, request.mailbox, false, select_timeout, select_step);
  if (!selected) co_return failed(selected.error());
  InvoiceCandidatePage page;
  page.uidvalidity = selected->uid_validity.value_or(0);

  const std::optional<std::uint32_t> bound =
      request.cursor && *request.cursor != 0 ? request.cursor : std::optional<std::uint32_t>();
  const std::string criteria = search_criteria_text(request.criteria, bound);
  const std::string search_timeout = "invoice UID SEARCH timed out";
  const std::string search_step = "invoice UID SEARCH";
  auto found = co_await uid_search(session, criteria, kStepDeadline, search_timeout, search_step);
  if (!found) co_return failed(found.error());
  std::vector<std::uint32_t> uids = std::move(*found);
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  const std::size_t size = std::max<std::size_t>(request.page_size, 1);
  if (uids.size() > size) {
    uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(size));
    page.has_more = true;
    if (uids.front() > 1) page.next_cursor = uids.front() - 1;
  }
  page.scanned = uids.size();
  if (uids.empty()) {
    auto closed = co_await finish_read_only_stream(std::move(*connection));
    if (!closed) co_return failed(closed.error());
    co_return Page(std::move(page));
  }

  PageAnswer answer;
  auto fetched = co_await fetch_page(session, uids, answer);
  if (fetched.ending == FetchEnding::Refused) co_return failed(*fetched.error);
  if (answer.unmaterialized) {
    (void)co_await logout_with_timeout(*connection, kFaultLogout);
    co_return failed(withheld("invoice metadata candidate could not be materialized; cursor withheld"));
  }
  if (fetched.ending == FetchEnding::Complete) {
    if (!uid_snapshot_covers(uids, answer.answered)) {
      (void)co_await logout_with_timeout(*connection, kFaultLogout);
      co_return failed(withheld("UID FETCH omitted requested content in invoice metadata page; cursor withheld"));
    }
    auto closed = co_await finish_read_only_stream(std::move(*connection));
    if (!closed) co_return failed(closed.error());
    page.candidates = std::move(answer.candidates);
    co_return Page(std::move(page));
  }

  (void)co_await logout_with_timeout(*connection, kFaultLogout);
  // The recovery pages take the lane again.
  connection->session.reset();
  connection->lane.reset();
  auto recovery =
      in_place_recovery(request.connection, request.mailbox, page.uidvalidity, uids, std::string(kInvoiceCandidateItems));
  recovery.overall = RecoveryTimeLimit{kRecoveryDeadline, "invoice metadata recovery timed out"};
  auto recovered = co_await recover_metadata_uid_fetches(std::move(recovery));
  if (!recovered) co_return failed(recovered.error());
  if (!recovered->failed_singletons.empty())
    co_return failed(withheld("invoice metadata recovery left unavailable UIDs; cursor withheld"));
  for (auto& message : recovered->messages)
    if (fetched_message_is_invoice_candidate(message)) page.candidates.push_back(std::move(message));
  co_return Page(std::move(page));
}

asio::awaitable<ImapResult<std::optional<std::string>>> list_invoice_mailboxes(ImapConnectionRequest request,
                                                                                std::string role) {
  using Out = ImapResult<std::optional<std::string>>;
  if (text::ascii_iequals(role, "inbox")) co_return Out(std::optional<std::string>("INBOX"));
  auto connection = co_await acquire_connection(request);
  if (!connection) co_return Out(std::unexpected(connection.error()));
  auto listed = co_await list_every_mailbox(*connection->session, "LIST invoice mailboxes",
                                            "LIST invoice mailbox response", "LIST invoice mailboxes timed out",
                                            "LIST invoice mailbox response timed out");
  if (!listed) co_return Out(std::unexpected(listed.error()));
  std::optional<std::string> found;
  for (const auto& mailbox : *listed) {
    if (std::ranges::any_of(mailbox.attributes, [&](const std::string& a) { return special_use_matches(a, role); })) {
      found = mailbox.name;
      break;
    }
  }
  co_await logout_best_effort(std::move(*connection));
  co_return Out(std::move(found));
}

}  // namespace pimo::imap_client
