#pragma once

#include <QString>
#include <QtGlobal>

class QIODevice;

/// Reads the picture size that an image file's header claims, before any image
/// reader allocates for it. OpenSceneGraph's readers allocate the whole picture
/// as the header says and only then read the pixels: a file of a hundred bytes
/// claiming 100000 x 100000 pixels asks for 40 GB (and std::bad_alloc escapes
/// the reader), or overflows the reader's size arithmetic.
///
/// Known by their first bytes, whatever the file's name: PNG, SGI, JPEG, BMP,
/// GIF, DDS and the binary and text portable any-maps. Other files are not
/// probed. Never instantiated: all operations are static.
class ImageProbe {
public:
    /// Largest side and area accepted. The side is what GL implementations
    /// commonly take as a texture; the area keeps an RGBA picture at 256 MB.
    static constexpr qint64 maxSide = 16384;
    static constexpr qint64 maxPixels = qint64(8192) * 8192;

    /// The size the header of the file at `path` claims. False when the file
    /// cannot be opened, is of none of the known kinds, or its header is cut
    /// short; `width` and `height` are then left alone. A volume (a DDS with
    /// depth) claims its depth times its height.
    static bool claimedSize(const QString& path, qint64& width, qint64& height);
    /// The same for an open, seekable device (read from its start; its
    /// position is left anywhere).
    static bool claimedSize(QIODevice& device, qint64& width, qint64& height);

    /// False when the header claims a picture that has no pixels or is larger
    /// than maxSide or maxPixels; true for any other file, including those that
    /// are not probed.
    static bool acceptable(const QString& path);
    /// The same for the file open on `descriptor` (ReadableFile), which is
    /// read from its start and left open, its position anywhere.
    static bool acceptable(int descriptor);

private:
    ImageProbe() = delete;
};
