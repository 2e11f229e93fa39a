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
/// "serial:///dev/ttyUSB0?baud=9600". Nothing when the text is neither, or when its host or
/// device is not one (HostProblem, DeviceProblem); error then says why.
std::optional<TncSource> ParseTncSource(std::string_view text, std::string* error = nullptr);

/// Why host cannot be a TCP host: empty, a scheme or a path in it ("tcp://127.0.0.1:8001" typed
/// as a host), or characters that no host name or address has. Empty when it is one: a name
/// ("localhost", "tnc.local"), an IPv4 address, or an IPv6 address (without brackets, with an
/// optional "%zone").
std::string HostProblem(std::string_view host);

/// Why device cannot be a serial device: empty, not an absolute path, or holding a scheme, a
/// query or a control character. Empty when it is one.
std::string DeviceProblem(std::string_view device);

}  // namespace tervalis
