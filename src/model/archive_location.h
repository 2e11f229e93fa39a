#pragma once

#include <string>
#include <string_view>

namespace tervalis {

/// Whether location names a PostgreSQL database: a URI starting with postgresql:// or
/// postgres://, or a key=value connection string naming dbname= or host=. Anything else is the
/// path of an SQLite file.
bool IsPostgresLocation(std::string_view location);

/// location as it may be shown: a password in it (":secret@" or "password=secret") left out.
std::string ShownLocation(std::string_view location);

/// text (a message about location) with every password location holds replaced by "***": a
/// server or libpq may quote the part of a location it could not take.
std::string WithoutPassword(std::string_view text, std::string_view location);

}  // namespace tervalis
