/*
 * Opens a libpq connection, runs statements with bound values on it and turns replies and failures
 * into C++ values and Error exceptions. Run has Prepare find or create the server-side statement,
 * encodes the values to fit the parameter types the server reported, and hands the reply to a
 * Result that owns it. Result's readers pass through Raw, which checks the bounds, and then
 * compare the column's type OID before decoding bytes. FailConnect masks passwords and frees the
 * handle before it throws; FailStatement notes a lost session in lost_, which Broken reports from
 * then on.
 */
#include "server/pg/connection.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kivora::server::pg {

namespace {

// Type OIDs of the built-in types this layer reads and sends (pg_type.dat).
constexpr Oid kBool = 16;
constexpr Oid kBytea = 17;
constexpr Oid kChar = 18;
constexpr Oid kName = 19;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kText = 25;
constexpr Oid kOid = 26;
constexpr Oid kJson = 114;
constexpr Oid kUnknown = 705;
constexpr Oid kBpchar = 1042;
constexpr Oid kVarchar = 1043;

// Binary format of these is the text itself.
bool IsTextType(Oid type) {
  // json belongs here, but jsonb would not: its binary form puts a version byte before the text.
  switch (type) {
    case kText:
    case kVarchar:
    case kBpchar:
    case kName:
    case kChar:
    case kJson:
    case kUnknown:
      return true;
    default:
      return false;
  }
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// libpq's connection messages run over lines with a hint indented on the next one.
std::string OneLine(std::string text) {
  // libpq's "failed\n\tIs the server running?\n" becomes "failed Is the server running?": the
  // trailing newline goes first, then tabs are dropped and inner newlines turn into spaces.
  text = Trimmed(std::move(text));
  std::string out;
  for (char c : text) {
    if (c == '\t') continue;
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

// Keeps an error on one line of bounded length: 160 bytes are shown whole, 161 bytes as the first
// 160 and "...".
std::string Shortened(std::string_view sql) {
  constexpr std::size_t kShown = 160;
  std::string shown(sql.substr(0, kShown));
  for (char& c : shown) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  if (sql.size() > kShown) shown += "...";
  return shown;
}

// Undoes percent-encoding: "p%40x" gives "p@x". An escape that is cut short or malformed stays as
// written; in "%4z" from_chars stops after one digit, so the end check fails and the "%" is
// copied.
std::string Decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int value = 0;
      auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (error == std::errc() && end == text.data() + i + 3) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The password as libpq reads it, and as it is spelt in a URL's user information, so that
// neither form reaches an error message even when libpq could not parse the URL.
std::vector<std::string> PasswordsIn(const std::string& url) {
  std::vector<std::string> passwords;
  char* parseError = nullptr;
  if (PQconninfoOption* options = PQconninfoParse(url.c_str(), &parseError)) {
    for (PQconninfoOption* option = options; option->keyword; ++option) {
      if (std::strcmp(option->keyword, "password") == 0 && option->val && *option->val) {
        passwords.emplace_back(option->val);
      }
    }
    PQconninfoFree(options);
  }
  // The parser allocates this text only on failure; PQfreemem accepts the null left by a success.
  PQfreemem(parseError);
  const auto scheme = url.find("://");
  if (scheme != std::string::npos) {
    const auto authorityStart = scheme + 3;
    const auto authorityEnd = url.find_first_of("/?", authorityStart);
    // Without a "/" or "?" authorityEnd is npos and the difference is huge; substr cuts it to what
    // is left of the string.
    const std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
    const auto at = authority.rfind('@');
    const auto colon = authority.find(':');
    // colon < at also turns down a missing colon (npos) and the port's colon in "ann@db:5432"; the
    // last test turns down an empty password.
    if (at != std::string::npos && colon < at && colon + 1 < at) {
      const std::string spelt = authority.substr(colon + 1, at - colon - 1);
      passwords.push_back(spelt);
      passwords.push_back(Decoded(spelt));
    }
  }
  return passwords;
}

std::string WithoutPasswords(std::string message, const std::string& url) {
  for (const std::string& password : PasswordsIn(url)) {
    // An empty string is found at each position, so the loop below would keep inserting asterisks.
    if (password.empty()) continue;
    for (auto at = message.find(password); at != std::string::npos; at = message.find(password, at)) {
      message.replace(at, password.size(), "***");
      // Steps over the mask just written; a password of "*" would otherwise be found inside it
      // again without end.
      at += 3;
    }
  }
  return message;
}

// Reads the setting in effect on the connection, after defaults and URL have been merged; a
// keyword without a value gives "".
std::string OptionValue(PGconn* connection, const char* keyword) {
  std::string value;
  if (PQconninfoOption* options = PQconninfo(connection)) {
    for (PQconninfoOption* option = options; option->keyword; ++option) {
      if (std::strcmp(option->keyword, keyword) == 0 && option->val) value = option->val;
    }
    PQconninfoFree(options);
  }
  return value;
}

// libpq prints every notice on stderr by default; the server keeps only what an operator needs
// ("relation already exists, skipping" from a migration is not that).
void ReportSevereNotice(void*, const PGresult* result) {
  // The non-localized field stays in English whatever language the server reports in, so the
  // comparisons below hold. The result belongs to libpq and must not be cleared here.
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (!severity) return;
  const std::string_view level(severity);
  if (level == "WARNING" || level == "FATAL" || level == "PANIC") {
    std::fprintf(stderr, "postgres: %s\n", Trimmed(PQresultErrorMessage(result)).c_str());
  }
}

// Most significant byte first: 258 becomes six zero bytes, then 1 and 2. Shifting the unsigned
// copy keeps negative numbers in two's complement, so -1 becomes eight 0xff bytes.
std::string NetworkOrder(std::int64_t value) {
  std::string bytes(8, '\0');
  auto bits = static_cast<std::uint64_t>(value);
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(bits & 0xff);
    bits >>= 8;
  }
  return bytes;
}

// The inverse of NetworkOrder for up to eight bytes, without sign extension; Result::Int restores
// the sign by width. The cast to unsigned char matters where char is signed: 0xff would otherwise
// widen to -1 and set the higher bits too.
std::uint64_t FromNetworkOrder(std::string_view bytes) {
  std::uint64_t bits = 0;
  for (char c : bytes) bits = (bits << 8) | static_cast<unsigned char>(c);
  return bits;
}

}  // namespace

// [Error]

Error::Error(const std::string& message, std::string state, bool connectionLost)
    : std::runtime_error(message), sqlState(std::move(state)), connectionLost_(connectionLost) {}

// The codes are compared whole, so others of class 40, such as 40003 (statement completion
// unknown), do not count as retryable.
bool Error::Retryable() const { return sqlState == "40001" || sqlState == "40P01"; }

bool Error::UniqueViolation() const { return sqlState == "23505"; }

bool Error::ConnectionLost() const {
  // Class 08 is connection exceptions; 57P01..57P03 the server ending the session (terminated,
  // shutting down, not accepting connections).
  return connectionLost_ || sqlState.starts_with("08") || sqlState == "57P01" || sqlState == "57P02" ||
         sqlState == "57P03";
}

// [Params]

Params& Params::Text(std::string_view value) {
  // libpq sends text values up to their first NUL; PostgreSQL's text cannot hold one anyway.
  if (value.find('\0') != std::string_view::npos) {
    throw Error("a text value cannot hold a NUL byte; bind it as Bytes");
  }
  values_.push_back({Kind::Text, std::string(value), 0});
  return *this;
}

// Keeps both forms, because only Run knows the type the server gave the parameter: the eight bytes
// serve an int8 parameter, the plain number is written out in decimal for others.
Params& Params::Int(std::int64_t value) {
  values_.push_back({Kind::Int, NetworkOrder(value), value});
  return *this;
}

Params& Params::Bytes(std::string_view value) {
  values_.push_back({Kind::Bytes, std::string(value), 0});
  return *this;
}

Params& Params::Null() {
  values_.push_back({Kind::Null, {}, 0});
  return *this;
}

// [Result]

void Result::Clear::operator()(pg_result* result) const { PQclear(result); }

// Takes ownership of the libpq result. Null is allowed and reads as no rows and no columns.
Result::Result(pg_result* result) : result_(result) {}

int Result::Rows() const { return result_ ? PQntuples(result_.get()) : 0; }

int Result::Columns() const { return result_ ? PQnfields(result_.get()) : 0; }

std::int64_t Result::Affected() const {
  if (!result_) return 0;
  const std::string_view count = PQcmdTuples(result_.get());
  std::int64_t value = 0;
  // For a command without a count libpq returns "", from_chars then fails and value stays 0.
  std::from_chars(count.data(), count.data() + count.size(), value);
  return value;
}

// The view points into the libpq result and ends with it, so the public readers copy what they
// return. An empty result_ has 0 rows and throws here, which keeps null away from the libpq calls.
// SQL NULL comes back as an empty view.
std::string_view Result::Raw(int row, int column) const {
  if (row < 0 || row >= Rows() || column < 0 || column >= Columns()) {
    throw Error("no row " + std::to_string(row) + ", column " + std::to_string(column) + " in a result of " +
                std::to_string(Rows()) + " rows and " + std::to_string(Columns()) + " columns");
  }
  return {PQgetvalue(result_.get(), row, column),
          static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

// Does no bounds check of its own; callers run Raw on the same column first.
unsigned Result::Type(int column) const { return PQftype(result_.get(), column); }

bool Result::IsNull(int row, int column) const {
  // Called only for its bounds check.
  Raw(row, column);
  return PQgetisnull(result_.get(), row, column) != 0;
}

namespace {
[[noreturn]] void WrongType(const pg_result* result, int column, const char* wanted) {
  throw Error("column " + std::to_string(column) + " (" + PQfname(result, column) + ") has type oid " +
              std::to_string(PQftype(result, column)) + ", not " + wanted + ": cast it in the statement");
}
}  // namespace

std::string Result::Text(int row, int column) const {
  const std::string_view raw = Raw(row, column);
  // Checked for NULL too: a column of another type throws here even when the value is NULL, unlike
  // in Int.
  if (!IsTextType(Type(column))) WrongType(result_.get(), column, "text");
  return std::string(raw);
}

std::int64_t Result::Int(int row, int column) const {
  const std::string_view raw = Raw(row, column);
  // NULL returns before the type is looked at, so a NULL in a numeric column reads as 0 while a
  // value in that column throws.
  if (PQgetisnull(result_.get(), row, column)) return 0;
  const Oid type = Type(column);
  const std::size_t size = type == kInt8                   ? 8
                           : type == kInt4 || type == kOid ? 4
                           : type == kInt2                 ? 2
                           : type == kBool                 ? 1
                                                           : 0;
  if (size == 0) WrongType(result_.get(), column, "an integer");
  if (raw.size() != size) {
    throw Error("column " + std::to_string(column) + " holds " + std::to_string(raw.size()) +
                " bytes, not the " + std::to_string(size) + " of its type");
  }
  const std::uint64_t bits = FromNetworkOrder(raw);
  switch (type) {
    case kInt8:
      return static_cast<std::int64_t>(bits);
    case kInt4:
      // Going through 32 bits restores the sign: 0xffffffff becomes -1, where widening directly
      // would give 4294967295. An oid with the same bytes is meant to give 4294967295 and takes
      // the default branch.
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    case kInt2:
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits));
    case kBool:
      return bits != 0 ? 1 : 0;
    default:  // oid: unsigned
      return static_cast<std::int64_t>(bits);
  }
}

std::string Result::Bytes(int row, int column) const {
  const std::string_view raw = Raw(row, column);
  if (Type(column) != kBytea && !IsTextType(Type(column))) WrongType(result_.get(), column, "bytea");
  return std::string(raw);
}

// [Connection]

Connection::Connection(const std::string& url, int abandonFd) {
  // Keywords before dbname are defaults that the URL overrides; libpq's own connect_timeout
  // default is to wait forever.
  const char* keywords[] = {"fallback_application_name", "connect_timeout", "dbname", nullptr};
  const char* values[] = {"kivora-server", "10", url.c_str(), nullptr};
  // The last argument, expand_dbname, makes libpq parse the URL passed as dbname; with 0 it would
  // be taken for a plain database name.
  connection_ = PQconnectStartParams(keywords, values, 1);
  if (!connection_) throw Error("cannot connect to PostgreSQL: out of memory");
  if (PQstatus(connection_) == CONNECTION_BAD) FailConnect(url, PQerrorMessage(connection_));

  // PQconnectPoll leaves the time-out to its caller.
  using Clock = std::chrono::steady_clock;
  // The value is read back from the connection because the URL may have replaced the 10 given
  // above. A missing or zero value means no deadline; 1 is raised to 2 seconds.
  const int timeoutSeconds = std::atoi(OptionValue(connection_, "connect_timeout").c_str());
  const auto deadline = timeoutSeconds > 0 ? Clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 2))
                                           : Clock::time_point::max();
  // libpq's protocol for a connection in progress: before the first PQconnectPoll, wait as if it
  // had asked for writing.
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) FailConnect(url, PQerrorMessage(connection_));
    int waitMs = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) FailConnect(url, "timed out after " + std::to_string(timeoutSeconds) + " s");
      waitMs = static_cast<int>(left);
    }
    // The socket is asked for on each pass, since PQconnectPoll may move to a new one, for example
    // when it tries the next address of a host.
    pollfd watched[2] = {
        {PQsocket(connection_), static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0},
        {abandonFd, POLLIN, 0}};
    const int ready = poll(watched, abandonFd >= 0 ? 2 : 1, waitMs);
    if (ready < 0) {
      // The next pass works out the time left again, so signals do not stretch the deadline.
      if (errno == EINTR) continue;
      FailConnect(url, std::string("poll: ") + std::strerror(errno));
    }
    // Time ran out in poll; the check at the top of the loop measures the deadline again and
    // throws.
    if (ready == 0) continue;
    // Looked at before the socket, so giving up wins when both are ready. The byte is left unread,
    // and later waits on the same descriptor see it as well.
    if (abandonFd >= 0 && watched[1].revents != 0) FailConnect(url, "given up before it was made");
    status = PQconnectPoll(connection_);
  }
  PQsetNoticeReceiver(connection_, ReportSevereNotice, nullptr);
}

Connection::~Connection() {
  if (connection_) PQfinish(connection_);
}

void Connection::FailConnect(const std::string& url, const std::string& reason) {
  // libpq knows the host it tried; before it got that far, the URL says which was meant.
  std::string host = PQhost(connection_) ? PQhost(connection_) : "";
  std::string port = PQport(connection_) ? PQport(connection_) : "";
  std::string database = PQdb(connection_) ? PQdb(connection_) : "";
  char* parseError = nullptr;
  if (PQconninfoOption* options = PQconninfoParse(url.c_str(), &parseError)) {
    for (PQconninfoOption* option = options; option->keyword; ++option) {
      if (!option->val || !*option->val) continue;
      const std::string_view keyword = option->keyword;
      if (host.empty() && (keyword == "host" || keyword == "hostaddr")) host = option->val;
      if (port.empty() && keyword == "port") port = option->val;
      if (database.empty() && keyword == "dbname") database = option->val;
    }
    PQconninfoFree(options);
  }
  PQfreemem(parseError);
  std::string where = host.empty() ? "(no host)" : host;
  if (!port.empty()) where += ":" + port;
  if (!database.empty()) where += "/" + database;
  // The whole message is masked, not just the reason, because host and database may come from the
  // URL too. It is built before PQfinish, which frees the strings libpq lent.
  const std::string message =
      WithoutPasswords("cannot connect to PostgreSQL at " + where + ": " + OneLine(reason), url);
  // This runs inside the constructor, whose exception keeps ~Connection from running, so the
  // handle has to be freed here.
  PQfinish(connection_);
  connection_ = nullptr;
  throw Error(message, {}, true);
}

// Takes over result, which may be null when libpq got no reply; the text then comes from the
// connection. The owner clears it as the exception leaves, after Error has copied message and
// SQLSTATE.
void Connection::FailStatement(pg_result* result, std::string_view sql) {
  Result owned(result);
  std::string message = result ? PQresultErrorMessage(result) : "";
  if (message.empty()) message = PQerrorMessage(connection_);
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  Error error(Trimmed(message) + " (in: " + Shortened(sql) + ")", state ? state : "",
              PQstatus(connection_) == CONNECTION_BAD);
  // Nothing sets this back, so a connection that failed this way stays Broken even while PQstatus
  // still says it is fine.
  if (error.ConnectionLost()) lost_ = true;
  throw error;
}

// The lookup goes by address and then compares the contents, since another text may now live at a
// cached address. Parameter types are fixed by the kinds bound on the first call; a cache hit
// ignores the kinds in params. The reference stays good until the entry for that address is
// replaced.
const Connection::Prepared& Connection::Prepare(const char* sql, const Params& params) {
  auto found = statements_.find(sql);
  if (found != statements_.end() && found->second.text == sql) return found->second;

  Prepared statement;
  // The counter only grows, even when preparing fails, so a name is not used twice on one
  // connection.
  statement.name = "kivora_" + std::to_string(++preparedCount_);
  statement.text = sql;
  std::vector<Oid> types;
  for (const auto& value : params.values_) {
    // Integers and bytes say their type; text and NULL leave it to the statement's context.
    types.push_back(value.kind == Params::Kind::Int ? kInt8 : value.kind == Params::Kind::Bytes ? kBytea : 0);
  }
  PGresult* prepared =
      PQprepare(connection_, statement.name.c_str(), sql, static_cast<int>(types.size()), types.data());
  // FailStatement clears the result it is given, so the PQclear below is for success alone. A
  // failure here or in the describe step leaves the cache untouched, and the next call prepares
  // again.
  if (!prepared || PQresultStatus(prepared) != PGRES_COMMAND_OK) FailStatement(prepared, sql);
  PQclear(prepared);

  // A parameter first bound as NULL or text gets the type the server inferred; later values are
  // sent to fit it.
  PGresult* described = PQdescribePrepared(connection_, statement.name.c_str());
  if (!described || PQresultStatus(described) != PGRES_COMMAND_OK) FailStatement(described, sql);
  for (int i = 0; i < PQnparams(described); ++i)
    statement.parameterTypes.push_back(PQparamtype(described, i));
  PQclear(described);

  // A text that reused a cached address replaces its entry; the old server-side statement
  // stays until the connection closes.
  return statements_.insert_or_assign(sql, std::move(statement)).first->second;
}

Result Connection::Run(const char* sql, const Params& params) {
  const Prepared& statement = Prepare(sql, params);
  const auto& values = params.values_;
  // The count is compared here, before a mismatch reaches the server.
  if (values.size() != statement.parameterTypes.size()) {
    throw Error("the statement takes " + std::to_string(statement.parameterTypes.size()) + " values, " +
                std::to_string(values.size()) + " given (in: " + Shortened(sql) + ")");
  }
  std::vector<const char*> pointers(values.size(), nullptr);
  std::vector<int> lengths(values.size(), 0);
  std::vector<int> formats(values.size(), 0);
  // Sized up front: growing it inside the loop would move the strings and leave earlier entries of
  // pointers dangling.
  std::vector<std::string> decimals(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& value = values[i];
    switch (value.kind) {
      case Params::Kind::Null:
        // The null pointer left in pointers is how libpq is told of an SQL NULL.
        break;
      case Params::Kind::Text:
        pointers[i] = value.data.c_str();
        break;
      case Params::Kind::Bytes:
        // data() is not null even for an empty string, so empty bytes arrive as an empty bytea and
        // not as NULL.
        pointers[i] = value.data.data();
        lengths[i] = static_cast<int>(value.data.size());
        formats[i] = 1;
        break;
      case Params::Kind::Int:
        // Another type turns up when the statement was first prepared with NULL or text in this
        // place. If the server settled on int4 then, 42 is sent as the text "42", as eight binary
        // bytes would not fit.
        if (statement.parameterTypes[i] == kInt8) {
          pointers[i] = value.data.data();
          lengths[i] = 8;
          formats[i] = 1;
        } else {
          // The server parses the number as the parameter's own type and checks its range.
          decimals[i] = std::to_string(value.number);
          pointers[i] = decimals[i].c_str();
        }
        break;
    }
  }
  // The final 1 asks for binary columns, which Result's decoding relies on.
  PGresult* result = PQexecPrepared(connection_, statement.name.c_str(), static_cast<int>(values.size()),
                                    pointers.data(), lengths.data(), formats.data(), 1);
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) FailStatement(result, sql);
  return Result(result);
}

// PQexec takes several statements separated by semicolons and returns the last result, or the
// error that stopped them. An empty string is accepted and does nothing.
void Connection::Exec(const std::string& sql) {
  PGresult* result = PQexec(connection_, sql.c_str());
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
    FailStatement(result, sql);
  }
  PQclear(result);
}

// Reads the state known on this side and does not contact the server.
bool Connection::Broken() const { return lost_ || !connection_ || PQstatus(connection_) != CONNECTION_OK; }

std::string Connection::QuoteIdentifier(std::string_view name) const {
  // Adds the surrounding double quotes and doubles those inside: a"b becomes "a""b". The length is
  // passed, so name need not end in NUL.
  char* quoted = PQescapeIdentifier(connection_, name.data(), name.size());
  if (!quoted) throw Error("cannot quote the name: " + Trimmed(PQerrorMessage(connection_)));
  std::string result(quoted);
  PQfreemem(quoted);
  return result;
}

}  // namespace kivora::server::pg
