// What only the PostgreSQL engine does: its schema is made once however many instances start at
// once, a newer schema is refused, and what an instance keeps in memory follows the database's
// notifications, also those it may have missed while its listener was away.
#include "test_server.hpp"

#include "server/pg/connection.hpp"
#include "server/pg/pg_schema.hpp"
#include "server/picture_cache.hpp"
#include "support/postgres_cluster.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace kivora::server::test {
namespace {

class PgStorageTest : public ::testing::Test {
 protected:
  const std::string url = support::SharedPostgresCluster().CreateDatabase();
};

TEST_F(PgStorageTest, InstancesStartingAtOnceOnAnEmptyDatabaseMakeItsSchemaOnce) {
  constexpr int kInstances = 8;
  std::vector<std::future<std::unique_ptr<Storage>>> starting;
  for (int i = 0; i < kInstances; ++i) {
    starting.push_back(std::async(std::launch::async, [&] { return OpenStorage(url, {}, StorageOptions{2}); }));
  }
  std::vector<std::unique_ptr<Storage>> instances;
  for (auto& instance : starting) ASSERT_NO_THROW(instances.push_back(instance.get()));

  Account account;
  account.email = "first@orvanta.example";
  ASSERT_TRUE(instances[0]->Accounts().Create(account));
  for (auto& instance : instances) EXPECT_TRUE(instance->Accounts().Find("FIRST@orvanta.example"));
  pg::Connection connection(url);
  auto versions = connection.Run("SELECT version FROM kivora_schema");
  ASSERT_EQ(versions.Rows(), 1);
  EXPECT_EQ(versions.Int(0, 0), pg::kSchemaVersion);
  // Opened again, nothing is made anew and nothing is lost.
  EXPECT_EQ(OpenStorage(url, {})->Accounts().Count(), 1);
}

TEST_F(PgStorageTest, ADatabaseOfANewerSchemaIsRefusedUntouched) {
  OpenStorage(url, {});
  pg::Connection connection(url);
  connection.Exec("UPDATE kivora_schema SET version = version + 1");
  try {
    OpenStorage(url, {});
    FAIL() << "a newer schema was opened";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("newer than this server knows"), std::string::npos) << error.what();
  }
  EXPECT_EQ(connection.Run("SELECT version FROM kivora_schema").Int(0, 0), pg::kSchemaVersion + 1);
}

TEST_F(PgStorageTest, ChangesMissedWhileTheListenerWasAwayEmptyTheCaches) {
  auto storage = OpenStorage(url, {});
  PictureCache pictures(*storage, 64u << 20, std::chrono::hours(1));
  std::atomic<int> everything{0};
  std::atomic<int> pictureChanges{0};
  auto counting = storage->Changes().Subscribe([&](const StoredChange& change) {
    if (change.kind == StoredChange::Kind::Anything) ++everything;
    if (change.kind == StoredChange::Kind::Picture) ++pictureChanges;
  });
  storage->Pictures().Put(PictureFolder::Menu, "imagemenu", MakePicture(SampleJpeg(1)));
  // Kept only once the notification of that write has come, which would drop it again.
  ASSERT_TRUE(WaitUntil([&] { return pictureChanges > 0; }));
  ASSERT_EQ(pictures.Get(PictureFolder::Menu, "imagemenu")->bytes, SampleJpeg(1));

  // A change that sends no notification, as one made while the listener was away would be lost.
  pg::Connection other(url);
  other.Exec("ALTER TABLE pictures DISABLE TRIGGER pictures_changed");
  other.Run("UPDATE pictures SET bytes = $1 WHERE name = 'imagemenu'", pg::Params().Bytes(SampleJpeg(2)));
  EXPECT_EQ(pictures.Get(PictureFolder::Menu, "imagemenu")->bytes, SampleJpeg(1));  // kept: nothing said

  // The listener's session ends; once it listens again everything kept is dropped.
  other.Exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
      "WHERE datname = current_database() AND pid <> pg_backend_pid() AND query LIKE 'LISTEN%'");
  EXPECT_TRUE(WaitUntil([&] { return everything > 0; }));
  EXPECT_EQ(pictures.Get(PictureFolder::Menu, "imagemenu")->bytes, SampleJpeg(2));
}

}  // namespace
}  // namespace kivora::server::test
