#include "archive/archive_store.h"

#include "archive/archive.h"
#include "archive/pg_archive.h"
#include "model/archive_location.h"

namespace tervalis {

std::unique_ptr<ArchiveStore> OpenArchiveStore(const std::string& location,
                                               const ArchiveOpenOptions& options, Status& status) {
  std::unique_ptr<ArchiveStore> store;
  if (IsPostgresLocation(location)) {
    store = std::make_unique<PgArchive>();
  } else {
    store = std::make_unique<Archive>();
  }
  status = store->Open(location, options);
  if (!status.ok()) store.reset();
  return store;
}

}  // namespace tervalis
