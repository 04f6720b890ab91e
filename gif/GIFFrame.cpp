// The frame side of the model: its settings, its picture and the copy protocol.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "gif/GIFImage.h"
#include "lzw/FrameRaster.h"
#include "lzw/Interlace.h"
#include "lzw/LzwDecoder.h"
#include "platform/Exceptions.h"
#include "platform/ThreadScratch.h"

namespace kelvane {

namespace {

// The screen colour of each index of a frame with `table`: blue, green, red, 0 as one 32-bit
// word, grey (128) past the table's entries as QuadsFromColorTable has it. Frames mostly
// share a table, so the last one made on each thread is kept.
const std::array<std::uint32_t, 256>& DeviceColors(const TGIFColorTable& table) {
  struct Cache {
    bool Valid = false;
    TGIFColorTable Table;
    std::array<std::uint32_t, 256> Colors;
  };
  Cache& cache = ThreadScratch<Cache>();  // a kilobyte: always kept
  static_assert(sizeof(TGIFColorItem) == 3, "the entries are compared as bytes");
  if (cache.Valid && cache.Table.EntryCount == table.EntryCount &&
      std::memcmp(cache.Table.Entries.data(), table.Entries.data(), sizeof table.Entries) == 0)
    return cache.Colors;
  const int count = (table.EntryCount <= 0 || table.EntryCount > 256) ? 256 : table.EntryCount;
  for (std::size_t i = 0; i < cache.Colors.size(); ++i) {
    const TGIFColorItem e =
        static_cast<int>(i) < count ? table.Entries[i] : TGIFColorItem{128, 128, 128};
    const std::uint8_t bytes[4] = {e.Blue, e.Green, e.Red, 0};
    std::memcpy(&cache.Colors[i], bytes, 4);
  }
  cache.Table = table;
  cache.Valid = true;
  return cache.Colors;
}

// Fills a screen-format bitmap from indices in the order a frame's data holds them (an
// interlaced frame's rows pass by pass), each index becoming its colour. Pixels the indices
// do not reach take index 0: every pixel is written.
void FillDeviceRows(TBitmap& bitmap,
                    std::span<const std::uint8_t> indices,
                    bool interlaced,
                    const std::array<std::uint32_t, 256>& colors) {
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  std::size_t k = 0;
  std::int32_t pass = 0;
  for (std::int32_t y = 0; y < height; y = interlaced ? NextInterlaceRow(y, height, pass) : y + 1) {
    std::uint8_t* dst = bitmap.ScanLine(y).data();
    const std::size_t n = std::min<std::size_t>(width, indices.size() - k);
    const std::uint8_t* src = indices.data() + k;
    std::size_t x = 0;
    for (; x + 4 <= n; x += 4) {
      const std::uint32_t c[4] = {colors[src[x]], colors[src[x + 1]], colors[src[x + 2]],
                                  colors[src[x + 3]]};
      std::memcpy(dst + 4 * x, c, 16);
    }
    for (; x < n; ++x)
      std::memcpy(dst + 4 * x, &colors[src[x]], 4);
    for (std::size_t x = n; x < static_cast<std::size_t>(width); ++x)
      std::memcpy(dst + 4 * x, &colors[0], 4);
    k += n;
  }
}

}  // namespace

TGIFFrame::TGIFFrame(TGIFImage* owner) : owner_(owner) {
  NewImage();
}

TGIFFrame::~TGIFFrame() = default;

void TGIFFrame::NewImage() {
  raster_ = SharedRef<TGIFItem>(new TGIFItem);
  IsGrayscale = false;
  IsCorrupted = false;
  transparentColor_ = clNone;
  transparentIndex_ = -1;
  topLeft_ = Point{};
  IsInterlaced = false;
  HasLocalColors = false;
  animateInterval_ = 0;
  disposal_ = dmUndefined;
}

void TGIFFrame::NewBitmap() {
  bitmap_ = std::make_unique<TBitmap>();
}

TBitmap& TGIFFrame::GetBitmap() {
  if (bitmap_ && !bitmap_->Empty())
    return *bitmap_;
  NewBitmap();
  if (!raster_->HasRaster())
    return *bitmap_;
  TGIFItem& item = *raster_;
  if (item.TableBits >= 2 && item.TableBits <= 8 && item.RasterSize.X > 0 &&
      item.RasterSize.Y > 0) {
    // The common case goes straight from the indexed rows to the screen format, without the
    // BMP image in memory, its reading back and the general conversion: the same pixels.
    // Indices of one byte a pixel even where the bitmap's file form packs two: the decoder's
    // fast way needs whole bytes, and the indices are the same (masked to the table's bits).
    try {
      CheckFrameDecodeSize(item.RasterSize, item.RasterStream->Size());
    } catch (const EInvalidGraphicOperation& e) {
      RaiseDamaged(e);
    }
    // Without a handler to hear them, progress reports would only cost time on small frames.
    const TProgressProc progress =
        owner_ && owner_->OnProgress ? owner_->ProgressProc() : TProgressProc{};
    item.RasterStream->SetPosition(0);
    // A copy: a progress handler may decode another frame meanwhile.
    const std::array<std::uint32_t, 256> colors = DeviceColors(item.ColorTable);
    bool corrupt = false;
    try {
      DecompressIndices(
          *item.RasterStream, std::uint64_t(item.RasterSize.X) * std::uint64_t(item.RasterSize.Y),
          progress, corrupt, item.TableBits, GIFLoadCorrupted,
          [this, &colors](std::span<const std::uint8_t> indices) {
            bitmap_->SetSizeForOverwrite(raster_->RasterSize.X, raster_->RasterSize.Y);
            FillDeviceRows(*bitmap_, indices, IsInterlaced, colors);
          });
    } catch (const EInvalidGraphicOperation& e) {
      NewBitmap();  // a frame that failed to decode has no picture yet
      RaiseDamaged(e);
    } catch (...) {
      NewBitmap();
      throw;
    }
    if (corrupt)
      IsCorrupted = true;
    return *bitmap_;
  }
  // Decoding on demand: the compressed raster becomes a BMP image in memory, which the
  // bitmap then loads.
  TMemoryStream stream;
  try {
    SaveToBitmapStream(stream);
  } catch (const EInvalidGraphicOperation& e) {
    RaiseDamaged(e);
  }
  bitmap_->LoadFromStream(stream);
  if (!bitmap_->Monochrome())
    bitmap_->SetHandleType(BitmapHandleType::Ddb);
  return *bitmap_;
}

int TGIFFrame::DisplayIndex() const {
  if (streamIndex_ >= 0 || !owner_)
    return streamIndex_;
  for (int k = 0; k < owner_->Count(); ++k) {
    if (&owner_->GetFrame(k) == this)
      return k;
  }
  return -1;
}

void TGIFFrame::RaiseDamaged(const EInvalidGraphicOperation& e) {
  const std::string message = e.Message();
  // Data too short for its pixels, or more pixels than the data can stand for: either way
  // the frame is damaged, not merely unusual.
  if (message == "Stream read error") {
    IsCorrupted = true;
    const std::string frame = "frame " + std::to_string(DisplayIndex());
    throw EInvalidGraphicOperation(
        "Stream read error: " +
        (cutShort_ ? "the file is cut short inside " + frame + "'s image data"
                   : "the image data of " + frame + " ends before its last pixel"));
  }
  if (message.rfind("The GIF frame is too large for its data", 0) == 0)
    IsCorrupted = true;
  throw e;
}

int TGIFFrame::TransparentIndex() const {
  const TGIFColorTable& table = raster_->ColorTable;
  if (transparentIndex_ >= 0 && transparentIndex_ < table.EntryCount &&
      EntryToColor(table, transparentIndex_) == ColorToRGB(transparentColor_))
    return transparentIndex_;
  return IndexOfColor(table, transparentColor_);
}

std::vector<std::uint8_t> TGIFFrame::TransparencyMask() {
  std::vector<std::uint8_t> mask;
  const int index = TransparentIndex();
  TGIFItem& item = *raster_;
  if (index < 0 || !item.HasRaster() || item.RasterSize.X <= 0 || item.RasterSize.Y <= 0)
    return mask;
  const ColorValue color = EntryToColor(item.ColorTable, index);
  bool shared = false;
  for (int i = 0; i < item.ColorTable.EntryCount && !shared; ++i)
    shared = i != index && EntryToColor(item.ColorTable, i) == color;
  if (!shared)
    return mask;
  const auto width = static_cast<std::size_t>(item.RasterSize.X);
  const auto height = item.RasterSize.Y;
  CheckFrameDecodeSize(item.RasterSize, item.RasterStream->Size());
  mask.assign(width * static_cast<std::size_t>(height), index == 0 ? 1 : 0);
  item.RasterStream->SetPosition(0);
  bool corrupt = false;
  try {
    DecompressIndices(*item.RasterStream, std::uint64_t(width) * std::uint64_t(height), {}, corrupt,
                      item.TableBits, GIFLoadCorrupted, [&](std::span<const std::uint8_t> indices) {
                        // Pixels the data does not reach are index 0, as in the picture.
                        std::size_t k = 0;
                        std::int32_t pass = 0;
                        for (std::int32_t y = 0; y < height && k < indices.size();
                             y = IsInterlaced ? NextInterlaceRow(y, height, pass) : y + 1) {
                          std::uint8_t* row = mask.data() + static_cast<std::size_t>(y) * width;
                          const std::size_t n = std::min(width, indices.size() - k);
                          for (std::size_t x = 0; x < n; ++x)
                            row[x] = indices[k + x] == index ? 1 : 0;
                          k += n;
                        }
                      });
  } catch (const EInvalidGraphicOperation&) {
    // What was decoded stands, as in the picture.
  }
  return mask;
}

// A frame that holds only compressed data knows its size without decoding the picture.
int TGIFFrame::GetWidth() {
  if (!bitmap_ && !raster_->RasterStream)
    return 0;
  if (!bitmap_ && raster_->HasRaster() && raster_->RasterSize.X > 0)
    return raster_->RasterSize.X;
  return GetBitmap().Width();
}

int TGIFFrame::GetHeight() {
  if (!bitmap_ && !raster_->RasterStream)
    return 0;
  if (!bitmap_ && raster_->HasRaster() && raster_->RasterSize.Y > 0)
    return raster_->RasterSize.Y;
  return GetBitmap().Height();
}

int TGIFFrame::GetColorCount() const {
  if (raster_->ColorTable.EntryCount != 0)
    return raster_->ColorTable.EntryCount;
  if (bitmap_ && !bitmap_->Palette().empty())
    return PaletteEntries(bitmap_->Palette());
  return 0;
}

void TGIFFrame::Changed() {
  if (owner_)
    owner_->NotifyChanged();
}

void TGIFFrame::RaiseVersion() {
  if (owner_)
    owner_->SetVersion(gv89a);
}

void TGIFFrame::SetTopLeft(Point p) {
  if (p == topLeft_)
    return;
  topLeft_ = p;
  if (owner_)
    owner_->GrowScreen(raster_->RasterSize.X + p.X, raster_->RasterSize.Y + p.Y);
  Changed();
}

void TGIFFrame::SetTransparentColor(ColorValue c) {
  if (c == transparentColor_)
    return;
  transparentColor_ = c;
  transparentIndex_ = -1;
  if (c != clNone)
    RaiseVersion();
  Changed();
}

void TGIFFrame::SetAnimateInterval(std::uint16_t ms) {
  if (ms == animateInterval_)
    return;
  animateInterval_ = ms;
  if (ms != 0)
    RaiseVersion();
  Changed();
}

void TGIFFrame::SetDisposalMethod(TDisposalMethod d) {
  if (d == disposal_)
    return;
  disposal_ = d;
  if (d != dmUndefined)
    RaiseVersion();
  Changed();
}

TStringList* TGIFFrame::FindComment(bool create) {
  for (auto it = ExtensionList.rbegin(); it != ExtensionList.rend(); ++it) {
    TExtension& ext = **it;
    if (ext.Kind != ekComment)
      continue;
    if (create && !ext.Lines)
      ext.Lines = std::make_unique<TStringList>();
    return ext.Lines.get();
  }
  if (!create)
    return nullptr;
  auto ext = std::make_unique<TExtension>(ekComment);
  ext->Lines = std::make_unique<TStringList>();
  ExtensionList.push_back(std::move(ext));
  return ExtensionList.back()->Lines.get();
}

void TGIFFrame::Draw(BitmapCanvas& canvas, const Rect& rect, bool transparent) {
  TBitmap& bitmap = GetBitmap();
  if (transparent && transparentColor_ != clNone) {
    // Where another entry has the transparent colour, the pixels of that entry stay opaque.
    const std::vector<std::uint8_t> mask = TransparencyMask();
    if (!mask.empty() && bitmap.Width() == raster_->RasterSize.X &&
        bitmap.Height() == raster_->RasterSize.Y) {
      StretchBitmapRectMasked(canvas, rect.Left, rect.Top, rect.Width(), rect.Height(),
                              Rect(0, 0, bitmap.Width(), bitmap.Height()), bitmap, mask);
      return;
    }
    StretchBitmapRectTransparent(canvas, rect.Left, rect.Top, rect.Width(), rect.Height(),
                                 Rect(0, 0, bitmap.Width(), bitmap.Height()), bitmap,
                                 transparentColor_);
  } else {
    canvas.StretchDraw(rect, bitmap);
  }
}

// ---- copy protocol ----------------------------------------------------------------------

void TGIFFrame::FinishAssign() {
  if (owner_)
    owner_->UpdateScreenSize();
}

void TGIFFrame::Assign(std::nullptr_t) {
  NewImage();
  bitmap_.reset();
  FinishAssign();
}

void TGIFFrame::Assign(const TPersistent& source) {
  if (const auto* frame = dynamic_cast<const TGIFFrame*>(&source)) {
    if (frame != this) {
      raster_ = frame->raster_;
      HasLocalColors = frame->owner_ != owner_ ? true : frame->HasLocalColors;
      topLeft_ = frame->topLeft_;
      IsInterlaced = frame->IsInterlaced;
      if (frame->bitmap_) {
        NewBitmap();
        bitmap_->Assign(*frame->bitmap_);
      } else {
        // An old picture would not match the shared raster; it is decoded from it instead.
        bitmap_.reset();
      }
      transparentColor_ = frame->transparentColor_;
      transparentIndex_ = frame->transparentIndex_;
      animateInterval_ = frame->animateInterval_;
      disposal_ = frame->disposal_;
      IsGrayscale = frame->IsGrayscale;
      IsCorrupted = frame->IsCorrupted;
      // Only the comment travels; the graphic control extension is rebuilt on writing.
      for (auto it = frame->ExtensionList.rbegin(); it != frame->ExtensionList.rend(); ++it) {
        if ((*it)->Kind != ekComment)
          continue;
        if ((*it)->Lines && !(*it)->Lines->empty())
          SetComment(*(*it)->Lines);
        break;
      }
    }
    FinishAssign();
    return;
  }
  if (const auto* image = dynamic_cast<const TGIFImage*>(&source)) {
    if (image->Count() == 0) {
      Assign(nullptr);
    } else {
      Assign(image->GetFrame(image->FrameIndex() < 0 ? 0 : image->FrameIndex()));
    }
    return;
  }
  if (const auto* graphic = dynamic_cast<const TGraphic*>(&source)) {
    AssignGraphic(*graphic);
    return;
  }
  TPersistent::Assign(source);
}

void TGIFFrame::AssignGraphic(const TGraphic& graphic) {
  if (graphic.Empty()) {
    Assign(nullptr);
    return;
  }
  NewImage();
  NewBitmap();
  const auto* sourceBitmap = dynamic_cast<const TBitmap*>(&graphic);
  try {
    bitmap_->Assign(graphic);
    if (sourceBitmap)
      bitmap_->SetMonochrome(sourceBitmap->Monochrome());
  } catch (const EAbort&) {
    throw;
  } catch (const Exception&) {
    // A graphic the bitmap cannot copy is drawn instead, over fuchsia where it leaves gaps.
    NewBitmap();
    bitmap_->SetSize(graphic.Width(), graphic.Height());
    bitmap_->Canvas().Brush.Color = clFuchsia;
    bitmap_->Canvas().FillRect(Rect(0, 0, graphic.Width(), graphic.Height()));
    bitmap_->Canvas().Draw(0, 0, const_cast<TGraphic&>(graphic));
  }
  if (graphic.Transparent()) {
    if (sourceBitmap) {
      transparentColor_ = sourceBitmap->TransparentColor();
    } else {
      transparentColor_ =
          GetNearestColor(bitmap_->Palette(), ColorToRGB(bitmap_->Canvas().Brush.Color));
    }
  }
  FinishAssign();
}

void TGIFFrame::AssignTo(TPersistent& dest) const {
  if (dynamic_cast<TGIFFrame*>(&dest) || dynamic_cast<TGIFImage*>(&dest)) {
    dest.Assign(*this);
    return;
  }
  if (auto* graphic = dynamic_cast<TGraphic*>(&dest)) {
    auto& self = const_cast<TGIFFrame&>(*this);  // the picture decodes on demand
    graphic->Assign(self.GetBitmap());
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic); bitmap && transparentColor_ != clNone) {
      bitmap->SetTransparentColor(
          GetNearestColor(bitmap->Palette(), ColorToRGB(transparentColor_)));
      bitmap->SetTransparent(true);
    }
    return;
  }
  TPersistent::AssignTo(dest);
}

}  // namespace kelvane
