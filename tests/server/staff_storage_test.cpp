// The staff store on every engine, through the factory `serve --db` uses: set-up links, sessions,
// failed sign-ins and the audit log.
#include "storage_engines.hpp"
#include "test_server.hpp"

#include "server/storage/storage_factory.hpp"

#include <gtest/gtest.h>

namespace kivora::server::test {
namespace {

// Times are passed to the store as arguments, so expiry and idleness are tested by adding seconds
// to this, without waiting.
constexpr std::int64_t kNow = 2'000'000'000;
const std::vector<unsigned char> kLink(32, 1), kNewerLink(32, 2), kToken(32, 3), kOtherToken(32, 4);

// Opens a new store for each test, on the engine the parameter names. The folder is declared
// before the storage because members are built in that order and destroyed in reverse: it exists
// when the storage opens and outlives it.
class StaffStorageTest : public ::testing::TestWithParam<std::string> {
 protected:
  StaffStorageTest() : storage_(OpenStorage(StorageUrlIn(GetParam(), folder_.Path()), folder_.Path())) {}
  StaffStore& Staff() { return storage_->Staff(); }

 private:
  TempFolder folder_;
  std::unique_ptr<Storage> storage_;
};

INSTANTIATE_TEST_SUITE_P(Engines, StaffStorageTest, ::testing::ValuesIn(kStorageUrls), EngineName);

TEST_P(StaffStorageTest, ASetUpLinkWorksOnceBeforeItExpiresAndANewerOneReplacesIt) {
  const StaffMember added = Staff().Invite("Ana@Lab.example", StaffRole::Editor, kLink, kNow + 100, kNow);
  EXPECT_EQ(added.email, "Ana@Lab.example");
  EXPECT_FALSE(added.passwordSet);
  // The expiry second itself is already too late: a link expiring at kNow + 100 works at kNow + 99
  // and no longer at kNow + 100.
  EXPECT_TRUE(Staff().FindByLink(kLink, kNow + 99));
  EXPECT_FALSE(Staff().FindByLink(kLink, kNow + 100)) << "expired";
  EXPECT_FALSE(Staff().CompleteSetUp(kLink, "hash", kNow + 100));

  // Asked again (a forgotten password): the role changes, the old link is dead, the account one.
  const StaffMember again = Staff().Invite("ana@lab.EXAMPLE", StaffRole::Admin, kNewerLink, kNow + 200, kNow + 1);
  // The address differs from the first only in case, so it must find the same account rather than
  // add a second.
  EXPECT_EQ(again.id, added.id);
  EXPECT_EQ(again.role, StaffRole::Admin);
  EXPECT_FALSE(Staff().FindByLink(kLink, kNow + 2));
  // Started before the password is set, so that there is a session for the set-up to end.
  ASSERT_TRUE(Staff().StartSession(added.id, kToken, "form", kNow + 2, 0));

  auto done = Staff().CompleteSetUp(kNewerLink, "argon2-string", kNow + 3);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->passwordSet);
  EXPECT_FALSE(Staff().CompleteSetUp(kNewerLink, "another", kNow + 4)) << "a link works once";
  // The cutoff of 0 rules out idleness as the reason for the refusal.
  EXPECT_FALSE(Staff().UseSession(kToken, kNow + 4, 0)) << "setting the password ends the sessions";
  EXPECT_EQ(Staff().FindCredentials("ANA@lab.example")->second, "argon2-string");
  // The link has been used up by now, so this also covers an account without an open link.
  EXPECT_FALSE(Staff().FindByLink({}, kNow)) << "no link matches an empty hash";
}

TEST_P(StaffStorageTest, SessionsEndWhenIdleSignedOutOrWithTheirAccount) {
  const StaffMember member = Staff().Invite("ana@lab.example", StaffRole::Editor, kLink, kNow + 100, kNow);
  ASSERT_TRUE(Staff().StartSession(member.id, kToken, "form-a", kNow, kNow - 1800));
  ASSERT_TRUE(Staff().StartSession(member.id, kOtherToken, "form-b", kNow, kNow - 1800));
  // No account has this id. The token is a new one, so a clash with the sessions above can't be
  // the reason for the refusal.
  EXPECT_FALSE(Staff().StartSession(member.id + 1000, std::vector<unsigned char>(32, 9), "x", kNow, 0));

  // The last argument is the oldest last use still accepted, here kNow - 800; the session was last
  // used at kNow, so it is alive.
  auto used = Staff().UseSession(kToken, kNow + 1000, kNow + 1000 - 1800);
  ASSERT_TRUE(used);
  EXPECT_EQ(used->formToken, "form-a");
  EXPECT_EQ(used->member.email, "ana@lab.example");
  EXPECT_EQ(used->lastUsedAt, kNow + 1000);
  // The other one was last used at kNow: idle past 1800 s at kNow + 1801.
  EXPECT_FALSE(Staff().UseSession(kOtherToken, kNow + 1801, kNow + 1));
  // Still alive at the same moment and cutoff, because the use above moved its last use to kNow +
  // 1000.
  EXPECT_TRUE(Staff().UseSession(kToken, kNow + 1801, kNow + 1));

  Staff().EndSession(kToken);
  EXPECT_FALSE(Staff().UseSession(kToken, kNow + 1802, 0));

  ASSERT_TRUE(Staff().StartSession(member.id, kToken, "form-c", kNow + 1803, 0));
  // Removal ignores case as well, and reports false once the account is gone.
  EXPECT_TRUE(Staff().Remove("ANA@lab.example"));
  EXPECT_FALSE(Staff().UseSession(kToken, kNow + 1804, 0)) << "the sessions go with the account";
  EXPECT_FALSE(Staff().Remove("ana@lab.example"));
  EXPECT_TRUE(Staff().List().empty());
}

TEST_P(StaffStorageTest, FailedSignInsAreCountedPerAddressAndClientWithinTheirWindow) {
  // The last argument is the time before which old failures are dropped; 0 keeps them all.
  Staff().RecordFailure("ana@lab.example", "10.0.0.1", kNow, 0);
  Staff().RecordFailure("ANA@lab.example", "10.0.0.1", kNow + 10, 0);
  Staff().RecordFailure("bob@lab.example", "10.0.0.1", kNow + 20, 0);
  Staff().RecordFailure("ana@lab.example", "10.0.0.2", kNow + 30, 0);
  struct Case {
    std::string email, client;
    std::int64_t since;
    int forAddressFromClient, fromClient;
  };
  const Case cases[] = {
      {"ana@lab.example", "10.0.0.1", kNow, 2, 3},
      {"ana@lab.example", "10.0.0.1", kNow + 5, 1, 2},
      {"ana@lab.example", "10.0.0.2", kNow, 1, 1},
      {"bob@lab.example", "10.0.0.3", kNow, 0, 0},
  };
  for (const auto& c : cases) {
    auto failures = Staff().CountFailures(c.email, c.client, c.since);
    EXPECT_EQ(failures.forAddressFromClient, c.forAddressFromClient) << c.email << " " << c.client << " " << c.since;
    EXPECT_EQ(failures.fromClient, c.fromClient) << c.email << " " << c.client << " " << c.since;
  }
  Staff().ClearFailures("ana@lab.example", "10.0.0.1");
  // Bob's failure from the same client stays: clearing covers one address from one client, not the
  // whole client.
  EXPECT_EQ(Staff().CountFailures("ana@lab.example", "10.0.0.1", 0).fromClient, 1);
  EXPECT_EQ(Staff().CountFailures("ana@lab.example", "10.0.0.2", 0).forAddressFromClient, 1);
  // A new failure drops those before its window.
  Staff().RecordFailure("carl@lab.example", "10.0.0.9", kNow + 100, kNow + 25);
  // With the window starting at kNow + 25, Ana's failure at kNow + 30 stays and Bob's at kNow + 20
  // goes, though the new failure is for another address and client.
  EXPECT_EQ(Staff().CountFailures("ana@lab.example", "10.0.0.2", 0).forAddressFromClient, 1);
  EXPECT_EQ(Staff().CountFailures("bob@lab.example", "10.0.0.1", 0).forAddressFromClient, 0);
}

TEST_P(StaffStorageTest, TheAuditLogListsNewestFirstAPageAtATime) {
  for (int i = 1; i <= 5; ++i) Staff().Audit("ana@lab.example", "change " + std::to_string(i), "detail", kNow + i);
  auto first = Staff().ListAudit(2, 0);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].action, "change 5");
  EXPECT_EQ(first[0].at, kNow + 5);
  EXPECT_EQ(first[1].action, "change 4");
  // The id of the last entry shown continues the list below it. After "change 4" three entries
  // remain, so a page of 10 returns 3 and repeats none.
  auto next = Staff().ListAudit(10, first.back().id);
  ASSERT_EQ(next.size(), 3u);
  EXPECT_EQ(next[0].action, "change 3");
  EXPECT_EQ(next[2].action, "change 1");
}

}  // namespace
}  // namespace kivora::server::test
