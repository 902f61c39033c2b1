#include "keyscript.h"

#include <QStringList>

#include <osgGA/GUIEventAdapter>

#include <algorithm>
#include <cmath>

int KeyScript::keySymbol(const QString& name)
{
    using Key = osgGA::GUIEventAdapter::KeySymbol;
    static const struct {
        const char* name;
        Key key;
    } named[] = {
        {"space", osgGA::GUIEventAdapter::KEY_Space},
        {"backspace", osgGA::GUIEventAdapter::KEY_BackSpace},
        {"return", osgGA::GUIEventAdapter::KEY_Return},
        {"escape", osgGA::GUIEventAdapter::KEY_Escape},
        {"tab", osgGA::GUIEventAdapter::KEY_Tab},
    };
    for (const auto& entry : named) {
        if (name == QLatin1String(entry.name))
            return entry.key;
    }
    // Printable ASCII keys carry their character as symbol in osgGA; the space
    // character itself is taken by the name "space" so that "1: " stays an error.
    if (name.size() == 1) {
        const ushort c = name.at(0).unicode();
        if (c > 0x20 && c < 0x7f)
            return c;
    }
    return -1;
}

QString KeyScript::parse(const QString& text)
{
    list.clear();
    QVector<Press> parsed;
    const QStringList entries = text.split(QLatin1Char(','));
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        const int colon = entry.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return QStringLiteral("\"%1\" is not TIME:KEY.").arg(entry);
        bool ok = false;
        const double seconds = entry.left(colon).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0.0)
            return QStringLiteral("\"%1\" does not start with a time of 0 seconds or more.")
                .arg(entry);
        // Split at the first colon so that "1.5::" presses the colon key.
        const QString name = entry.mid(colon + 1).trimmed();
        const int key = keySymbol(name);
        if (key < 0)
            return QStringLiteral("unknown key \"%1\" in \"%2\".").arg(name, entry);
        parsed.append({seconds, key});
    }
    std::stable_sort(parsed.begin(), parsed.end(),
                     [](const Press& a, const Press& b) { return a.seconds < b.seconds; });
    list = parsed;
    return QString();
}
