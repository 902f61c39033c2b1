#pragma once

#include <QString>
#include <QtGlobal>

class QIODevice;

/// Reads the picture size that an image file's header claims, before any image
/// reader allocates for it. OpenSceneGraph's readers allocate the whole picture
/// as the header says and only then read the pixels: a file of a hundred bytes
/// claiming 100000 x 100000 pixels asks for 40 GB (and std::bad_alloc escapes
/// the reader), or overflows the reader's size arithmetic. Some decode every
/// picture the file holds at once: the GIF reader makes every frame at the
/// size of the whole screen (a 1.4 KB file of 60 frames on a 4096 x 4096
/// screen took 4 GB); a cube map or texture array is several pictures.
///
/// Known by their first bytes, whatever the file's name: PNG, SGI, JPEG, BMP,
/// GIF (its frames counted), DDS (depth, cube faces and array layers), the
/// binary and text portable any-maps, TIFF and BigTIFF (the first picture,
/// which is the one read), Radiance HDR, KTX, Valve's VTF, Softimage PIC,
/// PowerVR PVR (both header versions) and SVG (its width and height, or its
/// view box, in any unit). TGA has no mark of its own and is known only by a
/// name ending in ".tga". A file compressed as a whole with gzip is refused
/// (the SVG reader unpacks it before it looks at its size), and so is an SVG
/// whose size is written in any other way than plain lengths (an entity, a
/// calculation), which only the drawing would tell. Other files are not
/// probed. Never instantiated: all operations are static.
class ImageProbe {
public:
    /// Largest side and area accepted, of one picture and of all the pictures
    /// a file holds together. The side is what GL implementations commonly
    /// take as a texture; the area keeps an RGBA picture at 256 MB.
    static constexpr qint64 maxSide = 16384;
    static constexpr qint64 maxPixels = qint64(8192) * 8192;

    /// What a header claims: `frames` pictures of `width` x `height` (a GIF's
    /// frames, a volume's slices, a cube map's faces, an array's layers), each
    /// pixel `bytesPerPixel` bytes once decoded (RGBA of 8 bits, or 16 bits,
    /// or floats).
    struct Claim {
        qint64 width = 0;
        qint64 height = 0;
        qint64 frames = 1;
        int bytesPerPixel = 4;
        /// All the pictures' pixels (saturating at a value past maxPixels).
        qint64 pixels() const;
        /// What they take decoded, in bytes (saturating likewise).
        qint64 bytes() const;
    };

    /// The claim of the file open on `device` (read from its start; its
    /// position is left anywhere), whose name is `name` (only TGA needs it).
    /// False when the file is of none of the known kinds or its header is cut
    /// short; `claim` is then left alone.
    static bool claimOf(QIODevice& device, Claim* claim, const QString& name = QString());

    /// The size the header of the file at `path` claims, a file's pictures
    /// stacked (its height times its frames). False as for claimOf().
    static bool claimedSize(const QString& path, qint64& width, qint64& height);
    /// The same for an open, seekable device.
    static bool claimedSize(QIODevice& device, qint64& width, qint64& height);

    /// Why the picture on `device` (see claimOf()) is not to be decoded:
    /// "its header claims more pixels than a texture can have", or why its
    /// size cannot be told before it is decoded; empty for any other file,
    /// including those that are not probed.
    static QString refusal(QIODevice& device, const QString& name = QString());

    /// True when refusal() has nothing to say about the file at `path`.
    static bool acceptable(const QString& path);
    /// The same for the file open on `descriptor` (ReadableFile), which is
    /// read from its start and left open, its position anywhere.
    static bool acceptable(int descriptor, const QString& name = QString());

private:
    ImageProbe() = delete;
};
