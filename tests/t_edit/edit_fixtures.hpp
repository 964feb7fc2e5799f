// Files for the saving and carry-over tests, made at test time: JPEGs by ImageMagick with EXIF
// written by exiftool, RAW-named TIFF structures made by our EXIF encoder, and exiftool's view
// of a written file.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "t_image/exif/encoder.hpp"
#include "testkit.hpp"

namespace vyx::testkit {

inline std::string shell_quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline bool run_shell(const std::string& cmd) { return std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()) == 0; }

// A small JPEG with Orientation 6 and tags of every directory kind.
inline bool make_exif_jpeg(const std::filesystem::path& p, std::uint32_t w = 64, std::uint32_t h = 48) {
  return run_shell("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " gradient:red-blue " + shell_quote(p)) &&
         run_shell("exiftool -q -overwrite_original -Orientation#=6 -Make=Vyx -Model=T1 -Artist=Me -ExifImageWidth=64 "
                   "-ExifImageHeight=48 -UserComment=hello -DateTimeOriginal='2024:01:02 03:04:05' "
                   "-GPSAltitude=120 -GPSLatitudeRef=N " + shell_quote(p));
}

// exiftool's tags of a file as "Group:Tag" -> printed value.
inline std::map<std::string, std::string> exiftool_tags(const std::filesystem::path& p) {
  std::map<std::string, std::string> out;
  std::string cmd = "exiftool -s -G1 -n -EXIF:all " + shell_quote(p) + " 2>/dev/null";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string l(line);
    auto close = l.find(']');
    auto colon = l.find(':', close);
    if (close == std::string::npos || colon == std::string::npos) continue;
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(" \n") + 1);
      return s;
    };
    out[l.substr(1, close - 1) + ":" + trim(l.substr(close + 1, colon - close - 1))] = trim(l.substr(colon + 1));
  }
  ::pclose(f);
  return out;
}

// A TIFF structure of EXIF fields only, as a RAW-named file.
inline void make_tiff_raw(const std::filesystem::path& p, exif::ByteOrder order, std::size_t maker_note_bytes,
                          bool dng = false) {
  exif::ExifEncoder enc;
  enc.add(exif::Ifd::primary, 271, exif::Value::ascii("Canon"));
  enc.add(exif::Ifd::primary, 272, exif::Value::ascii("EOS R"));
  const std::uint16_t orientation[] = {8};
  enc.add(exif::Ifd::primary, 274, exif::Value::shorts(orientation));
  const std::uint32_t width[] = {6000};
  enc.add(exif::Ifd::primary, 256, exif::Value::longs(width));
  if (dng) {
    const std::uint8_t version[] = {1, 4, 0, 0};
    enc.add(exif::Ifd::primary, 50706, exif::Value::bytes(exif::Type::byte, version));
  }
  const std::pair<std::uint32_t, std::uint32_t> exposure[] = {{1, 250}};
  enc.add(exif::Ifd::exif, 33434, exif::Value::rationals(exposure));
  enc.add(exif::Ifd::exif, 36867, exif::Value::ascii("2024:05:06 07:08:09"));
  std::vector<std::uint8_t> note(maker_note_bytes, 0x5A);
  enc.add(exif::Ifd::exif, 37500, exif::Value::bytes(exif::Type::undefined, note));
  const std::uint8_t comment[] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'};
  enc.add(exif::Ifd::exif, 37510, exif::Value::bytes(exif::Type::undefined, comment));
  const std::uint32_t pixel_x[] = {6000};
  enc.add(exif::Ifd::exif, 40962, exif::Value::longs(pixel_x));
  auto block = enc.write(order);
  write_file(p, std::string(block->begin(), block->end()));
}

}  // namespace vyx::testkit
