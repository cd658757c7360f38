#pragma once
// The storage engines the storage suites run on, each as the --db URL `serve` would be given.

#include "support/postgres_cluster.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kivora::server::test {

// "{folder}" stands for a fresh temp folder of each test and "{database}" for a fresh database on
// the test process's throwaway PostgreSQL cluster; another engine joins by adding its URL here.
inline const std::string kStorageUrls[] = {"sqlite:{folder}/kivora.sqlite3", "{database}"};

// The URL a test in `folder` opens its storage with.
inline std::string StorageUrlIn(std::string url, const std::filesystem::path& folder) {
  const std::string kFolder = "{folder}";
  if (auto at = url.find(kFolder); at != std::string::npos) url.replace(at, kFolder.size(), folder.string());
  if (url == "{database}") url = support::SharedPostgresCluster().CreateDatabase();
  return url;
}

// "sqlite" for "sqlite:…": the engine names each instance of a suite.
inline std::string EngineName(const ::testing::TestParamInfo<std::string>& info) {
  if (info.param == "{database}") return "postgresql";
  return info.param.substr(0, info.param.find(':'));
}

}  // namespace kivora::server::test
