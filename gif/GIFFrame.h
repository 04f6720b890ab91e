// A frame of a GIF image: its bitmap and/or its compressed raster (shared between frame copies
// through a reference count), its place on the logical screen, its delay, disposal and
// transparent colour, and the extensions that precede it in the stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/GIFTypes.h"
#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"

namespace kelvane {

class TGIFImage;
struct PreparedFrame;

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
  Point RasterSize;
  std::uint8_t DescriptorFlags = 0;
  std::uint8_t TableBits = 0;
  TGIFColorTable ColorTable{};

  bool HasRaster() const { return RasterStream && RasterStream->Size() > 0; }

 protected:
  void FreeHandle() override;
};

// One frame of an image. The image owns it; a frame made without an owner stands alone.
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
  void ShareRaster(const SharedRef<TGIFItem>& item) { raster_ = item; }

  Point TopLeft() const { return topLeft_; }
  void SetTopLeft(Point p);
  ColorValue TransparentColor() const { return transparentColor_; }
  void SetTransparentColor(ColorValue c);
  // The colour-table index drawn transparent, or -1. A frame read from a file keeps the
  // file's index: a table may hold the transparent colour more than once, and only that
  // entry is transparent. Otherwise the first entry of TransparentColor.
  int TransparentIndex() const;
  // One byte a pixel, rows from the top, non-zero where the frame is transparent; empty when
  // the transparent colour alone tells (no other entry of the table has that colour).
  std::vector<std::uint8_t> TransparencyMask();
  // The frame's position in the stream it was read from (0 for the first image), or -1.
  int StreamIndex() const { return streamIndex_; }
  void SetStreamIndex(int index) { streamIndex_ = index; }
  std::uint16_t AnimateInterval() const { return animateInterval_; }
  void SetAnimateInterval(std::uint16_t ms);
  TDisposalMethod DisposalMethod() const { return disposal_; }
  void SetDisposalMethod(TDisposalMethod d);

  // The lines of the frame's comment extension (searched from the end), or nullptr; with
  // create, a missing extension or line list is made.
  TStringList* FindComment(bool create);
  TStringList& GetComment() { return *FindComment(true); }
  void SetComment(const TStringList& lines) { *FindComment(true) = lines; }

  void Draw(BitmapCanvas& canvas, const Rect& rect, bool transparent);

  // Grey scale; with forceEncoding a bitmap-only frame is compressed at once.
  void GrayscaleImage(bool forceEncoding);

  // Raster conversion between the bitmap and the compressed data.
  void EncodeRasterData();
  void EncodeBitmapStream(TMemoryStream& stream);
  void SaveToBitmapStream(TMemoryStream& stream);
  // EncodeRasterData with the reduction and compression already done elsewhere. A frame added
  // without a bitmap takes the prepared picture as its own: its pixels were made where it was
  // prepared (a film's picture, drawn by the thread that encoded it).
  void EncodePrepared(PreparedFrame& prepared);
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
  void AssignGraphic(const TGraphic& graphic);
  void FinishAssign();
  // The second step of every encoding: the prepared result becomes the frame's raster.
  void CommitPrepared(PreparedFrame& prepared);
  void FinishEncoding(int colorCount, std::int32_t width, std::int32_t height);
  void Changed();
  void RaiseVersion();

  TGIFImage* owner_;
  std::unique_ptr<TBitmap> bitmap_;
  SharedRef<TGIFItem> raster_;
  // Where messages about the frame's data say it stands: StreamIndex, else its place in
  // the owner's list.
  int DisplayIndex() const;
  // Marks the frame corrupted when e says its data is damaged, and raises e again, naming the
  // frame when the data ran out.
  [[noreturn]] void RaiseDamaged(const EInvalidGraphicOperation& e);

  Point topLeft_;
  ColorValue transparentColor_ = clNone;
  int transparentIndex_ = -1;  // as read from the file; -1 once the colour is set otherwise
  int streamIndex_ = -1;
  bool cutShort_ = false;  // the input ended inside the frame's image data
  std::uint16_t animateInterval_ = 0;
  TDisposalMethod disposal_ = dmUndefined;
};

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
void CheckFrameDecodeSize(Point size, std::int64_t dataBytes);

}  // namespace kelvane
