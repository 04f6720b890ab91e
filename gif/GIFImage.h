// The in-memory GIF image: an ordered list of frames, each holding a bitmap and/or its
// compressed raster, plus the logical screen's data and the animation settings.
//
// Copies are cheap: images share their TGIFData and frames share their TGIFItem through
// reference counts; bitmaps are copied with the platform's shared-pixels copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/GIFFrame.h"
#include "gif/GIFTypes.h"
#include "platform/Classes.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"

namespace kelvane {

// The image-wide data, shared between image copies.
class TGIFData : public TSharedImage {
 public:
  TStringList CommentLines;
  std::uint8_t AspectByte = 0;
  std::uint8_t TableBits = 0;
  std::uint8_t ColorResolution = 0;
  TGIFColorTable ColorTable{};

 protected:
  void FreeHandle() override;
};

class TGIFImage : public TGraphic {
 public:
  TGIFImage();
  ~TGIFImage() override;
  TGIFImage(const TGIFImage&) = delete;
  TGIFImage& operator=(const TGIFImage&) = delete;
  std::string ClassName() const override { return "TGIFImage"; }

  void Assign(const TPersistent& source) override;
  // Assign(none): NewImage and a change notification.
  void Assign(std::nullptr_t);
  void AssignTo(TPersistent& dest) const override;

  // Appends a frame copied from graphic; returns the new FrameIndex. No change notification.
  virtual int AddFrame(const TGraphic& graphic);
  void DeleteFrame(int index);
  void MoveFrame(int from, int to);
  void Clear() { Assign(nullptr); }
  void ClearItems();
  void NewImage();
  void UniqueImage();
  void UpdateScreenSize();

  int Count() const { return static_cast<int>(frames_.size()); }
  TGIFFrame& GetFrame(int index) const;
  int FrameIndex() const { return frameIndex_; }
  void SetFrameIndex(int index);

  TGIFVersion Version() const { return version_; }
  void SetVersion(TGIFVersion v) { version_ = v; }
  int ScreenWidth() const;
  int ScreenHeight() const;
  ColorValue BackgroundColor() const { return backgroundColor_; }
  void SetBackgroundColor(ColorValue c);
  bool Looping() const { return looping_; }
  void SetLooping(bool value);
  int RepeatCount() const { return repeatCount_; }
  void SetRepeatCount(int n);
  bool IsCorrupted = false;
  bool Corrupted() const;
  // Frames encoded with exactly the global table write no table of their own (one palette
  // for the whole animation). Off, every frame after the first carries its table, even when
  // it is the same.
  bool ShareGlobalColors = false;

  TGIFData& SharedData() const { return *data_; }
  const TStringList& GetComment() const { return data_->CommentLines; }
  void SetComment(const TStringList& lines);
  int GlobalColorCount() const { return data_->ColorTable.EntryCount; }

  ColorValue TransparentColor() const;
  TBitmap& GetBitmap();
  std::vector<RGBQuad> GetPalette();
  TPixelFormat GetPixelFormat();
  bool Equals(const TGraphic& graphic) const;

  void Draw(BitmapCanvas& canvas, const Rect& rect) override;
  void SetWidth(int value) override;
  void SetHeight(int value) override;

  // Decoding and grey scale.
  void Grayscale(bool forceEncoding);
  void DecodeAllFrames();

  // Writing.
  // Frames that need encoding are reduced and compressed on this many threads; the results
  // are committed in frame order on the calling thread, so the bytes and the progress reports
  // are those of a single thread. 1 does everything on the calling thread.
  int EncodeThreads;
  void EncodeFrames(bool reloadBitmaps);
  void EncodeAllFrames() { EncodeFrames(true); }
  void SaveToStream(TStream& stream) override;
  // The size-prefixed form: 32-bit little-endian byte count, then the GIF stream.
  void WriteData(TStream& stream);
  void WriteStream(TStream& stream, bool sizePrefix);
  // The GIF stream of frames that EncodeFrames has encoded, straight into out, by the stream
  // writer that a run writing while it captures uses too; the frames stay.
  void WriteEncoded(TStream& out);
  // Never destroys the file that is there: the frames are encoded first, then the stream is
  // written to a temporary file beside the destination, flushed and renamed over it.
  void SaveToFile(const std::string& fileName) override;
  // Frame 0's bitmap as the clipboard's bitmap (BMP stream) in format/data/palette; when
  // every frame already holds compressed data, the size-prefixed GIF also goes on the
  // clipboard under CF_GIF. Nothing happens without frames.
  void SaveToClipboardFormat(unsigned& format,
                             std::vector<std::uint8_t>& data,
                             std::vector<RGBQuad>& palette);

  // Reading. Frames stay compressed; only frame 0 is decoded when decodeFirstFrame asks.
  void LoadFromStream(TStream& stream) override;
  // Reads the file from start to end, whatever it is (a pipe, a device); a file without a
  // byte is not a GIF and raises the bad-signature error.
  void LoadFromFile(const std::string& fileName) override;
  // The size-prefixed form that WriteData writes.
  void ReadData(TStream& stream);
  void ReadStream(std::int64_t size, TStream& source, bool decodeFirstFrame);
  void ReadSignature(TStream& stream);
  // Module resources come from the program's resource registry; the instance is not used.
  void LoadFromResourceName(std::uintptr_t instance,
                            const std::string& name,
                            const std::string& type);
  void LoadFromResourceID(std::uintptr_t instance, int id, const std::string& type);
  // The GIF under CF_GIF when the clipboard holds one, else a bitmap in format/data/palette.
  void LoadFromClipboardFormat(unsigned format,
                               const std::vector<std::uint8_t>& data,
                               const std::vector<RGBQuad>& palette);

  // Forwards a codec progress report to OnProgress with this image as sender.
  void DoProgress(ProgressStage stage, std::uint8_t percentDone, const std::string& msg);
  TProgressProc ProgressProc();

  // Fires the graphic's change notification.
  void NotifyChanged() { Changed(); }

  // What the stream reader and writer and the frames need of the image beyond the above.
  // The logical screen as stored, also while there is no frame (ScreenWidth and ScreenHeight
  // read 0 then): the reader stores the stream's own before the first frame is read.
  Point StoredScreenSize() const { return Point{screenWidth_, screenHeight_}; }
  // The reader's setters store what the stream says without a change notification: the read
  // notifies once, when it is over.
  void StoreScreenSize(int width, int height);
  void StoreBackgroundColor(ColorValue c) { backgroundColor_ = c; }
  // Looping on, with the count at most 30000.
  void StoreLoop(int repeatCount);
  // Appends a frame made for this image (its owner) as it is: FrameIndex, the screen and the
  // version stay, and there is no change notification.
  void AppendFrame(std::unique_ptr<TGIFFrame> frame);
  // Takes the frame out of the image and hands it over. FrameIndex follows the frame it
  // points at; when that is the one taken, the next (or the new last) becomes current, and -1
  // stays -1. The screen and the version stay, and there is no change notification. The frame
  // keeps this image as its owner.
  std::unique_ptr<TGIFFrame> TakeFrame(int index);
  // Widens the logical screen to enclose (right, bottom); it never shrinks.
  void GrowScreen(int right, int bottom);

 protected:
  bool GetEmpty() const override;
  int GetWidth() const override;
  int GetHeight() const override;
  bool GetTransparent() const override;

 private:
  void AssignImage(const TGIFImage& source);
  void AssignFrame(const TGIFFrame& source);
  // The end of every read: frame 0 current (and decoded when asked), change notification.
  void FinishRead(bool decodeFirstFrame);

  SharedRef<TGIFData> data_;
  std::vector<std::unique_ptr<TGIFFrame>> frames_;
  TGIFVersion version_ = gvUnknown;
  int frameIndex_ = -1;
  std::uint16_t screenWidth_ = 0;
  std::uint16_t screenHeight_ = 0;
  ColorValue backgroundColor_ = clNone;
  bool looping_ = false;
  std::uint16_t repeatCount_ = 1;
};

}  // namespace kelvane
