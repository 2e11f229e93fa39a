#include "export/snapshot_naming.h"

#include <filesystem>

namespace tervalis {
namespace {

// Replaces every occurrence of from by to, left to right, without rescanning what was inserted.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
       pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

// The path with "\" read as "/" and lexically normalised, for comparing by text.
std::filesystem::path NormalPathText(std::string_view path) {
  std::string text(path);
  for (char& ch : text) {
    if (ch == '\\') ch = '/';
  }
  return std::filesystem::path(text).lexically_normal();
}

}  // namespace

std::string_view FileNamePart(std::string_view path) {
  const size_t last = path.find_last_of("/\\");
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::string_view FolderPart(std::string_view path) {
  return path.substr(0, path.size() - FileNamePart(path).size());
}

bool SamePathText(std::string_view a, std::string_view b) {
  return NormalPathText(a) == NormalPathText(b);
}

std::optional<std::string> SnapshotImageName(std::string_view image_path,
                                             std::string_view current_file) {
  const std::string_view input_name = FileNamePart(current_file);
  if (input_name.empty()) return std::nullopt;
  std::string name(image_path);
  if (input_name.find("kss") != std::string_view::npos) {
    name += ReplaceAll(input_name, "kss", "bmp");
  } else {
    name += input_name;
    name += ".bmp";
  }
  // The converter deletes the BMP after converting it: it must never be the input itself.
  if (SamePathText(name, current_file)) return std::nullopt;
  return name;
}

std::string ConvertedImageName(std::string_view bmp_name) {
  const std::string_view file_name = FileNamePart(bmp_name);
  const size_t dot = file_name.rfind('.');
  const size_t keep =
      dot == std::string_view::npos ? bmp_name.size() : bmp_name.size() - file_name.size() + dot;
  std::string png(bmp_name.substr(0, keep));
  png += ".png";
  return png;
}

std::vector<std::string> ConverterArguments(std::string_view image_name) {
  return {"-out",   "png", "-transpcolor",         "240", "240", "240", "-colors", "256",
          "-quiet", "-D",  std::string(image_name)};
}

}  // namespace tervalis
