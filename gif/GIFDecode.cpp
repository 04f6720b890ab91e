// Decoding every frame, grey scale and the pixel-format query.
#include <algorithm>
#include <memory>

#include "color/BitmapStream.h"
#include "gif/GIFImage.h"
#include "platform/Exceptions.h"

namespace kelvane {

namespace {

TPixelFormat FormatForColorCount(int count) {
  if (count <= 2)
    return pf1bit;
  if (count <= 16)
    return pf4bit;
  if (count <= 256)
    return pf8bit;
  return pf24bit;
}

}  // namespace

void TGIFFrame::GrayscaleImage(bool forceEncoding) {
  if (IsGrayscale || (!bitmap_ && !raster_->RasterStream))
    return;
  TGIFItem& item = *raster_;
  if (item.HasRaster() && item.ColorTable.EntryCount > 0) {
    // The compressed raster stays as it is; only its colours turn grey.
    bitmap_.reset();
    const int transparent = TransparentIndex();
    LumaGrayTable(item.ColorTable);
    transparentColor_ = transparent >= 0 ? EntryToColor(item.ColorTable, transparent) : clNone;
    transparentIndex_ = transparent;
    IsGrayscale = true;
    try {
      GetBitmap();
    } catch (const EAbort&) {
    }
    return;
  }
  std::unique_ptr<TMemoryStream> gray = BitmapToMemoryStream(GetBitmap(), pf8bit, mmGrayscale);
  raster_ = SharedRef<TGIFItem>(new TGIFItem);
  if (forceEncoding)
    EncodeBitmapStream(*gray);
  IsGrayscale = true;
  if (transparentColor_ != clNone)
    transparentColor_ = LumaGray(transparentColor_);
  gray->SetPosition(0);
  bitmap_->LoadFromStream(*gray);
}

void TGIFImage::Grayscale(bool forceEncoding) {
  if (frames_.empty())
    RaiseImageEmpty();
  for (auto& frame : frames_)
    frame->GrayscaleImage(forceEncoding);
  TGIFColorTable& global = data_->ColorTable;
  // The global table turns grey whether or not there is a background colour: frames without
  // a local table are written with it, and a grey image must not save a coloured frame.
  const int background = IndexOfColor(global, backgroundColor_);
  if (global.EntryCount > 0)
    LumaGrayTable(global);
  if (backgroundColor_ != clNone) {
    backgroundColor_ = (global.EntryCount > 0 && background >= 0)
                           ? EntryToColor(global, background)
                           : LumaGray(ColorToRGB(backgroundColor_));
  }
  SetPaletteModified(true);
  Changed();
}

void TGIFImage::DecodeAllFrames() {
  for (std::size_t k = 0; k < frames_.size(); ++k) {
    try {
      frames_[k]->GetBitmap();
    } catch (const EAbort&) {
      frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(k), frames_.end());
      IsCorrupted = true;
      frameIndex_ = std::min(frameIndex_, Count() - 1);
      return;
    }
  }
}

TPixelFormat TGIFImage::GetPixelFormat() {
  if (Empty())
    return pfDevice;
  TPixelFormat format = FormatForColorCount(data_->ColorTable.EntryCount);
  for (const auto& frame : frames_) {
    const TGIFItem& item = frame->SharedRaster();
    if (!item.HasRaster()) {
      if (frame->BitmapObject()) {
        format = std::max(format, GetBitmapPixelFormat(*frame->BitmapObject()));
      }
    } else if (frame->HasLocalColors) {
      format = std::max(format, FormatForColorCount(item.ColorTable.EntryCount));
    }
  }
  return format;
}

}  // namespace kelvane
