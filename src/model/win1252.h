#pragma once

#include <string>
#include <string_view>

namespace tervalis {

/// The Unicode code point of a Windows-1252 byte. The five bytes the code page leaves
/// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value.
char32_t Win1252ToCodePoint(unsigned char byte);

/// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t code_point);

/// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

/// Converts Windows-1252 bytes to UTF-8.
std::string Win1252ToUtf8(std::string_view bytes);

}  // namespace tervalis
