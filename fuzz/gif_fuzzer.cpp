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
  // Shrinking a frame of tens of millions of pixels onto the target is correct but takes
  // seconds under the sanitizers; such frames are decoded above and not drawn.
  constexpr std::int64_t kLargestDrawn = std::int64_t{1} << 22;
  TBitmap target(48, 32);
  for (int i = 0; i < image.Count(); ++i) {
    TGIFFrame& frame = image.GetFrame(i);
    const TPoint size = frame.SharedRaster().RasterSize;
    if (std::int64_t{size.X} * size.Y > kLargestDrawn)
      continue;
    try {
      frame.Draw(target.Canvas(), TRect{0, 0, 48, 32}, true);
    } catch (const Exception&) {
    }
  }
  return 0;
}
