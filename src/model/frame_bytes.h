#pragma once

#include <array>
#include <cstdint>

namespace tervalis {

/// Size of the capture reader's frame buffer; positions are numbered 1 to 512.
inline constexpr int kFrameBufferSize = 512;

/// A 1-based byte buffer: element 0 is never used, elements 1..512 are the positions.
using FrameBytes = std::array<uint8_t, kFrameBufferSize + 1>;

}  // namespace tervalis
