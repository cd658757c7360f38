#pragma once
// A throwaway PostgreSQL cluster for tests and benchmarks: initdb into a fresh temp folder,
// postgres on a free loopback port with trust authentication, stopped and removed at the end.
// PostgreSQL refuses to run as root, so as root both run as the `postgres` user (Debian's
// postgresql package creates it) in a folder that user owns.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace kivora::support {

class PostgresCluster {
 public:
  // Starts the cluster and waits until it answers. Throws std::runtime_error naming the cause:
  // PostgreSQL not installed, initdb or postgres failing (with the end of their log).
  PostgresCluster();
  // Stops the server (immediate shutdown) and removes the folder. Should the process die
  // without getting here, a watchdog process does both once the process is gone.
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  int Port() const { return port_; }
  // postgresql://USER@127.0.0.1:PORT/DATABASE
  std::string Url(const std::string& database) const;
  // A fresh empty database with a name no other call returned; its URL.
  std::string CreateDatabase();
  // The cluster's folder: data/, the server's socket and postgres.log.
  const std::filesystem::path& Folder() const { return folder_; }

  static constexpr const char* kUser = "kivora";

 private:
  // One try at starting postgres on `port`; false when the port was taken meanwhile.
  bool Start(const std::filesystem::path& bindir, int port);
  void Stop();
  std::string LogTail() const;

  std::filesystem::path folder_;
  int port_ = 0;
  pid_t owner_;  // a forked child that exits must not stop its parent's cluster
  pid_t watchdog_ = -1;
  int lifeline_ = -1;   // the watchdog stops the server when this closes
  uid_t runAsUid_ = 0;  // 0: stay who we are
  gid_t runAsGid_ = 0;
  std::mutex creating_;
  int databases_ = 0;
};

// One cluster per test process, started on first use and stopped when the process exits.
PostgresCluster& SharedPostgresCluster();

}  // namespace kivora::support
