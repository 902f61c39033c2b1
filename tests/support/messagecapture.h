#pragma once

// Qt messages taken while a test runs, from every thread.

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QVector>

namespace testsupport {

/// One Qt message as the message handler received it.
struct CapturedMessage {
    QtMsgType type = QtDebugMsg;
    QString category;  // "default" for a message without a category
    QString text;
};

/// Takes every Qt message sent while it lives (or until end()), from any
/// thread, in place of the handler installed before it. With `filterRules`,
/// the logging rules are those (QLoggingCategory::setFilterRules) for that time
/// and cleared at the end; without, the rules are left as they are.
///
/// Captures nest: while one lives, a newer one takes the messages, and the
/// older one gets them again once the newer one ends.
class MessageCapture {
public:
    explicit MessageCapture(const QString& filterRules = QString());
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    /// Stops taking messages and puts the rules and the handler back; what was
    /// taken stays readable. A second call does nothing.
    void end();

    /// Forgets what was taken so far.
    void clear();

    QVector<CapturedMessage> messages() const;
    /// The texts of all messages, in the order they came.
    QStringList texts() const;
    /// The texts of the messages of one type.
    QStringList texts(QtMsgType type) const;
    /// The texts of the messages of the logging category `category`.
    QStringList texts(const char* category) const;
    /// The texts of the messages of one type in the category `category`.
    QStringList texts(const char* category, QtMsgType type) const;
    /// The texts of the warnings and worse (warning, critical, fatal).
    QStringList warnings() const;
    /// How many messages have exactly the text `text`.
    int count(const QString& text) const;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    bool setsRules;
    bool ended = false;
    QVector<CapturedMessage> taken;  // guarded by the captures' lock
};

}  // namespace testsupport
