#pragma once

#include <QString>
#include <QStringList>

class QObject;

/// What a slot of the library can learn about the script that calls it, and
/// how it tells the author that the call was not taken. The slots keep doing
/// what they do with values they do not take (nothing, mostly); this adds the
/// one line that says why, where the script made the call.
///
/// The slots see only what the script engine converted the arguments to; the
/// kinds the script passed (a number where a name belongs) come from the
/// engine, which is asked here and nowhere else in the slots.
///
/// Never instantiated: all operations are static, and work on the thread the
/// slot runs on.
class ScriptCall {
public:
    /// True while a script of a scene runs on this thread, so that the slot
    /// being called is called by it (directly, or through a function the
    /// script connected to a signal).
    static bool fromScript();

    /// How many arguments the script passed to the call going on, and what
    /// kind argument `index` was: "string", "number", "boolean", "undefined",
    /// "null", "function", "element" (an element of a scene), "object" (any
    /// other object). 0 and an empty text when no script makes the call.
    static int argumentCount();
    static QString argumentKind(int index);

    /// Reports that the call of `method` on `receiver`, made by a script, was
    /// not taken, as a "veltrane.script" warning: "FILE:LINE: CALL: problem",
    /// where CALL is the call as the script made it, the receiver named by its
    /// path from the scene (`mill.spin.setPlayMode("loop")`). While a load
    /// collects the findings for authors, it is one of them instead. Nothing
    /// is reported for a call that no script makes (the library's own, or a
    /// host's).
    static void refuse(const QObject* receiver, const char* method, const QString& problem);

    /// The words of `words` written out for a problem: "ONCE, STAY, LOOP or
    /// PPONG", with a "did you mean" for the one closest to `given`.
    static QString oneOf(const QString& given, const QStringList& words);

    /// `receiver`'s path of object names from its scene down ("mill.spin").
    static QString path(const QObject* receiver);

private:
    ScriptCall() = delete;
};
