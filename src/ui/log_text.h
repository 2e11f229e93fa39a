#pragma once

#include <QString>
#include <string_view>

namespace tervalis {

/// The text a log box shows for one line of raw bytes. Bytes are Windows-1252. A CR LF pair, a
/// lone CR and a lone LF inside the line each become one line break, so a bulletin keeps its own
/// line structure. A tab stays a tab. Every other C0 control (NUL included) and DEL shows as its
/// Unicode control picture (U+2400 + byte, DEL as U+2421), so nothing is silently dropped.
QString LogLineToDisplay(std::string_view line);

}  // namespace tervalis
