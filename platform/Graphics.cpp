/*
 * Provides the change notices and file round trip common to graphics, and a bitmap that is a thin
 * handle on a reference-counted image. Edits in place call Unshare first, so that other holders of
 * the image keep their pixels; resizing, loading and freeing build a fresh image and swap the
 * pointer instead. Format, palette and handle type live in the shared image, while transparency,
 * canvas and the threading flag belong to each bitmap. Operations that alter the picture as a
 * whole end in Changed, after the new state is in place, so an OnChange handler can read it.
 */
#include "platform/Graphics.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/BitmapImage.h"
#include "platform/BmpFile.h"
#include "platform/Exceptions.h"

namespace kelvane {

// ---- TGraphic ----

void TGraphic::SetTransparent(bool value) {
  if (value == transparent_)
    return;
  transparent_ = value;
  Changed();
}

// Setting true goes through Changed and so fires OnChange even if the flag was already set;
// clearing it is silent.
void TGraphic::SetModified(bool value) {
  if (value) {
    Changed();
  } else {
    modified_ = false;
  }
}

void TGraphic::Changed() {
  modified_ = true;
  if (OnChange)
    OnChange(*this);
}

void TGraphic::Progress(ProgressStage stage, std::uint8_t percentDone, const std::string& msg) {
  if (OnProgress)
    OnProgress(*this, stage, percentDone, msg);
}

void TGraphic::LoadFromFile(const std::string& fileName) {
  FileStream stream(fileName, FileMode::OpenRead);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
  // The whole file is made in memory first, so a graphic that fails to write itself leaves
  // an existing file as it was.
  TMemoryStream bytes;
  SaveToStream(bytes);
  FileStream stream(fileName, FileMode::Create);
  stream.WriteBuffer(bytes.Bytes());
}

// ---- TBitmap ----

static std::shared_ptr<BitmapImage> NewImage(int width, int height, TPixelFormat format) {
  auto image = std::make_shared<BitmapImage>();
  // A custom format needs bit masks, which this call has no way to receive, so the screen format
  // stands in. SetFormat runs first because the lines below read the format and bits it sets.
  image->SetFormat(format == pfCustom ? pfDevice : format);
  image->handleType = image->format == pfDevice ? BitmapHandleType::Ddb : BitmapHandleType::Dib;
  if (image->Indexed())
    image->palette = NewBitmapPalette(image->bits);
  image->Allocate(width, height);
  return image;
}

// Even an empty bitmap holds a 0 x 0 image, which is why the methods below use image_ without a
// null test.
TBitmap::TBitmap() : image_(NewImage(0, 0, pfDevice)) {}

TBitmap::TBitmap(int width, int height, TPixelFormat format)
    : image_(NewImage(width, height, format)) {}

// The base part starts fresh, so event handlers stay with the original, as do the canvas, which
// refers to its owner, and the threading flag. Only transparency is carried over from the base.
TBitmap::TBitmap(const TBitmap& other)
    : TGraphic(),
      image_(other.image_),
      transparentColor_(other.transparentColor_),
      transparentMode_(other.transparentMode_) {
  if (other.Transparent())
    TGraphic::SetTransparent(true);
}

TBitmap& TBitmap::operator=(const TBitmap& other) {
  Assign(other);
  return *this;
}

TBitmap::~TBitmap() = default;

void TBitmap::Assign(const TPersistent& source) {
  const auto* bitmap = dynamic_cast<const TBitmap*>(&source);
  if (bitmap == nullptr) {
    TGraphic::Assign(source);  // the source's AssignTo, or the conversion error
    return;
  }
  if (bitmap == this)
    return;
  image_ = bitmap->image_;
  transparentColor_ = bitmap->transparentColor_;
  transparentMode_ = bitmap->transparentMode_;
  // The image and transparent colour are set before this, because SetTransparent itself fires
  // OnChange when the flag differs.
  TGraphic::SetTransparent(bitmap->Transparent());
  Changed();
}

// After a split image_ points to the new copy, so a reference to the image taken before this call
// still means the old one. Take such references afterwards, as SetPixel does.
void TBitmap::Unshare() {
  if (image_.use_count() > 1)
    image_ = std::make_shared<BitmapImage>(*image_);
}

bool TBitmap::HandleAllocated() const {
  return !image_->Empty();
}

void TBitmap::SetWidth(int value) {
  SetSize(value, image_->height);
}

void TBitmap::SetHeight(int value) {
  SetSize(image_->width, value);
}

namespace {

// An image with everything but its size and pixels taken from `old`; the caller makes the store.
std::shared_ptr<BitmapImage> Resized(const BitmapImage& old) {
  auto resized = std::make_shared<BitmapImage>();
  // SetFormat alone does not settle a custom format, whose depth and masks came with its file, so
  // both are copied over it.
  resized->SetFormat(old.format);
  resized->bits = old.bits;
  resized->masks = old.masks;
  resized->palette = old.palette;
  resized->handleType = old.handleType;
  resized->hasDibHeader = old.hasDibHeader;
  resized->xPelsPerMeter = old.xPelsPerMeter;
  resized->yPelsPerMeter = old.yPelsPerMeter;
  resized->clrImportant = old.clrImportant;
  return resized;
}

}  // namespace

void TBitmap::SetSizeForOverwrite(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // At the same size the image may still be shared, and the caller's ScanLine then splits it. At
  // another size the new image has one owner, and ScanLine copies nothing.
  if (width == image_->width && height == image_->height)
    return;
  auto resized = Resized(*image_);
  resized->AllocateForOverwrite(width, height);
  image_ = std::move(resized);
  Changed();
}

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // This reference is good only until image_ is replaced at the end, so the old pixels must be
  // copied before that.
  const BitmapImage& old = *image_;
  if (width == old.width && height == old.height)
    return;

  auto resized = Resized(old);
  resized->Allocate(width, height);

  // New pixels are black: index 0 of true colour, the palette's nearest entry otherwise.
  if (resized->Indexed() && !resized->palette.empty()) {
    // Index 0 need not be black: with white at 0 and black at 1, each pixel is set to 1 before the
    // old area is copied in.
    const int black = NearestPaletteIndex(resized->palette, clBlack);
    if (black != 0) {
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          resized->SetRaw(x, y, static_cast<std::uint32_t>(black));
    }
  }
  const int w = std::min(width, old.width);
  const int h = std::min(height, old.height);
  // Only bytes filled entirely by the overlap are copied at once. At 1 bit and w = 13 that is one
  // byte, and pixels 8 to 12 follow singly; copying the second byte whole would overwrite the
  // black pixels to their right.
  const std::size_t wholeBytes = static_cast<std::size_t>(w) * old.bits / 8;
  for (int y = 0; y < h; ++y) {
    std::memcpy(resized->Row(y), old.Row(y), wholeBytes);
    for (int x = static_cast<int>(wholeBytes * 8 / old.bits); x < w; ++x)
      resized->SetRaw(x, y, old.Raw(x, y));
  }
  image_ = std::move(resized);
  Changed();
}

TPixelFormat TBitmap::PixelFormat() const {
  return image_->format;
}

void TBitmap::SetPixelFormat(TPixelFormat value) {
  if (value == image_->format || value == pfCustom)
    return;
  // The conversion works on the image in place, so without the split the copies would change
  // format too.
  Unshare();
  ConvertImage(*image_, value);
  image_->handleType = value == pfDevice ? BitmapHandleType::Ddb : BitmapHandleType::Dib;
  // Without this, a later switch back to Dib would make DibHeader report a header again.
  if (value == pfDevice)
    image_->hasDibHeader = false;
  Changed();
}

int TBitmap::BitsPerPixel() const {
  return image_->bits;
}

const std::vector<RGBQuad>& TBitmap::Palette() const {
  return image_->palette;
}

void TBitmap::SetPalette(std::vector<RGBQuad> entries) {
  if (!image_->Indexed())
    return;  // true colour has no palette to set
  // Extra entries are cut, 20 becoming 16 on a 4-bit bitmap, but a shorter palette is not filled
  // up.
  entries.resize(std::min(entries.size(), std::size_t{1} << image_->bits));
  for (RGBQuad& e : entries)
    e.rgbReserved = 0;
  if (entries == image_->palette)
    return;
  Unshare();
  image_->palette = std::move(entries);
  // Set before Changed, so that an OnChange handler already sees the palette flag.
  SetPaletteModified(true);
  Changed();
}

// The order counts: a 1-bit bitmap with white first is not monochrome. SetMonochrome(true)
// therefore still converts it, and SetMonochrome(false) leaves it alone.
bool TBitmap::Monochrome() const {
  const BitmapImage& image = *image_;
  return image.format == pf1bit && image.palette.size() == 2 &&
         QuadValue(image.palette[0]) == 0x000000 && QuadValue(image.palette[1]) == 0xFFFFFF;
}

void TBitmap::SetMonochrome(bool value) {
  if (value == Monochrome())
    return;
  Unshare();
  if (value) {
    const std::vector<RGBQuad> blackAndWhite = NewBitmapPalette(1);
    ConvertImage(*image_, pf1bit, &blackAndWhite);
    image_->handleType = BitmapHandleType::Dib;
  } else {
    ConvertImage(*image_, pfDevice);
    image_->handleType = BitmapHandleType::Ddb;
    image_->hasDibHeader = false;
  }
  Changed();
}

ColorValue TBitmap::TransparentColor() const {
  if (transparentMode_ == TransparencyMode::Fixed)
    return transparentColor_;
  if (image_->Empty())
    return clNone;
  // Read afresh on each call, so in Auto mode painting over the bottom-left pixel changes the
  // transparent colour.
  return Pixel(0, image_->height - 1);
}

void TBitmap::SetTransparentColor(ColorValue value) {
  const TransparencyMode mode = value == clNone ? TransparencyMode::Auto : TransparencyMode::Fixed;
  if (value == transparentColor_ && mode == transparentMode_)
    return;
  transparentColor_ = value;
  transparentMode_ = mode;
  Changed();
}

TransparencyMode TBitmap::TransparentMode() const {
  return transparentMode_;
}

void TBitmap::SetTransparentMode(TransparencyMode value) {
  if (value == transparentMode_)
    return;
  // Fixing the mode keeps the colour that the automatic choice gives now.
  transparentColor_ = value == TransparencyMode::Fixed ? TransparentColor() : clNone;
  // Must follow the line above: TransparentColor() looks at the mode, and with Fixed already set
  // it would return the stored colour instead of the corner pixel.
  transparentMode_ = value;
  Changed();
}

BitmapHandleType TBitmap::HandleType() const {
  return image_->handleType;
}

void TBitmap::SetHandleType(BitmapHandleType value) {
  if (value == image_->handleType)
    return;
  if (value == BitmapHandleType::Ddb) {
    Unshare();
    ConvertImage(*image_, pfDevice);
    image_->handleType = BitmapHandleType::Ddb;
    image_->hasDibHeader = false;
  } else {
    // The handle type sits in the shared image, so even this relabelling, which converts no
    // pixels, needs an image of its own.
    Unshare();
    // A device-independent copy of the screen format: the same 4 bytes a pixel.
    if (image_->format == pfDevice)
      image_->format = pf32bit;
    image_->handleType = BitmapHandleType::Dib;
  }
  Changed();
}

std::optional<BitmapInfoHeader> TBitmap::DibHeader() const {
  if (!image_->hasDibHeader || image_->handleType != BitmapHandleType::Dib || image_->Empty())
    return std::nullopt;
  return MakeInfoHeader(*image_);
}

BitmapCanvas& TBitmap::Canvas() {
  if (!canvas_)
    canvas_ = std::make_unique<BitmapCanvas>(*this);
  return *canvas_;
}

static void CheckRow(const BitmapImage& image, int y) {
  if (y < 0 || y >= image.height)
    throw EInvalidGraphicOperation("Scan line index out of range");
}

// The row is checked before the split, so a bad index copies nothing. A span held while the bitmap
// is copied would write into pixels that both then share; ask for it again after copying.
std::span<std::uint8_t> TBitmap::ScanLine(int y) {
  CheckRow(*image_, y);
  Unshare();
  return {image_->Row(y), static_cast<std::size_t>(image_->stride)};
}

std::span<const std::uint8_t> TBitmap::ScanLine(int y) const {
  CheckRow(*image_, y);
  return {image_->Row(y), static_cast<std::size_t>(image_->stride)};
}

int TBitmap::RowBytes() const {
  return image_->stride;
}

ColorValue TBitmap::Pixel(int x, int y) const {
  const BitmapImage& image = *image_;
  if (x < 0 || y < 0 || x >= image.width || y >= image.height)
    return clNone;
  return ColorFromQuad(image.Decode(image.Raw(x, y)));
}

void TBitmap::SetPixel(int x, int y, ColorValue color) {
  if (x < 0 || y < 0 || x >= image_->width || y >= image_->height)
    return;
  Unshare();
  BitmapImage& image = *image_;
  if (image.Indexed()) {
    const int index = NearestPaletteIndex(image.palette, color);
    // An empty palette gives -1, which becomes index 0 here rather than a huge unsigned value.
    image.SetRaw(x, y, static_cast<std::uint32_t>(std::max(index, 0)));
  } else {
    image.SetRaw(x, y, image.EncodeTrue(QuadOf(color)));
  }
}

// The file is read into a separate image, so if reading throws, the old picture stays. The
// transparency settings are kept across a load.
void TBitmap::LoadFromStream(TStream& stream) {
  auto loaded = std::make_shared<BitmapImage>();
  ReadBmpFile(stream, *loaded);
  image_ = std::move(loaded);
  Changed();
}

void TBitmap::SaveToStream(TStream& stream) {
  WriteBmpFile(stream, *image_);
}

void TBitmap::SetDrawnOnAnotherThread() {
  // The canvas is made here, on the thread that sets this up, not first by the drawing one.
  Canvas();
  // Stored after the canvas exists, so a thread that reads true in Draw finds the canvas already
  // made.
  drawnOnAnotherThread_.store(true);
}

void TBitmap::Draw(BitmapCanvas& canvas, const Rect& rect) {
  if (DrawnOnAnotherThread()) {
    // This locks the canvas of the bitmap being shown, the one its painter holds, and not the
    // target's.
    const CanvasLock lock(Canvas());
    DrawUnlocked(canvas, rect);
    return;
  }
  DrawUnlocked(canvas, rect);
}

void TBitmap::DrawUnlocked(BitmapCanvas& canvas, const Rect& rect) {
  if (image_->Empty())
    return;
  const Rect whole = Rect(0, 0, image_->width, image_->height);
  if (Transparent()) {
    StretchBitmapRectTransparent(canvas, rect.Left, rect.Top, rect.Width(), rect.Height(), whole,
                                 *this, TransparentColor());
  } else {
    StretchBlt(canvas.Bitmap(), rect, *this, whole);
  }
}

// Format, depth, masks and palette survive, so a later SetSize continues in the same format; the
// file header flag and resolution do not. Copies keep their pixels.
void TBitmap::FreeImage() {
  if (image_->Empty())
    return;
  auto empty = std::make_shared<BitmapImage>();
  empty->SetFormat(image_->format);
  empty->bits = image_->bits;
  empty->masks = image_->masks;
  empty->palette = image_->palette;
  empty->handleType = image_->handleType;
  empty->Allocate(0, 0);
  image_ = std::move(empty);
  Changed();
}

bool TBitmap::SharesImageWith(const TBitmap& other) const {
  return image_ == other.image_;
}

// A true answer lasts only until this bitmap is copied again.
bool TBitmap::OwnsImage() const {
  if (image_.use_count() != 1)
    return false;
  // The last other owner let go with a releasing decrement; this makes its reads of the
  // pixels happen before whatever this thread writes next.
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

bool TBitmap::GetEmpty() const {
  return image_->Empty();
}

int TBitmap::GetWidth() const {
  return image_->width;
}

int TBitmap::GetHeight() const {
  return image_->height;
}

bool TBitmap::GetTransparent() const {
  return TGraphic::GetTransparent();
}

}  // namespace kelvane
