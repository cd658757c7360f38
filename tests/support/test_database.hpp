#pragma once
// Which database engine the server tests of this process run on. With
// KIVORA_TEST_STORAGE=postgresql every data folder a test serves gets a fresh database of its own
// on the process's throwaway PostgreSQL cluster; otherwise the folder's kivora.sqlite3, as
// `serve --data` opens it.

#include <filesystem>
#include <string>
#include <vector>

namespace kivora::support {

bool TestsOnPostgres();

// The --db value for a data folder: empty on SQLite; on PostgreSQL a fresh database the first
// time a folder is named and the same one after, so that a server started again on a folder,
// and an admin command run on it, see what the earlier one wrote.
std::string TestDatabaseFor(const std::filesystem::path& folder);

// {"--db", URL} for a command line, or nothing on SQLite.
std::vector<std::string> TestDatabaseArgs(const std::filesystem::path& folder);
// The same as text to append to a shell command (" --db URL"), or "".
std::string TestDatabaseOption(const std::filesystem::path& folder);

}  // namespace kivora::support
