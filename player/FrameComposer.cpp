#include "player/FrameComposer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "gif/GIFTypes.h"
#include "lzw/FrameRaster.h"
#include "lzw/Interlace.h"
#include "lzw/LzwDecoder.h"
#include "platform/Exceptions.h"
#include "platform/ThreadScratch.h"

namespace kelvane {

namespace {

Rect FrameRect(TGIFFrame& frame) {
  const Point p = frame.TopLeft();
  return Rect(p.X, p.Y, p.X + frame.GetWidth(), p.Y + frame.GetHeight());
}

struct FrameIndicesTag {};

}  // namespace

FrameComposer::FrameComposer() {
  picture_.Canvas();  // made here, so that no thread makes it while another draws
}

void FrameComposer::Reset(int width, int height, ColorValue brush) {
  // The screen comes from the file: one that declares more than a frame may hold is refused,
  // rather than asking for gigabytes.
  const std::int64_t pixels = std::int64_t{width} * height;
  if (width < 0 || height < 0 || pixels > kMaxFramePixels)
    throw EInvalidGraphicOperation("The GIF screen is too large to show: " + std::to_string(width) +
                                   " x " + std::to_string(height) + " pixels (at most " +
                                   std::to_string(kMaxFramePixels) + " pixels)");
  added_ = 0;
  pending_ = dmUndefined;
  pendingArea_ = Rect{};
  savedPixels_.clear();
  savedUndrawn_.clear();
  width_ = width;
  height_ = height;
  brush_ = brush;
  CanvasLock lock(picture_.Canvas());
  picture_.SetSize(width, height);
  BitmapCanvas& canvas = picture_.Canvas();
  canvas.Brush.Color = brush;
  canvas.Brush.Style = bsSolid;
  canvas.FillRect(Rect(0, 0, width, height));
  undrawn_.assign(static_cast<std::size_t>(pixels), 1);
}

void FrameComposer::Clear() {
  CanvasLock lock(picture_.Canvas());
  picture_.SetSize(0, 0);
  std::vector<std::uint8_t>().swap(undrawn_);
  std::vector<std::uint8_t>().swap(savedPixels_);
  std::vector<std::uint8_t>().swap(savedUndrawn_);
  width_ = height_ = 0;
  added_ = 0;
  pending_ = dmUndefined;
}

bool FrameComposer::AnyUndrawn() const {
  return std::find(undrawn_.begin(), undrawn_.end(), std::uint8_t{1}) != undrawn_.end();
}

Rect FrameComposer::OnScreen(const Rect& rect) const {
  const Rect area = Rect(std::max(rect.Left, 0), std::max(rect.Top, 0),
                         std::min(rect.Right, width_), std::min(rect.Bottom, height_));
  return area.Width() > 0 && area.Height() > 0 ? area : Rect{};
}

void FrameComposer::SetUndrawn(const Rect& area, std::uint8_t value) {
  for (int y = area.Top; y < area.Bottom; ++y)
    std::fill_n(undrawn_.begin() + static_cast<std::ptrdiff_t>(y) * width_ + area.Left,
                area.Width(), value);
}

void FrameComposer::Add(TGIFFrame& frame) {
  CanvasLock lock(picture_.Canvas());
  BitmapCanvas& canvas = picture_.Canvas();
  const Rect area = pendingArea_;
  if (pending_ == dmRestoreBackground && area.Width() > 0) {
    canvas.Brush.Color = brush_;
    canvas.Brush.Style = bsSolid;
    canvas.FillRect(area);
    SetUndrawn(area, 1);
  } else if (pending_ == dmRestorePrevious && area.Width() > 0) {
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(area.Width());
    for (int y = area.Top; y < area.Bottom; ++y) {
      const std::size_t k = static_cast<std::size_t>(y - area.Top);
      std::memcpy(picture_.ScanLine(y).data() + 4 * static_cast<std::size_t>(area.Left),
                  savedPixels_.data() + k * rowBytes, rowBytes);
      std::memcpy(undrawn_.data() + static_cast<std::size_t>(y) * width_ + area.Left,
                  savedUndrawn_.data() + k * area.Width(), area.Width());
    }
  }
  pending_ = dmUndefined;
  pendingArea_ = Rect{};

  const TDisposalMethod disposal = frame.DisposalMethod();
  const Rect covered = OnScreen(FrameRect(frame));
  if (disposal == dmRestorePrevious && covered.Width() > 0) {
    // The screen is true colour, 4 bytes a pixel.
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(covered.Width());
    savedPixels_.resize(rowBytes * covered.Height());
    savedUndrawn_.resize(static_cast<std::size_t>(covered.Width()) * covered.Height());
    for (int y = covered.Top; y < covered.Bottom; ++y) {
      const std::size_t k = static_cast<std::size_t>(y - covered.Top);
      std::memcpy(savedPixels_.data() + k * rowBytes,
                  picture_.ScanLine(y).data() + 4 * static_cast<std::size_t>(covered.Left),
                  rowBytes);
      std::memcpy(savedUndrawn_.data() + k * covered.Width(),
                  undrawn_.data() + static_cast<std::size_t>(y) * width_ + covered.Left,
                  covered.Width());
    }
  }
  Draw(frame);
  ++added_;
  // Leave, undefined and the reserved values: the frame stays.
  if (disposal == dmRestoreBackground || disposal == dmRestorePrevious) {
    pending_ = disposal;
    pendingArea_ = covered;
  }
}

void FrameComposer::Draw(TGIFFrame& frame) {
  if (!DrawFromIndices(frame))
    DrawFromPicture(frame);
}

// Draws a frame that holds only its compressed data straight from its indices onto the
// screen, leaving its transparent pixels out, with the pixels TGIFFrame::Draw gives. Playing
// needs each frame's picture once a cycle, so neither a decoded bitmap nor a transparency
// mask (a second decoding) is made and kept per frame. False, with nothing drawn, where this
// way does not apply or the data is damaged: the frame's own drawing then takes the frame and
// reports the damage.
bool FrameComposer::DrawFromIndices(TGIFFrame& frame) {
  const TBitmap* decoded = frame.BitmapObject();
  TGIFItem& item = frame.SharedRaster();
  const TGIFImage* owner = frame.OwnerImage();
  if ((decoded && !decoded->Empty()) || !item.HasRaster() || item.TableBits < 1 ||
      item.TableBits > 8 || item.RasterSize.X <= 0 || item.RasterSize.Y <= 0 ||
      (owner && owner->OnProgress))
    return false;
  const int width = item.RasterSize.X;
  const int height = item.RasterSize.Y;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::uint8_t>& indices = ThreadScratch<std::vector<std::uint8_t>, FrameIndicesTag>();
  try {
    CheckFrameDecodeSize(item.RasterSize, item.RasterStream->Size());
    item.RasterStream->SetPosition(0);
    bool corrupt = false;
    DecompressIndices(
        *item.RasterStream, pixels, {}, corrupt, item.TableBits, GIFLoadCorrupted,
        [&](std::span<const std::uint8_t> decoded) {
          // Rows from the top; pixels the data does not reach are index 0.
          indices.resize(pixels);
          if (decoded.size() < pixels)
            std::fill(indices.begin(), indices.end(), 0);
          if (!frame.IsInterlaced) {
            std::memcpy(indices.data(), decoded.data(), std::min(pixels, decoded.size()));
            return;
          }
          std::size_t k = 0;
          std::int32_t pass = 0;
          for (std::int32_t y = 0; y < height && k < decoded.size();
               y = NextInterlaceRow(y, height, pass)) {
            const std::size_t n = std::min(static_cast<std::size_t>(width), decoded.size() - k);
            std::memcpy(indices.data() + static_cast<std::size_t>(y) * width, decoded.data() + k,
                        n);
            k += n;
          }
        });
    if (corrupt)
      frame.IsCorrupted = true;
  } catch (const EInvalidGraphicOperation&) {
    return false;
  }

  std::array<RGBQuad, 256> colors;
  QuadsFromColorTable(item.ColorTable, colors);
  std::array<std::uint8_t, 256> hidden{};
  if (frame.TransparentColor() != clNone) {
    // The transparent entry alone is left out where another entry has its colour; otherwise
    // every pixel of the transparent colour is.
    const TGIFColorTable& table = item.ColorTable;
    const int index = frame.TransparentIndex();
    bool shared = false;
    for (int i = 0; index >= 0 && i < table.EntryCount && !shared; ++i)
      shared = i != index && EntryToColor(table, i) == EntryToColor(table, index);
    const ColorValue see = ColorToRGB(frame.TransparentColor()) & 0xFFFFFF;
    for (std::size_t i = 0; i < hidden.size(); ++i) {
      const RGBQuad& c = colors[i];
      hidden[i] =
          shared ? static_cast<int>(i) == index : RGB(c.rgbRed, c.rgbGreen, c.rgbBlue) == see;
    }
  }
  const Point at = frame.TopLeft();
  DrawIndexedTransparent(picture_.Canvas(), at.X, at.Y, width, height, indices, colors, hidden);
  const Rect area = OnScreen(Rect(at.X, at.Y, at.X + width, at.Y + height));
  // Most frames leave out no index or just one: those rows are marked without a table.
  int hiddenCount = 0;
  int onlyHidden = 0;
  for (int i = 0; i < 256; ++i)
    if (hidden[static_cast<std::size_t>(i)]) {
      ++hiddenCount;
      onlyHidden = i;
    }
  for (int y = area.Top; y < area.Bottom; ++y) {
    const std::uint8_t* src =
        indices.data() + static_cast<std::size_t>(y - at.Y) * width + (area.Left - at.X);
    std::uint8_t* mark = undrawn_.data() + static_cast<std::size_t>(y) * width_ + area.Left;
    const int n = area.Width();
    if (hiddenCount == 0) {
      std::memset(mark, 0, static_cast<std::size_t>(n));
    } else if (hiddenCount == 1) {
      const auto t = static_cast<std::uint8_t>(onlyHidden);
      for (int x = 0; x < n; ++x)
        mark[x] &= static_cast<std::uint8_t>(src[x] == t);
    } else {
      for (int x = 0; x < n; ++x)
        mark[x] &= hidden[src[x]];
    }
  }
  if (!KeepScratch(indices.capacity()))
    std::vector<std::uint8_t>().swap(indices);
  return true;
}

// A frame with a picture of its own (made by the program, or decoded already): the frame
// draws itself, and its transparent pixels are those its drawing leaves out.
void FrameComposer::DrawFromPicture(TGIFFrame& frame) {
  const Rect rect = FrameRect(frame);
  const ColorValue transparent = frame.TransparentColor();
  TBitmap& bitmap = frame.GetBitmap();
  const int bw = bitmap.Width();
  const int bh = bitmap.Height();
  // Where another entry has the transparent colour, only the transparent entry's pixels are
  // left out: as the frame draws itself, with the mask made once for both.
  std::vector<std::uint8_t> mask;
  if (transparent != clNone)
    mask = frame.TransparencyMask();
  const Point raster = frame.SharedRaster().RasterSize;
  const bool maskFits = !mask.empty() && bw == raster.X && bh == raster.Y &&
                        mask.size() == static_cast<std::size_t>(bw) * bh;
  if (maskFits)
    StretchBitmapRectMasked(picture_.Canvas(), rect.Left, rect.Top, rect.Width(), rect.Height(),
                            Rect(0, 0, bw, bh), bitmap, mask);
  else
    frame.Draw(picture_.Canvas(), rect, true);
  const Rect area = OnScreen(rect);
  if (area.Width() <= 0)
    return;
  if (transparent == clNone) {
    SetUndrawn(area, 0);
    return;
  }
  const ColorValue see = ColorToRGB(transparent) & 0xFFFFFF;
  // A picture of another size than its rectangle is drawn stretched; its pixel nearest to
  // each screen pixel says whether that one was drawn.
  // Bits of a palette index, or 32 for the screen's own format (blue, green, red, unused).
  const int bits = bitmap.PixelFormat() == pf1bit     ? 1
                   : bitmap.PixelFormat() == pf4bit   ? 4
                   : bitmap.PixelFormat() == pf8bit   ? 8
                   : bitmap.PixelFormat() == pfDevice ? 32
                                                      : 0;
  if (bw == rect.Width() && bh == rect.Height() && (maskFits || bits != 0)) {
    // Drawn pixel for pixel (a decoded frame): the mask's rows, or which palette entries
    // have the transparent colour.
    std::array<std::uint8_t, 256> hidden{};
    const std::vector<RGBQuad>& palette = bitmap.Palette();
    for (std::size_t i = 0; i < palette.size() && i < hidden.size(); ++i)
      hidden[i] = RGB(palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue) == see;
    for (int y = area.Top; y < area.Bottom; ++y) {
      std::uint8_t* mark = undrawn_.data() + static_cast<std::size_t>(y) * width_;
      const int sy = y - rect.Top;
      if (maskFits) {
        const std::uint8_t* row = mask.data() + static_cast<std::size_t>(sy) * bw;
        for (int x = area.Left; x < area.Right; ++x)
          mark[x] &= static_cast<std::uint8_t>(row[x - rect.Left] != 0);
        continue;
      }
      const auto row = bitmap.ScanLine(sy);
      if (bits == 32) {
        for (int x = area.Left; x < area.Right; ++x) {
          const std::uint8_t* p = row.data() + 4 * static_cast<std::size_t>(x - rect.Left);
          mark[x] &= static_cast<std::uint8_t>(RGB(p[2], p[1], p[0]) == see);
        }
        continue;
      }
      for (int x = area.Left; x < area.Right; ++x) {
        const auto sx = static_cast<std::size_t>(x - rect.Left);
        const std::uint8_t index =
            bits == 8   ? row[sx]
            : bits == 4 ? static_cast<std::uint8_t>((row[sx / 2] >> (sx % 2 ? 0 : 4)) & 0x0F)
                        : static_cast<std::uint8_t>((row[sx / 8] >> (7 - sx % 8)) & 1);
        mark[x] &= hidden[index];
      }
    }
    return;
  }
  for (int y = area.Top; y < area.Bottom; ++y) {
    const int sy = static_cast<int>(std::int64_t{y - rect.Top} * bh / rect.Height());
    std::uint8_t* mark = undrawn_.data() + static_cast<std::size_t>(y) * width_;
    for (int x = area.Left; x < area.Right; ++x) {
      const int sx = static_cast<int>(std::int64_t{x - rect.Left} * bw / rect.Width());
      const bool hidden = maskFits ? mask[static_cast<std::size_t>(sy) * bw + sx] != 0
                                   : (bitmap.Pixel(sx, sy) & 0xFFFFFF) == see;
      mark[x] &= hidden ? 1 : 0;
    }
  }
}

}  // namespace kelvane
