// The GIF stream reader: header, logical screen, global colour table, extensions and image
// blocks. Frames keep their image data compressed; pictures are decoded when asked for.
#include "gif/GIFReader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gif/GIFImage.h"
#include "lzw/ImageBlock.h"
#include "platform/Exceptions.h"
#include "platform/Services.h"
#include "platform/Streams.h"

namespace kelvane {

namespace {

// The longest delay a frame keeps, in milliseconds: what fits AnimateInterval. Longer delays
// (above 6553 hundredths of a second, 65.53 s) are cut to it, 65.535 s.
constexpr int kMaxAnimateInterval = 0xFFFF;

// The most pixels one byte of image data can stand for: a code yields at most 4096 pixels
// and takes at least 3 bits.
constexpr std::int64_t kMaxPixelsPerDataByte = 4096 * 8 / 3;

[[noreturn]] void RaiseBadSignature() {
  throw EInvalidGraphicOperation("Not a GIF stream: the header is neither GIF87a nor GIF89a");
}

bool SameText(const std::uint8_t* bytes, const char* text) {
  for (int i = 0; i < 3; ++i) {
    if (std::tolower(bytes[i]) != std::tolower(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

std::uint16_t Word(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The byte count in front of a size-prefixed GIF stream: 32 bits, little-endian.
std::uint32_t ReadSizePrefix(TStream& stream) {
  std::uint8_t prefix[4];
  stream.ReadBuffer(prefix, 4);
  return prefix[0] | (prefix[1] << 8) | (prefix[2] << 16) |
         (static_cast<std::uint32_t>(prefix[3]) << 24);
}

// Reads data sub-blocks into lines (when given), one line a sub-block, up to and including
// the zero length that ends them. False when the input ends first.
bool ReadSubBlocks(TStream& stream, TStringList* lines) {
  std::uint8_t n = 0;
  char buffer[255];
  for (;;) {
    if (stream.Read(&n, 1) != 1)
      return false;
    if (n == 0)
      return true;
    const std::int64_t got = stream.Read(buffer, n);
    if (lines)
      lines->emplace_back(buffer, static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    if (got < n)
      return false;
  }
}

std::string ExtensionName(std::uint8_t label) {
  switch (label) {
    case 0xF9:
      return "graphic control extension";
    case 0xFE:
      return "comment extension";
    case 0x01:
      return "plain text extension";
    case 0xFF:
      return "application extension";
    default: {
      char name[32];
      std::snprintf(name, sizeof name, "extension of label 0x%02X", label);
      return name;
    }
  }
}

// Reads the extension whose label follows, up to the end of its sub-blocks. Each block but
// the comment starts with a byte that gives its size: the size the block says is read,
// whatever the format asks for, so that a block of a wrong size is passed over as a whole
// rather than read into what follows it. nullptr for what the model does not keep: a label
// it does not know (GIF89a asks a decoder to pass over those), and a graphic control block
// too short to hold its fields. complete becomes false when the input ends inside.
std::unique_ptr<TExtension> ReadExtension(TStream& input, std::uint8_t label, bool& complete) {
  std::unique_ptr<TExtension> ext;
  std::size_t room = 0;  // bytes of Header after the size byte
  switch (label) {
    case 0xF9:
      ext = std::make_unique<TExtension>(ekGraphicControl);
      break;
    case 0xFE:
      ext = std::make_unique<TExtension>(ekComment);
      ext->Lines = std::make_unique<TStringList>();
      complete = ReadSubBlocks(input, ext->Lines.get());
      return ext;
    case 0x01:
      ext = std::make_unique<TExtension>(ekPlainText);
      room = 12;
      break;
    case 0xFF:
      ext = std::make_unique<TExtension>(ekApplication);
      room = 11;
      break;
    default:
      complete = ReadSubBlocks(input, nullptr);
      return nullptr;
  }
  std::uint8_t size = 0;
  std::uint8_t block[255];
  if (input.Read(&size, 1) != 1 || input.Read(block, size) != size) {
    complete = false;
    return nullptr;
  }
  if (ext->Kind == ekGraphicControl) {
    // Flags, delay and transparent index; bytes beyond them are passed over.
    complete = ReadSubBlocks(input, nullptr);
    if (size < 4)
      return nullptr;
    ext->Header = {4, block[0], block[1], block[2], block[3], 0};
    return ext;
  }
  ext->Header[0] = size;
  std::copy_n(block, std::min<std::size_t>(size, room), ext->Header.begin() + 1);
  ext->Lines = std::make_unique<TStringList>();
  complete = ReadSubBlocks(input, ext->Lines.get());
  return ext;
}

}  // namespace

bool IsLoopExtension(const TExtension& ext) {
  if (ext.Kind != ekApplication || !ext.Lines || ext.Lines->empty())
    return false;
  const std::size_t blockSize = ext.Header[0];
  if (blockSize > 11)
    return false;
  const auto* id = reinterpret_cast<const char*>(ext.Header.data() + 1);
  if (std::memcmp(id, "NETSCAPE2.0", blockSize) != 0 &&
      std::memcmp(id, "ANIMEXTS1.0", blockSize) != 0)
    return false;
  const std::string& first = ext.Lines->front();
  return first.size() >= 3 && first[0] == 1;
}

void ReadSubBlockLines(TStream& stream, TStringList& lines) {
  ReadSubBlocks(stream, &lines);
}

void CheckFrameDecodeSize(Point size, std::int64_t dataBytes) {
  const std::int64_t pixels = std::int64_t{size.X} * size.Y;
  auto extent = [size] { return std::to_string(size.X) + " x " + std::to_string(size.Y); };
  if (size.X < 0 || size.Y < 0 || pixels > kMaxFramePixels) {
    throw EInvalidGraphicOperation("The GIF frame is too large to decode: " + extent() +
                                   " pixels (at most " + std::to_string(kMaxFramePixels) +
                                   " pixels)");
  }
  if (pixels > kMaxPixelsPerDataByte * std::max<std::int64_t>(dataBytes, 1)) {
    throw EInvalidGraphicOperation("The GIF frame is too large for its data: " + extent() +
                                   " pixels from " + std::to_string(dataBytes) + " bytes");
  }
}

// ---- frame ------------------------------------------------------------------------------

void TGIFFrame::LoadFromStream(TStream& stream) {
  TGIFItem& item = *raster_;
  item.RasterStream = std::make_unique<TMemoryStream>();
  try {
    GIFImageDescriptor descriptor;
    bool local = false;
    bool interlaced = false;
    bool corrupt = false;
    CopyImageBlock(stream, *item.RasterStream, descriptor, item.ColorTable, item.TableBits, corrupt,
                   local, interlaced);
    IsCorrupted = corrupt;
    cutShort_ = corrupt;
    HasLocalColors = local;
    IsInterlaced = interlaced;
    if (IsCorrupted && !GIFLoadCorrupted)
      throw EInvalidGraphicOperation("Stream read error: the file is cut short inside frame " +
                                     std::to_string(DisplayIndex()));
    item.RasterStream->SetPosition(0);

    int width = descriptor.Width;
    int height = descriptor.Height;
    if (owner_) {
      if (width == 0)
        width = owner_->StoredScreenSize().X;
      if (height == 0)
        height = owner_->StoredScreenSize().Y;
    }
    topLeft_ = Point{descriptor.Left, descriptor.Top};
    item.RasterSize = Point{width, height};
    item.DescriptorFlags = descriptor.Flags;
    if (!HasLocalColors && owner_)
      item.ColorTable = owner_->SharedData().ColorTable;

    animateInterval_ = 0;
    for (const auto& ext : ExtensionList) {
      if (ext->Kind != ekGraphicControl)
        continue;
      const auto& h = ext->Header;
      const std::uint8_t flags = h[1];
      const int delay = Word(&h[2]);
      if (flags & 0x01) {
        // An index outside the table keeps what an earlier extension set. The index itself
        // is kept too: the table may hold its colour more than once.
        if (h[4] < item.ColorTable.EntryCount) {
          transparentColor_ = EntryToColor(item.ColorTable, h[4]);
          transparentIndex_ = h[4];
        }
      } else {
        transparentColor_ = clNone;
        transparentIndex_ = -1;
      }
      const int interval = std::min(delay * 10, kMaxAnimateInterval);
      animateInterval_ = static_cast<std::uint16_t>(std::max<int>(interval, animateInterval_));
      disposal_ = static_cast<TDisposalMethod>((flags >> 2) & 7);
    }
  } catch (...) {
    item.RasterStream.reset();
    throw;
  }
}

// ---- image ------------------------------------------------------------------------------

void TGIFImage::LoadFromStream(TStream& stream) {
  const std::int64_t size = stream.Size() - stream.Position();
  ReadStream(size, stream, true);
}

void TGIFImage::ReadData(TStream& stream) {
  ReadStream(ReadSizePrefix(stream), stream, true);
}

void TGIFImage::ReadSignature(TStream& stream) {
  std::uint8_t header[6];
  stream.ReadBuffer(header, 6);
  if (!SameText(header, "GIF"))
    RaiseBadSignature();
  if (SameText(header + 3, "87a")) {
    version_ = gv87a;
  } else if (SameText(header + 3, "89a")) {
    version_ = gv89a;
  } else {
    RaiseBadSignature();
  }
}

void TGIFImage::ReadStream(std::int64_t size, TStream& source, bool decodeFirstFrame) {
  NewImage();
  // The copy grows with the bytes that really arrive, so a byte count that lies costs no
  // more memory than the source holds.
  TMemoryStream input;
  if (size > 0) {
    auto* memory = dynamic_cast<TMemoryStream*>(&source);
    if (memory && memory->Size() - memory->Position() >= size) {
      // All there already: one copy, without the staging buffer of CopyFrom.
      const std::uint8_t* from = memory->Memory() + memory->Position();
      input = TMemoryStream(std::vector<std::uint8_t>(from, from + size));
      memory->Seek(size, SeekOrigin::Current);
    } else {
      input.CopyFrom(source, size);
    }
    input.SetPosition(0);

    GIFStreamReader reader(*this, input);
    while (reader.ReadFrame()) {
    }
  }
  FinishRead(decodeFirstFrame);
}

void TGIFImage::LoadFromFile(const std::string& fileName) {
  NewImage();
  InputStream input(fileName);
  if (input.AtEnd())
    throw EInvalidGraphicOperation("Not a GIF stream: \"" + fileName + "\" is empty");
  GIFStreamReader reader(*this, input);
  while (reader.ReadFrame()) {
  }
  FinishRead(true);
}

void TGIFImage::FinishRead(bool decodeFirstFrame) {
  if (!frames_.empty()) {
    frameIndex_ = 0;
    if (decodeFirstFrame) {
      try {
        frames_.front()->GetBitmap();
      } catch (...) {
        frames_.erase(frames_.begin());
        frameIndex_ = frames_.empty() ? -1 : 0;
        throw;
      }
    }
  }
  SetPaletteModified(true);
  Changed();
}

// ---- reading block by block ---------------------------------------------------------------

GIFStreamReader::GIFStreamReader(TGIFImage& image, TStream& input)
    : image_(image), input_(input), memory_(dynamic_cast<TMemoryStream*>(&input)) {
  image_.NewImage();
  try {
    image_.ReadSignature(input_);
    std::uint8_t screen[7];
    input_.ReadBuffer(screen, 7);
    image_.StoreScreenSize(Word(&screen[0]), Word(&screen[2]));
    const std::uint8_t flags = screen[4];
    TGIFData& data = image_.SharedData();
    data.AspectByte = screen[6];
    data.TableBits = static_cast<std::uint8_t>((flags & 7) + 1);
    data.ColorResolution = static_cast<std::uint8_t>(((flags >> 4) & 7) + 1);
    if (flags & 0x80) {
      const int count = 1 << data.TableBits;
      std::uint8_t rgb[3 * 256];
      input_.ReadBuffer(rgb, 3 * count);
      for (int i = 0; i < count; ++i) {
        data.ColorTable.Entries[static_cast<std::size_t>(i)] =
            TGIFColorItem{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
      }
      data.ColorTable.EntryCount = count;
      if (screen[5] < count)
        image_.StoreBackgroundColor(EntryToColor(data.ColorTable, screen[5]));
    }
  } catch (const EReadError&) {
    throw EReadError("the file is cut short in its header");
  }
  c_ = SkipZeroBytes();
}

bool GIFStreamReader::AtEnd() {
  if (memory_)
    return memory_->Position() >= memory_->Size();
  if (auto* sequential = dynamic_cast<InputStream*>(&input_))
    return sequential->AtEnd();
  return input_.Position() >= input_.Size();
}

// The first byte that is not zero, or 0 when the input ends first.
std::uint8_t GIFStreamReader::SkipZeroBytes() {
  if (memory_) {
    const std::uint8_t* data = memory_->Memory();
    std::int64_t pos = memory_->Position();
    const std::int64_t size = memory_->Size();
    while (pos < size && data[pos] == 0)
      ++pos;
    if (pos >= size) {
      memory_->SetPosition(size);
      return 0;
    }
    memory_->SetPosition(pos + 1);
    return data[pos];
  }
  std::uint8_t b = 0;
  while (input_.Read(&b, 1) == 1) {
    if (b != 0)
      return b;
  }
  return 0;
}

bool GIFStreamReader::ReadFrame() {
  TGIFData& data = image_.SharedData();
  // An introducer that is the input's last byte starts an extension that was cut off.
  while (!ended_ && c_ != 0 && c_ != 0x3B && (c_ == 0x21 || !AtEnd())) {
    // The graphic control and comment extensions that belong to the next image.
    std::vector<std::unique_ptr<TExtension>> run;
    while (c_ == 0x21) {
      std::uint8_t label = 0;
      const bool labelled = input_.Read(&label, 1) == 1;
      bool complete = labelled;
      std::unique_ptr<TExtension> ext;
      if (labelled)
        ext = ReadExtension(input_, label, complete);
      if (!complete) {
        // What was read before stays, as when the input ends inside an image's data.
        cutShort_ = "inside " + (labelled ? "the " + ExtensionName(label) : "an extension") +
                    (framesRead_ == 0 ? " before the first frame"
                                      : " after frame " + std::to_string(framesRead_ - 1));
        image_.IsCorrupted = true;
        ended_ = true;
        return false;
      }
      lastBlock_ = ExtensionName(label);
      if (!ext) {
        // passed over
      } else if (ext->Kind == ekPlainText || ext->Kind == ekApplication) {
        // What came before a text block belonged to it, not to an image.
        if (ext->Kind == ekPlainText)
          run.clear();
        if (IsLoopExtension(*ext)) {
          const std::string& line = ext->Lines->front();
          const int count =
              static_cast<std::uint8_t>(line[1]) | (static_cast<std::uint8_t>(line[2]) << 8);
          image_.StoreLoop(count);
          loopCount_ = count;
        }
      } else {
        run.push_back(std::move(ext));
      }
      c_ = AtEnd() ? 0x3B : SkipZeroBytes();
    }

    if (c_ == 0x2C) {
      auto frame = std::make_unique<TGIFFrame>(&image_);
      frame->SetStreamIndex(framesRead_);
      if (data.ColorTable.EntryCount > 0) {
        frame->SharedRaster().TableBits =
            static_cast<std::uint8_t>(BitsForColorCount(data.ColorTable.EntryCount));
      }
      frame->ExtensionList = std::move(run);
      try {
        frame->LoadFromStream(input_);
      } catch (const EReadError&) {
        throw EReadError("the file is cut short inside frame " + std::to_string(framesRead_));
      }
      image_.AppendFrame(std::move(frame));
      ++framesRead_;
      lastBlock_ = "image";
      c_ = AtEnd() ? 0x3B : SkipZeroBytes();
      // Anything else after an image ends reading quietly.
      if (c_ != 0x21 && c_ != 0x2C && c_ != 0x3B)
        c_ = 0;
      return true;
    }
    if (data.CommentLines.empty() && !run.empty()) {
      // Comments that no image follows are the image's comment.
      for (const auto& ext : run) {
        if (ext->Kind != ekComment || !ext->Lines)
          continue;
        if (!data.CommentLines.empty())
          data.CommentLines.push_back("\r\n\r\n");
        data.CommentLines.insert(data.CommentLines.end(), ext->Lines->begin(), ext->Lines->end());
      }
    } else if (c_ != 0 && c_ != 0x3B) {
      char what[64];
      std::snprintf(what, sizeof what, "byte 0x%02X at offset %lld", c_,
                    static_cast<long long>(input_.Position() - 1));
      throw EInvalidGraphicOperation("Stream read error: " + std::string(what) +
                                     " where a block must begin, after the " + lastBlock_);
    }
  }
  ended_ = true;
  return false;
}

void TGIFImage::LoadFromResourceName(std::uintptr_t,
                                     const std::string& name,
                                     const std::string& type) {
  TMemoryStream stream(Services().Resources->Find(name, type));
  ReadStream(stream.Size(), stream, true);
}

void TGIFImage::LoadFromResourceID(std::uintptr_t instance, int id, const std::string& type) {
  // Numbered resources are registered under "#<number>".
  std::string name = std::to_string(id);
  name.insert(name.begin(), '#');
  LoadFromResourceName(instance, name, type);
}

void TGIFImage::LoadFromClipboardFormat(unsigned format,
                                        const std::vector<std::uint8_t>& data,
                                        const std::vector<RGBQuad>& palette) {
  IClipboard& clipboard = *Services().Clipboard;
  const unsigned gifFormat = CF_GIF();
  if (clipboard.HasFormat(gifFormat)) {
    TMemoryStream block(clipboard.GetData(gifFormat));
    ReadStream(ReadSizePrefix(block), block, false);
    if (frames_.empty())
      return;
    frameIndex_ = 0;
    if (clipboard.HasFormat(CF_BITMAP())) {
      TGIFFrame& first = *frames_.front();
      first.NewBitmap();
      TMemoryStream bitmapStream(clipboard.GetData(CF_BITMAP()));
      first.BitmapObject()->LoadFromStream(bitmapStream);
      if (!palette.empty())
        first.BitmapObject()->SetPalette(palette);
    }
    return;
  }
  if (format != CF_BITMAP())
    throw EInvalidGraphicOperation("The clipboard holds neither a GIF image nor a bitmap");
  TBitmap bitmap;
  TMemoryStream bitmapStream(data);
  bitmap.LoadFromStream(bitmapStream);
  if (!palette.empty())
    bitmap.SetPalette(palette);
  Assign(bitmap);
}

// ---- start-up registration ----------------------------------------------------------------

namespace {

// Enters the GIF image in the picture registry for the "gif" extension and for CF_GIF when
// the program starts.
struct GIFRegistration {
  GIFRegistration() {
    const GraphicFactory factory = [] { return std::make_unique<TGIFImage>(); };
    PictureRegistry& pictures = *Services().Pictures;
    pictures.RegisterFileFormat("gif", "GIF image", factory);
    pictures.RegisterClipboardFormat(CF_GIF(), factory);
  }
};

const GIFRegistration registration;

}  // namespace

}  // namespace kelvane
