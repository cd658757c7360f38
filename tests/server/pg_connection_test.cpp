// The PostgreSQL layer against a real throwaway cluster: binding, binary results, transactions,
// retries, lost sessions and LISTEN.

#include "server/pg/connection.hpp"
#include "server/pg/listener.hpp"
#include "server/pg/pool.hpp"
#include "server/pg/transaction.hpp"
#include "support/postgres_cluster.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kivora::server::pg {
namespace {

using namespace std::chrono_literals;

// Every test has a database of its own in the process's cluster.
class PgTest : public ::testing::Test {
 protected:
  const std::string url_ = support::SharedPostgresCluster().CreateDatabase();
};

std::int64_t CountRows(Connection& connection, const char* sql) { return connection.Run(sql).Int(0, 0); }

TEST_F(PgTest, ValuesAreBoundAndComeBackByteForByte) {
  Connection connection(url_);
  connection.Exec("CREATE TABLE things (id int8 PRIMARY KEY, name text, data bytea, small int4)");
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  const struct {
    std::int64_t id;
    std::string name;
    std::string data;
  } cases[] = {
      {std::numeric_limits<std::int64_t>::min(), "x'); DROP TABLE things; --", std::string("\0a\xff\0", 4)},
      {std::numeric_limits<std::int64_t>::max(), "$1 ; *;* \\x00", std::string(1, '\0')},
      {-1, "", ""},
      {0, "Ána", allBytes},
  };
  for (const auto& c : cases) {
    Result inserted = connection.Run("INSERT INTO things (id, name, data) VALUES ($1, $2, $3)",
                                     Params().Int(c.id).Text(c.name).Bytes(c.data));
    EXPECT_EQ(inserted.Affected(), 1);
  }
  for (const auto& c : cases) {
    Result row = connection.Run("SELECT id, name, data FROM things WHERE id = $1", Params().Int(c.id));
    ASSERT_EQ(row.Rows(), 1) << c.id;
    EXPECT_EQ(row.Int(0, 0), c.id);
    EXPECT_EQ(row.Text(0, 1), c.name);
    EXPECT_EQ(row.Bytes(0, 2), c.data) << c.id;
  }
  EXPECT_EQ(CountRows(connection, "SELECT count(*) FROM things"), 4) << "SQL in a value stayed a value";

  // The first run prepares the statement with NULL for an int4 column; a later integer must
  // still fit the type the server inferred then.
  const char* kSetSmall = "UPDATE things SET small = $1 WHERE id = $2";
  connection.Run(kSetSmall, Params().Null().Int(0));
  connection.Run(kSetSmall, Params().Int(-7).Int(-1));
  Result small = connection.Run("SELECT small FROM things WHERE id = $1", Params().Int(-1));
  EXPECT_EQ(small.Int(0, 0), -7);
  small = connection.Run("SELECT small FROM things WHERE id = $1", Params().Int(0));
  EXPECT_TRUE(small.IsNull(0, 0));

  Result widths = connection.Run("SELECT (-32768)::int2, (-2147483648)::int4, true, false, 'text'::varchar");
  EXPECT_EQ(widths.Int(0, 0), -32768);
  EXPECT_EQ(widths.Int(0, 1), -2147483648LL);
  EXPECT_EQ(widths.Int(0, 2), 1);
  EXPECT_EQ(widths.Int(0, 3), 0);
  EXPECT_EQ(widths.Text(0, 4), "text");
  EXPECT_THROW(widths.Text(0, 0), Error) << "an integer column is not read as text";
  EXPECT_THROW(widths.Int(0, 4), Error) << "a text column is not read as an integer";
  EXPECT_THROW(widths.Int(1, 0), Error) << "no second row";
  EXPECT_THROW(Params().Text(std::string("a\0b", 3)), Error) << "text would be cut at the NUL";
}

TEST_F(PgTest, TransactionRollsBackUnlessCommitted) {
  Connection connection(url_);
  connection.Exec("CREATE TABLE names (name text PRIMARY KEY)");
  const char* kInsert = "INSERT INTO names (name) VALUES ($1)";
  try {
    Transaction transaction(connection);
    connection.Run(kInsert, Params().Text("lost"));
    throw std::runtime_error("the route failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(CountRows(connection, "SELECT count(*) FROM names"), 0);
  {
    Transaction transaction(connection, Isolation::Serializable);
    connection.Run(kInsert, Params().Text("ana"));
    transaction.Commit();
  }
  EXPECT_EQ(CountRows(connection, "SELECT count(*) FROM names"), 1);

  // A failed statement dooms its transaction: Commit() says so instead of rolling back quietly.
  {
    Transaction transaction(connection);
    connection.Run(kInsert, Params().Text("bea"));
    try {
      connection.Run(kInsert, Params().Text("ana"));
      ADD_FAILURE() << "a second ana";
    } catch (const Error& error) {
      EXPECT_TRUE(error.UniqueViolation()) << error.what();
      EXPECT_FALSE(error.Retryable());
    }
    EXPECT_THROW(transaction.Commit(), Error);
  }
  EXPECT_EQ(CountRows(connection, "SELECT count(*) FROM names"), 1);

  // Through the pool: a value comes back, and an error that is not retryable runs the work once.
  Pool pool(url_, 2);
  EXPECT_EQ(pool.InTransaction([&](Connection& leased) {
    leased.Run(kInsert, Params().Text("cy"));
    return CountRows(leased, "SELECT count(*) FROM names");
  }),
            2);
  int runs = 0;
  EXPECT_THROW(pool.InTransaction([&](Connection& leased) {
    ++runs;
    leased.Run(kInsert, Params().Text("dee"));
    leased.Run(kInsert, Params().Text("ana"));
  }),
               Error);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(CountRows(connection, "SELECT count(*) FROM names WHERE name = 'dee'"), 0);
}

TEST_F(PgTest, SerializationFailureIsRetriedOnItsOwn) {
  Connection meddler(url_);
  meddler.Exec("CREATE TABLE counter (id int4 PRIMARY KEY, n int8); INSERT INTO counter VALUES (1, 0)");
  const char* kRead = "SELECT n FROM counter WHERE id = 1";
  const char* kBump = "UPDATE counter SET n = n + 1 WHERE id = 1";
  {
    Connection connection(url_);
    Transaction transaction(connection, Isolation::Serializable);
    connection.Run(kRead);
    meddler.Run(kBump);
    try {
      connection.Run(kBump);
      ADD_FAILURE() << "a row changed since the snapshot was updated";
    } catch (const Error& error) {
      EXPECT_TRUE(error.Retryable()) << error.sqlState << " " << error.what();
    }
  }

  // The first run meddles between its read and its write; the second runs clean.
  Pool pool(url_, 1);
  int runs = 0;
  const std::int64_t seen = pool.InTransaction(
      [&](Connection& connection) {
        ++runs;
        const std::int64_t n = connection.Run(kRead).Int(0, 0);
        if (runs == 1) meddler.Run(kBump);
        connection.Run("UPDATE counter SET n = $1 WHERE id = 1", Params().Int(n + 10));
        return n;
      },
      Isolation::RepeatableRead);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(meddler.Run(kRead).Int(0, 0), 12) << "no update was lost";
}

TEST_F(PgTest, PoolReplacesAConnectionWhoseSessionEnded) {
  Connection admin(url_);
  auto terminate = [&](std::int64_t pid) {
    // Waits until the backend is gone, so the next statement cannot slip in before it.
    admin.Run("SELECT pg_terminate_backend($1::int4, 10000)", Params().Int(pid));
  };
  const char* kPid = "SELECT pg_backend_pid()";
  Pool pool(url_, 1);
  std::int64_t firstPid;
  {
    Pool::Lease lease = pool.Acquire();
    firstPid = lease->Run(kPid).Int(0, 0);
    terminate(firstPid);
    try {
      lease->Run(kPid);
      ADD_FAILURE() << "ran on a terminated session";
    } catch (const Error& error) {
      EXPECT_TRUE(error.ConnectionLost()) << error.what();
    }
    EXPECT_TRUE(lease->Broken());
  }
  std::int64_t secondPid;
  {
    Pool::Lease lease = pool.Acquire();
    secondPid = lease->Run(kPid).Int(0, 0);
    EXPECT_NE(secondPid, firstPid);
  }

  // Ended while idle in the pool, as after a database restart: the transaction begins again
  // on a new connection, and its work runs once.
  terminate(secondPid);
  int runs = 0;
  const std::int64_t thirdPid = pool.InTransaction([&](Connection& connection) {
    ++runs;
    return connection.Run(kPid).Int(0, 0);
  });
  EXPECT_EQ(runs, 1);
  EXPECT_NE(thirdPid, secondPid);
}

TEST_F(PgTest, ListenerHearsNotificationsAndSaysWhenItMayHaveMissedSome) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> heard;
  int reconnects = 0;
  auto waitFor = [&](auto done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, done);
  };

  Listener listener(
      url_ + "?application_name=kivora-listener-test", {"pictures", "Push Queue"},
      [&](const std::string& channel, const std::string& payload) {
        std::lock_guard lock(mutex);
        heard.emplace_back(channel, payload);
        changed.notify_all();
      },
      [&] {
        std::lock_guard lock(mutex);
        ++reconnects;
        changed.notify_all();
      });
  Connection sender(url_);
  auto notify = [&](const std::string& channel, const std::string& payload) {
    sender.Run("SELECT pg_notify($1, $2)", Params().Text(channel).Text(payload));
  };

  notify("Push Queue", "7");
  notify("unheard", "x");
  notify("pictures", "menu.jpg");
  ASSERT_TRUE(waitFor([&] { return heard.size() >= 2; }));
  {
    std::lock_guard lock(mutex);
    // One session's notifications arrive in order, so "unheard" would have come before the last.
    const std::vector<std::pair<std::string, std::string>> expected = {{"Push Queue", "7"},
                                                                       {"pictures", "menu.jpg"}};
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(reconnects, 0);
  }

  Result ended = sender.Run(
      "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE application_name = 'kivora-listener-test'");
  ASSERT_EQ(ended.Rows(), 1);
  ASSERT_TRUE(waitFor([&] { return reconnects == 1; }));
  notify("pictures", "after");
  ASSERT_TRUE(waitFor([&] { return heard.size() >= 3; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(heard.back(), std::make_pair(std::string("pictures"), std::string("after")));
}

TEST(PgConnectionTest, RefusalNamesTheHostButNeverThePassword) {
  // Nothing listens on loopback port 1; the other two fail before any connection.
  const char* urls[] = {
      "postgresql://kivora:s3cret-pw@127.0.0.1:1/kivora",
      "postgresql://kivora:s3cret-pw@127.0.0.1:notaport/kivora",
      "postgresql://kivora:s3cret%2Dpw@127.0.0.1:1/kivora?sslmode=bogus",
  };
  for (const char* url : urls) {
    try {
      Connection connection(url);
      ADD_FAILURE() << "connected to " << url;
    } catch (const Error& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
      EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
      EXPECT_TRUE(error.ConnectionLost()) << message;
    }
  }
}

}  // namespace
}  // namespace kivora::server::pg
