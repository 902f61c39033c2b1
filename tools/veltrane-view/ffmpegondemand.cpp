// FFmpeg's functions as the viewer calls them (only --record does), defined
// here instead of linked: each forwards to the same function of FFmpeg's
// libraries, which are opened on the first call. A viewer that records
// nothing never loads FFmpeg and the ninety libraries behind it (some 17 MB of
// its resident memory, and their loading at every start). The movie reader
// plug-in links FFmpeg itself; once it is loaded, the libraries opened here
// are the same ones.
//
// A function the viewer starts to call must be added below; the link says so
// otherwise. The definitions have hidden visibility (the target's preset), so
// that they never stand in for FFmpeg's own in another library.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <sys/time.h>

namespace {

enum Library { Util, Codec, Format, Scale, libraryCount };

// The names the build's headers give, as the linker would have recorded them.
const char* const libraryNames[libraryCount] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
};

// A viewer whose FFmpeg cannot be had could not have started at all when it
// was linked; now it ends where it first needs it, saying why.
[[noreturn]] void unavailable(const char* what, const char* name)
{
    const char* reason = dlerror();
    std::fprintf(stderr, "veltrane-view: FFmpeg's %s cannot be had (%s): %s\n", what, name,
                 reason ? reason : "not found");
    std::fflush(stderr);
    std::_Exit(70);
}

void* library(Library which)
{
    // One handle per library, opened once (static initialisation is
    // thread-safe) and kept for the life of the process.
    static void* handles[libraryCount] = {};
    static const bool opened = [] {
        for (int i = 0; i < libraryCount; ++i) {
            handles[i] = dlopen(libraryNames[i], RTLD_NOW | RTLD_LOCAL);
            if (!handles[i])
                unavailable("library", libraryNames[i]);
        }
        return true;
    }();
    (void)opened;
    return handles[which];
}

template <class Function>
Function resolve(Library which, const char* name)
{
    // dlsym on the library's own handle searches it and what it depends on,
    // never this program: the definitions below cannot find themselves.
    void* found = dlsym(library(which), name);
    if (!found)
        unavailable("function", name);
    return reinterpret_cast<Function>(found);
}

}  // namespace

#define VELTRANE_FORWARD(library, result, name, parameters, arguments)     \
    result name parameters                                                 \
    {                                                                      \
        static const auto real = resolve<decltype(&name)>(library, #name); \
        return real arguments;                                             \
    }

extern "C" {

// The viewer reads FFmpeg's wall clock at its first frame, recording or not,
// so that a recording's sound (stamped by FFmpeg's PulseAudio input with this
// clock) can be set against its pictures. The clock is the system's wall
// clock in microseconds, as FFmpeg's own av_gettime() reads it; read here, it
// opens nothing.
int64_t av_gettime(void)
{
    struct timeval now {};
    gettimeofday(&now, nullptr);
    return int64_t(now.tv_sec) * 1000000 + int64_t(now.tv_usec);
}

VELTRANE_FORWARD(Util, int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src),
                 (dst, src))
VELTRANE_FORWARD(Util, void, av_channel_layout_default, (AVChannelLayout * layout, int channels),
                 (layout, channels))
VELTRANE_FORWARD(Util, void, av_dict_free, (AVDictionary * *m), (m))
VELTRANE_FORWARD(Util, int, av_dict_set, (AVDictionary * *m, const char* key, const char* value, int flags),
                 (m, key, value, flags))
VELTRANE_FORWARD(Util, int, av_dict_set_int, (AVDictionary * *m, const char* key, int64_t value, int flags),
                 (m, key, value, flags))
VELTRANE_FORWARD(Util, AVFrame*, av_frame_alloc, (void), ())
VELTRANE_FORWARD(Util, void, av_frame_free, (AVFrame * *frame), (frame))
VELTRANE_FORWARD(Util, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
VELTRANE_FORWARD(Util, int, av_frame_make_writable, (AVFrame * frame), (frame))
VELTRANE_FORWARD(Util, int, av_log_get_level, (void), ())
VELTRANE_FORWARD(Util, void, av_log_set_level, (int level), (level))
VELTRANE_FORWARD(Util, int, av_opt_set, (void* object, const char* name, const char* value, int flags),
                 (object, name, value, flags))
VELTRANE_FORWARD(Util, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
VELTRANE_FORWARD(Util, int, av_strerror, (int code, char* buffer, size_t size), (code, buffer, size))

VELTRANE_FORWARD(Codec, AVPacket*, av_packet_alloc, (void), ())
VELTRANE_FORWARD(Codec, void, av_packet_free, (AVPacket * *packet), (packet))
VELTRANE_FORWARD(Codec, void, av_packet_rescale_ts, (AVPacket * packet, AVRational from, AVRational to),
                 (packet, from, to))
VELTRANE_FORWARD(Codec, int, av_new_packet, (AVPacket * packet, int size), (packet, size))
VELTRANE_FORWARD(Codec, void, av_packet_unref, (AVPacket * packet), (packet))
VELTRANE_FORWARD(Codec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
VELTRANE_FORWARD(Codec, const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id))
VELTRANE_FORWARD(Codec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
VELTRANE_FORWARD(Codec, void, avcodec_free_context, (AVCodecContext * *context), (context))
VELTRANE_FORWARD(Codec, int, avcodec_open2,
                 (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
                 (context, codec, options))
VELTRANE_FORWARD(Codec, int, avcodec_parameters_from_context,
                 (AVCodecParameters * parameters, const AVCodecContext* context), (parameters, context))
VELTRANE_FORWARD(Codec, int, avcodec_receive_packet, (AVCodecContext * context, AVPacket* packet),
                 (context, packet))
VELTRANE_FORWARD(Codec, int, avcodec_send_frame, (AVCodecContext * context, const AVFrame* frame),
                 (context, frame))

VELTRANE_FORWARD(Format, const AVInputFormat*, av_find_input_format, (const char* name), (name))
VELTRANE_FORWARD(Format, const AVOutputFormat*, av_guess_format,
                 (const char* name, const char* file, const char* mime), (name, file, mime))
VELTRANE_FORWARD(Format, int, av_interleaved_write_frame, (AVFormatContext * context, AVPacket* packet),
                 (context, packet))
VELTRANE_FORWARD(Format, int, av_read_frame, (AVFormatContext * context, AVPacket* packet), (context, packet))
VELTRANE_FORWARD(Format, int, av_write_frame, (AVFormatContext * context, AVPacket* packet), (context, packet))
VELTRANE_FORWARD(Format, int, av_write_trailer, (AVFormatContext * context), (context))
VELTRANE_FORWARD(Format, int, avformat_alloc_output_context2,
                 (AVFormatContext * *context, const AVOutputFormat* format, const char* name,
                  const char* file),
                 (context, format, name, file))
VELTRANE_FORWARD(Format, int, avformat_query_codec,
                 (const AVOutputFormat* format, enum AVCodecID codec, int compliance), (format, codec, compliance))
VELTRANE_FORWARD(Format, void, avformat_close_input, (AVFormatContext * *context), (context))
VELTRANE_FORWARD(Format, void, avformat_free_context, (AVFormatContext * context), (context))
VELTRANE_FORWARD(Format, AVStream*, avformat_new_stream, (AVFormatContext * context, const AVCodec* codec),
                 (context, codec))
VELTRANE_FORWARD(Format, int, avformat_open_input,
                 (AVFormatContext * *context, const char* url, const AVInputFormat* format,
                  AVDictionary** options),
                 (context, url, format, options))
VELTRANE_FORWARD(Format, int, avformat_write_header, (AVFormatContext * context, AVDictionary** options),
                 (context, options))
VELTRANE_FORWARD(Format, int, avio_closep, (AVIOContext * *context), (context))
VELTRANE_FORWARD(Format, int, avio_open, (AVIOContext * *context, const char* url, int flags),
                 (context, url, flags))

VELTRANE_FORWARD(Scale, void, sws_freeContext, (struct SwsContext * context), (context))
VELTRANE_FORWARD(Scale, struct SwsContext*, sws_getCachedContext,
                 (struct SwsContext * context, int sourceWidth, int sourceHeight,
                  enum AVPixelFormat sourceFormat, int width, int height, enum AVPixelFormat format,
                  int flags, SwsFilter* sourceFilter, SwsFilter* filter, const double* parameters),
                 (context, sourceWidth, sourceHeight, sourceFormat, width, height, format, flags,
                  sourceFilter, filter, parameters))
VELTRANE_FORWARD(Scale, int, sws_scale,
                 (struct SwsContext * context, const uint8_t* const source[], const int sourceStride[],
                  int sliceY, int sliceHeight, uint8_t* const target[], const int targetStride[]),
                 (context, source, sourceStride, sliceY, sliceHeight, target, targetStride))

}  // extern "C"
