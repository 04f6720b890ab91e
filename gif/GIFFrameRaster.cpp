// A frame's conversion between its bitmap and its compressed raster.
#include <memory>

#include "gif/FramePreparation.h"
#include "gif/GIFImage.h"
#include "lzw/FrameRaster.h"
#include "platform/Exceptions.h"

namespace kelvane {

// Encoding is two steps, whoever asks for it: the preparation (colour reduction and
// compression, which touch nothing of the model and may run on any thread) and the commit of
// its result to the frame on the image's own thread. A frame encoded alone takes the same two
// steps on the calling thread, so its bytes, its progress reports and an abort are those of a
// frame encoded among others on worker threads.

void TGIFFrame::EncodeRasterData() {
  if (!bitmap_ || bitmap_->Empty())
    RaiseImageEmpty();
  FrameJob job{*bitmap_, IsGrayscale};
  PreparedFrame prepared;
  PrepareFrame(job, prepared);
  CommitPrepared(prepared);
}

void TGIFFrame::EncodeBitmapStream(TMemoryStream& stream) {
  stream.SetPosition(0);
  PreparedFrame prepared;
  PrepareBitmapStream(stream, prepared);
  CommitPrepared(prepared);
}

void TGIFFrame::EncodePrepared(PreparedFrame& prepared) {
  if (bitmap_ && bitmap_->Empty())
    RaiseImageEmpty();
  CommitPrepared(prepared);
}

void TGIFFrame::CommitPrepared(PreparedFrame& prepared) {
  if (prepared.Grayscale)
    IsGrayscale = true;
  // A refused stream or a failed reduction leaves the frame as it was.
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
  if (prepared.CompressError)
    std::rethrow_exception(prepared.CompressError);
  FinishEncoding(prepared.ColorCount, prepared.Raster.Width, prepared.Raster.Height);
}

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
      HasLocalColors = !(owner_->ShareGlobalColors && item.ColorTable == global.ColorTable);
    }
  } else {
    HasLocalColors = true;
  }
  item.RasterSize = Point{width, height};
  if (owner_)
    owner_->GrowScreen(width + topLeft_.X, height + topLeft_.Y);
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
