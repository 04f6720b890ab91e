// The frame side of the model: its settings, its picture and the copy protocol.
#include <array>
#include <cstring>
#include <vector>

#include "gif/GIFImage.h"
#include "lzw/FrameRaster.h"
#include "lzw/LzwDecoder.h"
#include "platform/Exceptions.h"

namespace kelvane {

namespace {

// Fills a screen-format bitmap from bottom-up rows of one index a byte: each index becomes
// its palette colour, stored blue, green, red, 0 as one 32-bit word.
void FillDeviceRows(TBitmap& bitmap,
                    std::span<const std::uint8_t> rows,
                    std::size_t stride,
                    const std::array<TRGBQuad, 256>& quads) {
  std::array<std::uint32_t, 256> lut;
  for (std::size_t i = 0; i < lut.size(); ++i) {
    const TRGBQuad& q = quads[i];
    const std::uint8_t bytes[4] = {q.rgbBlue, q.rgbGreen, q.rgbRed, 0};
    std::memcpy(&lut[i], bytes, 4);
  }
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = rows.data() + static_cast<std::size_t>(height - 1 - y) * stride;
    std::uint8_t* dst = bitmap.ScanLine(y).data();
    for (int x = 0; x < width; ++x)
      std::memcpy(dst + 4 * static_cast<std::size_t>(x), &lut[src[x]], 4);
  }
}

}  // namespace

TGIFFrame::TGIFFrame(TGIFImage* owner) : owner_(owner) {
  NewImage();
}

TGIFFrame::~TGIFFrame() = default;

void TGIFFrame::NewImage() {
  raster_ = TSharedRef<TGIFItem>(new TGIFItem);
  IsGrayscale = false;
  IsCorrupted = false;
  transparentColor_ = clNone;
  topLeft_ = TPoint{};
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
    // Rows of one byte a pixel even where the bitmap's file form packs two: the decoder's
    // fast way needs whole bytes, and the indices are the same (masked to the table's bits).
    CheckFrameDecodeSize(item.RasterSize, item.RasterStream->Size());
    const RasterDescription raster{item.RasterSize.X, item.RasterSize.Y, 8};
    std::vector<std::uint8_t> rows(RasterBytes(raster), 0);
    const TProgressProc progress = owner_ ? owner_->ProgressProc() : TProgressProc{};
    item.RasterStream->SetPosition(0);
    bool corrupt = false;
    DecompressRaster(*item.RasterStream, raster, IsInterlaced, progress, corrupt, rows,
                     item.TableBits, GIFLoadCorrupted);
    if (corrupt)
      IsCorrupted = true;
    std::array<TRGBQuad, 256> quads;
    QuadsFromColorTable(item.ColorTable, quads);
    bitmap_->SetSize(raster.Width, raster.Height);
    FillDeviceRows(*bitmap_, rows, RowStride(raster), quads);
    return *bitmap_;
  }
  // Decoding on demand: the compressed raster becomes a BMP image in memory, which the
  // bitmap then loads.
  TMemoryStream stream;
  SaveToBitmapStream(stream);
  bitmap_->LoadFromStream(stream);
  if (!bitmap_->Monochrome())
    bitmap_->SetHandleType(bmDDB);
  return *bitmap_;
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

void TGIFFrame::SetTopLeft(TPoint p) {
  if (p == topLeft_)
    return;
  topLeft_ = p;
  if (owner_)
    owner_->GrowScreen(raster_->RasterSize.X + p.X, raster_->RasterSize.Y + p.Y);
  Changed();
}

void TGIFFrame::SetTransparentColor(TColor c) {
  if (c == transparentColor_)
    return;
  transparentColor_ = c;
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

void TGIFFrame::Draw(TCanvas& canvas, const TRect& rect, bool transparent) {
  TBitmap& bitmap = GetBitmap();
  if (transparent && transparentColor_ != clNone) {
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
