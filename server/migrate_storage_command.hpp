#pragma once

#include "server/command_line.hpp"

namespace kivora::server {

// `admin migrate-storage`: moves a SQLite deployment into an empty PostgreSQL database and
// prints each table's row count on both sides; 0 only when they all agree.
int RunMigrateStorage(const CommandLine& line);

}  // namespace kivora::server
