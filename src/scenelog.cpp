/*
 * Collects findings for scene authors during a load and sends them to the "veltrane.scene" logging
 * category when the log is destroyed. With a log, a finding goes through warnAt(), which rewrites
 * its file path and stores it, and the destructor sorts the stored findings and passes them to
 * send(). Without a log, warnAt() sends at once. The rest builds the text of findings: why a file
 * was not read, which formats load here, and which known word lies closest to a misspelt one.
 * Nested Element objects keep the current document node in the log, so that a finding without a
 * node still gets a line.
 */
#include "scenelog.h"

#include "reading/readablefile.h"
#include "reading/readguard.h"

#include <QDir>

#include <QFileInfo>

#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <QVector>

#include <algorithm>

Q_LOGGING_CATEGORY(veltraneScene, "veltrane.scene", QtCriticalMsg)

namespace {

// Optimal string alignment distance: insertions, deletions, substitutions and
// transpositions of neighbours.
int distance(const QString& a, const QString& b)
{
    // d[i][j] is the distance between the first i letters of `a` and the first j of `b`. The extra
    // row and column stand for the empty beginning, which costs one step per letter, so empty
    // strings need no special case.
    const int n = a.size();
    const int m = b.size();
    QVector<QVector<int>> d(n + 1, QVector<int>(m + 1));
    for (int i = 0; i <= n; ++i)
        d[i][0] = i;
    for (int j = 0; j <= m; ++j)
        d[0][j] = j;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= m; ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Swapped neighbours count as one step: "ab" against "ba" gives 1 here, where the line
            // above alone would give 2.
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

void send(const QString& file, int line, const QString& text)
{
    if (line > 0)
        qCWarning(veltraneScene).noquote() << QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(text);
    else
        qCWarning(veltraneScene).noquote() << QStringLiteral("%1: %2").arg(file, text);
}
}  // namespace

void SceneLog::warn(SceneLog* log, const QDomNode& node, const QString& text)
{
    // The node's own line wins; a null node takes the line of the element being made. When that is
    // null too, lineNumber() gives -1, which means no line.
    const int line = node.isNull() ? (log ? log->element.lineNumber() : -1) : node.lineNumber();
    warnAt(log, log ? log->path : QString(), line, text);
}

void SceneLog::warnAtLine(SceneLog* log, int line, const QString& text)
{
    warnAt(log, log ? log->path : QString(), line, text);
}

void SceneLog::warnAt(SceneLog* log, const QString& file, int line, const QString& text)
{
    if (!log) {
        send(file, line, text);
        return;
    }
    log->findings.append({writtenPath(log, file), std::max(line, 0), text});
}

QString SceneLog::writtenPath(const SceneLog* log, const QString& file)
{
    if (!log)
        return file;
    // The library joins the names the document gives to the absolute folder;
    // the author knows the folder by the path the host was given.
    QString written = file;
    // The check for "/" after the folder keeps a neighbour out: "/w/scenes2/a.js" starts with
    // "/w/scenes" but does not lie in it. The document's own path is already as the host wrote it
    // and stays so.
    if (file != log->path && file.startsWith(log->absoluteFolder) &&
        QStringView(file).mid(log->absoluteFolder.size()).startsWith(QLatin1Char('/'))) {
        // For a document given as "data/scene.xml" in "/w", the file "/w/data/scripts/lamp.js"
        // becomes "scripts/lamp.js" here and "data/scripts/lamp.js" below. For plain "scene.xml"
        // the written folder is empty, and no prefix is added.
        written = file.mid(log->absoluteFolder.size() + 1);
        if (!log->writtenFolder.isEmpty())
            written = log->writtenFolder + QLatin1Char('/') + written;
    }
    return written;
}

void SceneLog::unreadable(SceneLog* log, const QDomNode& node, const QString& what, const QString& name,
                          const QString& path)
{
    const ReadableFile::Verdict verdict = ReadableFile::check(path);
    QString problem;
    switch (verdict) {
    case ReadableFile::Verdict::Outside:
    case ReadableFile::Verdict::NotRegular:
        problem = QStringLiteral("is not read: ") + ReadableFile::reason(verdict);
        break;
    case ReadableFile::Verdict::Readable:
    case ReadableFile::Verdict::Missing:
    case ReadableFile::Verdict::Unopenable: {
        // A name that the library refuses to hand to a reader at all is told as
        // refused, whatever is there.
        const QString refusal = ReadGuard::refusalOf(path.toStdString());
        if (!refusal.isEmpty())
            problem = QStringLiteral("is not read: ") + refusal;
        else if (verdict == ReadableFile::Verdict::Unopenable)
            problem = QStringLiteral("is not read: ") + ReadableFile::reason(verdict);
        else
            problem = verdict == ReadableFile::Verdict::Readable ? QStringLiteral("does not load")
                                                                  : QStringLiteral("does not exist");
        break;
    }
    }
    // The text of `problem` also serves as the state from here on: a refused file matches neither
    // comparison, so it gets no hint about its name or format.
    if (verdict == ReadableFile::Verdict::Missing && problem == QLatin1String("does not exist"))
        problem += missingFileHint(name, path);
    if (problem == QLatin1String("does not load")) {
        // In small letters, so that "CLIP.MP4" is found among the movie extensions as well.
        const QString extension = QFileInfo(name).suffix().toLower();
        if (what == QLatin1String("image") && movieExtensions().contains(extension)) {
            warn(log, node,
                 QStringLiteral("image file \"%1\" does not load: it is a movie, which a \"VideoTexture\" shows; "
                                "write <VideoTexture Path=\"%1\"/>")
                     .arg(name));
            return;
        }
        problem += readerHint(what, extension);
    }
    warn(log, node, QStringLiteral("%1 file \"%2\" %3").arg(what, name, problem));
}

QString SceneLog::missingFileHint(const QString& name, const QString& path)
{
    // A backslash is explained first and ends the search, since the name could not be split into
    // folders at "/" below.
    if (name.contains(QLatin1Char('\\'))) {
        QString slashed = name;
        slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return QStringLiteral("; folders are separated by \"/\" in a scene: write \"%1\"").arg(slashed);
    }
    // Only a path made of a folder and the name as written can be cut back to that folder; for
    // other paths there is no hint.
    if (!path.endsWith(QLatin1Char('/') + name))
        return QString();
    // The same name in other letters, folder by folder from the document's.
    QDir folder(path.left(path.size() - name.size() - 1));
    const QStringList parts = name.split(QLatin1Char('/'));
    QStringList found;
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        // Empty parts, "." and ".." are kept as written instead of being looked up, as the listing
        // leaves the dot entries out. The search still follows "..", so that later parts are
        // compared in the right folder.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            if (!part.isEmpty() && !folder.cd(part))
                return QString();
            found << part;
            continue;
        }
        QString match;
        const QStringList entries = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            // An exact entry beats one that differs in case, whatever their order in the listing;
            // among several that differ, the first listed is kept.
            if (entry == part) {
                match = entry;
                break;
            }
            if (match.isEmpty() && entry.compare(part, Qt::CaseInsensitive) == 0)
                match = entry;
        }
        if (match.isEmpty())
            return QString();
        found << match;
        // The folder is entered for every part but the last, so that after the loop `folder` is
        // the one in which the last part is looked up.
        if (i + 1 < parts.size() && !folder.cd(match))
            return QString();
    }
    const QString other = found.join(QLatin1Char('/'));
    // If every part matched exactly, letter case is not the problem, and a folder of that name
    // would not load as a file either.
    if (other == name || !QFileInfo(folder.filePath(found.last())).isFile())
        return QString();
    return QStringLiteral("; there is \"%1\", which differs from it in letter case only").arg(other);
}

const QStringList& SceneLog::movieExtensions()
{
    static const QStringList extensions = {
        QStringLiteral("avi"), QStringLiteral("mp4"),  QStringLiteral("m4v"), QStringLiteral("mkv"),
        QStringLiteral("mov"), QStringLiteral("webm"), QStringLiteral("mpg"), QStringLiteral("mpeg"),
        QStringLiteral("ogv"), QStringLiteral("flv"),  QStringLiteral("wmv"), QStringLiteral("ts"),
    };
    return extensions;
}

QString SceneLog::readerHint(const QString& what, const QString& extension)
{
    const bool image = what == QLatin1String("image") || what == QLatin1String("particle sprite");
    if (!image && what != QLatin1String("model"))
        return QString();
    auto readable = [](const QString& e) {
        const std::string name = "file." + e.toStdString();
        // The guard is asked about a file name, so a made-up one carries the extension.
        if (ReadGuard::isRefusedReader(name))
            return false;
        osgDB::Registry* registry = osgDB::Registry::instance();
        // The registry maps an extension to its plugin's library name, aliases included. Looking
        // for the library file tells whether the plugin is installed without loading it.
        const std::string library = registry->createLibraryNameForExtension(e.toStdString());
        return !osgDB::findLibraryFile(library).empty();
    };
    // A reader for this extension exists, so the cause lies elsewhere and a list of formats would
    // mislead.
    if (!extension.isEmpty() && readable(extension))
        return QString();
    // These are candidates only: each passes through readable() below, so the message names just
    // the formats this installation can load.
    static const char* const images[] = {"png", "jpg", "jpeg", "bmp", "tga", "gif", "rgb", "sgi",
                                         "dds", "tif", "tiff", "ppm", "pgm", "pbm", "hdr", "ktx"};
    static const char* const models[] = {"osgt", "osgb", "osgx", "osg", "ive", "obj", "3ds",
                                         "dae",  "gltf", "glb",  "lwo", "lws", "ac",  "dxf",
                                         "stl",  "ply",  "flt",  "x",   "md2", "3dc", "iv"};
    QStringList formats;
    if (image) {
        for (const char* e : images) {
            if (readable(QLatin1String(e)))
                formats << QLatin1Char('.') + QLatin1String(e);
        }
    } else {
        for (const char* e : models) {
            if (readable(QLatin1String(e)))
                formats << QLatin1Char('.') + QLatin1String(e);
        }
    }
    return QStringLiteral(": no reader takes %1; %2 files that load: %3")
        .arg(extension.isEmpty() ? QStringLiteral("a name without an extension")
                                 : QStringLiteral("\".%1\" files").arg(extension),
             image ? QStringLiteral("image") : QStringLiteral("model"), formats.join(QStringLiteral(", ")));
}


QString SceneLog::closest(const QString& wrong, const QStringList& candidates)
{
    if (wrong.isEmpty())
        return QString();
    // Comparisons run in small letters, while the result keeps the candidate's own spelling. The
    // tests go from surest to loosest: letter case, then beginning of a word, then edit distance;
    // the first two return their first match in list order.
    const QString lower = wrong.toLower();
    for (const QString& c : candidates) {
        if (c.toLower() == lower && c != wrong)
            return c;
    }
    // "LOOP" for "LOOPING": the beginning of a word.
    if (wrong.size() >= 3) {
        for (const QString& c : candidates) {
            if (c.size() > wrong.size() && c.toLower().startsWith(lower))
                return c;
        }
    }
    // A word must keep some of its letters: "W" is not a misspelt "X".
    const int allowed = std::min<int>(wrong.size() - 1, wrong.size() <= 4 ? 1 : wrong.size() <= 8 ? 2 : 3);
    QString best;
    // Starting one above the limit makes the strict comparison below accept at most `allowed`
    // steps, and on a tie the earlier candidate stays.
    int bestDistance = allowed + 1;
    for (const QString& c : candidates) {
        // The word itself would win at distance 0 and be suggested in place of itself.
        if (c == wrong)
            continue;
        const int d = distance(lower, c.toLower());
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return best;
}

QString SceneLog::didYouMean(const QString& wrong, const QStringList& candidates)
{
    const QString near = closest(wrong, candidates);
    return near.isEmpty() ? QString() : QStringLiteral("; did you mean \"%1\"?").arg(near);
}

QString SceneLog::didYouMean(const QString& wrong, const QStringList& candidates, const QStringList& taken)
{
    // A match in all but letter case is looked for among all candidates, taken ones included,
    // before the free ones are tried.
    QString near;
    for (const QString& c : candidates) {
        if (c != wrong && c.compare(wrong, Qt::CaseInsensitive) == 0)
            near = c;
    }
    if (near.isEmpty()) {
        QStringList free;
        for (const QString& c : candidates) {
            if (!taken.contains(c))
                free << c;
        }
        near = closest(wrong, free);
    }
    // With F1 and F2 as candidates and F1 taken, "F3" gets F2 from the free ones. "F11" is two
    // steps from F2, over its limit of one, so this second search names F1.
    if (near.isEmpty())
        near = closest(wrong, candidates);
    return near.isEmpty() ? QString() : QStringLiteral("; did you mean \"%1\"?").arg(near);
}


SceneLog::SceneLog(const QString& path) : path(path)
{
    const QFileInfo info(path);
    // Made absolute once, at construction, so a later change of the working directory does not
    // affect how paths are shortened.
    absoluteFolder = info.absolutePath();
    writtenFolder = info.path();
    if (writtenFolder == QLatin1String("."))
        writtenFolder.clear();
}

SceneLog::~SceneLog()
{
    // Stable: the findings of one line keep the order in which they were made.
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        // Files compare by their written form, as warnAt() has already converted them.
        if (a.file != b.file)
            return a.file < b.file;
        return a.line < b.line;
    });
    for (const Finding& finding : qAsConst(findings))
        send(finding.file, finding.line, finding.text);
}

QString SceneLog::document() const
{
    return path;
}

SceneLog::Element::Element(SceneLog* log, const QDomNode& node) : log(log)
{
    if (!log)
        return;
    // The nodes form a stack held in the Element objects themselves, so they must be destroyed in
    // the reverse order of their making, as local variables are. The log must outlive them.
    previous = log->element;
    log->element = node;
}

SceneLog::Element::~Element()
{
    if (log)
        log->element = previous;
}
