#pragma once

#include <cstdio>
#include <cstdlib>

/// Stops the run when an invariant of a fuzz target fails. Works the same under libFuzzer, where
/// the abort is reported as a crash with the input saved, and in the replay tests.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)
