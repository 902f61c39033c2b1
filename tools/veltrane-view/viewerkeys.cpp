/*
 * Holds the viewer's side and the scene's side of one question: who gets a key. The viewer's keys
 * stand in a table that feeds both the help text and the conflict notes, while the scene's keys
 * are collected from the KeyTrigger elements of its document. triggerSymbol() turns the document's
 * key names into osgGA symbols, so that both sides compare as plain integers. At run time KeyGate
 * makes the same comparison for each key event, against the symbols last given to setSceneKeys().
 */
#include "viewerkeys.h"

#include "documentscan.h"

#include <QTextStream>
#include <QXmlStreamReader>

namespace {

using Adapter = osgGA::GUIEventAdapter;

// One symbol may stand in several rows: q and a mean different things to the flight and drive
// manipulators.
struct Entry {
    ViewerKeys::Binding binding;
    int manipulator;  // a ViewOptions::Manipulator, or -1 for every one
};

// osgViewer's StatsHandler and WindowSizeHandler, the viewer's Escape, and the
// keys each osgGA manipulator reads (their getUsage() texts).
const Entry entries[] = {
    {{Adapter::KEY_Escape, "Escape", "end the run"}, -1},
    {{Adapter::KEY_F1, "F1", "show or hide the keys on screen"}, -1},
    {{Adapter::KEY_F12, "F12", "write a screenshot, veltrane-view-N.png in the current folder"}, -1},
    {{Adapter::KEY_Space, "Space", "camera back to the start view"}, -1},
    {{'s', "s", "cycle the on-screen statistics"}, -1},
    {{'S', "S", "print the frame statistics on the console"}, -1},
    {{'f', "f", "full screen on or off"}, -1},
    {{'>', ">", "larger window (in a window)"}, -1},
    {{'<', "<", "smaller window (in a window)"}, -1},
    {{'q', "q", "flight: yaw when banked (the default)"}, ViewOptions::Flight},
    {{'a', "a", "flight: no yaw when banked"}, ViewOptions::Flight},
    {{'q', "q", "drive: the pointer's height sets the speed"}, ViewOptions::Drive},
    {{'a', "a", "drive: the middle and right buttons set the speed"}, ViewOptions::Drive},
    {{Adapter::KEY_Up, "Up", "drive: look up"}, ViewOptions::Drive},
    {{Adapter::KEY_Down, "Down", "drive: look down"}, ViewOptions::Drive},
};

// Only helpText() reads these; the mouse plays no part in conflicts.
const struct {
    const char* name;
    const char* buttons;
} mice[] = {
    {"trackball, orbit",
     "left drag: turn around the centre; middle drag (or left and right): move; right drag or "
     "wheel: nearer and farther"},
    {"terrain", "left drag: turn; middle drag: move along the ground; right drag: nearer and farther"},
    {"flight",
     "left button: faster; right button: slower; middle (or left and right): stop; the "
     "pointer's place steers"},
    {"drive", "left button: faster; right button: slower; middle: stop; the pointer steers"},
};

}  // namespace

QVector<ViewerKeys::Binding> ViewerKeys::bindings(ViewOptions::Manipulator manipulator)
{
    QVector<Binding> list;
    for (const Entry& entry : entries) {
        // With Flight this keeps the rows marked -1 and the two flight rows, so q appears once,
        // with its flight meaning.
        if (entry.manipulator < 0 || entry.manipulator == manipulator)
            list.append(entry.binding);
    }
    return list;
}

// Lists the rows of every manipulator, unlike bindings(), which is why their actions begin with
// "flight:" or "drive:".
QString ViewerKeys::helpText()
{
    QString text;
    QTextStream out(&text);
    out << "In the window:\n";
    for (const Entry& entry : entries) {
        out << "  " << QString::fromLatin1(entry.binding.key).leftJustified(8) << entry.binding.action
            << '\n';
    }
    out << "  A key that a trigger of the scene names goes to the scene only: the viewer\n"
           "  leaves it alone (veltrane-view --check lists such keys).\n"
           "Mouse, by camera manipulator (--manipulator):\n";
    for (const auto& mouse : mice)
        out << "  " << mouse.name << ": " << mouse.buttons << '\n';
    out.flush();
    return text;
}

int ViewerKeys::triggerSymbol(const QString& keyName)
{
    if (keyName == QLatin1String("KEY_Space"))
        return Adapter::KEY_Space;
    if (keyName == QLatin1String("KEY_BackSpace"))
        return Adapter::KEY_BackSpace;
    // Exactly one character after the prefix: KEY_7 gives '7', while KEY_F1 has six characters and
    // falls through to -1.
    if (keyName.size() == 5 && keyName.startsWith(QLatin1String("KEY_"))) {
        const ushort c = keyName.at(4).unicode();
        if (c >= '0' && c <= '9')
            return c;
        // KEY_A gives 65 - 65 + 97 = 97, the symbol of 'a'. A lower-case name such as KEY_a
        // matches neither range.
        if (c >= 'A' && c <= 'Z')
            return c - 'A' + 'a';
    }
    return -1;
}

QVector<ViewerKeys::SceneKey> ViewerKeys::sceneKeys(const QString& documentPath)
{
    QVector<SceneKey> keys;
    const bool read = DocumentScan::forEachElement(documentPath, [&keys](const QXmlStreamReader& reader) {
        if (reader.qualifiedName() != QLatin1String("KeyTrigger"))
            return;
        const QString name = reader.attributes().value(QLatin1String("Key")).toString();
        const int symbol = ViewerKeys::triggerSymbol(name);
        // Names without a symbol are dropped. Two triggers on one key stay two entries, each with
        // its own line.
        if (symbol >= 0)
            keys.append({symbol, name, int(reader.lineNumber())});
    });
    // A parse error discards the keys gathered before it too, so a broken document never gives a
    // partial list.
    return read ? keys : QVector<SceneKey>();
}

QStringList ViewerKeys::conflicts(const QString& documentPath, ViewOptions::Manipulator manipulator)
{
    const QVector<Binding> own = bindings(manipulator);
    QStringList findings;
    for (const SceneKey& key : sceneKeys(documentPath)) {
        for (const Binding& binding : own) {
            // KEY_Q is reported with Flight or Drive but not with Trackball. KEY_S meets the
            // viewer's s but never its S, since letters arrive here in lower case.
            if (binding.symbol == key.symbol) {
                findings.append(
                    QStringLiteral("%1:%2: note: %3 is also veltrane-view's key %4 (%5); in "
                                   "veltrane-view it goes to the scene only")
                        .arg(documentPath)
                        .arg(key.line)
                        .arg(key.name, QLatin1String(binding.key), QLatin1String(binding.action)));
            }
        }
    }
    return findings;
}

bool KeyGate::handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter&)
{
    const Adapter::EventType type = event.getEventType();
    if (type != Adapter::KEYDOWN && type != Adapter::KEYUP)
        return false;
    // getKey() has the modifiers applied: Shift with s arrives as 'S', which a set holding only
    // 's' lets through to the viewer.
    return keys.contains(event.getKey());
}
