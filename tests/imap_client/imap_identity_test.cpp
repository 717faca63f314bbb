// The immutable identity against golden vectors computed independently
// (tests/fixtures/imap_identity/make_vectors.py): stored identities are
// compared across runs and library upgrades, so these must never drift.
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/blob_store.h"
#include "core/imap_client/identity.h"
#include "core/mime_headers.h"
#include "core/text.h"
#include "support/header_blocks.h"
#include "test_paths.h"

namespace ic = pimo::imap_client;

namespace {

TEST(ImapIdentity, GoldenVectors) {
  std::ifstream in(std::string(PIMO_FIXTURES_DIR) + "/imap_identity/vectors.json");
  ASSERT_TRUE(in);
  auto doc = nlohmann::json::parse(in);
  ASSERT_GE(doc["vectors"].size(), 8u);
  for (const auto& v : doc["vectors"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    std::optional<std::uint32_t> size;
    if (!v["size"].is_null()) size = v["size"].get<std::uint32_t>();
    std::optional<std::string> want;
    if (!v["identity"].is_null()) want = v["identity"].get<std::string>();
    std::string header;
    if (v.contains("header_hex")) {
      auto hex = v["header_hex"].get<std::string>();
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) header.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    } else {
      header = v["header"].get<std::string>();
    }
    EXPECT_EQ(ic::immutable_message_identity_hash(header, size), want);
  }
}

TEST(ImapIdentity, DigestInputLayout) {
  // Size 1234 and a Message-ID of <abc> only: tag, 0x00, 00 00 04 D2, then
  // 00 00 00 00 00 00 00 05 "<abc>", then five empty values.
  std::string input(ic::kIdentityTag);
  input += std::string("\x00\x00\x00\x04\xD2", 5);
  input += std::string("\x00\x00\x00\x00\x00\x00\x00\x05", 8) + "<abc>";
  input += std::string(5 * 8, '\0');
  EXPECT_EQ(ic::immutable_message_identity_hash("Message-ID: <abc>\r\n\r\n", 1234),
            pimo::blob_store::sha256_hex(input));
}

TEST(ImapIdentity, WhatChangesTheIdentity) {
  const std::string base = "Message-ID: <m@x>\r\nSubject: Two words\r\n\r\n";
  auto id = ic::immutable_message_identity_hash(base, 500);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 64u);
  EXPECT_NE(ic::immutable_message_identity_hash(base, 501), id);
  EXPECT_NE(ic::immutable_message_identity_hash("Message-ID: <m@x>\r\nSubject: two Words\r\n\r\n", 500), id);
  // A whole message: only the top-level header block counts.
  EXPECT_EQ(ic::immutable_message_identity_hash(base + "body\r\nSubject: not a header\r\n", 500), id);
  // With a Message-ID, empty Date, From and Subject do not matter.
  EXPECT_TRUE(ic::immutable_message_identity_hash("Message-ID: <m@x>\r\nDate:\r\nFrom:\r\n\r\n", 1));
}

// Where the header reader split a block itself, the identity built from
// the values it decoded is the identity of the bytes.
TEST(ImapIdentity, FromDecodedValuesOfASplitBlock) {
  std::vector<std::string> blocks;
  for (auto& c : pimo::test::written_header_blocks()) blocks.push_back(std::move(c.bytes));
  for (auto& b : pimo::test::generated_plain_header_blocks(200)) blocks.push_back(std::move(b));
  // Blocks whose identity needs all six fields or a Message-ID.
  blocks.push_back("Message-ID: =?UTF-8?B?PGlkQHg+?=\r\nSubject: x\r\n\r\n");
  blocks.push_back("Date: Mon, 7 Dec 2026\r\nFrom:  a\r\n  <b@c>\r\nTo: x\r\nCc: =?utf-8?q?caf=C3=A9?=\r\n"
                   "Subject:\tcaf\xE9 \r\n\r\n");
  std::size_t split = 0;
  for (const auto& block : blocks) {
    SCOPED_TRACE(pimo::text::debug_quoted(std::string_view(block).substr(0, 200)));
    auto named = pimo::mime_headers::parse_named_header_fields(block, ic::kIdentityFields);
    if (!named || !named->split_here) continue;
    ++split;
    std::array<std::string_view, 6> values;
    for (std::size_t i = 0; i < values.size(); ++i)
      for (const auto& f : named->fields)
        if (pimo::text::ascii_iequals(f.name, ic::kIdentityFields[i])) {
          values[i] = f.value;
          break;
        }
    EXPECT_EQ(ic::immutable_message_identity_hash_of(values, 4321), ic::immutable_message_identity_hash(block, 4321));
  }
  EXPECT_GT(split, 200u);
}

}  // namespace
