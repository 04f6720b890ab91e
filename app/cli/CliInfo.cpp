#include "app/cli/CliInfo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/CliComposed.h"
#include "gif/GIFImage.h"
#include "gif/GIFReader.h"
#include "platform/Exceptions.h"
#include "platform/PrintableName.h"
#include "platform/ReplaceFile.h"
#include "platform/Streams.h"

namespace kelvane {

namespace {

const char* DisposalName(TDisposalMethod d) {
  static constexpr const char* kNames[] = {"undefined",        "leave",      "restore-background",
                                           "restore-previous", "reserved-4", "reserved-5",
                                           "reserved-6",       "reserved-7"};
  return kNames[d & 7];
}

std::string Hex(ColorValue color) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(color), GetGValue(color),
                GetBValue(color));
  return buf;
}

// Sub-blocks cut text anywhere, so the lines of a comment are one text.
std::string Joined(const TStringList& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line;
  return text;
}

// What is shown of one frame. Decoding is tried, since data can turn out corrupt only then.
struct FrameInfo {
  Point TopLeft;
  Point Size;
  int DelayMs = 0;
  TDisposalMethod Disposal = dmUndefined;
  int TransparentIndex = -1;
  ColorValue Transparent = clNone;
  int LocalColors = 0;
  bool Interlaced = false;
  bool Corrupted = false;
  std::string Comment;
  std::string Error;  // why the frame could not be decoded
};

FrameInfo Describe(TGIFFrame& frame) {
  FrameInfo info;
  try {
    frame.GetBitmap();
  } catch (const Exception& e) {
    info.Error = ExceptionMessage(e);
  }
  const TGIFItem& item = frame.SharedRaster();
  info.TopLeft = frame.TopLeft();
  info.Size = item.RasterSize;
  info.DelayMs = frame.AnimateInterval();
  info.Disposal = frame.DisposalMethod();
  info.Transparent = frame.TransparentColor();
  info.TransparentIndex = frame.TransparentIndex();
  info.LocalColors = frame.HasLocalColors ? item.ColorTable.EntryCount : 0;
  info.Interlaced = frame.IsInterlaced;
  info.Corrupted = frame.IsCorrupted;
  // Every comment before the frame, in order, as the image's own comments are joined.
  for (const auto& ext : frame.ExtensionList) {
    if (ext->Kind != ekComment || !ext->Lines)
      continue;
    if (!info.Comment.empty())
      info.Comment += "\r\n\r\n";
    info.Comment += Joined(*ext->Lines);
  }
  return info;
}

// Control characters would garble a terminal; the text form shows them as escapes.
std::string Printable(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

// What the image says of itself once its frames have been let go again.
struct ImageInfo {
  Point Screen;
  bool Corrupted = false;
  // The loop count as the file gives it (the image keeps at most 30000).
  int LoopCount = 0;
  // Where the file is cut short inside an extension, or "".
  std::string CutShort;
};

void PrintText(std::FILE* out,
               const std::string& file,
               TGIFImage& image,
               const ImageInfo& summary,
               const std::vector<FrameInfo>& frames) {
  std::fprintf(out, "File: %s\n", PrintableName(file).c_str());
  std::fprintf(out, "Version: GIF%s\n", GIFVersionName(image.Version()).c_str());
  std::fprintf(out, "Screen: %d x %d\n", summary.Screen.X, summary.Screen.Y);
  std::fprintf(out, "Global colours: %d\n", image.GlobalColorCount());
  if (!image.Looping()) {
    std::fprintf(out, "Loop: none\n");
  } else if (summary.LoopCount == 0) {
    std::fprintf(out, "Loop: forever\n");
  } else {
    std::fprintf(out, "Loop: %d\n", summary.LoopCount);
  }
  std::fprintf(out, "Comment: %s\n", Printable(Joined(image.GetComment())).c_str());
  std::fprintf(out, "Frames: %d\n", static_cast<int>(frames.size()));
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const FrameInfo& f = frames[k];
    std::string transparent = "none";
    if (f.Transparent != clNone)
      transparent = std::to_string(f.TransparentIndex) + " (" + Hex(f.Transparent) + ")";
    std::fprintf(out,
                 "Frame %zu: position %d,%d size %d x %d delay %d ms disposal %s "
                 "transparent %s local colours %d interlaced %s corrupted %s\n",
                 k, f.TopLeft.X, f.TopLeft.Y, f.Size.X, f.Size.Y, f.DelayMs,
                 DisposalName(f.Disposal), transparent.c_str(), f.LocalColors,
                 f.Interlaced ? "yes" : "no", f.Corrupted ? "yes" : "no");
    if (!f.Comment.empty())
      std::fprintf(out, "  comment: %s\n", Printable(f.Comment).c_str());
    if (!f.Error.empty())
      std::fprintf(out, "  error: %s\n", Printable(f.Error).c_str());
  }
  if (!summary.CutShort.empty())
    std::fprintf(out, "Cut short: %s\n", summary.CutShort.c_str());
}

void PrintJson(std::FILE* out,
               const std::string& file,
               TGIFImage& image,
               const ImageInfo& summary,
               const std::vector<FrameInfo>& frames) {
  std::string j = "{";
  j += "\"file\":" + JsonString(file);
  j += ",\"version\":" + JsonString("GIF" + GIFVersionName(image.Version()));
  j += ",\"screen\":{\"width\":" + std::to_string(summary.Screen.X) +
       ",\"height\":" + std::to_string(summary.Screen.Y) + "}";
  j += ",\"global_colors\":" + std::to_string(image.GlobalColorCount());
  j += ",\"loop\":" + (image.Looping() ? std::to_string(summary.LoopCount) : "null");
  j += ",\"comment\":" + JsonString(Joined(image.GetComment()));
  j += ",\"corrupted\":" + std::string(summary.Corrupted ? "true" : "false");
  j += ",\"frames\":[";
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const FrameInfo& f = frames[k];
    if (k > 0)
      j += ",";
    j += "{\"index\":" + std::to_string(k);
    j += ",\"left\":" + std::to_string(f.TopLeft.X) + ",\"top\":" + std::to_string(f.TopLeft.Y);
    j += ",\"width\":" + std::to_string(f.Size.X) + ",\"height\":" + std::to_string(f.Size.Y);
    j += ",\"delay_ms\":" + std::to_string(f.DelayMs);
    j += ",\"disposal\":" + JsonString(DisposalName(f.Disposal));
    j += ",\"transparent_index\":" +
         (f.Transparent != clNone ? std::to_string(f.TransparentIndex) : "null");
    j += ",\"local_colors\":" + std::to_string(f.LocalColors);
    j += ",\"interlaced\":" + std::string(f.Interlaced ? "true" : "false");
    j += ",\"corrupted\":" + std::string(f.Corrupted ? "true" : "false");
    j += ",\"comment\":" + JsonString(f.Comment);
    j += ",\"error\":" + (f.Error.empty() ? std::string("null") : JsonString(f.Error));
    j += "}";
  }
  j += "]";
  j += ",\"cut_short\":" +
       (summary.CutShort.empty() ? std::string("null") : JsonString(summary.CutShort));
  j += "}\n";
  std::fputs(j.c_str(), out);
}

// Writes frames into a folder as frame-000.bmp, frame-001.bmp, ... The folder is opened once
// and every frame is written and removed relative to it, so a folder moved or swapped for a
// link while the frames are written cannot send them (or --force) elsewhere. Each file is
// written under a temporary name and renamed into place, so a failure leaves no half-written
// frame, and a symbolic link planted under a frame's name is replaced, never followed.
class FrameExtractor {
 public:
  explicit FrameExtractor(const std::string& dir) : folder_(Made(dir)) {
    // What an earlier run that was killed left behind.
    folder_.RemoveStaleTemporaries([](const std::string& name) { return FrameNumber(name) >= 0; });
  }

  void Write(int index, TGIFFrame& frame) { Write(index, frame.GetBitmap()); }

  void Write(int index, TBitmap& bitmap) {
    if (bitmap.Empty())
      throw EInvalidGraphicOperation("Frame " + std::to_string(index) +
                                     " has no picture to extract");
    folder_.ReplaceEntry(
        NameOf(index), [&bitmap](TStream& out) { bitmap.SaveToStream(out); }, PathOf(index));
  }

  // Frames of an earlier run numbered from count on: the folder would show them as if this
  // file had them. They are removed with force, else named in what is returned.
  std::string Leftovers(int count, bool force) {
    std::vector<std::string> names;
    for (const std::string& name : folder_.Names()) {
      if (FrameNumber(name) >= count)
        names.push_back(name);
    }
    if (names.empty())
      return {};
    std::sort(names.begin(), names.end());
    if (force) {
      // A link is removed as a link; what it points to stays.
      for (const std::string& name : names)
        folder_.Remove(name, (std::filesystem::path(folder_.Path()) / name).string());
      return {};
    }
    return PrintableName(folder_.Path()) + " still holds " + std::to_string(names.size()) +
           " frame" + (names.size() == 1 ? "" : "s") + " of an earlier run (" + names.front() +
           (names.size() == 1 ? "" : " to " + names.back()) +
           ") that this file does not have; --force removes them";
  }

 private:
  // dir, made first when it is not there.
  static const std::string& Made(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir))
      throw EFCreateError("Cannot create the directory " + PrintableName(dir) + ": " +
                          (ec ? ec.message() : std::strerror(ENOTDIR)));
    return dir;
  }

  static std::string NameOf(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%03d.bmp", index);
    return name;
  }
  std::string PathOf(int index) const {
    return (std::filesystem::path(folder_.Path()) / NameOf(index)).string();
  }

  // The number in a name written by NameOf, or -1.
  static int FrameNumber(const std::string& name) {
    constexpr std::string_view kPrefix = "frame-";
    constexpr std::string_view kSuffix = ".bmp";
    if (name.size() < kPrefix.size() + 3 + kSuffix.size() || name.rfind(kPrefix, 0) != 0 ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
      return -1;
    const std::string digits =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return -1;
    const int number = std::stoi(digits);
    char again[32];
    std::snprintf(again, sizeof again, "%03d", number);
    return digits == again ? number : -1;
  }

  FolderHandle folder_;
};

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size())
    return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not valid.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

}  // namespace

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char buf[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c >= 0x80) {
      if (const std::size_t n = Utf8Length(s, i)) {
        out.append(s, i, n);
        i += n;
        continue;
      }
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

void RunInfo(const CliOptions& options, std::FILE* out, std::FILE* err) {
  const bool standardInput = options.GifFile == "-";
  std::unique_ptr<InputStream> input =
      standardInput ? std::make_unique<InputStream>(STDIN_FILENO, "standard input")
                    : std::make_unique<InputStream>(options.GifFile);
  if (input->AtEnd()) {
    throw EInvalidGraphicOperation(
        "Not a GIF stream: " + (standardInput ? "standard input" : PrintableName(options.GifFile)) +
        " is empty");
  }
  std::optional<FrameExtractor> extractor;
  if (!options.ExtractDir.empty())
    extractor.emplace(options.ExtractDir);

  // One frame at a time: each is described (decoding is tried, since data can turn out
  // corrupt only then), extracted and let go before the next is read, so memory does not
  // grow with the number of frames. A frame that cannot be decoded is listed with the reason.
  TGIFImage image;
  GIFStreamReader reader(image, *input);
  ImageInfo summary;
  std::vector<FrameInfo> frames;
  std::exception_ptr extractError;
  // Composed frames too are made one at a time: the composer keeps the screen, not the frames.
  std::optional<ComposedFrames> composed;
  if (extractor && options.Composed)
    composed.emplace();
  while (reader.ReadFrame()) {
    TGIFFrame& frame = image.GetFrame(image.Count() - 1);
    const int index = static_cast<int>(frames.size());
    if (composed && !extractError) {
      // Composed before the frame is described: drawn from its data, the frame is decoded
      // once, not as a picture kept beside it.
      try {
        extractor->Write(index, composed->Next(image, frame));
      } catch (...) {
        extractError = std::current_exception();
      }
    }
    frames.push_back(Describe(frame));
    summary.Screen = Point{image.ScreenWidth(), image.ScreenHeight()};
    summary.Corrupted = summary.Corrupted || frame.IsCorrupted;
    if (extractor && !extractError && !options.Composed) {
      try {
        extractor->Write(index, frame);
      } catch (...) {
        extractError = std::current_exception();
      }
    }
    image.ClearItems();
  }
  summary.Corrupted = summary.Corrupted || image.IsCorrupted;
  summary.LoopCount = reader.LoopCount();
  summary.CutShort = reader.CutShort();
  if (options.Json) {
    PrintJson(out, options.GifFile, image, summary, frames);
  } else {
    PrintText(out, options.GifFile, image, summary, frames);
  }
  std::fflush(out);
  if (extractError)
    std::rethrow_exception(extractError);
  if (extractor) {
    const std::string leftovers =
        extractor->Leftovers(static_cast<int>(frames.size()), options.Force);
    if (!leftovers.empty() && err)
      std::fprintf(err, "kelvane-cli: note: %s\n", leftovers.c_str());
  }
}

}  // namespace kelvane
