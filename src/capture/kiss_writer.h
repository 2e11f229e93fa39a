#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervalis {

/// One address of an AX.25 address field.
struct Ax25Address {
  std::string callsign;   ///< up to six characters
  int ssid = 0;           ///< 0 to 15
  bool repeated = false;  ///< has-been-repeated mark (bit 7), for digipeater entries
};

/// The 7-byte address entry: callsign shifted left and blank padded, then the SSID byte with
/// the end mark in bit 0 when last is set.
std::string EncodeAx25Address(const Ax25Address& address, bool last);

/// An AX.25 frame without its check sequence: destination, source, digipeater path, control
/// byte 0x03, protocol identifier 0xF0 and the information field.
std::string EncodeAx25Frame(const Ax25Address& destination, const Ax25Address& source,
                            std::span<const Ax25Address> digipeaters, std::string_view info);

/// KISS escaping of record content: 0xC0 becomes 0xDB 0xDC and 0xDB becomes 0xDB 0xDD.
std::string EscapeKiss(std::string_view content);

/// A whole record: FEND, command byte, escaped content, FEND.
std::string EncodeKissRecord(uint8_t command, std::string_view content);

/// A capture-tool timestamp record of the 19-character text (padded or cut to 19).
std::string EncodeTimestampRecord(std::string_view text);

/// The information field of a telemetry frame: the on-board time, then one three-byte group per
/// raw word (a leading byte that is not read, then the word, low byte first).
std::string EncodeTelemetryInfo(uint32_t obc_time, std::span<const uint16_t> raw_words,
                                uint8_t group_lead = 0);

}  // namespace tervalis
