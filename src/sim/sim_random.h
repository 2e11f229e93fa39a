#pragma once

#include <cstdint>
#include <random>

namespace tervalis::sim {

/// A seeded random source whose draws are the same on every platform: the engine's output is
/// fixed by the language, and the draws below use integer arithmetic only.
class SimRandom {
 public:
  explicit SimRandom(uint64_t seed) : engine_(seed) {}

  /// A whole number from 0 to n - 1; 0 when n is 0.
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : engine_() % n; }

  /// A whole number from lo to hi, both included.
  int64_t Between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(Below(static_cast<uint64_t>(hi - lo) + 1));
  }

  /// True in percent out of 100 draws.
  bool Chance(int percent) { return Below(100) < static_cast<uint64_t>(percent); }

  /// A symmetric jitter from -spread to spread.
  int64_t Jitter(int64_t spread) { return Between(-spread, spread); }

  /// Picks one element of a non-empty array.
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  std::mt19937_64 engine_;
};

}  // namespace tervalis::sim
