// The in-memory GIF image: an ordered list of frames, each holding a bitmap and/or its
// compressed raster, plus the logical screen's data and the animation settings.
//
// Copies are cheap: images share their TGIFData and frames share their TGIFItem through
// reference counts; bitmaps are copied with the platform's shared-pixels copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gif/GIFTypes.h"
#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"

namespace kelvane {

class TGIFImage;
class TGIFStreamReader;
class TGIFStreamWriter;
struct TPreparedFrame;

// One reference on a TSharedImage; the last reference released frees the object.
template <class T>
class TSharedRef {
 public:
  TSharedRef() = default;
  explicit TSharedRef(T* p) : p_(p) {
    if (p_)
      p_->Reference();
  }
  TSharedRef(const TSharedRef& other) : TSharedRef(other.p_) {}
  TSharedRef& operator=(const TSharedRef& other) {
    TSharedRef copy(other);
    std::swap(p_, copy.p_);
    return *this;
  }
  ~TSharedRef() { reset(); }
  void reset() {
    if (p_)
      std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// One extension block kept in memory.
class TExtension : public TPersistent {
 public:
  explicit TExtension(TExtensionKind kind = ekGraphicControl) : Kind(kind) {}
  std::string ClassName() const override { return "TExtension"; }
  void Assign(const TPersistent& source) override;

  TExtensionKind Kind;
  // The data sub-blocks, one string per sub-block; none until needed.
  std::unique_ptr<TStringList> Lines;
  // The fixed bytes after the label: 6 for graphic control (block size, flags, delay low,
  // delay high, transparent index, terminator), 13 for plain text, 12 for application.
  std::array<std::uint8_t, 13> Header{};

  // Size of Header in use for this kind.
  std::size_t HeaderSize() const;
};

// The compressed picture of one frame, shared between frame copies.
class TGIFItem : public TSharedImage {
 public:
  // Image data exactly as a GIF file stores it after the descriptor and local table.
  std::unique_ptr<TMemoryStream> RasterStream;
  TPoint RasterSize;
  std::uint8_t DescriptorFlags = 0;
  std::uint8_t TableBits = 0;
  TGIFColorTable ColorTable{};

  bool HasRaster() const { return RasterStream && RasterStream->Size() > 0; }

 protected:
  void FreeHandle() override;
};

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

// ---------------------------------------------------------------------------------------
class TGIFFrame : public TPersistent {
 public:
  explicit TGIFFrame(TGIFImage* owner);
  ~TGIFFrame() override;
  TGIFFrame(const TGIFFrame&) = delete;
  TGIFFrame& operator=(const TGIFFrame&) = delete;
  std::string ClassName() const override { return "TGIFFrame"; }

  void Assign(const TPersistent& source) override;
  // Assign(none): the frame becomes empty and loses its bitmap.
  void Assign(std::nullptr_t);
  void AssignTo(TPersistent& dest) const override;

  // Drops the compressed raster and resets the frame's settings; the bitmap stays.
  void NewImage();
  void NewBitmap();
  // The frame's picture, decoded from the compressed raster when there is no usable bitmap.
  TBitmap& GetBitmap();
  // The bitmap object itself, or nullptr.
  TBitmap* BitmapObject() const { return bitmap_.get(); }

  int GetWidth();
  int GetHeight();
  int GetColorCount() const;

  TGIFImage* OwnerImage() const { return owner_; }
  TGIFItem& SharedRaster() const { return *raster_; }
  void ShareRaster(const TSharedRef<TGIFItem>& item) { raster_ = item; }

  TPoint TopLeft() const { return topLeft_; }
  void SetTopLeft(TPoint p);
  TColor TransparentColor() const { return transparentColor_; }
  void SetTransparentColor(TColor c);
  // The colour-table index drawn transparent, or -1. A frame read from a file keeps the
  // file's index: a table may hold the transparent colour more than once, and only that
  // entry is transparent. Otherwise the first entry of TransparentColor.
  int TransparentIndex() const;
  // One byte a pixel, rows from the top, non-zero where the frame is transparent; empty when
  // the transparent colour alone tells (no other entry of the table has that colour).
  std::vector<std::uint8_t> TransparencyMask();
  // The frame's position in the stream it was read from (0 for the first image), or -1.
  int StreamIndex() const { return streamIndex_; }
  std::uint16_t AnimateInterval() const { return animateInterval_; }
  void SetAnimateInterval(std::uint16_t ms);
  TDisposalMethod DisposalMethod() const { return disposal_; }
  void SetDisposalMethod(TDisposalMethod d);

  // The lines of the frame's comment extension (searched from the end), or nullptr; with
  // create, a missing extension or line list is made.
  TStringList* FindComment(bool create);
  TStringList& GetComment() { return *FindComment(true); }
  void SetComment(const TStringList& lines) { *FindComment(true) = lines; }

  void Draw(TCanvas& canvas, const TRect& rect, bool transparent);

  // Grey scale; with forceEncoding a bitmap-only frame is compressed at once.
  void GrayscaleImage(bool forceEncoding);

  // Raster conversion between the bitmap and the compressed data.
  void EncodeRasterData();
  void EncodeBitmapStream(TMemoryStream& stream);
  void SaveToBitmapStream(TMemoryStream& stream);
  // EncodeRasterData with the reduction and compression already done elsewhere.
  void EncodePrepared(TPreparedFrame& prepared);
  // Lets the bitmap go once the frame holds its compressed data; the picture is decoded
  // from that data again when someone asks for it. Does nothing for a frame not yet encoded.
  void ReleaseBitmap();

  // Reading: one image block (the stream stands after the image separator), kept compressed.
  void LoadFromStream(TStream& stream);

  // Writing: graphic control extension up to date, then the blocks of the frame.
  void UpdateExtensions();
  void WriteImageDescriptor(TStream& dest);
  void WriteLocalColorMap(TStream& dest);
  void WriteRasterData(TStream& dest);
  // Everything the stream holds of the frame: its extensions, the image separator and the
  // three blocks above.
  void WriteBlocks(TStream& dest);

  // Extensions that precede the frame in the stream (graphic control and comment only).
  std::vector<std::unique_ptr<TExtension>> ExtensionList;

  bool IsInterlaced = false;
  bool IsCorrupted = false;
  bool IsGrayscale = false;
  bool HasLocalColors = false;

 private:
  friend class TGIFImage;
  friend class TGIFStreamReader;
  friend class TGIFStreamWriter;
  void AssignGraphic(const TGraphic& graphic);
  void FinishAssign();
  void FinishEncoding(int colorCount, std::int32_t width, std::int32_t height);
  void Changed();
  void RaiseVersion();

  TGIFImage* owner_;
  std::unique_ptr<TBitmap> bitmap_;
  TSharedRef<TGIFItem> raster_;
  // Where messages about the frame's data say it stands: StreamIndex, else its place in
  // the owner's list.
  int DisplayIndex() const;
  // Marks the frame corrupted when e says its data is damaged, and raises e again, naming the
  // frame when the data ran out.
  [[noreturn]] void RaiseDamaged(const EInvalidGraphicOperation& e);

  TPoint topLeft_;
  TColor transparentColor_ = clNone;
  int transparentIndex_ = -1;  // as read from the file; -1 once the colour is set otherwise
  int streamIndex_ = -1;
  bool cutShort_ = false;  // the input ended inside the frame's image data
  std::uint16_t animateInterval_ = 0;
  TDisposalMethod disposal_ = dmUndefined;
};

// ---------------------------------------------------------------------------------------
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
  TColor BackgroundColor() const { return backgroundColor_; }
  void SetBackgroundColor(TColor c);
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

  TColor TransparentColor() const;
  TBitmap& GetBitmap();
  std::vector<TRGBQuad> GetPalette();
  TPixelFormat GetPixelFormat();
  bool Equals(const TGraphic& graphic) const;

  void Draw(TCanvas& canvas, const TRect& rect) override;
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
  // The GIF stream of frames that are all encoded already, straight into out: the head, the
  // frames' blocks, the tail.
  void WriteEncoded(TStream& out);
  // The blocks before the first frame: header, logical screen, global colour table, loop
  // extension. The version is settled first (a comment needs 89a) and the screen recomputed.
  void WriteStreamHead(TStream& out);
  // The blocks after the last frame: the image comment and the trailer.
  void WriteStreamTail(TStream& out);
  // Never destroys the file that is there: the frames are encoded first, then the stream is
  // written to a temporary file beside the destination, flushed and renamed over it.
  void SaveToFile(const std::string& fileName) override;
  // Frame 0's bitmap as the clipboard's bitmap (BMP stream) in format/data/palette; when
  // every frame already holds compressed data, the size-prefixed GIF also goes on the
  // clipboard under CF_GIF. Nothing happens without frames.
  void SaveToClipboardFormat(unsigned& format,
                             std::vector<std::uint8_t>& data,
                             std::vector<TRGBQuad>& palette);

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
                               const std::vector<TRGBQuad>& palette);

  // Forwards a codec progress report to OnProgress with this image as sender.
  void DoProgress(TProgressStage stage, std::uint8_t percentDone, const std::string& msg);
  TProgressProc ProgressProc();

  // Fires the graphic's change notification.
  void NotifyChanged() { Changed(); }

 protected:
  bool GetEmpty() const override;
  int GetWidth() const override;
  int GetHeight() const override;
  bool GetTransparent() const override;

 private:
  friend class TGIFFrame;
  friend class TGIFStreamReader;
  friend class TGIFStreamWriter;
  void AssignImage(const TGIFImage& source);
  void AssignFrame(const TGIFFrame& source);
  void GrowScreen(int right, int bottom);
  // The end of every read: frame 0 current (and decoded when asked), change notification.
  void FinishRead(bool decodeFirstFrame);

  TSharedRef<TGIFData> data_;
  std::vector<std::unique_ptr<TGIFFrame>> frames_;
  TGIFVersion version_ = gvUnknown;
  int frameIndex_ = -1;
  std::uint16_t screenWidth_ = 0;
  std::uint16_t screenHeight_ = 0;
  TColor backgroundColor_ = clNone;
  bool looping_ = false;
  std::uint16_t repeatCount_ = 1;
};

// Reads a GIF stream into an image one image block at a time, so that a caller can take
// each frame and let it go before the next one is read: memory then does not grow with the
// number of frames (kelvane-cli info). ReadStream runs it over its copy of the input. Blocks,
// extensions and errors are those of ReadStream; a TInputStream (a pipe) is read to its end
// and never asked for its size.
class TGIFStreamReader {
 public:
  // Empties the image (NewImage) and reads the header, the logical screen and the global
  // colour table into it.
  TGIFStreamReader(TGIFImage& image, TStream& input);
  // Reads on to the end of the next image block and appends that frame to the image. False,
  // with nothing appended, once the stream has ended: at the trailer, at the end of the input
  // or at a stray byte after an image. Extensions met on the way set the loop count and the
  // image comment.
  bool ReadFrame();
  // Frames read so far, whether or not the caller still holds them.
  int FramesRead() const { return framesRead_; }
  // The loop count as the last loop extension gives it (the image keeps at most 30000), or
  // -1 when none came.
  int LoopCount() const { return loopCount_; }
  // Where the input ended when it ended inside an extension, as "inside the comment
  // extension after frame 2" ("" otherwise): reading then stops with the frames before it,
  // and the image is marked corrupted.
  const std::string& CutShort() const { return cutShort_; }

 private:
  bool AtEnd();
  std::uint8_t SkipZeroBytes();

  TGIFImage& image_;
  TStream& input_;
  TMemoryStream* memory_;
  std::uint8_t c_ = 0;
  bool ended_ = false;
  int framesRead_ = 0;
  int loopCount_ = -1;
  std::string cutShort_;
  // The block read last, for a message about what follows it.
  std::string lastBlock_ = "logical screen";
};

// Writes an image's GIF stream while its frames are still being made: each frame goes out
// once it is done and is then taken out of the image with its compressed data, so that memory
// does not grow with the number of frames. The bytes are those SaveToStream would write for
// the whole image. The stream is written front to back, never sought in, so the destination
// may be a pipe. The start of the stream depends on whether there is more than one frame and
// on the first frame's colours, so the first frame is held back until a second one is in the
// image or the stream ends. Looping, comment and background colour must be set before then.
class TGIFStreamWriter {
 public:
  TGIFStreamWriter(TGIFImage& image, TStream& dest);
  // The oldest frame of the image not yet written is final (its picture, position, delay,
  // disposal): it is encoded if it is not yet, written, and taken out of the image.
  void FrameDone();
  // Every frame left in the image is final: they are written, then the end of the stream. An
  // image that never had a frame raises the image-is-empty error, having written nothing.
  void Finish();

 private:
  void Ready(TGIFFrame& frame);
  void WriteDoneFrames(bool last);

  TGIFImage& image_;
  TStream& dest_;
  int done_ = 0;  // frames at the front of the image that are final but not yet written
  bool headWritten_ = false;
  TGIFVersion version_ = gvUnknown;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
};

// Whether ext is an application extension that carries a loop count (NETSCAPE2.0 or
// ANIMEXTS1.0 with a first sub-block of at least 3 bytes starting with 1).
bool IsLoopExtension(const TExtension& ext);
// Reads data sub-blocks into lines, one line a sub-block, up to a zero length or the end of
// the input.
void ReadSubBlockLines(TStream& stream, TStringList& lines);

// The largest frame, in pixels, that is decoded. Far above any real GIF; a file that declares
// more is refused when the frame is decoded, instead of asking for gigabytes. The fuzzing
// build sets a far smaller one, so that its inputs spend their time in the parsing rather
// than in decoding and drawing millions of pixels.
#ifdef KELVANE_MAX_FRAME_PIXELS
inline constexpr std::int64_t kMaxFramePixels = KELVANE_MAX_FRAME_PIXELS;
#else
inline constexpr std::int64_t kMaxFramePixels = std::int64_t{1} << 26;
#endif
// Raises EInvalidGraphicOperation when a frame of this size may not be decoded: above
// kMaxFramePixels, or more pixels than dataBytes of image data can describe (a code gives at
// most 4096 pixels and takes at least 3 bits), which only broken data claims.
void CheckFrameDecodeSize(TPoint size, std::int64_t dataBytes);

}  // namespace kelvane
