#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive_store.h"
#include "model/status.h"

struct pg_conn;

namespace tervalis {

struct FrameChannel;
class TrendAssembler;

/// The archive in a PostgreSQL database, shared by many stations writing at once. A frame is
/// stored once by its bytes whichever station inserts it first; a transaction that meets a
/// deadlock with another writer is rolled back and run again from what it was given.
class PgArchive : public ArchiveStore {
 public:
  /// The application named in the meta table that marks a database as an archive.
  static constexpr std::string_view kApplication = "tervalis";
  /// The schema this build writes.
  static constexpr int kSchemaVersion = 3;
  /// The channel a commit that added frames notifies, with the highest new frame id.
  static constexpr std::string_view kNotifyChannel = "tervalis_frames";
  /// Seconds a connection waits for a server that does not answer.
  static constexpr int kConnectTimeoutS = 5;
  /// Milliseconds a connection waits for the server to acknowledge what it sent, or to answer
  /// keepalive probes (sent after 10 s of silence), before it counts the server as gone.
  static constexpr int kDeadServerMs = 20000;

  PgArchive() = default;
  PgArchive(const PgArchive&) = delete;
  PgArchive& operator=(const PgArchive&) = delete;
  ~PgArchive() override;

  /// Connects to location (a postgresql:// URI or a key=value string). A database without the
  /// meta table is made an archive only when it holds no tables and options.writable is set;
  /// one that holds other tables is refused and left as it is.
  Status Open(const std::string& location, const ArchiveOpenOptions& options) override;

  Status SourceId(std::string_view station, std::string_view file, int64_t& id) override;

  Status Begin() override;
  Status Commit() override;
  void Rollback() override;
  bool InTransaction() const override { return in_transaction_; }

  Status StartImport(ArchiveImport& import) override;
  void EndImport() override { import_ = 0; }

  Status AddFrame(const ArchiveFrame& frame, int64_t source, AddResult& result) override;
  void SetReceptionHook(ReceptionHook hook) override { reception_hook_ = std::move(hook); }
  Status AddWodPoint(int slot, int64_t obc_time, double value, int64_t source,
                     bool& is_new) override;
  /// Copies the batch into a staging table and stores it with one statement per table, each
  /// frame or sample already held skipped rather than failing the batch.
  Status AddFrames(const std::vector<SourcedFrame>& frames, AddCounts& counts) override;
  Status AddWodPoints(const std::vector<WodSample>& points, int64_t& new_points) override;

  Status FindImports(std::string_view path, std::string_view absolute_path,
                     std::vector<ArchiveImport>& found) override;
  Status FindImport(int64_t id, std::vector<ArchiveImport>& found) override;
  Status Forget(const std::vector<int64_t>& imports, ForgetResult& result) override;

  Status Query(const TrendQuery& query, TrendResult& result) override;
  /// Packs the telemetry frames of complete blocks of ids that no block holds yet, a few blocks
  /// per transaction, while keep_going says so. It gives up quietly while another program is
  /// between a change of frames and its commit, and for good on a connection that may not write
  /// (a role that only reads, a replica): the rows are read instead.
  void PackTrends(const std::function<bool()>& keep_going) override;
  Status Stats(ArchiveStats& stats) override;
  /// Checks that every frame has a reception and every reception its frame.
  Status CheckIntegrity() override;

  /// The connection, for tables kept beside the archive's own (the forwarding queue); outside a
  /// transaction, one the server dropped is made again first.
  Status Connection(pg_conn*& conn);
  bool Writable() const { return options_.writable; }
  /// Whether the connection to the server is up, as far as the last statement saw.
  bool Connected() const;

 private:
  class Result;
  struct Param;
  /// One write of the open transaction, kept so that the transaction can be run again.
  struct Write {
    enum class Kind : uint8_t {
      kSource,
      kImport,
      kFrame,
      kWod,
      kFrameBatch,
      kWodBatch
    } kind = Kind::kFrame;
    /// A frame's bytes, a source's file name, or a batch in COPY's binary form.
    std::string bytes;
    /// Rows of a batch, and what storing it did.
    int64_t rows = 0;
    AddCounts counts;
    int64_t new_points = 0;
    ArchiveKind frame_kind = ArchiveKind::kOther;
    std::optional<int64_t> received;
    int64_t source = 0;
    int slot = 0;
    int64_t obc_time = 0;
    double value = 0;
    ArchiveImport import;
    std::string station;
  };

  Status Connect();
  Status CheckSchema(bool& has_meta);
  Status CreateSchema();
  Status Prepare();
  Result Run(std::string_view sql, const std::vector<Param>& params);
  Result RunPrepared(const char* name, const std::vector<Param>& params);
  Status Fail(std::string_view what);
  /// Whether the last failure was a deadlock or serialization failure that a rerun may cure.
  bool Retryable() const;
  Status Apply(Write& write, AddResult* frame_result, bool* wod_new);
  /// Keeps a write of the transaction and applies it, running the transaction again after a
  /// deadlock.
  Status Record(Write&& write, AddResult* frame_result, bool* wod_new);
  /// Stores a batch of frames or samples from the staging tables.
  Status ApplyFrameBatch(Write& write);
  Status ApplyWodBatch(Write& write);
  /// Empties the staging table and copies a batch into it.
  Status CopyIn(const char* table, const std::string& data);
  /// Rolls back and runs the transaction's writes again, after a deadlock.
  Status Rerun(AddResult* frame_result, bool* wod_new);
  Status SaveImportCounts();
  Status ReadImports(std::string_view where, const std::vector<Param>& params,
                     std::vector<ArchiveImport>& out);
  /// Reconnects a connection the server dropped (a restart), outside a transaction.
  Status EnsureConnected();
  /// Packs a few of the complete blocks of frame ids that no block holds, in one transaction,
  /// when no writer is between a change of frames and its commit; whether more are left.
  bool PackBlocks();
  /// Adds the rows of kind's packed blocks within [from, to] to rows, and gives the blocks
  /// packed (whatever their times) in packed.
  Status ReadBlocks(ArchiveKind kind, const std::vector<FrameChannel>& wanted, size_t channels,
                    int64_t from, int64_t to, TrendAssembler& rows, std::vector<int64_t>& packed);

  pg_conn* conn_ = nullptr;
  std::string location_;
  ArchiveOpenOptions options_;
  /// The schema version of the archive, as read at Open.
  int schema_version_ = 0;
  /// Whether packing may be tried: false once the server refused to store a block.
  bool may_pack_ = true;
  bool in_transaction_ = false;
  std::string last_state_;
  std::vector<Write> writes_;
  /// The highest frame id the open transaction added, for the notification at its commit.
  int64_t highest_new_ = 0;
  int64_t import_ = 0;
  bool import_committed_ = false;
  ArchiveImport counts_;
  ArchiveImport committed_counts_;
  std::map<std::pair<std::string, std::string>, int64_t> sources_;
  ReceptionHook reception_hook_;
};

}  // namespace tervalis
