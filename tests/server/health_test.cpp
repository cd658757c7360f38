// /healthz, for a load balancer: 200 while the storage answers, 503 once it does not, and 200
// again once it does. SQLite's file replaced by a folder (file modes would not stop root) and a
// PostgreSQL cluster of the test's own stopped.

#include "server/health.hpp"
#include "test_server.hpp"

#include "support/postgres_cluster.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace kivora::server::test {
namespace {

// One way of making the storage fail: the test calls open, then breakIt, then mendIt if there is
// one, all with the same folder.
struct Breakdown {
  const char* what;
  // The --db value to serve from `folder`.
  std::function<std::string(const std::filesystem::path& folder)> open;
  std::function<void(const std::filesystem::path& folder)> breakIt;
  // Empty when the storage cannot be brought back.
  std::function<void(const std::filesystem::path& folder)> mendIt;
};

TEST(HealthTest, HealthzAnswersWhetherTheStorageDoes) {
  // Lives outside the table because two of its functions share it by reference: open starts the
  // cluster and breakIt destroys it.
  std::unique_ptr<support::PostgresCluster> cluster;
  const std::vector<Breakdown> cases = {
      {"the SQLite file replaced by a folder",
       [](const std::filesystem::path& folder) { return "sqlite:" + (folder / "kivora.sqlite3").string(); },
       [](const std::filesystem::path& folder) {
         // The file is moved aside, not deleted, so mending can put the same database back. The
         // folder takes over its name, so opening that path as a database fails even for root.
         std::filesystem::rename(folder / "kivora.sqlite3", folder / "moved.sqlite3");
         std::filesystem::create_directory(folder / "kivora.sqlite3");
       },
       [](const std::filesystem::path& folder) {
         std::filesystem::remove(folder / "kivora.sqlite3");
         std::filesystem::rename(folder / "moved.sqlite3", folder / "kivora.sqlite3");
       }},
      {"the PostgreSQL cluster stopped",
       [&](const std::filesystem::path&) {
         cluster = std::make_unique<support::PostgresCluster>();
         return cluster->CreateDatabase();
       },
       [&](const std::filesystem::path&) { cluster.reset(); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    TestServerOptions options;
    options.dataFolder = folder.Path();
    // Has to run before the server is built, since for PostgreSQL this is what starts the cluster.
    options.database = c.open(folder.Path());
    TestServer server(options);
    TestClient client = server.Client();
    Reply healthy = client.Get("/healthz");
    EXPECT_EQ(healthy.status, 200);
    EXPECT_EQ(healthy.body, "ok");

    c.breakIt(folder.Path());
    // Polled instead of checked once, because an answer may be kept for a while before the storage
    // is asked again.
    EXPECT_TRUE(WaitUntil([&] { return client.Get("/healthz").status == 503; }));
    EXPECT_TRUE(server.WaitForNotice("storage does not answer"));
    if (c.mendIt) {
      c.mendIt(folder.Path());
      EXPECT_TRUE(WaitUntil([&] { return client.Get("/healthz").status == 200; }));
      EXPECT_TRUE(server.WaitForNotice("storage answers again"));
    }
  }
}

// A storage whose only working part is the probe: it counts the asks, fails when told, and
// holds an ask until let go when told.
class ProbedStorage final : public Storage {
 public:
  ChangeFeed& Changes() override { return changes_; }
  // The ask is counted and announced before the wait, so a test can tell that a probe has arrived
  // while it is still held. The failing flag is read after the release, so a change made during
  // the hold takes effect.
  void CheckAnswers() override {
    std::unique_lock lock(mutex_);
    ++asks_;
    asked_.notify_all();
    released_.wait(lock, [&] { return !holding_; });
    if (failing_) throw std::runtime_error("refused");
  }
  void Fail(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  void Hold(bool holding) {
    std::lock_guard lock(mutex_);
    holding_ = holding;
    released_.notify_all();
  }
  int Asks() {
    std::lock_guard lock(mutex_);
    return asks_;
  }
  // Returns false after 10 seconds without that many asks, so a missing probe fails the test
  // instead of hanging it.
  bool WaitForAsks(int asks) {
    std::unique_lock lock(mutex_);
    return asked_.wait_for(lock, std::chrono::seconds(10), [&] { return asks_ >= asks; });
  }

 private:
  ChangeFeed changes_;
  std::mutex mutex_;
  std::condition_variable asked_, released_;
  // Runs on through the whole test, across the three health objects that use this storage.
  int asks_ = 0;
  bool failing_ = false;
  bool holding_ = false;
};

TEST(HealthTest, TheDatabaseIsAskedOnlyWhenDueAndNeverByTwoChecksAtOnce) {
  ProbedStorage storage;
  std::vector<std::string> notices;
  {
    SCOPED_TRACE("an answer is kept for the interval");
    StorageHealth health(
        storage, [&](const std::string& line) { notices.push_back(line); }, std::chrono::hours(1));
    // Before the first check there is no answer to reuse.
    EXPECT_FALSE(health.Fresh().has_value());
    EXPECT_TRUE(health.Answers());
    storage.Fail(true);
    // The storage fails by now, but the answer from a moment ago holds for an hour, so it is
    // returned without a second ask.
    EXPECT_TRUE(health.Answers());
    EXPECT_EQ(health.Fresh(), std::optional<bool>(true));
    EXPECT_EQ(storage.Asks(), 1);
  }
  {
    SCOPED_TRACE("a due check asks, and a change is told once");
    // An interval of zero makes every check due, so each call below reaches the storage.
    StorageHealth health(
        storage, [&](const std::string& line) { notices.push_back(line); }, std::chrono::seconds(0));
    storage.Fail(false);
    EXPECT_TRUE(health.Answers());
    storage.Fail(true);
    EXPECT_FALSE(health.Answers());
    EXPECT_FALSE(health.Answers());
    storage.Fail(false);
    EXPECT_TRUE(health.Answers());
    // One ask from the first block and four from this one.
    EXPECT_EQ(storage.Asks(), 5);
    // The second failure in a row adds no line; just the change to failing and the change back do.
    // The first block left the list empty.
    EXPECT_EQ(notices, (std::vector<std::string>{"kivora-server: storage does not answer: refused",
                                                 "kivora-server: storage answers again"}));
  }
  {
    SCOPED_TRACE("a check while the database is being asked takes the last answer");
    StorageHealth health(storage, {}, std::chrono::seconds(0));
    EXPECT_TRUE(health.Answers());
    storage.Hold(true);
    auto asking = std::async(std::launch::async, [&] { return health.Answers(); });
    // The sixth ask was the check above, so the seventh is the one now held inside the storage.
    ASSERT_TRUE(storage.WaitForAsks(7));
    auto meanwhile = std::async(std::launch::async, [&] { return health.Answers(); });
    // The wait is bounded so that a check stuck behind the held one is reported as a failure.
    ASSERT_EQ(meanwhile.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "a check waited behind the one asking";
    EXPECT_TRUE(meanwhile.get());
    // Must come before asking.get(), which would otherwise wait on the held probe without end.
    storage.Hold(false);
    EXPECT_TRUE(asking.get());
    // Still seven: the check made in the meantime did not ask the storage.
    EXPECT_EQ(storage.Asks(), 7);
  }
}

}  // namespace
}  // namespace kivora::server::test
