// The credential store over a real Secret Service (gnome-keyring-daemon on a
// private D-Bus session), and no fallback when none answers.
#include "core/credential_store.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/account.h"
#include "core/storage_paths.h"
#include "support/peers.h"

namespace pimo::credential_store {
namespace {

TEST(SecretServiceStore, StoresReadsReplacesAndRemovesSecrets) {
  auto peers = test::Peers::start({.imap = false, .smtp = false, .keyring = true, .google = false});
  ASSERT_TRUE(peers) << peers.error();
  (*peers)->export_environment();
  storage_paths::configure({.keychain_namespace = std::string("test.pimo.credentials")});

  SecretServiceStore store;
  const std::string service = storage_paths::refresh_token_service();
  ASSERT_EQ(service, "test.pimo.credentials.refresh_tokens");
  ASSERT_TRUE(account::store_refresh_token("acc_a", "first", store));
  ASSERT_TRUE(store.store(service, "acc_a", "second \xE2\x9C\x93"));
  ASSERT_TRUE(store.store(storage_paths::imap_password_service(), "acc_a", "imap secret"));

  auto found = store.load(service, "acc_a");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, "second \xE2\x9C\x93");
  auto other = store.load(storage_paths::imap_password_service(), "acc_a");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, "imap secret");
  auto missing = store.load(service, "acc_b");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  ASSERT_TRUE(store.remove(service, "acc_a"));
  ASSERT_TRUE(store.remove(service, "acc_a"));  // already gone: no failure
  auto removed = store.load(service, "acc_a");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);

  // Without a Secret Service every operation fails; nothing goes elsewhere.
  (*peers)->stop();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pimo-test-bus", 1);
  auto refused = account::store_refresh_token("acc_c", "token", store);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to write refresh token to keyring: ")) << refused.error();
  EXPECT_FALSE(store.load(service, "acc_c"));
}

}  // namespace
}  // namespace pimo::credential_store
