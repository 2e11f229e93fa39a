#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tervalis {

/// What became of a load, a read or a write.
enum class StatusCode : uint8_t {
  kOk = 0,
  /// The caller asked to stop before the end (a closed window, a second command).
  kAbandoned = 1,
  /// The input could not be opened or read.
  kCannotRead = 2,
  /// The output could not be written, flushed or closed.
  kCannotWrite = 3,
  /// The target is one a writer must not touch: an input, a directory, a device, a FIFO.
  kRefused = 4,
  /// Memory ran out.
  kOutOfMemory = 5,
};

/// The one outcome shape every reader and writer returns: a code, and for anything but kOk
/// the reason in words (without the path, which the caller puts in front).
struct Status {
  StatusCode code = StatusCode::kOk;
  std::string text;

  static Status Ok() { return {}; }
  static Status Error(StatusCode code, std::string text) { return {code, std::move(text)}; }
  bool ok() const { return code == StatusCode::kOk; }
};

}  // namespace tervalis
