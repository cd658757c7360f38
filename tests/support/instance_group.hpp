#pragma once
// Several kivora-server instances as child processes on free loopback ports, sharing one
// database, as they run behind nginx. Link kivora_server_harness.

#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"
#include "support/server_process.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kivora::support {

struct InstanceGroupOptions {
  // The kivora-server binary.
  std::string binary;
  std::size_t instances = 2;
  // The one database every instance and every admin command opens, as `--db VALUE` (for
  // example postgresql://…); empty: the SQLite file in the shared data folder, as `--data`
  // alone opens it.
  std::string database;
  // Options every `serve` is given besides the port, the data folder and the database. The
  // nginx in front connects from 127.0.0.1.
  std::vector<std::string> serveOptions = {"--trusted-proxy", "127.0.0.1"};
};

class InstanceGroup {
 public:
  // Starts the instances one after another (the first one brings the database up to date), each
  // on 127.0.0.1:0 with the one data folder of the group. Throws std::runtime_error, with the
  // instance's stderr, when one does not start.
  explicit InstanceGroup(InstanceGroupOptions options);
  // Stops every instance still running, then removes the data folder.
  ~InstanceGroup();
  InstanceGroup(const InstanceGroup&) = delete;
  InstanceGroup& operator=(const InstanceGroup&) = delete;

  std::size_t Size() const { return instances_.size(); }
  int Port(std::size_t instance) const { return instances_.at(instance)->Port(); }
  std::vector<int> Ports() const;
  // As a crash would end it; the others go on.
  void Kill(std::size_t instance) { instances_.at(instance)->Kill(); }
  // What the instance wrote on stderr so far.
  std::string Errors(std::size_t instance) const;

  // The folder every instance is given with --data: the SQLite database when no other is
  // named, and the mail outbox of every instance (outbox/).
  const std::filesystem::path& DataFolder() const { return data_; }
  std::filesystem::path Outbox() const { return data_ / "outbox"; }
  // `--data DIR` and, when the group has one, `--db VALUE`: what reaches the group's database.
  std::vector<std::string> DatabaseOptions() const;
  // Runs `kivora-server admin COMMAND ARGS… --data DIR [--db VALUE]` against the group's database.
  ProgramResult Admin(std::vector<std::string> commandAndArgs) const;

 private:
  InstanceGroupOptions options_;
  ScratchFolder folder_{"instances"};
  std::filesystem::path data_;
  std::vector<std::unique_ptr<ServerProcess>> instances_;
};

}  // namespace kivora::support
