/*
 * Controls a private PostgreSQL cluster by running an external script through popen to start,
 * stop, pause and resume it, and uses libpq to create databases on it. The constructor takes the
 * last line of the script's start output as the cluster URI. An empty URI means the start failed,
 * and problem_ says why. NewDatabase numbers databases t_1, t_2 and so on per cluster, putting
 * each name in place of the database name at the end of the URI.
 */
#include "support/pg_cluster.h"

#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace tervalis::test {
namespace {

// Runs scripts/pg-cluster with action and folder; its standard output into out.
bool RunScript(const char* action, const std::filesystem::path& folder, std::string& out) {
  const std::string command =
      std::string(TERVALIS_PG_CLUSTER) + " " + action + " '" + folder.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // True only for a normal exit with status 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

PgCluster::PgCluster(Settings settings) {
  // Directly under the temporary folder: the server's user must reach it, and a test's own
  // folder is open to root alone.
  std::string name = (std::filesystem::temp_directory_path() / "tervalis-pg-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) {
    problem_ = "cannot make a folder for the cluster";
    return;
  }
  folder_ = name;
  std::string out;
  // The extra argument is placed ahead of the folder in the command line.
  const char* start = settings == Settings::kServerDefaults ? "start --defaults" : "start";
  if (!RunScript(start, folder_, out)) {
    problem_ = "scripts/pg-cluster start failed: " + out;
    return;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  uri_ = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
}

PgCluster::~PgCluster() {
  // If no folder was made, there is no cluster to stop.
  if (folder_.empty()) return;
  std::string out;
  RunScript("stop", folder_, out);
}

std::string PgCluster::NewDatabase() {
  if (!Started()) return {};
  const std::string name = "t_" + std::to_string(++databases_);
  PGconn* c = PQconnectdb(uri_.c_str());
  PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
  const bool made = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!made) problem_ = "cannot make a database: " + std::string(PQerrorMessage(c));
  PQclear(r);
  PQfinish(c);
  // Keeps everything through the last '/', so ".../tervalis" becomes ".../t_1".
  return made ? uri_.substr(0, uri_.rfind('/') + 1) + name : std::string();
}

bool PgCluster::Pause() {
  std::string out;
  return RunScript("pause", folder_, out);
}

bool PgCluster::Resume() {
  std::string out;
  return RunScript("resume", folder_, out);
}

}  // namespace tervalis::test
