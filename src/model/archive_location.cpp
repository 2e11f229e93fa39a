#include "model/archive_location.h"

#include <algorithm>

namespace tervalis {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsUri(std::string_view location) {
  return StartsWith(location, "postgresql://") || StartsWith(location, "postgres://");
}

}  // namespace

bool IsPostgresLocation(std::string_view location) {
  if (IsUri(location)) return true;
  // A key=value connection string names its keys with '=', as no archive path a user gives does.
  return location.find("dbname=") != std::string_view::npos ||
         location.find("host=") != std::string_view::npos;
}

std::string ShownLocation(std::string_view location) {
  std::string shown(location);
  if (IsUri(shown)) {
    // postgresql://user:secret@host/...: the user stays, the password goes.
    const size_t authority = shown.find("//") + 2;
    const size_t end = shown.find_first_of("/?", authority);
    const size_t at = shown.rfind('@', end == std::string::npos ? shown.size() : end);
    if (at != std::string::npos && at >= authority) {
      const size_t colon = shown.find(':', authority);
      if (colon != std::string::npos && colon < at) shown.erase(colon, at - colon);
    }
  }
  // password=secret, in a key=value string or a URI's parameters, up to the next space or '&'
  // (a quoted value up to its closing quote).
  for (size_t pos = 0; (pos = shown.find("password=", pos)) != std::string::npos;) {
    if (pos > 0 && shown[pos - 1] != ' ' && shown[pos - 1] != '?' && shown[pos - 1] != '&') {
      pos += 9;
      continue;
    }
    size_t end = pos + 9;
    if (end < shown.size() && shown[end] == '\'') {
      for (++end; end < shown.size() && shown[end] != '\''; ++end) {
        if (shown[end] == '\\') ++end;
      }
      if (end < shown.size()) ++end;
    } else {
      end = std::min(shown.find_first_of(" &", end), shown.size());
    }
    // The key goes with its value, and so does one separator.
    if (end < shown.size()) ++end;
    shown.erase(pos, end - pos);
  }
  while (!shown.empty() && (shown.back() == ' ' || shown.back() == '&' || shown.back() == '?')) {
    shown.pop_back();
  }
  return shown;
}

}  // namespace tervalis
