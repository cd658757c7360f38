// /healthz, for a load balancer: 200 while the storage answers, 503 once it does not, and 200
// again once it does. SQLite's file replaced by a folder (file modes would not stop root) and a
// PostgreSQL cluster of the test's own stopped.

#include "test_server.hpp"

#include "support/postgres_cluster.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kivora::server::test {
namespace {

struct Breakdown {
  const char* what;
  // The --db value to serve from `folder`.
  std::function<std::string(const std::filesystem::path& folder)> open;
  std::function<void(const std::filesystem::path& folder)> breakIt;
  // Empty when the storage cannot be brought back.
  std::function<void(const std::filesystem::path& folder)> mendIt;
};

TEST(HealthTest, HealthzAnswersWhetherTheStorageDoes) {
  std::unique_ptr<support::PostgresCluster> cluster;
  const std::vector<Breakdown> cases = {
      {"the SQLite file replaced by a folder",
       [](const std::filesystem::path& folder) { return "sqlite:" + (folder / "kivora.sqlite3").string(); },
       [](const std::filesystem::path& folder) {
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
    options.database = c.open(folder.Path());
    TestServer server(options);
    TestClient client = server.Client();
    Reply healthy = client.Get("/healthz");
    EXPECT_EQ(healthy.status, 200);
    EXPECT_EQ(healthy.body, "ok");

    c.breakIt(folder.Path());
    EXPECT_TRUE(WaitUntil([&] { return client.Get("/healthz").status == 503; }));
    EXPECT_TRUE(server.WaitForNotice("storage does not answer"));
    if (c.mendIt) {
      c.mendIt(folder.Path());
      EXPECT_TRUE(WaitUntil([&] { return client.Get("/healthz").status == 200; }));
      EXPECT_TRUE(server.WaitForNotice("storage answers again"));
    }
  }
}

}  // namespace
}  // namespace kivora::server::test
