/*
 * Picks the storage engine from an environment variable and, on PostgreSQL, keeps one database URL
 * per folder for the life of the process. Both argument forms are built from that one lookup, so
 * they name the same database.
 */
#include "support/test_database.hpp"

#include "support/postgres_cluster.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

namespace kivora::support {

bool TestsOnPostgres() {
  const char* engine = std::getenv("KIVORA_TEST_STORAGE");
  return engine && std::string(engine) == "postgresql";
}

std::string TestDatabaseFor(const std::filesystem::path& folder) {
  if (!TestsOnPostgres()) return "";
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::string> databases;
  std::lock_guard lock(mutex);
  // Makes spellings such as "a/../b" and "b" share one entry; the weak form also accepts a folder
  // that does not exist yet.
  auto key = std::filesystem::weakly_canonical(folder);
  auto found = databases.find(key);
  if (found != databases.end()) return found->second;
  return databases[key] = SharedPostgresCluster().CreateDatabase();
}

std::vector<std::string> TestDatabaseArgs(const std::filesystem::path& folder) {
  std::string url = TestDatabaseFor(folder);
  if (url.empty()) return {};
  return {"--db", url};
}

std::string TestDatabaseOption(const std::filesystem::path& folder) {
  std::string url = TestDatabaseFor(folder);
  return url.empty() ? "" : " --db " + url;
}

}  // namespace kivora::support
