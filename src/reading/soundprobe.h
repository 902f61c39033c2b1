#pragma once

#include <QString>

/// Tells whether a file holds sound before a player is given it: the file is
/// opened with FFmpeg's demuxers (libavformat), which know it by its content
/// whatever its name, and must carry an audio stream. A plain WAVE file (a
/// known encoding and its data) is told from its chunks without FFmpeg, so
/// that a scene whose sounds are WAVE files does not load FFmpeg to check them. A picture, a text or a
/// silent movie named "bell.wav" holds none. The player itself (Phonon) finds
/// out only when it is first played, and says nothing.
///
/// Only regular files are opened, through FFmpeg's file protocol alone, and
/// the search for streams that a container announces only in its packets reads
/// at most maxProbeBytes. Never instantiated: all operations are static.
class SoundProbe {
public:
    static constexpr int maxProbeBytes = 1 << 20;

    /// True when the regular file at `path` is a container with at least one
    /// audio stream; false when it is not a regular file, cannot be opened, is
    /// no container FFmpeg knows, or carries no audio.
    static bool holdsSound(const QString& path);

private:
    SoundProbe() = delete;
};
