#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/trend_rows.h"

/// Telemetry frames of one kind packed together, so that a trend over millions of frames reads
/// a few large values rather than a row per frame: a database server spends far more on each row
/// it sends than on the bytes in it. A block holds the frames of one range of frame ids.
///
/// Layout, integers little-endian, n frames in id order:
///   header  every frame's id (int64), then every on-board time (int64), every reception time
///           (int64), every source (int64, FrameChunk::kShared for several) and every length
///           (int32): kTrendBlockRowBytes per frame
///   body    the frames' bytes column by column: byte j of frame i at j * n + i, zero past a
///           frame's end
/// so that the two bytes of a channel at offset o are one slice of the body, [o * n, (o + 2) * n),
/// which a server can hand out without reading the rest.
namespace tervalis {

/// Frame ids per block: a block is the frames whose id shifted right by this is its number.
inline constexpr int kTrendBlockShift = 12;
/// Header bytes per frame.
inline constexpr size_t kTrendBlockRowBytes = 36;

/// One frame of a block, as a trend reads it.
struct BlockFrame {
  int64_t id = 0;
  int64_t obc_time = 0;
  int64_t received = 0;
  int64_t source = 0;
  std::string_view bytes;
};

/// The packed form of frames, in the order given (ascending ids).
std::string PackTrendBlock(const std::vector<BlockFrame>& frames);

/// Adds to chunk the rows of a block of frames whose on-board time is within [from, to]: header
/// is the block's header, slices[k] the body's slice for wanted[k] (shorter where frames end
/// before the channel). False when the parts do not fit n frames.
bool AddTrendBlock(size_t frames, std::string_view header,
                   const std::vector<std::string_view>& slices,
                   const std::vector<FrameChannel>& wanted, size_t channels, int64_t from,
                   int64_t to, FrameChunk& chunk);

}  // namespace tervalis
