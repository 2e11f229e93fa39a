#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervalis {

/// How a slot's value is written in its value box.
enum class ValueFormat : uint8_t {
  kNone,    ///< the slot never receives a value
  kFixed2,  ///< two decimals, "0.00"
  kWhole,   ///< rounded half to even, no decimals
};

/// One row of the channel catalogue. Texts are ASCII; an empty text means "none".
struct ChannelEntry {
  int slot;
  std::string_view caption;
  std::string_view unit;
  std::string_view hint;
  ValueFormat format;
};

/// Slots 0 to 136 have catalogue entries.
inline constexpr int kCatalogueEntryCount = 137;
extern const std::array<ChannelEntry, kCatalogueEntryCount> kChannelCatalogue;

/// The entry of slot, or nullptr for slots 137 and up.
const ChannelEntry* CatalogueEntry(int slot);

/// The display format of any slot 0 to 212, including the WOD slots.
ValueFormat FormatOfSlot(int slot);

/// The value text of a box: "0.00" with the caller's decimal separator, or a whole number.
/// nullopt when nothing is written (format none, or a whole number outside 32 bits).
std::optional<std::string> FormatValue(double value, ValueFormat format, char decimal_separator);

}  // namespace tervalis
