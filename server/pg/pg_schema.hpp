#pragma once

#include "server/pg/connection.hpp"

namespace kivora::server::pg {

// The schema version, the same number as the SQLite schema that holds the same tables.
constexpr int kSchemaVersion = 7;

// Brings the database's schema up to date in one transaction under an advisory lock, so that
// several instances starting at once on an empty database migrate it once; refuses a database
// newer than this server.
void Migrate(Connection& connection);

// The channels the database notifies on when a row that instances keep in memory changes
// (triggers of the schema send them, whoever writes).
constexpr const char* kPictureChannel = "kivora_pictures";  // payload: FOLDER/NAME
constexpr const char* kContentChannel = "kivora_content";
constexpr const char* kPushChannel = "kivora_push";

}  // namespace kivora::server::pg
