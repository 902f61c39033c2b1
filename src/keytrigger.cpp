#include "keytrigger.h"

#include "scripting/engine/scriptbounds.h"

#include <osgGA/GUIEventAdapter>

namespace {

// The key table, resolved once per trigger instead of once per event.
int symbolForName(const QString& key)
{
    if (key == QLatin1String("KEY_Space"))
        return osgGA::GUIEventAdapter::KEY_Space;
    if (key == QLatin1String("KEY_BackSpace"))
        return osgGA::GUIEventAdapter::KEY_BackSpace;
    if (key.size() == 5 && key.startsWith(QLatin1String("KEY_"))) {
        const ushort c = key.at(4).unicode();
        if (c >= '0' && c <= '9')
            return c;
        if (c >= 'A' && c <= 'Z')
            return c - 'A' + 'a';
    }
    return -1;
}

}  // namespace

KeyTrigger::KeyTrigger(QObject* parent, QString name, QString key)
    : Trigger(parent, name), key(key), symbol(symbolForName(key))
{
}

KeyTrigger::~KeyTrigger() = default;

bool KeyTrigger::isKeyName(const QString& key)
{
    return symbolForName(key) >= 0;
}

bool KeyTrigger::matchesKey(int k)
{
    return symbol >= 0 && k == symbol;
}

// A key is where a chain of calls through the scripts' connections begins:
// counted as the first of them, so that the whole chain stops at once and is
// told once, however many connections it fans out to (ScriptBounds::Call).
void KeyTrigger::keyPressed(int k)
{
    if (!matchesKey(k))
        return;
    static const int signal = staticMetaObject.indexOfSignal("keyDown()");
    const ScriptBounds::Call chain(this, signal);
    if (chain.allowed())
        emit keyDown();
}

void KeyTrigger::keyReleased(int k)
{
    if (!matchesKey(k))
        return;
    static const int signal = staticMetaObject.indexOfSignal("keyUp()");
    const ScriptBounds::Call chain(this, signal);
    if (chain.allowed())
        emit keyUp();
}
