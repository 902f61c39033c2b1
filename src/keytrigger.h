#pragma once

#include "trigger.h"

/// Emits keyDown() and keyUp() for one named key ("KEY_Space", "KEY_BackSpace",
/// "KEY_0".."KEY_9", "KEY_A".."KEY_Z"; letters match their lower-case symbol).
/// Any other name never fires.
class KeyTrigger : public Trigger {
    Q_OBJECT
public:
    KeyTrigger(QObject* parent, QString name, QString key);

    bool matchesKey(int symbol);

    /// True when `key` is one of the key names a trigger can fire for.
    static bool isKeyName(const QString& key);

    void keyPressed(int k) override;
    void keyReleased(int k) override;

signals:
    void keyDown();
    void keyUp();

protected:
    ~KeyTrigger() override;

private:
    QString key;
    int symbol;  // the symbol `key` names, or -1 when it names none
};
