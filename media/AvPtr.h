// One owner per FFmpeg object, and the one place where FFmpeg's error codes become our
// exceptions. Only media/ includes this header.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace kelvane::av {

// FFmpeg's free functions take T** and null the pointer; this adapts them to unique_ptr.
template <auto Free>
struct FreeWithAddress {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(&p);
  }
};
template <auto Free>
struct FreeWithPointer {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FreeWithAddress<&avformat_close_input>>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, FreeWithAddress<&avcodec_free_context>>;
using FramePtr = std::unique_ptr<AVFrame, FreeWithAddress<&av_frame_free>>;
using PacketPtr = std::unique_ptr<AVPacket, FreeWithAddress<&av_packet_free>>;
using SwsContextPtr = std::unique_ptr<SwsContext, FreeWithPointer<&sws_freeContext>>;

// Drops a reused packet's payload at the end of a loop turn, whichever way the turn ends.
struct PacketUnref {
  AVPacket* packet;
  ~PacketUnref() { av_packet_unref(packet); }
};

// FFmpeg's text for an error code ("Invalid data found when processing input").
std::string ErrorText(int code);

// Raises EOutOfMemory when code says FFmpeg could not allocate: that is no fault of the film,
// and a message that blamed the film would send the user after the wrong cause. Does nothing
// for any other code.
void RaiseIfOutOfMemory(int code);

}  // namespace kelvane::av
