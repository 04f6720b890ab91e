// Writes a test film from the command line: the sample film in samples/ and the benchmark
// films are made with it.
//   make_test_film OUT.avi [WIDTHxHEIGHT] [FRAMES] [FPS] [ffv1|raw|mpeg4|h264]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "support/TestFilm.h"

int main(int argc, char** argv) {
  using namespace kelvane::testfilm;
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_test_film OUT [WxH] [FRAMES] [FPS] [ffv1|raw|mpeg4|h264]\n");
    return 2;
  }
  TestFilmOptions o;
  o.ColourBlocks = true;
  if (argc > 2 && std::sscanf(argv[2], "%dx%d", &o.Width, &o.Height) != 2) {
    std::fprintf(stderr, "make_test_film: size must be WIDTHxHEIGHT\n");
    return 2;
  }
  if (argc > 3)
    o.Frames = std::atoi(argv[3]);
  if (argc > 4)
    o.FpsNum = std::atoi(argv[4]);
  const std::string kind = argc > 5 ? argv[5] : "ffv1";
  const std::string out = argv[1];
  const bool mkv = out.size() > 4 && out.substr(out.size() - 4) == ".mkv";
  const bool mp4 = out.size() > 4 && out.substr(out.size() - 4) == ".mp4";
  if (kind == "raw")
    o.Kind = FilmKind::RawAvi;
  else if (kind == "mpeg4")
    o.Kind = mp4 ? FilmKind::Mpeg4Mp4 : FilmKind::Mpeg4Avi;
  else if (kind == "h264")
    o.Kind = mkv ? FilmKind::H264Mkv : FilmKind::H264Mp4;
  else
    o.Kind = mkv ? FilmKind::Ffv1Mkv : FilmKind::Ffv1Avi;
  try {
    WriteTestFilm(out, o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_test_film: %s\n", e.what());
    return 1;
  }
  return 0;
}
