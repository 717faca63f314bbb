// The account credential operations over an in-memory credential store: the
// caches, the failure texts, the refresh-token resolution and the mask.
#include <gtest/gtest.h>

#include "core/account.h"
#include "core/storage_paths.h"

namespace pimo::account {
namespace {

// Runs the credential operations over a MemoryStore that the fixture shares with the code under
// test. Holding the same store lets a test change an item without the caches noticing, or make the
// store fail on demand, and so tell from the answer whether the cache or the store gave it. The
// store and the caches are global to the process, so they are set and cleared before a test and
// again after it.
class AccountCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_paths::Overrides paths;
    paths.keychain_namespace = "test.creds";
    storage_paths::configure(paths);
    credential_store::set_for_tests(store);
    // Entries left by other tests in the same process would otherwise answer for ids used here.
    clear_credential_caches();
  }
  void TearDown() override {
    credential_store::set_for_tests(nullptr);
    clear_credential_caches();
  }
  // Changes the item behind the caches' back.
  void replace_item(const std::string& service, const std::string& id, const std::string& secret) {
    ASSERT_TRUE(store->store(service, id, secret));
  }
  // Built with the fixture object, so it exists by the time SetUp hands it over. A new fixture per
  // test also means a new, empty store.
  std::shared_ptr<credential_store::MemoryStore> store = std::make_shared<credential_store::MemoryStore>();
};

TEST_F(AccountCredentials, AccessTokensAreServedFromTheCacheOnlyWhileFresh) {
  const std::string service = storage_paths::access_token_service();
  ASSERT_EQ(service, "test.creds.access_tokens");
  struct Case {
    const char* id;
    std::optional<std::int64_t> expires_in_ms;  // from now; none: no expiry
    bool from_cache;
  };
  const Case cases[] = {
      {"fresh", 3'600'000, true},
      {"expiring-in-30s", 30'000, false},  // inside the freshness margin
      {"no-expiry", std::nullopt, false},  // never cached
  };
  for (const auto& c : cases) {
    std::optional<std::int64_t> expiry;
    if (c.expires_in_ms) expiry = now_millis() + *c.expires_in_ms;
    ASSERT_TRUE(store_access_token(c.id, "stored-token", expiry)) << c.id;
    // Storing caches any token that has an expiry, even one with 30 seconds left; freshness is
    // judged on loading.
    EXPECT_EQ(cached_access_token(c.id).has_value(), expiry.has_value()) << c.id;
    // Cache and store now hold different values, so the loaded text reveals its source.
    replace_item(service, c.id, "keyring-token");
    auto loaded = load_access_token(c.id);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, c.from_cache ? "stored-token" : "keyring-token") << c.id;
    // For the 30-second token the load has dropped the stale entry and has not cached the store's
    // value in its place.
    EXPECT_EQ(cached_access_token(c.id).has_value(), c.from_cache) << c.id;
  }
  // A delete drops the cache entry and the item.
  ASSERT_TRUE(delete_access_token("fresh"));
  EXPECT_FALSE(cached_access_token("fresh"));
  // The outer result is a success and the inner value is empty: a missing item is not an error.
  EXPECT_EQ(*load_access_token("fresh"), std::nullopt);
}

TEST_F(AccountCredentials, AFullAccessTokenCacheDropsTheSoonestExpiry) {
  const std::int64_t base = now_millis() + 3'600'000;
  // Fills all 64 places with expiries one millisecond apart, so a0 is the soonest to expire and a1
  // the next.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(store_access_token("a" + std::to_string(i), "t", base + i));
  // The 65th token pushes out a0 alone.
  ASSERT_TRUE(store_access_token("late", "t", base + 1000));
  EXPECT_FALSE(cached_access_token("a0"));
  EXPECT_TRUE(cached_access_token("a1"));
  EXPECT_TRUE(cached_access_token("late"));
}

// Unlike the access-token cache, this one does not pick a victim: when a new account meets 64
// entries, all of them go and the newcomer is left alone, hence the size of 1.
TEST_F(AccountCredentials, ImapPasswordCacheEmptiesWhenA65thAccountEnters) {
  for (int i = 0; i < 64; ++i) cache_imap_password("p" + std::to_string(i), "pw");
  EXPECT_EQ(imap_password_cache_size(), 64u);
  cache_imap_password("p5", "replaced");  // already cached: only that entry changes
  EXPECT_EQ(imap_password_cache_size(), 64u);
  EXPECT_EQ(imap_password_cache_read("p5"), "replaced");
  cache_imap_password("p64", "pw");
  EXPECT_EQ(imap_password_cache_size(), 1u);
  EXPECT_EQ(imap_password_cache_read("p64"), "pw");
}

TEST_F(AccountCredentials, ImapPasswordsAreReadOnceThenCached) {
  const std::string service = storage_paths::imap_password_service();
  replace_item(service, "acc", "from-keyring");
  EXPECT_EQ(*load_imap_password("acc"), "from-keyring");
  replace_item(service, "acc", "changed");
  EXPECT_EQ(*load_imap_password("acc"), "from-keyring");  // the cache answers
  ASSERT_TRUE(store_imap_password("acc", "new"));
  EXPECT_EQ(*load_imap_password("acc"), "new");
  ASSERT_TRUE(delete_imap_password("acc"));
  EXPECT_EQ(*load_imap_password("acc"), std::nullopt);
  EXPECT_EQ(*load_imap_password("never-stored"), std::nullopt);
  // The lookups that found nothing have left no empty entries behind.
  EXPECT_EQ(imap_password_cache_size(), 0u);
}

TEST_F(AccountCredentials, FailuresNameTheOperationAndLeaveTheCachesAlone) {
  cache_imap_password("acc", "cached");
  ASSERT_TRUE(store_access_token("acc", "cached-token", now_millis() + 3'600'000));
  // Set only after the caches are filled, because storing the token above needs a working store.
  store->fail_with("the keyring is locked");
  struct Case {
    const char* name;
    std::string error;
    const char* prefix;
  };
  AccountRecord with_token;
  with_token.account_id = "acc";
  with_token.refresh_token_present = true;
  // The operations run while this table is built. The loads ask for "other" because "acc" is
  // cached and would be answered without reaching the failing store.
  const Case cases[] = {
      {"store access", store_access_token("acc", "x", now_millis() + 3'600'000).error(),
       "Failed to write access token to keyring: "},
      {"load access", load_access_token("other").error(), "Failed to read access token from keyring: "},
      {"delete access", delete_access_token("other").error(), "Failed to delete access token from keyring: "},
      {"store imap", store_imap_password("acc", "x").error(), "Failed to write IMAP password to keyring: "},
      {"load imap", load_imap_password("other").error(), "Failed to read IMAP password from keyring: "},
      {"delete imap", delete_imap_password("other").error(), "Failed to delete IMAP password from keyring: "},
      {"store refresh", store_refresh_token("acc", "x").error(), "Failed to write refresh token to keyring: "},
      {"delete refresh", delete_refresh_token("acc").error(), "Failed to delete refresh token from keyring: "},
      {"resolve refresh", resolve_refresh_token(with_token).error(), "Failed to read refresh token from keyring: "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, std::string(c.prefix) + "the keyring is locked") << c.name;
  // The failed writes of "x" have not reached the caches, so a cache is updated only once the
  // store has accepted the value.
  EXPECT_EQ(imap_password_cache_read("acc"), "cached");
  EXPECT_EQ(cached_access_token("acc")->token, "cached-token");
}

// A token in the record wins over the keyring, and the keyring is asked only if the record says it
// holds one. The records share one id, so the token returned shows which source was used.
TEST_F(AccountCredentials, RefreshTokenResolution) {
  ASSERT_TRUE(store_refresh_token("present", "rt-keyring"));
  AccountRecord in_file;
  in_file.account_id = "present";
  in_file.refresh_token = "rt-file";
  AccountRecord present;
  present.account_id = "present";
  present.refresh_token_present = true;
  AccountRecord absent;
  absent.account_id = "present";  // the item exists, but the record says none
  EXPECT_EQ(*resolve_refresh_token(in_file), "rt-file");
  EXPECT_EQ(*resolve_refresh_token(present), "rt-keyring");
  // From here on a read of the store would fail, so the empty answer shows that the record alone
  // decided.
  store->fail_with("must not be asked");
  EXPECT_EQ(*resolve_refresh_token(absent), std::nullopt);
}

TEST(MaskToken, KeepsSixAndFourBytesOfLongTokens) {
  EXPECT_EQ(mask_token("123456789012"), "***");
  // Six bytes, three dots and four bytes make 13 characters. Masking therefore starts at 13 bytes,
  // and anything of up to 12 becomes "***".
  EXPECT_EQ(mask_token("1234567890123"), "123456...0123");
  EXPECT_EQ(mask_token("1234567890123").size(), 13u);
  EXPECT_EQ(mask_token(""), "***");
}

}  // namespace
}  // namespace pimo::account
