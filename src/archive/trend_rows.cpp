/*
 * Reads a telemetry frame's on-board time and key, maps query slots to word offsets in one frame
 * kind, and turns frame bytes into calibrated rows. FrameChunk gathers one scan's rows as parallel
 * columns, and TrendAssembler appends chunks to its TrendResult, numbering station names and
 * station sets by index. Sources must be added before the rows that name them, since an unknown
 * source indexes as 0. Every chunk must come before the first WOD sample, which fills wod only for
 * rows already present. Finish sorts by on-board time, then frame id.
 */
#include "archive/trend_rows.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "model/calibration.h"
#include "model/channel_slot.h"

namespace tervalis {
namespace {

// A telemetry frame's fields, as the capture load reads them.
constexpr size_t kObcTimeOffset = kTelemetryObcTimeByte;
constexpr size_t kFirstWordOffset = kTelemetryFirstWordByte;
constexpr size_t kGroupSize = kTelemetryGroupBytes;
constexpr int kTlm2FirstSlot = kFirstTlm2Slot;
// Slots below kTlm2FirstSlot belong to TLM1 frames and the kTlm2Channels slots from there to TLM2
// frames; any other slot is no frame channel.
constexpr int kLastFrameSlot = kFirstTlm2Slot + kTlm2Channels - 1;

// The kind whose frames carry slot, if any.
std::optional<ArchiveKind> FrameKindOf(int slot) {
  if (slot < 0 || slot > kLastFrameSlot) return std::nullopt;
  return slot < kTlm2FirstSlot ? ArchiveKind::kTlm1 : ArchiveKind::kTlm2;
}

}  // namespace

std::optional<uint32_t> FrameObcTime(std::string_view bytes, ArchiveKind kind) {
  if (kind != ArchiveKind::kTlm1 && kind != ArchiveKind::kTlm2) return std::nullopt;
  if (bytes.size() < kObcTimeOffset + 4) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + kObcTimeOffset;
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Starts from the FNV-1a offset basis and multiplies by its prime after each byte; a frame too
// short for an on-board time, or of another kind, keeps the full hash.
int64_t FrameKey(std::string_view bytes, ArchiveKind kind) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  if (const std::optional<uint32_t> obc = FrameObcTime(bytes, kind)) {
    // The upper 32 bits become the on-board time and the lower 32 stay the hash: time 5 gives
    // 0x00000005 followed by the hash's low half.
    h = static_cast<uint64_t>(*obc) << 32 | (h & 0xFFFFFFFFu);
  }
  return static_cast<int64_t>(h);
}

std::vector<FrameChannel> FrameChannelsOf(ArchiveKind kind, const std::vector<int>& slots) {
  std::vector<FrameChannel> wanted;
  for (size_t c = 0; c < slots.size(); ++c) {
    const int slot = slots[c];
    if (FrameKindOf(slot) != kind) continue;
    // The group is the slot's place within its kind: the third TLM2 slot is group 2, at
    // kFirstWordOffset + 2 * kGroupSize. The column stays the slot's index in the query, so a
    // repeated slot gives two entries.
    const int group = slot - (kind == ArchiveKind::kTlm1 ? 0 : kTlm2FirstSlot);
    wanted.push_back({c, slot, kFirstWordOffset + kGroupSize * static_cast<size_t>(group)});
  }
  return wanted;
}

void FrameChunk::Reserve(size_t rows, size_t channels) {
  obc_time.reserve(rows);
  received.reserve(rows);
  values.reserve(rows * channels);
  ids.reserve(rows);
  source.reserve(rows);
}

void FrameChunk::Add(int64_t obc, int64_t first_received, int64_t first_source, int64_t id,
                     std::string_view bytes, const std::vector<FrameChannel>& wanted,
                     size_t channels) {
  const size_t row = obc_time.size();
  obc_time.push_back(obc);
  received.push_back(first_received);
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  // The whole row starts as NaN, so skipped channels stay NaN. A word needs offset + 1 inside the
  // frame, so offset 10 in an 11-byte frame is skipped.
  values.resize(values.size() + channels, std::nan(""));
  for (const FrameChannel& w : wanted) {
    if (w.offset + 1 >= bytes.size()) continue;
    const int raw = b[w.offset] + 256 * b[w.offset + 1];
    values[row * channels + w.column] = Calibrate(w.slot, raw);
  }
  ids.push_back(id);
  source.push_back(first_source);
}

Status TrendAssembler::Check(const TrendQuery& query) {
  for (int slot : query.slots) {
    if (!IsArchiveSlot(slot)) {
      return Status::Error(StatusCode::kRefused,
                           "slot " + std::to_string(slot) + " is not a channel");
    }
  }
  return Status::Ok();
}

TrendAssembler::TrendAssembler(const TrendQuery& query, TrendResult& result)
    : result_(result), channels_(query.slots.size()) {
  result_ = TrendResult();
  result_.channels = channels_;
}

void TrendAssembler::AddSource(int64_t id, std::string_view station) {
  // Names are numbered in the order they are first seen, so sources of one station share one
  // index; a repeated id is moved to the new name.
  const std::string name(station.empty() ? kThisStation : station);
  auto [it, added] =
      station_index_.emplace(name, static_cast<uint32_t>(result_.source_names.size()));
  if (added) result_.source_names.push_back(name);
  source_index_[id] = it->second;
}

uint32_t TrendAssembler::SetOf(std::vector<uint32_t> set) {
  // Sorting and removing duplicates makes {3, 1, 3} and {1, 3} one set. Single-station sets use a
  // hash map and larger ones a map on the vector, both numbering into station_sets.
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  if (set.size() == 1) {
    auto [it, added] = single_set_.emplace(set[0], result_.station_sets.size());
    if (added) result_.station_sets.push_back(set);
    return it->second;
  }
  auto [it, added] = shared_sets_.emplace(set, result_.station_sets.size());
  if (added) result_.station_sets.push_back(std::move(set));
  return it->second;
}

uint32_t TrendAssembler::IndexOf(int64_t source) const {
  auto it = source_index_.find(source);
  return it == source_index_.end() ? 0 : it->second;
}

void TrendAssembler::AddChunk(FrameChunk&& chunk) {
  TrendResult& r = result_;
  const size_t first_row = r.obc_time.size();
  // The first chunk into an empty result is moved rather than copied; chunk.source is not moved
  // and is still read below.
  if (first_row == 0 && r.values.empty()) {
    r.obc_time = std::move(chunk.obc_time);
    r.received = std::move(chunk.received);
    r.values = std::move(chunk.values);
    frame_ids_ = std::move(chunk.ids);
  } else {
    r.obc_time.insert(r.obc_time.end(), chunk.obc_time.begin(), chunk.obc_time.end());
    r.received.insert(r.received.end(), chunk.received.begin(), chunk.received.end());
    r.values.insert(r.values.end(), chunk.values.begin(), chunk.values.end());
    frame_ids_.insert(frame_ids_.end(), chunk.ids.begin(), chunk.ids.end());
  }
  r.station_set.reserve(r.obc_time.size());
  // -1 is kShared, which never reaches the comparison, so it marks that no run has started.
  int64_t last_source = -1;
  uint32_t last_set = 0;
  for (size_t i = 0; i < chunk.source.size(); ++i) {
    const int64_t source = chunk.source[i];
    if (source == FrameChunk::kShared) {
      shared_rows_.emplace_back(first_row + i, frame_ids_[first_row + i]);
      r.station_set.push_back(0);
      continue;
    }
    // Runs of frames from one source are the rule: look the source's set up once per run.
    if (source != last_source) {
      last_source = source;
      last_set = SetOf({IndexOf(source)});
    }
    r.station_set.push_back(last_set);
  }
}

void TrendAssembler::SetSources(size_t row, const std::vector<int64_t>& sources) {
  std::vector<uint32_t> set;
  for (int64_t source : sources) set.push_back(IndexOf(source));
  if (set.empty()) set.push_back(0);
  result_.station_set[row] = SetOf(std::move(set));
}

void TrendAssembler::AddWodSample(size_t column, int64_t obc_time, double value, int64_t source) {
  TrendResult& r = result_;
  if (!wod_started_) {
    r.wod.assign(r.obc_time.size(), 0);
    wod_started_ = true;
  }
  // Rows are keyed by on-board time alone, so samples of several columns at one time share a row,
  // while a frame row of that time stays separate.
  auto [it, added] = wod_row_at_.emplace(obc_time, r.obc_time.size());
  const size_t row = it->second;
  if (added) {
    r.obc_time.push_back(obc_time);
    r.received.push_back(TrendResult::kNoTime);
    r.values.resize(r.values.size() + channels_, std::nan(""));
    r.station_set.push_back(SetOf({IndexOf(source)}));
    // A WOD row has no reception time and frame id -1, which places it among rows of equal time
    // when Finish sorts.
    frame_ids_.push_back(-1);
    r.wod.push_back(1);
  }
  // Only a NaN cell is filled, so a later value for the same column and time is dropped.
  if (std::isnan(r.values[row * channels_ + column])) r.values[row * channels_ + column] = value;
}

void TrendAssembler::Finish() {
  TrendResult& result = result_;
  if (!wod_started_) result.wod.assign(result.obc_time.size(), 0);
  // Captures are mostly stored in time order already, so the sort is skipped when it has
  // nothing to do.
  const size_t rows = result.obc_time.size();
  const size_t channels = channels_;
  auto before = [&](size_t a, size_t b) {
    if (result.obc_time[a] != result.obc_time[b]) return result.obc_time[a] < result.obc_time[b];
    return frame_ids_[a] < frame_ids_[b];
  };
  bool sorted = true;
  // Rows count as sorted when none orders before the row above it: times 5 then 3 fail at row 1,
  // while equal times with ascending ids pass.
  for (size_t r = 1; r < rows && sorted; ++r) sorted = !before(r, r - 1);
  if (sorted) return;
  std::vector<size_t> order(rows);
  std::iota(order.begin(), order.end(), size_t{0});
  // The stable sort of row indices keeps rows that compare equal in the order they were added.
  std::stable_sort(order.begin(), order.end(), before);
  TrendResult sorted_result;
  sorted_result.channels = channels;
  sorted_result.obc_time.reserve(rows);
  sorted_result.values.reserve(rows * channels);
  sorted_result.received.reserve(rows);
  sorted_result.station_set.reserve(rows);
  sorted_result.wod.reserve(rows);
  for (size_t r : order) {
    sorted_result.obc_time.push_back(result.obc_time[r]);
    sorted_result.values.insert(sorted_result.values.end(),
                                result.values.begin() + static_cast<ptrdiff_t>(r * channels),
                                result.values.begin() + static_cast<ptrdiff_t>((r + 1) * channels));
    sorted_result.received.push_back(result.received[r]);
    sorted_result.station_set.push_back(result.station_set[r]);
    sorted_result.wod.push_back(result.wod[r]);
  }
  // Station sets and names are looked up by index, not by row, so they carry over unchanged.
  sorted_result.station_sets = std::move(result.station_sets);
  sorted_result.source_names = std::move(result.source_names);
  result = std::move(sorted_result);
}

}  // namespace tervalis
