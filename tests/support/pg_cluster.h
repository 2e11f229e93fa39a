#pragma once

#include <filesystem>
#include <string>

/// A private PostgreSQL cluster for tests, run by scripts/pg-cluster.
namespace tervalis::test {

/// Makes and starts a cluster in a fresh folder of its own (listening on a Unix socket there
/// and a free port of 127.0.0.1), and stops and removes it when it goes out of scope, also when
/// the test failed.
class PgCluster {
 public:
  /// kFast runs the server with fsync off, which tests want; kServerDefaults keeps the server's
  /// own settings, as a benchmark measures.
  enum class Settings { kFast, kServerDefaults };

  explicit PgCluster(Settings settings = Settings::kFast);
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  /// Whether it started; Problem() says why not.
  bool Started() const { return !uri_.empty(); }
  const std::string& Problem() const { return problem_; }
  /// "postgresql://tervalis@127.0.0.1:PORT/tervalis".
  const std::string& Uri() const { return uri_; }
  /// A fresh database on the cluster, for a test of its own; its URI, or empty when it could
  /// not be made (Problem() says why).
  std::string NewDatabase();
  /// The folder it runs in, removed when it stops.
  const std::filesystem::path& Folder() const { return folder_; }
  /// Stops the server, keeping its data, as a server that went down; Resume starts it again on
  /// the same port. False when the script failed.
  bool Pause();
  bool Resume();

 private:
  std::filesystem::path folder_;
  std::string uri_;
  std::string problem_;
  int databases_ = 0;
};

}  // namespace tervalis::test
