#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervalis {

/// The part of a path after its last "/" or "\" (all of it when it holds neither).
std::string_view FileNamePart(std::string_view path);

/// The text of path before its file-name part: the folder with its final separator, or empty.
std::string_view FolderPart(std::string_view path);

/// True when two paths name the same file by their text: both separators count alike, and "."
/// and ".." segments are resolved. File-system aliases (links, letter case) are not seen.
bool SamePathText(std::string_view a, std::string_view b);

/// The BMP name of a snapshot: `ImagePath` joined as plain text (no separator added) to the
/// file-name part of `CurrentFile` in which every "kss" became "bmp" (case-sensitive). A name
/// without "kss" gets ".bmp" appended instead, so the image never takes the input's own name.
/// The folder text of `ImagePath` is never changed. nullopt when `CurrentFile` names no file or
/// when the result would be the input's own path; the caller then writes nothing.
std::optional<std::string> SnapshotImageName(std::string_view image_path,
                                             std::string_view current_file);

/// The name of the PNG the converter writes from bmp_name: the file-name part's extension (the
/// text from its last ".") becomes ".png", and a file-name part without "." gets ".png" appended.
/// C:\IMAGES\pass12.bmp gives C:\IMAGES\pass12.png; bmp0930 gives bmp0930.png.
std::string ConvertedImageName(std::string_view bmp_name);

/// The image converter, started by its bare name with ConverterArguments and no shell.
inline constexpr std::string_view kConverterProgram = "nconvert";

/// Arguments that make the converter write a 256-colour PNG with the window's background
/// (240, 240, 240) transparent, quietly, and delete the BMP afterwards.
std::vector<std::string> ConverterArguments(std::string_view image_name);

}  // namespace tervalis
