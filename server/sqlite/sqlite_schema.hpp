#pragma once

#include "server/sqlite/sqlite_connection.hpp"

namespace kivora::server::sqlite {

// The schema version is SQLite's user_version.
constexpr int kSchemaVersion = 7;

// Applies the migrations the database lacks, in one transaction; refuses a database newer than
// this server.
void Migrate(Connection& connection);

}  // namespace kivora::server::sqlite
