#include "support/instance_group.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kivora::support {

InstanceGroup::InstanceGroup(InstanceGroupOptions options)
    : options_(std::move(options)), data_(folder_.Path() / "data") {
  std::filesystem::create_directories(data_);
  for (std::size_t i = 0; i < options_.instances; ++i) {
    auto serveOptions = DatabaseOptions();
    serveOptions.insert(serveOptions.end(), options_.serveOptions.begin(), options_.serveOptions.end());
    const auto errors = folder_.Path() / ("instance-" + std::to_string(i) + ".stderr");
    instances_.push_back(std::make_unique<ServerProcess>(options_.binary, serveOptions, errors));
    if (instances_.back()->Port() == 0) {
      throw std::runtime_error("kivora-server instance " + std::to_string(i) + " did not start:\n" +
                               Errors(i));
    }
  }
}

InstanceGroup::~InstanceGroup() {
  // Before the folder goes, so that no instance writes into a removed one.
  instances_.clear();
}

std::vector<int> InstanceGroup::Ports() const {
  std::vector<int> ports;
  for (const auto& instance : instances_) ports.push_back(instance->Port());
  return ports;
}

std::string InstanceGroup::Errors(std::size_t instance) const {
  std::ifstream file(folder_.Path() / ("instance-" + std::to_string(instance) + ".stderr"));
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

std::vector<std::string> InstanceGroup::DatabaseOptions() const {
  std::vector<std::string> database = {"--data", data_.string()};
  if (!options_.database.empty()) {
    database.push_back("--db");
    database.push_back(options_.database);
  }
  return database;
}

ProgramResult InstanceGroup::Admin(std::vector<std::string> commandAndArgs) const {
  std::vector<std::string> argv = {options_.binary, "admin"};
  argv.insert(argv.end(), commandAndArgs.begin(), commandAndArgs.end());
  auto database = DatabaseOptions();
  argv.insert(argv.end(), database.begin(), database.end());
  return RunProgram(argv);
}

}  // namespace kivora::support
