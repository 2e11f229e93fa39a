// Measures the archive on PostgreSQL, in a private cluster started for the run in a fresh folder
// under the temporary folder and stopped and removed at the end (also on failure or a signal).
// Prints one JSON object:
//   pg_import_mb_s        a capture imported into an empty archive through Importer, as
//                         `tervalis-cli archive import --db postgresql://...` does
//   pg_query_1m_ms        one channel over --records TLMI-1 records (median of five queries)
//   pg_pack_1m_ms         the packing of those records for trends before the queries, as a trend
//                         window does on a thread of its own and `archive query` does first
//   pg_concurrent_stations_frames_s
//                         frames added per second by --stations threads at once, each a station
//                         with its own connection adding transactions of --batch frames: every
//                         station receives the same --shared satellite frames at its own times,
//                         plus --own frames only it hears
//   pg_concurrent_lost, pg_concurrent_duplicated
//                         frames and receptions missing from, or stored beyond, what the
//                         stations sent, counted in the archive at the end
//   pg_frame_bytes, pg_reception_bytes
//                         table and index bytes per frame and per reception after the import
//   pg_packed_frame_bytes bytes per frame of the packed blocks, after the packing
// The cluster runs on the server's default settings (fsync on), as an archive a station sets up.
// --import-only measures the import alone and prints only its figures.
//   pg_bench CAPTURE [--records N] [--stations N] [--shared N] [--own N] [--batch N]
//            [--import-only]
#include <libpq-fe.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archive/importer.h"
#include "archive/pg_archive.h"
#include "capture/kiss_writer.h"
#include "support/pg_cluster.h"

namespace {

using namespace tervalis;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Thrown on any failure, so that the cluster's owner stops it on the way out.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Check(const Status& s, const std::string& what) {
  if (!s.ok()) throw Failure(what + ": " + s.text);
}

struct Options {
  fs::path capture;
  int64_t records = 1000000;
  int stations = 16;
  int64_t shared = 20000;
  int64_t own = 2000;
  int64_t batch = 1000;
  bool import_only = false;
};

Options ParseOptions(int argc, char** argv) {
  if (argc < 2) {
    throw Failure(
        "usage: pg_bench CAPTURE [--records N] [--stations N] [--shared N] [--own N] "
        "[--batch N] [--import-only]");
  }
  Options o;
  o.capture = argv[1];
  for (int i = 2; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--import-only") {
      o.import_only = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) throw Failure(name + " needs a number");
    const int64_t n = std::atoll(argv[i + 1]);
    if (n <= 0) throw Failure(name + " needs a positive number");
    if (name == "--records") {
      o.records = n;
    } else if (name == "--stations") {
      o.stations = static_cast<int>(n);
    } else if (name == "--shared") {
      o.shared = n;
    } else if (name == "--own") {
      o.own = n;
    } else if (name == "--batch") {
      o.batch = n;
    } else {
      throw Failure("unknown option " + name);
    }
  }
  return o;
}

// A plain connection for what the store does not offer: making databases, counting rows.
class Sql {
 public:
  explicit Sql(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) throw Failure("cannot connect: " + Error());
  }
  ~Sql() { PQfinish(conn_); }
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;

  void Exec(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (!ok) throw Failure(sql + ": " + Error());
  }
  // Rows of two columns read as integers (text format).
  std::vector<std::pair<std::string, int64_t>> Rows(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      PQclear(r);
      throw Failure(sql + ": " + Error());
    }
    std::vector<std::pair<std::string, int64_t>> rows;
    for (int i = 0; i < PQntuples(r); ++i) {
      rows.emplace_back(PQgetvalue(r, i, 0), std::atoll(PQgetvalue(r, i, PQnfields(r) - 1)));
    }
    PQclear(r);
    return rows;
  }
  int64_t Number(const std::string& sql) {
    const auto rows = Rows(sql);
    if (rows.size() != 1) throw Failure(sql + ": not one row");
    return rows[0].second;
  }

 private:
  std::string Error() const {
    std::string e = PQerrorMessage(conn_);
    while (!e.empty() && e.back() == '\n') e.pop_back();
    return e;
  }
  PGconn* conn_;
};

// The cluster's URI with another database in place of its own.
std::string DatabaseUri(const std::string& uri, const std::string& name) {
  return uri.substr(0, uri.rfind('/') + 1) + name;
}

std::string NewDatabase(const std::string& uri, const std::string& name) {
  Sql(uri).Exec("CREATE DATABASE " + name);
  return DatabaseUri(uri, name);
}

std::unique_ptr<PgArchive> OpenWritable(const std::string& uri) {
  auto archive = std::make_unique<PgArchive>();
  ArchiveOpenOptions o;
  o.writable = true;
  Check(archive->Open(uri, o), "cannot open " + uri);
  return archive;
}

constexpr int64_t kStart = 1507464000;
constexpr int64_t kInterval = 10;
const Ax25Address kSatellite{"TLMI", 1};

// A TLMI-1 frame of on-board time obc_time whose 72 words come from seed.
std::string TelemetryFrame(int64_t obc_time, uint32_t seed) {
  static const std::string address = EncodeAx25Frame(kSatellite, {"QTV7", 1}, {}, "");
  std::vector<uint16_t> words(72);
  for (uint16_t& w : words) {
    seed = seed * 1664525u + 1013904223u;
    w = static_cast<uint16_t>(seed >> 16);
  }
  return address + EncodeTelemetryInfo(static_cast<uint32_t>(obc_time), words);
}

struct ImportFigures {
  double mb_s = 0;
  double seconds = 0;
  int64_t frames = 0;
  double frame_bytes = 0;
  double reception_bytes = 0;
};

ImportFigures MeasureImport(const std::string& cluster, const fs::path& capture) {
  const std::string uri = NewDatabase(cluster, "bench_import");
  ImportFigures f;
  FileImportReport report;
  const auto start = Clock::now();
  {
    auto archive = OpenWritable(uri);
    Importer importer(*archive, "BENCH");
    Check(importer.ImportFile(capture, report), "cannot import " + capture.string());
    if (!report.error.empty()) throw Failure(capture.string() + ": " + report.error);
  }
  f.seconds = Seconds(start);
  f.frames = report.frames;
  f.mb_s = static_cast<double>(report.bytes) / 1e6 / f.seconds;
  Sql sql(uri);
  sql.Exec("VACUUM ANALYZE");
  const int64_t frames = sql.Number("SELECT count(*) FROM frames");
  const int64_t receptions = sql.Number("SELECT count(*) FROM receptions");
  if (frames > 0) {
    f.frame_bytes =
        static_cast<double>(sql.Number("SELECT pg_total_relation_size('frames')")) / frames;
  }
  if (receptions > 0) {
    f.reception_bytes =
        static_cast<double>(sql.Number("SELECT pg_total_relation_size('receptions')")) / receptions;
  }
  return f;
}

struct QueryFigures {
  double median_ms = 0;
  double pack_ms = 0;
  double packed_bytes = 0;
};

QueryFigures MeasureQuery(const std::string& cluster, int64_t records) {
  const std::string uri = NewDatabase(cluster, "bench_query");
  {
    auto archive = OpenWritable(uri);
    int64_t source = 0;
    Check(archive->SourceId("BENCH", "million.kss", source), "source");
    Check(archive->Begin(), "begin");
    for (int64_t i = 0; i < records; ++i) {
      const std::string frame = TelemetryFrame(kStart + kInterval * i, 12345u + i);
      AddResult r;
      Check(archive->AddFrame({frame, ArchiveKind::kTlm1, kStart + kInterval * i + 4}, source, r),
            "add");
      if (i % 50000 == 49999) {
        Check(archive->Commit(), "commit");
        Check(archive->Begin(), "begin");
      }
    }
    Check(archive->Commit(), "commit");
  }
  Sql(uri).Exec("VACUUM ANALYZE");
  PgArchive archive;
  Check(archive.Open(uri, {}), "cannot open " + uri);
  QueryFigures f;
  const auto packing = Clock::now();
  archive.PackTrends({});
  f.pack_ms = Seconds(packing) * 1000;
  f.packed_bytes =
      static_cast<double>(Sql(uri).Number("SELECT pg_total_relation_size('trend_blocks')")) /
      static_cast<double>(records);
  std::vector<double> ms;
  for (int run = 0; run < 5; ++run) {
    TrendResult r;
    const auto start = Clock::now();
    Check(archive.Query({{3}, {}, {}}, r), "query");
    ms.push_back(Seconds(start) * 1000);
    if (static_cast<int64_t>(r.Rows()) != records) {
      throw Failure("query returned " + std::to_string(r.Rows()) + " rows");
    }
  }
  std::sort(ms.begin(), ms.end());
  f.median_ms = ms[ms.size() / 2];
  return f;
}

struct ConcurrentFigures {
  double frames_s = 0;
  double seconds = 0;
  int64_t added = 0;
  int64_t lost = 0;
  int64_t duplicated = 0;
};

std::string StationName(int s) { return "ST" + std::to_string(s); }

// Every station hears the shared frames in the same order a second apart from one another, and
// its own frames between them, as stations along one ground track hear a pass.
ConcurrentFigures MeasureConcurrent(const std::string& cluster, const Options& o) {
  const std::string uri = NewDatabase(cluster, "bench_stations");
  OpenWritable(uri);  // Made once, before the stations race to make it.
  std::vector<std::string> shared(static_cast<size_t>(o.shared));
  for (int64_t i = 0; i < o.shared; ++i) shared[i] = TelemetryFrame(kStart + kInterval * i, i);
  std::vector<std::string> errors(static_cast<size_t>(o.stations));
  std::atomic<int64_t> new_frames{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  Clock::time_point start;
  for (int s = 0; s < o.stations; ++s) {
    threads.emplace_back([&, s] {
      try {
        auto archive = OpenWritable(uri);
        // The station's own frames, told apart from the shared ones by their words' seed.
        std::vector<std::string> own(static_cast<size_t>(o.own));
        for (int64_t i = 0; i < o.own; ++i) {
          own[i] = TelemetryFrame(kStart + kInterval * i + 5,
                                  0x80000000u + static_cast<uint32_t>(s) * 1000003u + i);
        }
        ++ready;
        while (!go) std::this_thread::yield();
        int64_t source = 0;
        int64_t added = 0;
        const int64_t total = o.shared + o.own;
        int64_t in_batch = 0;
        Check(archive->Begin(), "begin");
        for (int64_t i = 0; i < total; ++i) {
          // Own frames spread evenly between the shared ones.
          const int64_t own_before = i * o.own / total;
          const bool is_own = (i + 1) * o.own / total > own_before;
          const int64_t k = is_own ? own_before : i - own_before;
          const std::string& frame = is_own ? own[k] : shared[k];
          const int64_t received = kStart + kInterval * k + (is_own ? 6 : 1 + s);
          Check(archive->SourceId(StationName(s), "live", source), "source");
          AddResult r;
          Check(archive->AddFrame({frame, ArchiveKind::kTlm1, received}, source, r), "add");
          if (r == AddResult::kNew) ++added;
          if (++in_batch == o.batch) {
            Check(archive->Commit(), "commit");
            Check(archive->Begin(), "begin");
            in_batch = 0;
          }
        }
        Check(archive->Commit(), "commit");
        new_frames += added;
      } catch (const Failure& e) {
        errors[s] = e.what();
        ++ready;
      }
    });
  }
  while (ready < o.stations) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  start = Clock::now();
  go = true;
  for (std::thread& t : threads) t.join();
  ConcurrentFigures f;
  f.seconds = Seconds(start);
  for (int s = 0; s < o.stations; ++s) {
    if (!errors[s].empty()) throw Failure(StationName(s) + ": " + errors[s]);
  }
  f.added = o.stations * (o.shared + o.own);
  f.frames_s = static_cast<double>(f.added) / f.seconds;

  // Counted in the archive: every frame once, every station's every reception once.
  const int64_t expected_frames = o.shared + o.stations * o.own;
  Sql sql(uri);
  const int64_t frames = sql.Number("SELECT count(*) FROM frames");
  const int64_t digests = sql.Number("SELECT count(DISTINCT digest) FROM frames");
  auto surplus = [](int64_t got, int64_t expected) { return std::max<int64_t>(0, got - expected); };
  f.duplicated += surplus(frames, digests) + surplus(digests, expected_frames);
  f.lost += surplus(expected_frames, digests);
  std::map<std::string, int64_t> per_station;
  for (const auto& [station, n] :
       sql.Rows("SELECT s.station, count(DISTINCT (r.frame, r.received)) FROM receptions r"
                " JOIN sources s ON s.id = r.source GROUP BY s.station")) {
    per_station[station] = n;
  }
  const int64_t rows = sql.Number("SELECT count(*) FROM receptions");
  int64_t distinct = 0;
  for (int s = 0; s < o.stations; ++s) {
    const int64_t got = per_station[StationName(s)];
    distinct += got;
    f.lost += surplus(o.shared + o.own, got);
    f.duplicated += surplus(got, o.shared + o.own);
  }
  f.duplicated += surplus(rows, distinct);
  // Two stations that both saw a frame as new would have stored it twice.
  f.duplicated += surplus(new_frames, expected_frames);
  f.lost += surplus(expected_frames, new_frames);
  return f;
}

// The folder of the cluster, stopped by the signal thread when the run is interrupted.
std::mutex g_cluster_mutex;
std::string g_cluster_folder;

}  // namespace

int main(int argc, char** argv) {
  // Signals wait for a thread of their own, which stops the cluster before the program ends.
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, sig);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    const std::lock_guard lock(g_cluster_mutex);
    if (!g_cluster_folder.empty()) {
      const std::string stop =
          std::string(TERVALIS_PG_CLUSTER) + " stop '" + g_cluster_folder + "' >/dev/null 2>&1";
      if (std::system(stop.c_str()) != 0) std::fputs("pg_bench: cannot stop the cluster\n", stderr);
    }
    _exit(128 + sig);
  }).detach();

  try {
    const Options o = ParseOptions(argc, argv);
    test::PgCluster cluster(test::PgCluster::Settings::kServerDefaults);
    if (!cluster.Started()) throw Failure(cluster.Problem());
    {
      const std::lock_guard lock(g_cluster_mutex);
      g_cluster_folder = cluster.Folder().string();
    }
    const ImportFigures import = MeasureImport(cluster.Uri(), o.capture);
    if (o.import_only) {
      std::printf(
          "{\"pg_import_mb_s\": %.2f, \"pg_import_frames\": %lld, \"pg_import_seconds\": %.2f, "
          "\"pg_frame_bytes\": %.1f, \"pg_reception_bytes\": %.1f}\n",
          import.mb_s, static_cast<long long>(import.frames), import.seconds, import.frame_bytes,
          import.reception_bytes);
      return 0;
    }
    const QueryFigures query = MeasureQuery(cluster.Uri(), o.records);
    const ConcurrentFigures c = MeasureConcurrent(cluster.Uri(), o);
    std::printf(
        "{\"pg_import_mb_s\": %.2f, \"pg_import_frames\": %lld, \"pg_import_seconds\": %.2f, "
        "\"pg_frame_bytes\": %.1f, \"pg_reception_bytes\": %.1f, "
        "\"pg_query_1m_ms\": %.1f, \"pg_pack_1m_ms\": %.1f, \"pg_packed_frame_bytes\": %.1f, "
        "\"pg_query_records\": %lld, "
        "\"pg_concurrent_stations_frames_s\": %.0f, \"pg_concurrent_stations\": %d, "
        "\"pg_concurrent_frames\": %lld, \"pg_concurrent_seconds\": %.2f, "
        "\"pg_concurrent_lost\": %lld, \"pg_concurrent_duplicated\": %lld}\n",
        import.mb_s, static_cast<long long>(import.frames), import.seconds, import.frame_bytes,
        import.reception_bytes, query.median_ms, query.pack_ms, query.packed_bytes,
        static_cast<long long>(o.records), c.frames_s, o.stations, static_cast<long long>(c.added),
        c.seconds, static_cast<long long>(c.lost), static_cast<long long>(c.duplicated));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pg_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
