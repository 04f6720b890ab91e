// Fuzz target of the GIF reader: the whole stream read, every frame decoded and drawn, as
// the preview does with a file someone hands it. The reader's own errors (kelvane
// exceptions) are expected for bad input; anything else — a crash, a sanitizer report, a
// foreign exception such as std::bad_alloc — is a finding.
#include <cstdint>
#include <vector>

#include "gif/GIFImage.h"
#include "platform/Exceptions.h"
#include "platform/Graphics.h"

using namespace kelvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMemoryStream source(std::vector<std::uint8_t>(data, data + size));
  TGIFImage image;
  try {
    image.ReadStream(static_cast<std::int64_t>(size), source, false);
  } catch (const Exception&) {
    // What was read up to the failure stays usable.
  }
  try {
    image.DecodeAllFrames();
  } catch (const Exception&) {
  }
  // Each frame is drawn at its own size onto a small target, which keeps the part that
  // lands on it: the drawing and its transparency are fuzzed, not a resampler shrinking the
  // whole frame onto the target (which took most of the time an input cost).
  TBitmap target(48, 32);
  for (int i = 0; i < image.Count(); ++i) {
    TGIFFrame& frame = image.GetFrame(i);
    const Point size = frame.SharedRaster().RasterSize;
    try {
      frame.Draw(target.Canvas(), Rect{0, 0, size.X, size.Y}, true);
    } catch (const Exception&) {
    }
  }
  return 0;
}
