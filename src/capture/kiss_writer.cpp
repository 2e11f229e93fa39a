/*
 * Builds the byte streams that the capture reader takes apart: AX.25 addresses and frames, KISS
 * records with FEND and FESC escaped, timestamp records and telemetry info fields. The pieces
 * nest: a telemetry info field can serve as a frame's info, and an encoded frame as a KISS
 * record's content.
 */
#include "capture/kiss_writer.h"

#include "capture/kiss_reader.h"

namespace tervalis {

std::string EncodeAx25Address(const Ax25Address& address, bool last) {
  std::string out;
  // Each callsign character is shifted left one bit, and the callsign is space-padded or cut to
  // six characters, so "QTV7" gives the four letters and then two spaces.
  for (size_t i = 0; i < 6; ++i) {
    const char c = i < address.callsign.size() ? address.callsign[i] : ' ';
    out += static_cast<char>(static_cast<uint8_t>(c) << 1);
  }
  // Only the SSID's low four bits are kept, in bits 1 to 4. Bit 0 marks the last address and bit 7
  // a repeated one, so SSID 1 that is neither gives 0x62.
  uint8_t ssid_byte = 0x60 | static_cast<uint8_t>((address.ssid & 0x0F) << 1);
  if (address.repeated) ssid_byte |= 0x80;
  if (last) ssid_byte |= 0x01;
  out += static_cast<char>(ssid_byte);
  return out;
}

std::string EncodeAx25Frame(const Ax25Address& destination, const Ax25Address& source,
                            std::span<const Ax25Address> digipeaters, std::string_view info) {
  std::string out = EncodeAx25Address(destination, false);
  // The source ends the address field only when no digipeater follows.
  out += EncodeAx25Address(source, digipeaters.empty());
  for (size_t i = 0; i < digipeaters.size(); ++i) {
    out += EncodeAx25Address(digipeaters[i], i + 1 == digipeaters.size());
  }
  out += '\x03';
  out += '\xF0';
  out += info;
  return out;
}

std::string EscapeKiss(std::string_view content) {
  std::string out;
  out.reserve(content.size() + 8);
  for (char ch : content) {
    const auto b = static_cast<uint8_t>(ch);
    if (b == kiss::kFend) {
      out += static_cast<char>(kiss::kFesc);
      out += static_cast<char>(kiss::kTfend);
    } else if (b == kiss::kFesc) {
      out += static_cast<char>(kiss::kFesc);
      out += static_cast<char>(kiss::kTfesc);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string EncodeKissRecord(uint8_t command, std::string_view content) {
  std::string out;
  out += static_cast<char>(kiss::kFend);
  // The command byte is escaped as well, so a command equal to FEND or FESC takes two bytes.
  out += EscapeKiss(std::string_view(reinterpret_cast<const char*>(&command), 1));
  out += EscapeKiss(content);
  out += static_cast<char>(kiss::kFend);
  return out;
}

std::string EncodeTimestampRecord(std::string_view text) {
  // The text is cut or space-padded to exactly kTimestampLength characters, which is how many
  // TimestampText reads back.
  std::string padded(text.substr(0, kiss::kTimestampLength));
  padded.resize(kiss::kTimestampLength, ' ');
  return EncodeKissRecord(kiss::kTimestampCommand, padded);
}

std::string EncodeTelemetryInfo(uint32_t obc_time, std::span<const uint16_t> raw_words,
                                uint8_t group_lead) {
  std::string out;
  // The on-board time goes least significant byte first. Each word then takes kTelemetryGroupBytes
  // bytes in the order lead, low, high.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((obc_time >> (8 * i)) & 0xFF);
  for (uint16_t w : raw_words) {
    out += static_cast<char>(group_lead);
    out += static_cast<char>(w & 0xFF);
    out += static_cast<char>(w >> 8);
  }
  return out;
}

}  // namespace tervalis
