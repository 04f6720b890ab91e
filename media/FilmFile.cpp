#include "media/FilmFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "media/AvPtr.h"

namespace kelvane {

namespace {

// Demuxers whose files are lists of other files or network streams. The guard below keeps
// them from opening anything, but they are refused by name so the message says why.
constexpr std::array<std::string_view, 12> kListFormats = {
    "hls", "applehttp", "concat", "dash", "imf",        "webm_dash_manifest",
    "sdp", "rtsp",      "rtp",    "sap",  "ffmetadata", "image2pipe",
};

struct OpenGuard {
  std::string url;            // the one file that may be opened
  bool refusedOther = false;  // something inside it asked for another
  decltype(AVFormatContext::io_open) open = nullptr;
};

int GuardedOpen(AVFormatContext* s,
                AVIOContext** pb,
                const char* url,
                int flags,
                AVDictionary** options) {
  auto* guard = static_cast<OpenGuard*>(s->opaque);
  if (guard == nullptr || url == nullptr || guard->url != url || (flags & AVIO_FLAG_WRITE) != 0) {
    if (guard != nullptr) {
      guard->refusedOther = true;
    }
    return AVERROR(EPERM);
  }
  return guard->open(s, pb, url, flags, options);
}

bool IsListFormat(const char* name) {
  for (const std::string_view list : kListFormats) {
    if (name != nullptr && list == name) {
      return true;
    }
  }
  return false;
}

// Opens path with the guard below, as the demuxer format (or the one the probe finds).
int OpenGuarded(const std::string& path,
                const AVInputFormat* format,
                AVFormatContext** out,
                std::string& reason) {
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) {
    reason = "out of memory";
    return AVERROR(ENOMEM);
  }
  // The path is always a local file's, whatever it looks like: "file:" keeps "pipe:0" or
  // "https:x" from naming a protocol, and the whitelist keeps every other protocol shut.
  OpenGuard guard;
  guard.url = "file:" + path;
  guard.open = raw->io_open;
  raw->opaque = &guard;
  raw->io_open = GuardedOpen;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int r = avformat_open_input(&raw, guard.url.c_str(), format, &options);
  av_dict_free(&options);
  if (r < 0) {
    // FFmpeg has freed the context.
    // A list of other files fails here: on the guard, or on the list demuxer's own refusal
    // of names it finds unsafe, which is the only "not permitted" a readable file can give.
    reason = guard.refusedOther || r == AVERROR(EPERM)
                 ? "it refers to other files or addresses, which are not opened"
                 : av::ErrorText(r);
    return r;
  }
  av::FormatContextPtr opened(raw);
  if (IsListFormat(opened->iformat->name)) {
    reason = "it is a playlist or a list of other files (" + std::string(opened->iformat->name) +
             "), which is not opened";
    return AVERROR(EPERM);
  }
  // From here on nothing more may be opened at all: the guard lives on this stack only.
  guard.url.clear();
  opened->opaque = nullptr;
  *out = opened.release();
  return 0;
}

// The demuxer that the first bytes of the file call for, its name left out of the question.
const AVInputFormat* FormatByContent(const std::string& path) {
  std::vector<unsigned char> head(4096 + AVPROBE_PADDING_SIZE, 0);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return nullptr;
  }
  const ssize_t n = ::read(fd, head.data(), head.size() - AVPROBE_PADDING_SIZE);
  ::close(fd);
  if (n <= 0) {
    return nullptr;
  }
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = head.data();
  probe.buf_size = static_cast<int>(n);
  const AVInputFormat* format = av_probe_input_format(&probe, 1);
  return format != nullptr && std::string_view(format->name) != "image2" ? format : nullptr;
}

}  // namespace

std::string PrintableBaseName(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return PrintableName(name.empty() ? path : name);
}

std::string NotAFilmFileReason(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    return "it is a folder, not a film file";
  }
  if (S_ISFIFO(st.st_mode)) {
    return "it is a pipe, not a film file";
  }
  if (!S_ISREG(st.st_mode)) {
    return "it is a device or other special file, not a film file";
  }
  return {};
}

int OpenFilmInput(const std::string& path, AVFormatContext** out, std::string& reason) {
  *out = nullptr;
  reason = NotAFilmFileReason(path);
  if (!reason.empty()) {
    return AVERROR(EINVAL);
  }
  // The reader of numbered picture sequences takes "%d", "?", "*", "[" or "{" in a still
  // picture's path for a pattern of other files' names; such a path is the file's own, and
  // the file's first bytes choose its reader.
  const AVInputFormat* format =
      path.find_first_of("%?*[{") != std::string::npos ? FormatByContent(path) : nullptr;
  return OpenGuarded(path, format, out, reason);
}

}  // namespace kelvane
