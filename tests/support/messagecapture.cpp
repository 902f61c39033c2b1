/*
 * Routes Qt's process-wide message handler to a stack of live captures, so that a test can read
 * back what was logged. The first capture installs the shared static handler and the last one to
 * end restores the saved one; in between, a message is appended to the newest capture's list. One
 * mutex guards the stack and the lists, and the filtering readers work on a copy taken under it.
 */
#include "messagecapture.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace testsupport {

namespace {

// The live captures, oldest first, and the handler that was installed before
// the oldest one; a message from any thread goes to the newest.
std::mutex& captureLock()
{
    static std::mutex lock;
    return lock;
}
std::vector<MessageCapture*> live;
QtMessageHandler before = nullptr;

}  // namespace

MessageCapture::MessageCapture(const QString& filterRules) : setsRules(!filterRules.isEmpty())
{
    {
        const std::lock_guard<std::mutex> hold(captureLock());
        live.push_back(this);
        if (live.size() == 1)
            before = qInstallMessageHandler(&MessageCapture::handle);
    }
    // Done after the lock is released: handle() takes the same non-recursive mutex, so a message
    // sent from inside this call would deadlock under it.
    if (setsRules)
        QLoggingCategory::setFilterRules(filterRules);
}

MessageCapture::~MessageCapture()
{
    end();
}

void MessageCapture::end()
{
    {
        const std::lock_guard<std::mutex> hold(captureLock());
        if (ended)
            return;
        ended = true;
        // Removed by value, not popped, since captures may end in another order than they began.
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
        if (live.empty())
            qInstallMessageHandler(before);
    }
    if (setsRules)
        QLoggingCategory::setFilterRules(QString());
}

void MessageCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const std::lock_guard<std::mutex> hold(captureLock());
    // A thread can enter here just as the last capture ends; its message is then dropped.
    if (live.empty())
        return;
    live.back()->taken.append(
        {type, QString::fromLatin1(context.category ? context.category : "default"), text});
}

void MessageCapture::clear()
{
    const std::lock_guard<std::mutex> hold(captureLock());
    taken.clear();
}

QVector<CapturedMessage> MessageCapture::messages() const
{
    // The copy lets callers loop without the lock, so they may log meanwhile.
    const std::lock_guard<std::mutex> hold(captureLock());
    return taken;
}

QStringList MessageCapture::texts() const
{
    QStringList list;
    for (const CapturedMessage& m : messages())
        list << m.text;
    return list;
}

QStringList MessageCapture::texts(QtMsgType type) const
{
    QStringList list;
    for (const CapturedMessage& m : messages()) {
        if (m.type == type)
            list << m.text;
    }
    return list;
}

QStringList MessageCapture::texts(const char* category) const
{
    const QString wanted = QString::fromLatin1(category);
    QStringList list;
    for (const CapturedMessage& m : messages()) {
        if (m.category == wanted)
            list << m.text;
    }
    return list;
}

QStringList MessageCapture::texts(const char* category, QtMsgType type) const
{
    const QString wanted = QString::fromLatin1(category);
    QStringList list;
    for (const CapturedMessage& m : messages()) {
        if (m.category == wanted && m.type == type)
            list << m.text;
    }
    return list;
}

QStringList MessageCapture::warnings() const
{
    QStringList list;
    for (const CapturedMessage& m : messages()) {
        // Tested by exclusion because QtInfoMsg comes after QtFatalMsg in the enum, so an ordering
        // test would let it in.
        if (m.type != QtDebugMsg && m.type != QtInfoMsg)
            list << m.text;
    }
    return list;
}

int MessageCapture::count(const QString& text) const
{
    int n = 0;
    for (const CapturedMessage& m : messages())
        n += m.text == text ? 1 : 0;
    return n;
}

}  // namespace testsupport
