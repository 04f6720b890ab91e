// The GIF stream writer: the frames' blocks, the encoding of every frame a save needs, and
// the stream front to back, which a save writes at once (into memory or a temporary file) and
// a run that writes while it captures frame by frame.
#include "gif/GIFWriter.h"

#include <algorithm>

#include "gif/FramePreparation.h"
#include "gif/GIFImage.h"
#include "lzw/FrameRaster.h"
#include "platform/Exceptions.h"
#include "platform/ReplaceFile.h"
#include "platform/Services.h"

namespace kelvane {

namespace {

void WriteWord(TStream& out, std::uint32_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value),
                                 static_cast<std::uint8_t>(value >> 8)};
  out.WriteBuffer(bytes, 2);
}

void WriteColors(TStream& out, const TGIFColorTable& table, int count) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(count) * 3);
  for (int i = 0; i < count; ++i) {
    const TGIFColorItem& e = table.Entries[static_cast<std::size_t>(i)];
    bytes.insert(bytes.end(), {e.Red, e.Green, e.Blue});
  }
  out.WriteBuffer(bytes);
}

// Each string becomes one sub-block of at most 255 bytes (longer ones are cut); empty
// strings are skipped; a zero byte ends the list.
void WriteSubBlockLines(TStream& out, const TStringList& lines) {
  for (const std::string& line : lines) {
    if (line.empty())
      continue;
    const auto n = static_cast<std::uint8_t>(std::min<std::size_t>(line.size(), 255));
    out.WriteByte(n);
    out.WriteBuffer(line.data(), n);
  }
  out.WriteByte(0);
}

void WriteExtension(TStream& out, const TExtension& ext) {
  out.WriteByte(0x21);
  out.WriteByte(ExtensionLabel(ext.Kind));
  out.WriteBuffer(ext.Header.data(), static_cast<std::int64_t>(ext.HeaderSize()));
  if (ext.Kind != ekGraphicControl) {
    WriteSubBlockLines(out, ext.Lines ? *ext.Lines : TStringList{});
  }
}

}  // namespace

// ---- frame ------------------------------------------------------------------------------

void TGIFFrame::UpdateExtensions() {
  TExtension* control = nullptr;
  for (auto it = ExtensionList.rbegin(); it != ExtensionList.rend(); ++it) {
    if ((*it)->Kind == ekGraphicControl) {
      control = it->get();
      break;
    }
  }
  if (!control &&
      (animateInterval_ != 0 || transparentColor_ != clNone || disposal_ != dmUndefined)) {
    auto ext = std::make_unique<TExtension>(ekGraphicControl);
    ext->Header[0] = 4;  // block size; flags, delay, index and terminator start at 0
    control = ext.get();
    ExtensionList.push_back(std::move(ext));
  }
  if (control) {
    auto& h = control->Header;
    const int delay = animateInterval_ / 10;
    h[2] = static_cast<std::uint8_t>(delay);
    h[3] = static_cast<std::uint8_t>(delay >> 8);
    const int index = TransparentIndex();
    if (index >= 0) {
      h[4] = static_cast<std::uint8_t>(index);
      h[1] |= 0x01;
    } else {
      h[1] &= 0xFE;  // the index byte keeps its value
    }
    h[1] = static_cast<std::uint8_t>((h[1] & 0xE3) | ((disposal_ & 7) << 2));
  }
  for (auto i = ExtensionList.size(); i-- > 0;) {
    const TExtension& ext = *ExtensionList[i];
    if (ext.Kind == ekComment && (!ext.Lines || ext.Lines->empty())) {
      ExtensionList.erase(ExtensionList.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (!ExtensionList.empty() && owner_)
    owner_->SetVersion(gv89a);
}

void TGIFFrame::WriteImageDescriptor(TStream& dest) {
  TGIFItem& item = *raster_;
  if (HasLocalColors)
    item.TableBits = static_cast<std::uint8_t>(TableBitsForCount(item.ColorTable.EntryCount));
  std::uint8_t bytes[9];
  const auto put16 = [&bytes](int at, std::uint32_t v) {
    bytes[at] = static_cast<std::uint8_t>(v);
    bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(0, static_cast<std::uint32_t>(topLeft_.X));
  put16(2, static_cast<std::uint32_t>(topLeft_.Y));
  put16(4, static_cast<std::uint32_t>(item.RasterSize.X));
  put16(6, static_cast<std::uint32_t>(item.RasterSize.Y));
  std::uint8_t flags = 0;
  if (HasLocalColors)
    flags |= static_cast<std::uint8_t>(0x80 | (item.TableBits - 1));
  if (IsInterlaced)
    flags |= 0x40;
  bytes[8] = flags;
  dest.WriteBuffer(bytes, 9);
}

void TGIFFrame::WriteLocalColorMap(TStream& dest) {
  if (!HasLocalColors)
    return;
  // As many entries as the descriptor announces, so that a table with an odd count still
  // gives a readable file; unused entries are zero.
  WriteColors(dest, raster_->ColorTable, 1 << raster_->TableBits);
}

void TGIFFrame::WriteRasterData(TStream& dest) {
  if (!raster_->HasRaster())
    RaiseImageEmpty();
  dest.WriteBuffer(raster_->RasterStream->Bytes());
}

void TGIFFrame::WriteBlocks(TStream& dest) {
  for (const auto& ext : ExtensionList)
    WriteExtension(dest, *ext);
  dest.WriteByte(0x2C);
  WriteImageDescriptor(dest);
  WriteLocalColorMap(dest);
  WriteRasterData(dest);
}

// ---- image ------------------------------------------------------------------------------

void TGIFImage::EncodeFrames(bool reloadBitmaps) {
  // Reduction and compression of the frames that need them may run on several cores first.
  std::vector<PreparedFrame> prepared;
  std::vector<int> preparedFor(frames_.size(), -1);
  if (EncodeThreads > 1) {
    std::vector<FrameJob> jobs;
    for (std::size_t k = 0; k < frames_.size(); ++k) {
      const TGIFFrame& frame = *frames_[k];
      if (frame.SharedRaster().HasRaster() || !frame.BitmapObject() ||
          frame.BitmapObject()->Empty())
        continue;
      preparedFor[k] = static_cast<int>(jobs.size());
      jobs.push_back({*frame.BitmapObject(), frame.IsGrayscale});
    }
    if (jobs.size() > 1) {
      prepared = PrepareFrames(jobs, EncodeThreads);
    } else {
      std::fill(preparedFor.begin(), preparedFor.end(), -1);
    }
  }

  for (std::size_t k = 0; k < frames_.size(); ++k) {
    TGIFFrame* frame = frames_[k].get();
    bool encoded = false;
    if (!frame->SharedRaster().HasRaster()) {
      frame->SharedRaster().RasterStream.reset();
      if (k < preparedFor.size() && preparedFor[k] >= 0) {
        frame->EncodePrepared(prepared[static_cast<std::size_t>(preparedFor[k])]);
      } else {
        frame->EncodeRasterData();
      }
      encoded = true;
    }
    if (reloadBitmaps && encoded && frame->BitmapObject() &&
        frame->BitmapObject()->Palette().empty()) {
      // Show the reduced colours: decode the picture again from the new raster.
      frame->ReleaseBitmap();
      try {
        frame->GetBitmap();
      } catch (const EAbort&) {
      }
    }
    frame->UpdateExtensions();
  }
}

void TGIFImage::WriteStream(TStream& stream, bool sizePrefix) {
  if (frames_.empty())
    RaiseImageEmpty();
  EncodeFrames(false);

  // Nothing reaches the destination until the whole GIF is assembled.
  TMemoryStream out;
  WriteEncoded(out);
  if (sizePrefix) {
    const auto size = static_cast<std::uint32_t>(out.Size());
    const std::uint8_t prefix[4] = {
        static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
        static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    stream.WriteBuffer(prefix, 4);
  }
  stream.WriteBuffer(out.Bytes());
}

void TGIFImage::WriteEncoded(TStream& out) {
  GIFStreamWriter writer(*this, out, WrittenFrames::Kept);
  writer.Finish();
}

void TGIFImage::SaveToStream(TStream& stream) {
  WriteStream(stream, false);
}

void TGIFImage::WriteData(TStream& stream) {
  WriteStream(stream, true);
}

void TGIFImage::SaveToFile(const std::string& fileName) {
  if (frames_.empty())
    RaiseImageEmpty();
  // Encoding may fail or be aborted; it is over before the file is touched. The temporary
  // file then takes the place of a copy in memory: it replaces the old file only when whole.
  EncodeFrames(false);
  ReplaceFileContents(fileName, [this](TStream& out) { WriteEncoded(out); });
}

void TGIFImage::SaveToClipboardFormat(unsigned& format,
                                      std::vector<std::uint8_t>& data,
                                      std::vector<RGBQuad>& palette) {
  if (frames_.empty())
    return;
  TBitmap& bitmap = frames_.front()->GetBitmap();
  TMemoryStream bitmapStream;
  bitmap.SaveToStream(bitmapStream);
  format = CF_BITMAP();
  data = bitmapStream.Take();
  palette = bitmap.Palette();

  // This does not encode: the GIF goes along only when every frame is compressed already.
  const bool allEncoded = std::all_of(frames_.begin(), frames_.end(),
                                      [](const auto& f) { return f->SharedRaster().HasRaster(); });
  if (!allEncoded)
    return;
  TMemoryStream gif;
  WriteStream(gif, true);
  Services().Clipboard->SetData(CF_GIF(), gif.Take());
}

// ---- the stream, front to back ------------------------------------------------------------

GIFStreamWriter::GIFStreamWriter(TGIFImage& image, TStream& dest, WrittenFrames written)
    : image_(image), dest_(dest), takeOut_(written == WrittenFrames::TakenOut) {}

void GIFStreamWriter::FrameDone() {
  if (done_ >= image_.Count() - next_)
    throw EInvalidGraphicOperation("No frame is left to write to the GIF stream");
  ++done_;
  WriteDoneFrames(false);
}

void GIFStreamWriter::Finish() {
  if (!headWritten_ && image_.Count() == 0)
    RaiseImageEmpty();
  done_ = image_.Count() - next_;
  WriteDoneFrames(true);
  WriteTail();
}

void GIFStreamWriter::Ready(TGIFFrame& frame) {
  if (!frame.SharedRaster().HasRaster())
    frame.EncodeRasterData();
  frame.UpdateExtensions();
}

void GIFStreamWriter::WriteDoneFrames(bool last) {
  if (!headWritten_) {
    // The opening blocks depend on whether the stream holds one frame or more (the version,
    // the loop extension) and on the first frame's colours (the global table): they wait for
    // a second frame or the end.
    if (image_.Count() < 2 && !last)
      return;
    Ready(image_.GetFrame(0));
    WriteHead();
    headWritten_ = true;
    version_ = image_.Version();
    screenWidth_ = image_.ScreenWidth();
    screenHeight_ = image_.ScreenHeight();
  }
  for (; done_ > 0; --done_) {
    TGIFFrame& frame = image_.GetFrame(next_);
    Ready(frame);
    // What the start of the stream says must hold for every frame, or the bytes would differ
    // from those of the whole image.
    const int right = std::min(frame.GetWidth() + frame.TopLeft().X, 0xFFFF);
    const int bottom = std::min(frame.GetHeight() + frame.TopLeft().Y, 0xFFFF);
    if (image_.Version() != version_ || right > screenWidth_ || bottom > screenHeight_) {
      throw EInvalidGraphicOperation(
          "A frame does not fit the start of the GIF stream already written (its version or "
          "screen size)");
    }
    frame.WriteBlocks(dest_);
    if (takeOut_) {
      // Written: the frame and its compressed data go.
      image_.TakeFrame(next_);
    } else {
      ++next_;
    }
  }
}

void GIFStreamWriter::WriteHead() {
  TStream& out = dest_;
  const TGIFData& data = image_.SharedData();
  if (!data.CommentLines.empty())
    image_.SetVersion(gv89a);
  if (image_.Version() == gvUnknown)
    image_.SetVersion(gv87a);

  out.WriteBuffer("GIF", 3);
  out.WriteBuffer(GIFVersionName(image_.Version()).data(), 3);

  image_.UpdateScreenSize();
  WriteWord(out, static_cast<std::uint32_t>(image_.ScreenWidth()));
  WriteWord(out, static_cast<std::uint32_t>(image_.ScreenHeight()));
  const int globalCount = data.ColorTable.EntryCount;
  std::uint8_t flags = 0;
  std::uint8_t background = 0;
  if (globalCount > 0) {
    const int resolution = BitsForColorCount(globalCount);
    const int tableBits = data.TableBits != 0 ? data.TableBits : resolution;
    flags = static_cast<std::uint8_t>(0x80 | ((resolution - 1) << 4) | ((tableBits - 1) & 7));
    if (image_.BackgroundColor() != clNone) {
      background = static_cast<std::uint8_t>(
          std::max(IndexOfColor(data.ColorTable, image_.BackgroundColor()), 0));
    }
  }
  out.WriteByte(flags);
  out.WriteByte(background);
  out.WriteByte(data.AspectByte);
  if (globalCount > 0)
    WriteColors(out, data.ColorTable, globalCount);

  if (image_.Looping() && image_.Count() > 1) {
    static constexpr std::uint8_t kLoop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S',  'C',
                                             'A',  'P',  'E',  '2', '.', '0', 0x03, 0x01};
    out.WriteBuffer(kLoop, sizeof kLoop);
    WriteWord(out, static_cast<std::uint32_t>(image_.RepeatCount()));
    out.WriteByte(0x00);
  }
}

void GIFStreamWriter::WriteTail() {
  TStream& out = dest_;
  const TGIFData& data = image_.SharedData();
  if (!data.CommentLines.empty()) {
    out.WriteByte(0x21);
    out.WriteByte(0xFE);
    WriteSubBlockLines(out, data.CommentLines);
  }
  out.WriteByte(0x3B);
}

}  // namespace kelvane
