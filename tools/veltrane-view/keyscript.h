#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

/// A list of timed input events, read from text such as "0.5:space,2.0:a": each
/// entry is a time in seconds after the start of rendering, a colon and what
/// happens then. Entries are kept sorted by time; equal times keep their order.
///
/// What can happen: a key press (a key name, see keySymbol()); "shot", a
/// numbered picture; a mouse button going down or up ("left-down", "left-up",
/// "middle-down", ..., "right-up"); and the pointer moving to a place in the
/// window ("move=X/Y", X and Y from -1 to 1, the centre at 0/0, Y up).
class KeyScript {
public:
    struct Event {
        enum Kind { Key, Shot, ButtonDown, ButtonUp, Move };
        double seconds = 0.0;
        Kind kind = Key;
        int key = 0;         // Key: an osgGA key symbol; buttons: 1 left, 2 middle, 3 right
        float x = 0.0f;      // Move: the pointer's place, normalised as osgGA does
        float y = 0.0f;
        QString text;        // the entry as written, for messages
    };

    /// Replaces the list with the one in `text`; returns an empty string on
    /// success, else what is wrong (and leaves the list empty).
    QString parse(const QString& text);

    const QVector<Event>& events() const { return list; }
    bool isEmpty() const { return list.isEmpty(); }

    /// True when some entry is a "shot".
    bool hasShots() const;
    /// The entries that press an upper-case letter: osgGA delivers those as
    /// Shift held with the letter, which a scene's letter trigger ignores.
    QStringList shiftedLetters() const;

    /// The key symbol for a key name: a single character stands for itself
    /// ("a" is 0x61, "A" is 0x41 as with Shift held), and "space", "backspace",
    /// "return", "escape" and "tab" name those keys. -1 for any other name.
    static int keySymbol(const QString& name);

private:
    QVector<Event> list;
};
