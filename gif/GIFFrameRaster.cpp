// A frame's conversion between its bitmap and its compressed raster.
#include <memory>

#include "color/BitmapStream.h"
#include "gif/FramePreparation.h"
#include "gif/GIFImage.h"
#include "lzw/FrameRaster.h"
#include "lzw/LzwEncoder.h"
#include "platform/Exceptions.h"

namespace kelvane {

// Reduces the picture to at most 8 bits a pixel as a BMP image in memory, then hands that to
// EncodeBitmapStream. PrepareFrameOrThrow repeats these steps for worker threads, so a change here
// must be made there too.
void TGIFFrame::EncodeRasterData() {
  if (!bitmap_ || bitmap_->Empty())
    RaiseImageEmpty();
  std::unique_ptr<TMemoryStream> stream;
  const TPixelFormat format = GetBitmapPixelFormat(*bitmap_);
  if (format == pf1bit || format == pf4bit || format == pf8bit) {
    // Indexed bitmaps keep their own colours.
    stream = std::make_unique<TMemoryStream>();
    bitmap_->SaveToStream(*stream);
  } else {
    const TMappingMethod method = IsGrayscale ? mmGrayscale : DefaultMappingMethod;
    stream = BitmapToMemoryStream(*bitmap_, pf8bit, method);
    // A frame that is already grey is reduced to greys again, and one reduced by a grey default
    // method is marked grey from now on.
    if (method == mmGrayscale)
      IsGrayscale = true;
  }
  EncodeBitmapStream(*stream);
}

void TGIFFrame::EncodeBitmapStream(TMemoryStream& stream) {
  stream.SetPosition(0);
  // Checked before anything changes, so a refused stream leaves the frame as it was.
  const TBitmapStreamView view = ViewBitmapStream(stream);

  IsInterlaced = false;
  TGIFItem& item = *raster_;
  ColorTableFromQuads(item.ColorTable, view.Table, view.ColorCount);
  transparentIndex_ = -1;  // a new table: the colour finds its entry
  if (item.RasterStream) {
    item.RasterStream->SetSize(0);
    item.RasterStream->SetPosition(0);
  } else {
    item.RasterStream = std::make_unique<TMemoryStream>();
  }
  const TProgressProc progress = owner_ ? owner_->ProgressProc() : TProgressProc{};
  try {
    CompressRaster(*item.RasterStream, view.Raster, false, progress, view.Rows);
  } catch (const EAbort&) {
    // A fresh item replaces the half-written raster; bitmap_ is kept, so the frame can be encoded
    // again.
    NewImage();
    throw;
  }

  FinishEncoding(view.ColorCount, view.Raster.Width, view.Raster.Height);
}

// Last step of both encoding routes, reached only once the compressed data is complete.
void TGIFFrame::FinishEncoding(int colorCount, std::int32_t width, std::int32_t height) {
  TGIFItem& item = *raster_;
  item.TableBits = static_cast<std::uint8_t>(TableBitsForCount(colorCount));
  if (owner_) {
    TGIFData& global = owner_->SharedData();
    if (global.ColorTable.EntryCount == 0) {
      // The first frame encoded gives the image its global table; later frames always carry
      // their own, even when it is the same.
      global.ColorTable = item.ColorTable;
      global.TableBits = item.TableBits;
      HasLocalColors = false;
    } else {
      // With ShareGlobalColors set, a later frame whose table equals the global one goes without
      // its own; otherwise it keeps a local table.
      HasLocalColors = !(owner_->ShareGlobalColors && item.ColorTable == global.ColorTable);
    }
  } else {
    HasLocalColors = true;
  }
  item.RasterSize = TPoint{width, height};
  // The screen must reach the frame's far edge: a width of 100 at X 20 asks for 120.
  if (owner_)
    owner_->GrowScreen(width + topLeft_.X, height + topLeft_.Y);
}

// Commits what PrepareFrame made, with the same effects as EncodeRasterData. The block is moved
// out, so a prepared result serves once.
void TGIFFrame::EncodePrepared(TPreparedFrame& prepared) {
  if (!bitmap_ || bitmap_->Empty())
    RaiseImageEmpty();
  // Taken before the error is raised, because the reduction may have succeeded and only the
  // reading of its stream failed.
  if (prepared.Grayscale)
    IsGrayscale = true;
  if (prepared.PrepareError)
    std::rethrow_exception(prepared.PrepareError);

  IsInterlaced = false;
  TGIFItem& item = *raster_;
  ColorTableFromQuads(item.ColorTable, prepared.Table, prepared.ColorCount);
  transparentIndex_ = -1;  // a new table: the colour finds its entry
  item.RasterStream = std::make_unique<TMemoryStream>(std::move(prepared.Block));
  const TProgressProc progress = owner_ ? owner_->ProgressProc() : TProgressProc{};
  try {
    ReplayProgress(prepared, progress);
  } catch (const EAbort&) {
    NewImage();
    throw;
  }
  // Raised after the replay, so the handler first hears the reports that led up to the failure,
  // and an abort from the handler wins over it.
  if (prepared.CompressError)
    std::rethrow_exception(prepared.CompressError);
  FinishEncoding(prepared.ColorCount, prepared.Raster.Width, prepared.Raster.Height);
}

void TGIFFrame::ReleaseBitmap() {
  // Without a raster the bitmap is the only copy of the picture; with one, GetBitmap can decode it
  // again.
  if (raster_->HasRaster())
    bitmap_.reset();
}

void TGIFFrame::SaveToBitmapStream(TMemoryStream& stream) {
  TGIFItem& item = *raster_;
  if (!item.RasterStream)
    RaiseImageEmpty();
  // Refuses a size the data cannot stand for before any decoding starts; GetBitmap turns that
  // error into a damaged frame.
  CheckFrameDecodeSize(item.RasterSize, item.RasterStream->Size());
  const TProgressProc progress = owner_ ? owner_->ProgressProc() : TProgressProc{};
  if (DecodeToBitmapStream(*item.RasterStream, item.RasterSize, item.TableBits, item.ColorTable,
                           IsInterlaced, progress, GIFLoadCorrupted, stream)) {
    IsCorrupted = true;
  }
}

}  // namespace kelvane
