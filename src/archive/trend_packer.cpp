#include "archive/trend_packer.h"

#include <memory>
#include <utility>

#include "archive/archive_store.h"

namespace tervalis {

TrendPacker::TrendPacker(std::string location)
    : location_(std::move(location)), thread_([this] { Run(); }) {}

TrendPacker::~TrendPacker() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TrendPacker::Request() {
  {
    const std::lock_guard lock(mutex_);
    requested_ = true;
  }
  wake_.notify_all();
}

bool TrendPacker::Idle() {
  const std::lock_guard lock(mutex_);
  return !requested_ && !busy_;
}

void TrendPacker::Run() {
  std::unique_ptr<ArchiveStore> store;
  auto keep_going = [this] {
    const std::lock_guard lock(mutex_);
    return !stop_;
  };
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || requested_; });
      if (stop_) return;
      requested_ = false;
      busy_ = true;
    }
    // The store is opened at the first request and kept; a connection the server dropped is
    // made again by the store itself.
    if (!store) {
      Status s;
      store = OpenArchiveStore(location_, {}, s);
      if (!s.ok()) store.reset();
    }
    if (store) store->PackTrends(keep_going);
    const std::lock_guard lock(mutex_);
    busy_ = false;
  }
}

}  // namespace tervalis
