// The account credential operations against a real Secret Service
// (gnome-keyring-daemon on a private session bus) under a private keyring
// namespace; the items are found with secret-tool as another client would.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/account.h"
#include "core/storage_paths.h"
#include "support/peers.h"

namespace pimo::account {
namespace {

// secret-tool's answer for (service, account), or nothing when it finds no item.
std::optional<std::string> secret_tool_lookup(const std::string& service, const std::string& account) {
  const std::string command = "secret-tool lookup service '" + service + "' account '" + account + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0) return std::nullopt;
  return out;
}

TEST(AccountCredentialsKeyring, WritesReadsAndDeletesItemsUnderThePrivateNamespace) {
  auto peers = test::Peers::start({.imap = false, .smtp = false, .keyring = true, .google = false});
  ASSERT_TRUE(peers) << peers.error();
  (*peers)->export_environment();
  const std::string ns = "test.pimo.acc" + std::to_string(::getpid());
  ::setenv("PIMO_KEYCHAIN_NAMESPACE", ns.c_str(), 1);
  storage_paths::reset_for_tests();
  credential_store::set_for_tests(nullptr);
  clear_credential_caches();
  ASSERT_EQ(storage_paths::imap_password_service(), ns + ".imap_passwords");

  ASSERT_TRUE(store_imap_password("acc_qq_1", "auth-code-1"));
  ASSERT_TRUE(store_access_token("acc_gmail_1", "ya29.access-token", now_millis() + 3'600'000));
  ASSERT_TRUE(store_refresh_token("acc_gmail_1", "1//refresh"));
  EXPECT_EQ(secret_tool_lookup(ns + ".imap_passwords", "acc_qq_1"), "auth-code-1");
  EXPECT_EQ(secret_tool_lookup(ns + ".access_tokens", "acc_gmail_1"), "ya29.access-token");
  EXPECT_EQ(secret_tool_lookup(ns + ".refresh_tokens", "acc_gmail_1"), "1//refresh");

  // Read back through the keyring, not the caches.
  clear_credential_caches();
  EXPECT_EQ(*load_imap_password("acc_qq_1"), "auth-code-1");
  EXPECT_EQ(*load_access_token("acc_gmail_1"), "ya29.access-token");
  AccountRecord gmail;
  gmail.account_id = "acc_gmail_1";
  gmail.refresh_token_present = true;
  EXPECT_EQ(*resolve_refresh_token(gmail), "1//refresh");

  ASSERT_TRUE(delete_imap_password("acc_qq_1"));
  ASSERT_TRUE(delete_access_token("acc_gmail_1"));
  ASSERT_TRUE(delete_refresh_token("acc_gmail_1"));
  // Deleting what is gone succeeds for all three services.
  ASSERT_TRUE(delete_imap_password("acc_qq_1"));
  ASSERT_TRUE(delete_access_token("acc_gmail_1"));
  ASSERT_TRUE(delete_refresh_token("acc_gmail_1"));
  EXPECT_EQ(secret_tool_lookup(ns + ".imap_passwords", "acc_qq_1"), std::nullopt);
  EXPECT_EQ(secret_tool_lookup(ns + ".refresh_tokens", "acc_gmail_1"), std::nullopt);
  EXPECT_EQ(*load_imap_password("acc_qq_1"), std::nullopt);
  ::unsetenv("PIMO_KEYCHAIN_NAMESPACE");
}

}  // namespace
}  // namespace pimo::account
