#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

/// The screen a scene document passes before the DOM parser sees it. The DOM
/// parser, and the passes after it, recurse once per level of nesting, and a
/// hostile document must not overflow the host's stack; nor may a few hundred
/// kilobytes of entity references ask for gigabytes of text. Never
/// instantiated: the one operation is static.
class DocumentGuard {
public:
    /// Documents nested deeper than this are refused.
    static constexpr int maxDepth = 4096;

    /// Documents whose entity references would expand to more characters than
    /// this, counted over the whole document, are refused. Qt's readers bound
    /// each entity's expansion but not their sum.
    static constexpr qint64 maxEntityExpansion = qint64(1) << 20;

    /// Why `bytes` must not be handed to the DOM parser (its elements nest
    /// deeper than maxDepth, or its entities expand further than
    /// maxEntityExpansion), as a finding for authors; empty when it may be.
    /// Depth is measured by a scan of the bytes where their encoding allows,
    /// by Qt's streaming reader otherwise, and, for what that reader gives up
    /// on, by a crude count that can only overestimate.
    static QString unsafeToParse(const QByteArray& bytes);
};
