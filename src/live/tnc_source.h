#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervalis {

/// Where a live feed comes from: KISS over TCP, or over a serial line.
struct TncSource {
  enum class Kind : uint8_t { kTcp, kSerial };
  Kind kind = Kind::kTcp;
  /// Host name or address (TCP), or the device path (serial).
  std::string host_or_device;
  uint16_t port = 0;
  uint32_t baud = 9600;

  /// "127.0.0.1:8001" or "/dev/ttyUSB0": the short name a status line shows.
  std::string Label() const;
  /// The source written back in the form ParseTncSource reads.
  std::string Uri() const;
};

/// Default port of KISS over TCP when "tcp://HOST" names none.
inline constexpr uint16_t kDefaultKissPort = 8001;
/// Default speed of "serial://DEVICE" without "?baud=".
inline constexpr uint32_t kDefaultSerialBaud = 9600;

/// Reads "tcp://HOST:PORT" ("[::1]:PORT" for an IPv6 address) or
/// "serial:///dev/ttyUSB0?baud=9600". Nothing when the text is neither; error then says why.
std::optional<TncSource> ParseTncSource(std::string_view text, std::string* error = nullptr);

}  // namespace tervalis
