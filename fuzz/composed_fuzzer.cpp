// Fuzz target of the composition: the whole stream read, then every frame composed over the
// ones before it by their disposal methods, as the player shows them and as kelvane-cli info
// --composed writes them. The reader's and the decoder's own errors (kelvane exceptions) are
// expected for bad input; a crash, a sanitizer report or a foreign exception is a finding.
// So is a composed screen that differs between composing frame after frame and composing the
// same frame from scratch (the player does both, and must show the same).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gif/GIFImage.h"
#include "platform/Exceptions.h"
#include "platform/Graphics.h"
#include "player/Dispatcher.h"
#include "player/FrameComposer.h"
#include "player/GIFAnimator.h"

using namespace kelvane;

namespace {

std::vector<std::uint8_t> Bytes(TBitmap& picture) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < picture.Height(); ++y) {
    const auto row = picture.ScanLine(y);
    out.insert(out.end(), row.begin(), row.begin() + 4 * picture.Width());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMemoryStream source(std::vector<std::uint8_t>(data, data + size));
  TGIFImage image;
  try {
    image.ReadStream(static_cast<std::int64_t>(size), source, false);
  } catch (const Exception&) {
    // What was read up to the failure stays usable.
  }
  if (image.Count() == 0)
    return 0;

  // Frame after frame, as kelvane-cli composes them.
  FrameComposer composer;
  int composed = 0;
  try {
    composer.Reset(image.ScreenWidth(), image.ScreenHeight(), clWhite);
    for (; composed < image.Count(); ++composed)
      composer.Add(image.GetFrame(composed));
  } catch (const Exception&) {
  }

  // The player: frame after frame up to the last one composed, then that one from scratch.
  const int last = composed - 1;
  if (last < 0)
    return 0;
  QueueDispatcher queue;
  TGIFAnimator player(queue);
  std::vector<std::uint8_t> incremental;
  std::vector<std::uint8_t> undrawn;
  try {
    // The copy asks a frame without a picture for its size, which decodes it.
    player.SetImage(image);
    ColorValue colour = clNone;
    for (int i = 0; i <= last; ++i)
      player.GetFrameBitmap(i, colour);
    incremental = Bytes(player.GetFrameBitmap(last, colour));
    undrawn.assign(player.Composition().Undrawn().begin(), player.Composition().Undrawn().end());
    player.Image().NotifyChanged();  // drops the cache
    const std::vector<std::uint8_t> scratch = Bytes(player.GetFrameBitmap(last, colour));
    if (scratch != incremental)
      std::abort();
    const auto again = player.Composition().Undrawn();
    if (!std::equal(again.begin(), again.end(), undrawn.begin(), undrawn.end()))
      std::abort();
  } catch (const Exception&) {
  }
  return 0;
}
