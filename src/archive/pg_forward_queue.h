#pragma once

#include <memory>

#include "archive/forward_queue.h"

namespace tervalis {

class PgArchive;

/// The forwarding queue in the PostgreSQL database of archive, on the archive's connection, so
/// that a reception is queued in the transaction that stores it. The programs that send hold a
/// session advisory lock per server instead of a lock file.
std::unique_ptr<ForwardQueue> MakePgForwardQueue(PgArchive& archive);

}  // namespace tervalis
