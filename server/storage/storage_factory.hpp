#pragma once

#include "server/storage.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace kivora::server {

// The storage a --db value names: "sqlite:PATH", or empty for kivora.sqlite3 in the data
// folder. PostgreSQL addresses are recognised and refused until that engine is built in.
std::unique_ptr<Storage> OpenStorage(const std::string& database, const std::filesystem::path& dataFolder);

}  // namespace kivora::server
