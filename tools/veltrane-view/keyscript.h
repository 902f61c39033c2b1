#pragma once

#include <QString>
#include <QVector>

/// A list of timed key presses, read from text such as "0.5:space,2.0:a": each
/// entry is a time in seconds after the start of rendering, a colon and a key
/// name. Entries are kept sorted by time; equal times keep their order.
class KeyScript {
public:
    struct Press {
        double seconds;
        int key;  // an osgGA::GUIEventAdapter key symbol
    };

    /// Replaces the list with the one in `text`; returns an empty string on
    /// success, else what is wrong (and leaves the list empty).
    QString parse(const QString& text);

    const QVector<Press>& presses() const { return list; }

    /// The key symbol for a key name: a single character stands for itself
    /// ("a" is 0x61, "A" is 0x41 as with Shift held), and "space", "backspace",
    /// "return", "escape" and "tab" name those keys. -1 for any other name.
    static int keySymbol(const QString& name);

private:
    QVector<Press> list;
};
