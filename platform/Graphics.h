// The graphic base class, the bitmap with its pixel formats and palette, and the canvas that
// draws on it. A bitmap's pixels are shared between copies until one of them is changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Streams.h"
#include "platform/Types.h"

namespace kelvane {

class BitmapCanvas;

// ---------------------------------------------------------------------------------------
// TGraphic: change and progress notifications, size, drawing and stream/file persistence.
class TGraphic : public TPersistent {
 public:
  std::string ClassName() const override { return "TGraphic"; }

  bool Empty() const { return GetEmpty(); }
  int Width() const { return GetWidth(); }
  int Height() const { return GetHeight(); }
  virtual void SetWidth(int value) = 0;
  virtual void SetHeight(int value) = 0;

  bool Transparent() const { return GetTransparent(); }
  virtual void SetTransparent(bool value);

  bool Modified() const { return modified_; }
  void SetModified(bool value);
  bool PaletteModified() const { return paletteModified_; }
  void SetPaletteModified(bool value) { paletteModified_ = value; }

  // Draws the graphic stretched into rect of the canvas.
  virtual void Draw(BitmapCanvas& canvas, const Rect& rect) = 0;

  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
  virtual void LoadFromFile(const std::string& fileName);
  virtual void SaveToFile(const std::string& fileName);

  NotifyEvent OnChange;
  ProgressEvent OnProgress;

 protected:
  virtual bool GetEmpty() const = 0;
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  virtual bool GetTransparent() const { return transparent_; }

  // Marks the graphic modified and tells OnChange.
  virtual void Changed();
  // Forwards a progress report to OnProgress.
  void Progress(ProgressStage stage, std::uint8_t percentDone, const std::string& msg);

 private:
  bool modified_ = false;
  bool paletteModified_ = false;
  bool transparent_ = false;
};

// ---------------------------------------------------------------------------------------
// Pixel formats. pfDevice is the screen's own format; its rows hold 4 bytes a pixel (blue,
// green, red, unused). pf15bit is 5-5-5 and pf16bit 5-6-5 in 16-bit little-endian words;
// pfCustom holds 16- or 32-bit pixels with bit masks of their own (as loaded from a file).
enum TPixelFormat : std::uint8_t {
  pfDevice,
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom
};

// Device-independent bitmaps keep the header they were loaded from; device-dependent ones
// are in the screen's format. Only tracked as a flag: both keep their pixels in memory.
enum class BitmapHandleType : std::uint8_t { Dib, Ddb };
enum class TransparencyMode : std::uint8_t { Auto, Fixed };

// The 40-byte info header of a BMP image, field for field.
struct BitmapInfoHeader {
  std::uint32_t biSize = 40;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;
  std::uint16_t biPlanes = 1;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = 0;  // 0 = BI_RGB, 3 = BI_BITFIELDS
  std::uint32_t biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;
};
inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_BITFIELDS = 3;

// The screen the program draws on: colour planes and bits per pixel.
struct ScreenInfo {
  int Planes = 1;
  int BitsPerPixel = 32;
};
ScreenInfo& Screen();

// Bits per pixel that a format stores (pfDevice: the screen's; pfCustom: 0).
int PixelFormatBits(TPixelFormat format);

// The image behind a bitmap: shared between copies, copied on the first change.
struct BitmapImage;

class TBitmap : public TGraphic {
 public:
  TBitmap();
  TBitmap(int width, int height, TPixelFormat format = pfDevice);
  TBitmap(const TBitmap& other);  // shares the pixels
  TBitmap& operator=(const TBitmap& other);
  ~TBitmap() override;
  std::string ClassName() const override { return "TBitmap"; }

  // Copies share the pixels until either side changes them.
  void Assign(const TPersistent& source) override;

  // Whether there is an image (a non-empty size).
  bool HandleAllocated() const;
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  // Resizing keeps the pixels of the overlapping area; new pixels are black.
  void SetSize(int width, int height);
  // Resizing for a caller that writes every pixel next (through ScanLine): the pixels are left
  // as they come, neither kept nor made black. The same size keeps the bitmap as it is.
  void SetSizeForOverwrite(int width, int height);

  TPixelFormat PixelFormat() const;
  // Converting to another format maps colours: to an indexed format by nearest palette entry
  // (a palette that suits the picture is made when there is none), to true colour exactly.
  void SetPixelFormat(TPixelFormat value);
  // Bits a pixel of this bitmap takes in its rows (pfDevice: 32; pfCustom: 16 or 32).
  int BitsPerPixel() const;

  // Palette of an indexed bitmap (at most 2^bits entries: a loaded file may hold fewer);
  // empty for true colour. Setting it keeps the pixels' indices.
  const std::vector<RGBQuad>& Palette() const;
  void SetPalette(std::vector<RGBQuad> entries);

  bool Monochrome() const;
  void SetMonochrome(bool value);

  // TransparencyMode::Auto: the colour of the bottom-left pixel (clNone without an image);
  // TransparencyMode::Fixed: the colour set. Setting a colour other than clNone fixes it; setting
  // clNone goes back to TransparencyMode::Auto.
  ColorValue TransparentColor() const;
  void SetTransparentColor(ColorValue value);
  TransparencyMode TransparentMode() const;
  void SetTransparentMode(TransparencyMode value);

  BitmapHandleType HandleType() const;
  void SetHandleType(BitmapHandleType value);
  // The info header the bitmap was loaded from, when it is held in device-independent form,
  // brought up to date with the pixels as they are now: it reads as SaveToStream writes it
  // (positive height, full colour table), keeping the file's resolution and important colours.
  std::optional<BitmapInfoHeader> DibHeader() const;

  BitmapCanvas& Canvas();

  // Picture row y (0 = top) in the stored format, padded to 4 bytes; EInvalidGraphicOperation
  // for a row outside the picture. The mutable form makes the pixels this bitmap's own first.
  std::span<std::uint8_t> ScanLine(int y);
  std::span<const std::uint8_t> ScanLine(int y) const;
  int RowBytes() const;

  // One pixel as a colour, whatever the format (palette entries resolved); clNone outside the
  // picture. SetPixel stores the nearest colour the format holds and ignores positions
  // outside. Like writing through ScanLine it does not fire OnChange (it is meant for loops);
  // the canvas operations, resizing, conversion and loading do.
  ColorValue Pixel(int x, int y) const;
  void SetPixel(int x, int y, ColorValue color);

  // BMP layout: file header, info header, full colour table, rows bottom-up padded to 4.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  void Draw(BitmapCanvas& canvas, const Rect& rect) override;
  // Another thread draws into this bitmap under its canvas lock (a player that paints on its
  // timer's thread): from now on Draw holds that lock while it draws this bitmap, so that it
  // never shows half a picture. Kept for the bitmap's life; a copy is a bitmap of its own.
  void SetDrawnOnAnotherThread();
  bool DrawnOnAnotherThread() const { return drawnOnAnotherThread_.load(); }

  // Drops the image; the bitmap becomes empty.
  void FreeImage();
  // Whether two bitmaps share the same pixel memory (copy-on-write has not split them).
  bool SharesImageWith(const TBitmap& other) const;
  // Whether no other bitmap holds this one's pixels any more, on any thread: writing them
  // then copies nothing and nobody else sees it.
  bool OwnsImage() const;

 protected:
  bool GetEmpty() const override;
  int GetWidth() const override;
  int GetHeight() const override;
  bool GetTransparent() const override;

 private:
  friend struct BitmapAccess;  // the drawing and file code of this layer
  void Unshare();
  void DrawUnlocked(BitmapCanvas& canvas, const Rect& rect);
  std::shared_ptr<BitmapImage> image_;
  std::unique_ptr<BitmapCanvas> canvas_;
  ColorValue transparentColor_ = clNone;
  TransparencyMode transparentMode_ = TransparencyMode::Auto;
  std::atomic<bool> drawnOnAnotherThread_ = false;
};

// ---------------------------------------------------------------------------------------
// Drawing.
enum BrushStyle : std::uint8_t { bsSolid, bsClear };
enum PenStyle : std::uint8_t { psSolid, psDot };
enum PenMode : std::uint8_t { pmCopy, pmNotXor };

struct CanvasBrush {
  ColorValue Color = clWhite;
  BrushStyle Style = bsSolid;
};

struct CanvasPen {
  ColorValue Color = clBlack;
  int Width = 1;
  PenStyle Style = psSolid;
  PenMode Mode = pmCopy;
};

class BitmapCanvas {
 public:
  explicit BitmapCanvas(TBitmap& owner) : owner_(owner) {}

  CanvasBrush Brush;
  CanvasPen Pen;

  // Fills rect (exclusive right/bottom) with the brush.
  void FillRect(const Rect& rect);
  // The outline of rect with the pen (dotted pens alternate on and off pixels; not-xor makes
  // a second identical outline restore the surface), the inside with the brush unless bsClear.
  void Rectangle(const Rect& rect);
  void Draw(int x, int y, TGraphic& graphic);
  void StretchDraw(const Rect& rect, TGraphic& graphic);
  // The stretching copy of srcRect of another surface into rect of this one.
  void CopyRect(const Rect& rect, const BitmapCanvas& source, const Rect& srcRect);

  ColorValue Pixel(int x, int y) const;
  void SetPixel(int x, int y, ColorValue color);
  // The colour the surface shows for color: the nearest palette entry on an indexed bitmap,
  // the RGB value itself on a true-colour one.
  ColorValue NearestColor(ColorValue color) const;

  // A recursive lock that one thread holds while it draws on the surface.
  void Lock() {
    mutex_.lock();
    ++lockCount_;
  }
  void Unlock() {
    --lockCount_;
    mutex_.unlock();
  }
  int LockCount() const { return lockCount_; }

  TBitmap& Bitmap() { return owner_; }
  const TBitmap& Bitmap() const { return owner_; }

 private:
  TBitmap& owner_;
  std::recursive_mutex mutex_;
  std::atomic<int> lockCount_ = 0;
};

// Holds a canvas's lock for a scope, released on every exit, exceptions included: a thread
// that shows the picture takes the same lock, so it never shows half a frame.
class CanvasLock {
 public:
  explicit CanvasLock(BitmapCanvas& canvas) : canvas_(canvas) { canvas_.Lock(); }
  ~CanvasLock() { canvas_.Unlock(); }
  CanvasLock(const CanvasLock&) = delete;
  CanvasLock& operator=(const CanvasLock&) = delete;

 private:
  BitmapCanvas& canvas_;
};

// The stretching copy between two surfaces (SRCCOPY). At the same size it copies pixel for
// pixel; shrinking averages the covered area and growing interpolates when the target holds
// true colour; an indexed target gets the nearest palette entry of every colour.
void StretchBlt(TBitmap& dest, const Rect& destRect, const TBitmap& source, const Rect& srcRect);

// Draws srcRect of bitmap stretched to (x, y, width, height) of the canvas, leaving the
// pixels of transparentColor out (clNone: nothing is transparent).
void StretchBitmapRectTransparent(BitmapCanvas& dest,
                                  int x,
                                  int y,
                                  int width,
                                  int height,
                                  const Rect& srcRect,
                                  const TBitmap& bitmap,
                                  ColorValue transparentColor);

// The same, with the pixels left out given by mask instead of by a colour: one byte a pixel
// of bitmap, rows from the top, non-zero where the pixel is transparent. A mask shorter than
// the bitmap draws nothing.
void StretchBitmapRectMasked(BitmapCanvas& dest,
                             int x,
                             int y,
                             int width,
                             int height,
                             const Rect& srcRect,
                             const TBitmap& bitmap,
                             std::span<const std::uint8_t> mask);

// Draws a picture of colour indices, one byte a pixel, width x height, rows from the top, at
// (x, y) of the canvas pixel for pixel: each index shows as its entry of colors, except where
// hidden[index] is non-zero (those pixels are left as they are). A picture shorter than
// width x height draws nothing.
void DrawIndexedTransparent(BitmapCanvas& dest,
                            int x,
                            int y,
                            int width,
                            int height,
                            std::span<const std::uint8_t> indices,
                            std::span<const RGBQuad, 256> colors,
                            std::span<const std::uint8_t, 256> hidden);

// Copies the part of parentSurface that lies behind bounds (a control's rectangle on its
// parent) onto dest at (0, 0), pixel for pixel; what lies outside the parent's surface is left.
void CopyParentImage(const TBitmap& parentSurface, const Rect& bounds, BitmapCanvas& dest);

// The palette colour nearest to color (squared distance; the lower index wins a tie); -1 for
// an empty palette.
int NearestPaletteIndex(std::span<const RGBQuad> palette, ColorValue color);
// The colour of the palette entry nearest to color; color itself for an empty palette.
ColorValue GetNearestColor(std::span<const RGBQuad> palette, ColorValue color);
// The colour of palette entry index, as a colour value.
ColorValue PaletteColor(std::span<const RGBQuad> palette, int index);
int PaletteEntries(std::span<const RGBQuad> palette);

// The device-independent read-out: rows of the bitmap bottom row first in header.biBitCount
// (1, 4, 8 or 24) with rows padded to 4 bytes. For 1, 4 and 8 bits the colour table is chosen
// here and every pixel mapped to it: black and white by luma for 1 bit, the 16 colours that
// suit the picture best for 4 bits, the bitmap's own palette (or one made for the picture)
// for 8 bits. palette, when given, is selected for the read-out. Returns whether rows were read.
bool GetDIBits(const TBitmap& bitmap,
               const std::vector<RGBQuad>* palette,
               const BitmapInfoHeader& header,
               std::span<RGBQuad> table,
               std::span<std::uint8_t> rows);

}  // namespace kelvane
