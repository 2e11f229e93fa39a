#include "live/tnc_source.h"

#include <algorithm>
#include <charconv>

namespace tervalis {
namespace {

template <typename T>
std::optional<T> Number(std::string_view text, T lo, T hi) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi) {
    return std::nullopt;
  }
  return value;
}

std::optional<TncSource> Fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return std::nullopt;
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Quoted for a message, without control characters that would garble a status line.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return out + "\"";
}

}  // namespace

std::string HostProblem(std::string_view host) {
  if (host.empty()) return "no host given";
  if (host.find("://") != std::string_view::npos) {
    return "the host " + Quoted(host) + " holds a scheme: give the name or address alone";
  }
  // An IPv6 address: hex digits, colons and dots (an embedded IPv4 address), then a zone.
  if (host.find(':') != std::string_view::npos) {
    const size_t percent = host.find('%');
    const std::string_view address = host.substr(0, percent);
    const bool address_ok = std::all_of(address.begin(), address.end(),
                                        [](char c) { return IsHex(c) || c == ':' || c == '.'; });
    const std::string_view zone =
        percent == std::string_view::npos ? std::string_view() : host.substr(percent + 1);
    const bool zone_ok = percent == std::string_view::npos ||
                         (!zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) {
                           return IsAlnum(c) || c == '.' || c == '_' || c == '-';
                         }));
    if (address_ok && zone_ok) return {};
    return "the host " + Quoted(host) + " is not a name or an address";
  }
  constexpr size_t kLongestName = 253;
  const bool chars_ok = std::all_of(host.begin(), host.end(), [](char c) {
    return IsAlnum(c) || c == '.' || c == '-' || c == '_';
  });
  if (!chars_ok || host.size() > kLongestName || host.front() == '-' || host.front() == '.') {
    return "the host " + Quoted(host) + " is not a name or an address";
  }
  return {};
}

std::string DeviceProblem(std::string_view device) {
  if (device.empty()) return "no device given";
  if (device.find("://") != std::string_view::npos) {
    return "the device " + Quoted(device) + " holds a scheme: give its path alone";
  }
  const bool controls = std::any_of(device.begin(), device.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (!device.starts_with('/') || controls || device.find('?') != std::string_view::npos) {
    return "the device " + Quoted(device) + " is not a path such as /dev/ttyUSB0";
  }
  return {};
}

std::string TncSource::Label() const {
  if (kind == Kind::kSerial) return host_or_device;
  const bool v6 = host_or_device.find(':') != std::string::npos;
  return (v6 ? "[" + host_or_device + "]" : host_or_device) + ":" + std::to_string(port);
}

std::string TncSource::Uri() const {
  if (kind == Kind::kSerial) return "serial://" + host_or_device + "?baud=" + std::to_string(baud);
  return "tcp://" + Label();
}

std::optional<TncSource> ParseTncSource(std::string_view text, std::string* error) {
  constexpr std::string_view kTcp = "tcp://";
  constexpr std::string_view kSerial = "serial://";
  TncSource source;
  if (text.starts_with(kTcp)) {
    std::string_view rest = text.substr(kTcp.size());
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
      const size_t close = rest.find(']');
      if (close == std::string_view::npos) return Fail(error, "an IPv6 address needs its \"]\"");
      host = rest.substr(1, close - 1);
      rest.remove_prefix(close + 1);
      if (!rest.empty() && !rest.starts_with(':')) return Fail(error, "junk after the address");
      if (!rest.empty()) port = rest.substr(1);
    } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
    if (std::string problem = HostProblem(host); !problem.empty()) {
      return Fail(error, std::move(problem));
    }
    source.host_or_device = std::string(host);
    source.port = kDefaultKissPort;
    if (!port.empty() || rest.ends_with(':')) {
      const auto p = Number<uint16_t>(port, 1, 65535);
      if (!p) return Fail(error, "the port must be a number from 1 to 65535");
      source.port = *p;
    }
    return source;
  }
  if (text.starts_with(kSerial)) {
    source.kind = TncSource::Kind::kSerial;
    std::string_view rest = text.substr(kSerial.size());
    source.baud = kDefaultSerialBaud;
    if (const size_t q = rest.find('?'); q != std::string_view::npos) {
      const std::string_view query = rest.substr(q + 1);
      rest = rest.substr(0, q);
      if (!query.starts_with("baud=")) return Fail(error, "the only option is baud=");
      const auto b = Number<uint32_t>(query.substr(5), 50, 4000000);
      if (!b) return Fail(error, "baud must be a number from 50 to 4000000");
      source.baud = *b;
    }
    if (std::string problem = DeviceProblem(rest); !problem.empty()) {
      return Fail(error, std::move(problem));
    }
    source.host_or_device = std::string(rest);
    return source;
  }
  return Fail(error, "a TNC is tcp://HOST:PORT or serial:///dev/DEVICE?baud=9600");
}

}  // namespace tervalis
