#pragma once

#include <QString>

#include <functional>

class QXmlStreamReader;

/// The viewer's own look at a scene document, beside the library's load: the
/// scene keys that --check compares with the viewer's, and the files that
/// --watch follows.
///
/// The document may be anything a user was sent. It is read as a stream, one
/// start tag at a time, so that nesting costs no stack however deep it goes;
/// entities expand only within the stream reader's limit, and a path that is
/// not a regular file (a pipe would block the open) is not read at all.
///
/// Never instantiated: the operation is static.
class DocumentScan {
public:
    /// Calls `visit` with the reader at each start tag of the document at
    /// `path`, in document order (the tag's name is the qualified one, as the
    /// document writes it). Stops at the first error; false when the document
    /// could not be opened or is not well formed up to its end.
    static bool forEachElement(const QString& path, const std::function<void(const QXmlStreamReader&)>& visit);
};
