#include "model/archive_location.h"

#include <algorithm>
#include <vector>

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

std::string WithoutPassword(std::string_view text, std::string_view location) {
  std::vector<std::string> secrets;
  if (IsUri(location)) {
    const size_t authority = location.find("//") + 2;
    const size_t end = location.find_first_of("/?", authority);
    const size_t at = location.rfind('@', end == std::string_view::npos ? location.size() : end);
    if (at != std::string_view::npos && at >= authority) {
      const size_t colon = location.find(':', authority);
      if (colon != std::string_view::npos && colon < at) {
        secrets.emplace_back(location.substr(colon + 1, at - colon - 1));
      }
    }
  }
  for (size_t pos = 0; (pos = location.find("password=", pos)) != std::string_view::npos;) {
    pos += 9;
    std::string secret;
    if (pos < location.size() && location[pos] == '\'') {
      // A quoted value, with \' and \\ standing for themselves: kept as written and as meant.
      size_t end = pos + 1;
      for (; end < location.size() && location[end] != '\''; ++end) {
        if (location[end] == '\\' && end + 1 < location.size()) ++end;
        secret += location[end];
      }
      secrets.emplace_back(location.substr(pos + 1, end - pos - 1));
    } else {
      secret = location.substr(pos, location.find_first_of(" &", pos) - pos);
    }
    secrets.push_back(std::move(secret));
  }
  std::string out(text);
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t pos = 0; (pos = out.find(secret, pos)) != std::string::npos;) {
      out.replace(pos, secret.size(), "***");
      pos += 3;
    }
  }
  return out;
}

}  // namespace tervalis
