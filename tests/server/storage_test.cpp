#include "test_server.hpp"

#include "server/login_codes.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace kivora::server::test {
namespace {

TEST(StorageTest, LoginCodePastItsTenMinutesIsNoLongerAccepted) {
  TempFolder folder;
  SqliteStorage storage(folder.Path() / "db.sqlite3");
  Account account;
  account.email = "late@orvanta.example";
  ASSERT_TRUE(storage.CreateAccount(account));
  const std::int64_t issued = 1'000'000;
  auto check = [&](std::int64_t now) {
    return storage.CheckLoginCode(account.email, now, kLoginCodeMaxAttempts,
                                  [](const LoginCode& stored) { return LoginCodeMatches(stored, "012345"); });
  };
  storage.StoreLoginCode(account.email, SealLoginCode("012345", issued));
  EXPECT_EQ(check(issued + kLoginCodeLifetimeSeconds), CodeCheck::NoValidCode);
  storage.StoreLoginCode(account.email, SealLoginCode("012345", issued));
  EXPECT_EQ(check(issued + kLoginCodeLifetimeSeconds - 1), CodeCheck::Accepted);
}

TEST(StorageTest, OnlyASaltedHashOfTheCodeIsStored) {
  TempFolder folder;
  const auto file = folder.Path() / "db.sqlite3";
  {
    SqliteStorage storage(file);
    Account account;
    account.email = "hash@orvanta.example";
    storage.CreateAccount(account);
    storage.StoreLoginCode(account.email, SealLoginCode("987654", 0));
  }
  std::ifstream raw(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(raw)), {});
  EXPECT_EQ(bytes.find("987654"), std::string::npos);
}

TEST(StorageTest, DatabaseOfANewerSchemaIsRefusedAndAnOlderOneIsMigrated) {
  TempFolder folder;
  const auto file = folder.Path() / "db.sqlite3";
  auto setVersion = [&](int version) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    std::string sql = "PRAGMA user_version=" + std::to_string(version);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  setVersion(0);  // an empty file: version 0 gets the whole schema
  { SqliteStorage storage(file); }
  { SqliteStorage reopened(file); }
  setVersion(SqliteStorage::kSchemaVersion + 1);
  EXPECT_THROW(SqliteStorage storage(file), std::runtime_error);
}

TEST(StorageTest, DrawnCodesAreSixDigitsAndVary) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string code = DrawLoginCode();
    ASSERT_EQ(code.size(), 6u);
    ASSERT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
    seen.insert(code);
  }
  EXPECT_GT(seen.size(), 45u);
}

}  // namespace
}  // namespace kivora::server::test
