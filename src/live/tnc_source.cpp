#include "live/tnc_source.h"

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

}  // namespace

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
    if (host.empty()) return Fail(error, "no host given");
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
    if (rest.empty()) return Fail(error, "no device given");
    source.host_or_device = std::string(rest);
    return source;
  }
  return Fail(error, "a TNC is tcp://HOST:PORT or serial:///dev/DEVICE?baud=9600");
}

}  // namespace tervalis
