// Whether a file may be read, and the checked open: verdicts by kind of file,
// with and without confinement, and a descriptor that stays the file checked
// whatever its name comes to mean. (Swaps racing the open are in
// tests/test_hostile_threads.cpp.)

#include "reading/pathconfinement.h"
#include "reading/readablefile.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

using Verdict = ReadableFile::Verdict;

// A fresh tree for each test, removed with its QTemporaryDir. "scene" serves as the confinement
// root and "outside" is its sibling, so a path or link leaves the confinement exactly when it ends
// up outside "scene".
struct Folders {
    QTemporaryDir root;
    Folders()
    {
        QDir(root.path()).mkpath(QStringLiteral("scene/sub"));
        QDir(root.path()).mkpath(QStringLiteral("outside"));
        writeFile(root, QStringLiteral("scene/in.txt"), "inside");
        writeFile(root, QStringLiteral("outside/out.txt"), "outside");
        // Nothing ever writes to this pipe, so a plain blocking open for reading would wait for
        // ever instead of failing; a verdict on it has to come without such a wait.
        mkfifo(QFile::encodeName(path("scene/pipe")).constData(), 0600);
        // The link targets are full paths, so a link resolves the same way whichever folder it
        // lies in.
        QFile::link(path("scene/in.txt"), path("scene/sub/link-in.txt"));
        QFile::link(path("outside/out.txt"), path("scene/link-out.txt"));
        QFile::link(QStringLiteral("/dev/zero"), path("scene/zero"));
    }
    // filePath() leaves ".." in the name as it is, so the cases with a way out hand the unresolved
    // path to the code under test.
    QString path(const char* name) const { return root.filePath(QString::fromLatin1(name)); }
};

TEST(ReadableFile, VerdictsByKindOfFile)
{
    const Folders f;
    // The device link shows which rule wins: it is NotRegular when free but Outside when confined,
    // so the place a link leads to counts before the kind of file found there.
    const struct {
        const char* name;
        const char* file;
        Verdict free;      // not confined
        Verdict confined;  // confined to "scene"
        // Null where neither run can read the file; it is looked at only when the expected verdict
        // is Readable.
        const char* content;
    } cases[] = {
        {"a regular file", "scene/in.txt", Verdict::Readable, Verdict::Readable, "inside"},
        {"a link to a file inside", "scene/sub/link-in.txt", Verdict::Readable, Verdict::Readable, "inside"},
        {"a way out and back in", "scene/sub/../../scene/in.txt", Verdict::Readable, Verdict::Readable, "inside"},
        {"nothing", "scene/missing.txt", Verdict::Missing, Verdict::Missing, nullptr},
        {"a folder", "scene/sub", Verdict::NotRegular, Verdict::NotRegular, nullptr},
        {"a pipe", "scene/pipe", Verdict::NotRegular, Verdict::NotRegular, nullptr},
        {"a link to a device", "scene/zero", Verdict::NotRegular, Verdict::Outside, nullptr},
        {"a file outside", "outside/out.txt", Verdict::Readable, Verdict::Outside, "outside"},
        {"a link to a file outside", "scene/link-out.txt", Verdict::Readable, Verdict::Outside, "outside"},
        {"a way out with ..", "scene/../outside/out.txt", Verdict::Readable, Verdict::Outside, "outside"},
    };
    for (const bool confinedRun : {false, true}) {
        // The scope lasts for one pass, so it covers the check, the open and the reads alike. An
        // empty folder stands for no confinement: the files outside are expected to be Readable in
        // that pass.
        const PathConfinement::Scope confined(confinedRun ? f.path("scene") : QString());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (confinedRun ? ", confined" : ""));
            const Verdict expected = confinedRun ? c.confined : c.free;
            EXPECT_EQ(ReadableFile::check(f.path(c.file)), expected);
            ReadableFile file(f.path(c.file));
            EXPECT_EQ(file.verdict(), expected);
            EXPECT_EQ(file.isOpen(), expected == Verdict::Readable);
            if (expected == Verdict::Readable) {
                EXPECT_EQ(file.read(1024), QByteArray(c.content));
                // Asked after the read, so it must be the whole length and not what remains:
                // "inside" still gives 6.
                EXPECT_EQ(file.size(), qint64(qstrlen(c.content)));
                // Opening the descriptor's path must give the content from its start, although the
                // read above has already reached the end.
                QFile again(file.descriptorPath());
                ASSERT_TRUE(again.open(QIODevice::ReadOnly));
                EXPECT_EQ(again.readAll(), QByteArray(c.content));
            } else {
                EXPECT_EQ(file.descriptor(), -1);
                EXPECT_FALSE(ReadableFile::reason(expected).isEmpty());
            }
        }
    }
}

// What was opened stays what is read: the name may go or change afterwards.
TEST(ReadableFile, TheDescriptorOutlivesTheName)
{
    const Folders f;
    writeFile(f.root, QStringLiteral("scene/kept.txt"), "kept");
    ReadableFile file(f.path("scene/kept.txt"));
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(QFile::remove(f.path("scene/kept.txt")));
    // The same name now leads to a pipe, so anything that went back to the name would no longer
    // find "kept".
    ASSERT_EQ(mkfifo(QFile::encodeName(f.path("scene/kept.txt")).constData(), 0600), 0);
    EXPECT_EQ(file.read(64), QByteArray("kept"));
    QFile again(file.descriptorPath());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("kept"));
    // release() hands the descriptor to the caller, who must close it; the close below succeeds
    // only if the descriptor is still open after the object let go of it.
    const int fd = file.release();
    EXPECT_GE(fd, 0);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(::close(fd), 0);
}

// Files that are no text to read whole are told before they are read; the
// text of the others is read up to its first zero byte.
TEST(ReadableFile, WhatIsNoText)
{
    const struct {
        const char* name;
        QByteArray written;
        // Zero leaves the file as written.
        qint64 length;  // the file is made this long (a hole after what was written)
        const char* refusal;  // the beginning of notText(); null: none
        QByteArray text;      // readText()
    } cases[] = {
        {"text", "var x = 1;", 0, nullptr, "var x = 1;"},
        {"an empty file", "", 0, nullptr, ""},
        {"text with a zero byte in it", QByteArray("ab\0cd", 5), 0, nullptr, "ab"},
        {"a few zero bytes", QByteArray(100, '\0'), 0, "it holds only zero bytes", ""},
        {"zero bytes past the first look", QByteArray(3 * 4096, '\0') + "text", 0,
         "it begins with 4096 zero bytes", ""},
        {"text, then a hole", "var x = 1;", qint64(1) << 36, "it is sparse (68719476736 bytes long", nullptr},
        {"nothing but a hole", "", qint64(1) << 30, "it is sparse", nullptr},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(dir, QStringLiteral("file"), c.written);
        if (c.length > 0) {
            // Growing the file writes no data, so 1 << 36 bytes (68719476736) need hardly any disk
            // space where the file system supports holes.
            ASSERT_TRUE(QFile::resize(path, c.length));
        }
        ReadableFile file(path);
        ASSERT_TRUE(file.isOpen());
        // Asked before readText(), so a refused file is never read whole. The look must not use up
        // the beginning, which readText() still has to return.
        const QString refusal = file.notText();
        if (c.refusal) {
            EXPECT_TRUE(refusal.startsWith(QString::fromLatin1(c.refusal))) << refusal.toStdString();
        } else {
            EXPECT_EQ(refusal, QString());
            // The size is only an upper limit: for the five bytes of "ab\0cd" the text ends at the
            // zero byte and is "ab".
            EXPECT_EQ(file.readText(file.size()), c.text);
        }
    }
}

}  // namespace
