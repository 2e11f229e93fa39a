#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_store.h"
#include "archive/sqlite_handle.h"
#include "model/status.h"

namespace tervalis {

/// The archive in an SQLite file, the embedded store.
class Archive : public ArchiveStore {
 public:
  /// The value of PRAGMA application_id that marks a file as an archive ("TVRA").
  static constexpr int32_t kApplicationId = 0x54565241;
  /// The schema this build writes; older archives are migrated when opened for writing.
  static constexpr int kSchemaVersion = 2;

  Archive() = default;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  /// Opens path. A file that exists is first checked through a read-only connection, so that a
  /// file that is not an archive (any other file, another program's database, an archive of a
  /// newer schema) is refused without a byte of it changed.
  Status Open(const std::filesystem::path& path, const ArchiveOpenOptions& options);
  Status Open(const std::string& location, const ArchiveOpenOptions& options) override {
    return Open(std::filesystem::path(location), options);
  }
  Status Open(const char* path, const ArchiveOpenOptions& options) {
    return Open(std::filesystem::path(path), options);
  }

  Status SourceId(std::string_view station, std::string_view file, int64_t& id) override;

  Status Begin() override;
  Status Commit() override;
  void Rollback() override;
  bool InTransaction() const override { return in_transaction_; }

  Status StartImport(ArchiveImport& import) override;
  void EndImport() override;

  Status AddFrame(const ArchiveFrame& frame, int64_t source, AddResult& result) override;
  /// Forwarding queues receptions through the hook, in the transaction that archives them.
  void SetReceptionHook(ReceptionHook hook) override { reception_hook_ = std::move(hook); }

  Status AddWodPoint(int slot, int64_t obc_time, double value, int64_t source,
                     bool& is_new) override;

  Status FindImports(std::string_view path, std::string_view absolute_path,
                     std::vector<ArchiveImport>& found) override;
  Status FindImport(int64_t id, std::vector<ArchiveImport>& found) override;
  Status Forget(const std::vector<int64_t>& imports, ForgetResult& result) override;

  Status Query(const TrendQuery& query, TrendResult& result) override;
  Status Stats(ArchiveStats& stats) override;
  /// Runs SQLite's quick check of the file's structure.
  Status CheckIntegrity() override;

  /// The connection, for tables kept beside the archive's own (the forwarding queue).
  sqlite::Database& Connection() { return db_; }
  bool Writable() const { return writable_; }
  /// The file it was opened at.
  const std::filesystem::path& Path() const { return path_; }
  /// Whether the archive has a table of that name.
  bool HasTable(const char* name);

  /// what, with SQLite's reason for the last failure ("the disk is full", "another program is
  /// writing to it").
  Status Fail(std::string_view what);

 private:
  Status Prepare(sqlite::Statement& statement, std::string_view sql);
  Status CheckExisting(const std::filesystem::path& path);
  Status Migrate();
  Status SaveImportCounts();
  Status ReadImports(std::string_view where, const std::function<void(sqlite::Statement&)>& bind,
                     std::vector<ArchiveImport>& out);

  sqlite::Database db_;
  /// The read-only connection that scans the upper half of a split scan, opened when first used.
  sqlite::Database second_;
  /// The file and busy timeout, for the second connection of a split scan.
  std::filesystem::path path_;
  int busy_timeout_ms_ = 15000;
  int64_t split_scan_frames_ = 0;
  bool writable_ = false;
  bool in_transaction_ = false;
  sqlite::Statement find_frame_;
  sqlite::Statement insert_frame_;
  sqlite::Statement insert_reception_;
  sqlite::Statement update_first_;
  sqlite::Statement insert_wod_;
  /// The schema version of the open file: a reader of an older archive does not migrate it.
  int64_t version_ = 0;
  /// The import that additions belong to (0 for none), its counts, and those last committed.
  int64_t import_ = 0;
  bool import_committed_ = false;
  ArchiveImport counts_;
  ArchiveImport committed_counts_;
  std::map<std::pair<std::string, std::string>, int64_t> sources_;
  ReceptionHook reception_hook_;
};

}  // namespace tervalis
