/*
 * Gives every store its batch adds as loops over its single adds, and picks the store that a
 * location names. AddFrames and AddWodPoints stop at the first add that fails and return its
 * status, so the counts then cover only the adds before it. OpenArchiveStore makes a PostgreSQL or
 * SQLite store and opens it.
 */
#include "archive/archive_store.h"

#include "archive/archive.h"
#include "archive/pg_archive.h"
#include "model/archive_location.h"

namespace tervalis {

// counts is reset first, so it never carries figures from an earlier batch.
Status ArchiveStore::AddFrames(const std::vector<SourcedFrame>& frames, AddCounts& counts) {
  counts = AddCounts();
  for (const SourcedFrame& f : frames) {
    AddResult result = AddResult::kNew;
    if (Status s = AddFrame(f.frame, f.source, result); !s.ok()) return s;
    switch (result) {
      case AddResult::kNew:
        ++counts.new_frames;
        break;
      case AddResult::kDuplicate:
        ++counts.duplicates;
        break;
      case AddResult::kSameReception:
        ++counts.same_receptions;
        break;
    }
  }
  return Status::Ok();
}

Status ArchiveStore::AddWodPoints(const std::vector<WodSample>& points, int64_t& new_points) {
  new_points = 0;
  for (const WodSample& p : points) {
    bool is_new = false;
    if (Status s = AddWodPoint(p.slot, p.obc_time, p.value, p.source, is_new); !s.ok()) return s;
    if (is_new) ++new_points;
  }
  return Status::Ok();
}

std::unique_ptr<ArchiveStore> OpenArchiveStore(const std::string& location,
                                               const ArchiveOpenOptions& options, Status& status) {
  std::unique_ptr<ArchiveStore> store;
  if (IsPostgresLocation(location)) {
    store = std::make_unique<PgArchive>();
  } else {
    store = std::make_unique<Archive>();
  }
  status = store->Open(location, options);
  // On failure the caller gets a null pointer, and status says why.
  if (!status.ok()) store.reset();
  return store;
}

}  // namespace tervalis
