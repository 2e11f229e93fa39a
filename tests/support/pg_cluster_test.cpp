/*
 * Checks the PgCluster helper against a live server through libpq. The first test starts a cluster
 * and confirms it is not on the default port 5432. It then passes a notification between two
 * connections and checks that a pause breaks an old connection while a resume accepts a new one.
 * The second test starts a cluster in each Settings form and reads fsync twice, once before and
 * once after a pause and resume, to see that the setting survives a restart.
 */
#include "support/pg_cluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>

#include <memory>
#include <string>

namespace tervalis::test {
namespace {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// PQconnectdb returns an object even when the connection fails, so callers check PQstatus;
// PQfinish frees it either way.
Connection Connect(const std::string& uri) { return {PQconnectdb(uri.c_str()), &PQfinish}; }

bool Exec(PGconn* c, const char* sql) {
  PGresult* r = PQexec(c, sql);
  // LISTEN and NOTIFY report COMMAND_OK while SELECT reports TUPLES_OK, so both count as success.
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  return ok;
}

TEST(PgClusterTest, AClusterOfItsOwnTakesConnectionsSurvivesARestartAndCarriesNotifications) {
  PgCluster cluster;
  ASSERT_TRUE(cluster.Started()) << cluster.Problem();
  // "5432/" is the default port followed by the database path; its absence shows the cluster took
  // a port of its own.
  EXPECT_EQ(cluster.Uri().find("5432/"), std::string::npos);

  Connection listener = Connect(cluster.Uri());
  Connection writer = Connect(cluster.Uri());
  ASSERT_EQ(PQstatus(listener.get()), CONNECTION_OK) << PQerrorMessage(listener.get());
  ASSERT_TRUE(Exec(listener.get(), "LISTEN tervalis_frames"));
  ASSERT_TRUE(Exec(writer.get(), "NOTIFY tervalis_frames, '42'"));
  // Waits up to 5 seconds for the listener's socket to become readable.
  pollfd p{PQsocket(listener.get()), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  // PQnotifies only returns what PQconsumeInput has already read from the socket.
  PQconsumeInput(listener.get());
  std::unique_ptr<PGnotify, decltype(&PQfreemem)> n(PQnotifies(listener.get()), &PQfreemem);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->extra, "42");

  // A server that goes down and comes back on the same port takes a new connection.
  ASSERT_TRUE(cluster.Pause());
  // The writer's connection went to the stopped server, so even a trivial query fails.
  EXPECT_FALSE(Exec(writer.get(), "SELECT 1"));
  ASSERT_TRUE(cluster.Resume());
  Connection again = Connect(cluster.Uri());
  EXPECT_EQ(PQstatus(again.get()), CONNECTION_OK) << PQerrorMessage(again.get());
}

// Tests run with fsync off; a benchmark measures on the server's own settings, fsync on; a
// restart keeps the form the cluster was started in.
TEST(PgClusterTest, StartsWithFsyncOffForTestsAndOnWithTheServerDefaults) {
  const struct {
    PgCluster::Settings settings;
    const char* fsync;
  } cases[] = {{PgCluster::Settings::kFast, "off"}, {PgCluster::Settings::kServerDefaults, "on"}};
  for (const auto& c : cases) {
    PgCluster cluster(c.settings);
    ASSERT_TRUE(cluster.Started()) << cluster.Problem();
    // Round 0 reads the value after the first start, and round 1 reads it after a pause and
    // resume.
    for (int start = 0; start < 2; ++start) {
      Connection conn = Connect(cluster.Uri());
      ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
      std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn.get(), "SHOW fsync"), &PQclear);
      ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK);
      EXPECT_STREQ(PQgetvalue(r.get(), 0, 0), c.fsync) << "start " << start;
      // Closes the connection before the pause, so each round queries through a connection made
      // after the latest start.
      conn.reset();
      ASSERT_TRUE(cluster.Pause());
      ASSERT_TRUE(cluster.Resume());
    }
  }
}

}  // namespace
}  // namespace tervalis::test
