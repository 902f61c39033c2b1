#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

/// FFmpeg's libraries as the library itself uses them (the readers' log
/// routing, the sound probe), opened when first needed instead of linked: a
/// process whose scenes hold no movie and whose sounds are not probed never
/// loads FFmpeg and the codec libraries behind it (tens of megabytes). The
/// movie reader plug-in links them itself, and opens the same libraries.
///
/// The libraries are opened by the names the build's headers give (for
/// example "libavutil.so.57") and stay open for the life of the process.
/// Never instantiated: all operations are static.
class FFmpegLibraries {
public:
    /// The log functions of libavutil.
    struct Log {
        decltype(&av_log_set_callback) setCallback;
        decltype(&av_log_default_callback) defaultCallback;
        decltype(&av_log_get_level) getLevel;
        decltype(&av_log_format_line2) formatLine2;
    };
    /// The demuxing functions of libavformat the sound probe calls.
    struct Format {
        decltype(&av_dict_set) dictSet;
        decltype(&av_dict_set_int) dictSetInt;
        decltype(&av_dict_free) dictFree;
        decltype(&avformat_open_input) openInput;
        decltype(&avformat_find_stream_info) findStreamInfo;
        decltype(&avformat_close_input) closeInput;
    };

    /// libavutil's log functions; with `open` false only when the process has
    /// the library already (something else loaded it). Null when it cannot be
    /// had. Not owned.
    static const Log* log(bool open);
    /// libavformat's functions, opening the library; null when it cannot be
    /// opened. Not owned.
    static const Format* format();

private:
    FFmpegLibraries() = delete;
};
