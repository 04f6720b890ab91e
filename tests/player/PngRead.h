// Reads a PNG file into 8-bit RGBA rows (libpng's simplified reader), for comparing with the
// composed frames that other decoders' test suites publish as PNG.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::test {

struct RgbaPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows top first, 4 bytes a pixel
};

inline bool ReadPng(const std::string& path, RgbaPicture& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return false;
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
  const bool ok = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

}  // namespace kelvane::test
