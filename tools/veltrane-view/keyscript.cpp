/*
 * Turns a comma-separated text of timed entries into events sorted by time, and answers questions
 * about the result. parse() cuts each entry at its first colon, tries the fixed words for
 * pictures, moves and buttons, and hands what is left to keySymbol(), which uses no state of the
 * object. Events gather in a local vector and reach the member list only once every entry has
 * passed, so the queries see a whole script or an empty one.
 */
#include "keyscript.h"

#include <osgGA/GUIEventAdapter>

#include <algorithm>
#include <cmath>

namespace {

// Writes x and y only after both parts have passed, so a refused text leaves them as they were.
// "0.5/-1" gives 0.5 and -1; "0.5" and "0/0/0" fail on the number of parts.
bool readPosition(const QString& text, float* x, float* y)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return false;
    bool okX = false;
    bool okY = false;
    const double px = parts.at(0).trimmed().toDouble(&okX);
    const double py = parts.at(1).trimmed().toDouble(&okY);
    if (!okX || !okY || !(std::fabs(px) <= 1.0) || !(std::fabs(py) <= 1.0))
        return false;
    *x = static_cast<float>(px);
    *y = static_cast<float>(py);
    return true;
}

}  // namespace

int KeyScript::keySymbol(const QString& name)
{
    using Adapter = osgGA::GUIEventAdapter;
    static const struct {
        const char* name;
        int key;
    } named[] = {
        {"space", Adapter::KEY_Space},
        {"backspace", Adapter::KEY_BackSpace},
        {"return", Adapter::KEY_Return},
        {"escape", Adapter::KEY_Escape},
        {"tab", Adapter::KEY_Tab},
        {"up", Adapter::KEY_Up},
        {"down", Adapter::KEY_Down},
        {"left", Adapter::KEY_Left},
        {"right", Adapter::KEY_Right},
        {"home", Adapter::KEY_Home},
        {"end", Adapter::KEY_End},
        {"pageup", Adapter::KEY_Page_Up},
        {"pagedown", Adapter::KEY_Page_Down},
        {"delete", Adapter::KEY_Delete},
        {"insert", Adapter::KEY_Insert},
        {"print", Adapter::KEY_Print},
    };
    // Names as the key table of the window writes them ("Escape", "Space",
    // "F1") as well as in small letters; a single letter keeps its case,
    // which says whether Shift is held.
    if (name.size() > 1) {
        const QString lower = name.toLower();
        for (const auto& entry : named) {
            if (lower == QLatin1String(entry.name))
                return entry.key;
        }
        if (lower.startsWith(QLatin1Char('f'))) {
            bool ok = false;
            const int number = lower.mid(1).toInt(&ok);
            // Comparing with the number's own spelling refuses forms that toInt() accepts, such as
            // "f01" or "f+5". "f12" becomes KEY_F1 + 11.
            if (ok && number >= 1 && number <= 12 && lower.mid(1) == QString::number(number))
                return Adapter::KEY_F1 + number - 1;
        }
    }
    // Printable ASCII keys carry their character as symbol in osgGA; the space
    // character itself is taken by the name "space" so that "1: " stays an error.
    if (name.size() == 1) {
        const ushort c = name.at(0).unicode();
        if (c > 0x20 && c < 0x7f)
            return c;
    }
    // An empty name ends here as well, so "5:" is refused as an unknown key.
    return -1;
}

QString KeyScript::parse(const QString& text)
{
    static const struct {
        const char* name;
        Event::Kind kind;
        int button;
    } buttons[] = {
        // osgGA's event queue numbers the buttons 1 (left), 2 (middle), 3 (right).
        {"left-down", Event::ButtonDown, 1},
        {"left-up", Event::ButtonUp, 1},
        {"middle-down", Event::ButtonDown, 2},
        {"middle-up", Event::ButtonUp, 2},
        {"right-down", Event::ButtonDown, 3},
        {"right-up", Event::ButtonUp, 3},
    };

    // Cleared before anything is read, so that an early return below cannot leave the previous
    // script in place.
    list.clear();
    QVector<Event> parsed;
    // Empty parts are kept: an empty text or a trailing comma yields an entry without a colon,
    // which fails the whole parse.
    const QStringList entries = text.split(QLatin1Char(','));
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        const int colon = entry.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return QStringLiteral("\"%1\" is not TIME:KEY.").arg(entry);
        bool ok = false;
        Event event;
        event.text = entry;
        event.seconds = entry.left(colon).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(event.seconds) || event.seconds < 0.0)
            return QStringLiteral("\"%1\" does not start with a time of 0 seconds or more.")
                .arg(entry);
        // Split at the first colon so that "1.5::" presses the colon key.
        const QString name = entry.mid(colon + 1).trimmed();
        bool known = false;
        // These words are matched in small letters only, unlike key names: "Shot" falls through to
        // keySymbol() and is refused.
        if (name == QLatin1String("shot")) {
            event.kind = Event::Shot;
            known = true;
        } else if (name.startsWith(QLatin1String("move="))) {
            if (!readPosition(name.mid(5), &event.x, &event.y))
                return QStringLiteral("\"%1\": a move goes to X/Y, each from -1 to 1.").arg(entry);
            event.kind = Event::Move;
            known = true;
        }
        for (const auto& button : buttons) {
            if (!known && name == QLatin1String(button.name)) {
                event.kind = button.kind;
                event.key = button.button;
                known = true;
            }
        }
        if (!known) {
            event.kind = Event::Key;
            event.key = keySymbol(name);
            if (event.key < 0)
                return QStringLiteral("unknown key \"%1\" in \"%2\".").arg(name, entry);
        }
        parsed.append(event);
    }
    // Stability matters for entries at one time: "2:a,1:left-down,1:left-up" must give the press,
    // the release, then the key.
    std::stable_sort(parsed.begin(), parsed.end(),
                     [](const Event& a, const Event& b) { return a.seconds < b.seconds; });
    list = parsed;
    return QString();
}

bool KeyScript::hasShots() const
{
    return std::any_of(list.begin(), list.end(),
                       [](const Event& event) { return event.kind == Event::Shot; });
}

QStringList KeyScript::shiftedLetters() const
{
    QStringList entries;
    for (const Event& event : list) {
        // A single character's symbol is its own code, so "1:A" is listed and "1:a" is not.
        if (event.kind == Event::Key && event.key >= 'A' && event.key <= 'Z')
            entries.append(event.text);
    }
    return entries;
}
