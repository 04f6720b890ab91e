// Films for the road and CLI tests, written once per test process into a private folder,
// and a way to read the frame mark back out of a GIF frame decoded by giflib.
#pragma once

#include <filesystem>
#include <string>

#include "support/GiflibOracle.h"
#include "support/TempFolder.h"
#include "support/TestFilm.h"

namespace kelvane::roadtest {

// The folder goes when the test process ends.
inline std::filesystem::path TempDir() {
  static const test::TempFolder folder("road");
  return folder.Path();
}

// A lossless 160x120 film of `frames` marked frames at 25 fps, with colour blocks below.
inline std::string MarkedFilm(int frames = 20) {
  const auto path = TempDir() / ("marked" + std::to_string(frames) + ".avi");
  if (!std::filesystem::exists(path)) {
    testfilm::TestFilmOptions o;
    o.Kind = testfilm::FilmKind::Ffv1Avi;
    o.Width = 160;
    o.Height = 120;
    o.Frames = frames;
    o.ColourBlocks = true;
    testfilm::WriteTestFilm(path.string(), o);
  }
  return path.string();
}

// A lossless 160x120 film of 10 marked frames at a variable rate: they show for 40, 40, 120, 10
// and 200 ms in turn, so it lasts 820 ms.
inline std::string VariableRateFilm() {
  const auto path = TempDir() / "variable.mkv";
  if (!std::filesystem::exists(path)) {
    testfilm::TestFilmOptions o;
    o.Kind = testfilm::FilmKind::Ffv1Mkv;
    o.Width = 160;
    o.Height = 120;
    o.Frames = 10;
    o.FpsNum = 1000;
    o.Timestamps = {0, 40, 80, 200, 210, 410, 450, 490, 610, 620};
    o.EndTimestamp = 820;
    testfilm::WriteTestFilm(path.string(), o);
  }
  return path.string();
}

// A lossless 160x120 film of 10 marked frames at 29.97 (30000/1001) frames a second.
inline std::string NtscFilm() {
  const auto path = TempDir() / "ntsc.avi";
  if (!std::filesystem::exists(path)) {
    testfilm::TestFilmOptions o;
    o.Kind = testfilm::FilmKind::Ffv1Avi;
    o.Width = 160;
    o.Height = 120;
    o.Frames = 10;
    o.FpsNum = 30000;
    o.FpsDen = 1001;
    testfilm::WriteTestFilm(path.string(), o);
  }
  return path.string();
}

// A 160x120 Motion JPEG film of 10 marked frames whose frame 5 cannot be decoded.
inline std::string CorruptFrameFilm() {
  const auto path = TempDir() / "corrupt.avi";
  if (!std::filesystem::exists(path)) {
    testfilm::TestFilmOptions o;
    o.Kind = testfilm::FilmKind::MjpegAvi;
    o.Width = 160;
    o.Height = 120;
    o.Frames = 10;
    o.CorruptFrame = 5;
    testfilm::WriteTestFilm(path.string(), o);
  }
  return path.string();
}

// The frame as 32-bit B,G,R,0 pixels, through its palette.
inline std::vector<std::uint8_t> FrameBgra(const giflib::Frame& f) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(f.Width) * f.Height * 4);
  for (std::size_t i = 0; i < f.Indices.size(); ++i) {
    const auto& c = f.Palette.at(f.Indices[i]);
    bgra[i * 4 + 0] = c[2];
    bgra[i * 4 + 1] = c[1];
    bgra[i * 4 + 2] = c[0];
  }
  return bgra;
}

inline int FrameMark(const giflib::Frame& f) {
  const auto bgra = FrameBgra(f);
  return testfilm::ReadFrameMark(bgra.data(), f.Width * 4, f.Width, f.Height);
}

inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(p));
  FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr)
    return {};
  const auto n = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  bytes.resize(n);
  return bytes;
}

}  // namespace kelvane::roadtest
