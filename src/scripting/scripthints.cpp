/*
 * Turns a script engine's error message into a hint to append to it, or an empty text when there
 * is nothing to tell. explain() recognises the message by its wording and picks a helper:
 * undefinedName() for unknown names, connectTarget() for a bad connect(), or chain() for a failing
 * expression. connectTarget() reads the source line of the error and follows what it finds there
 * with chain() too. File names and texts are lists with shared indices, and setRunning() has to
 * follow the load for the advice on script order to hold.
 */
#include "scripting/scripthints.h"

#include "osgelement.h"
#include "osgscene.h"
#include "scenelog.h"

#include <QMetaMethod>
#include <QRegularExpression>

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// What scripts call the objects an element makes.
QString noun(const QObject* object)
{
    // The exact class name is compared, so a subclass with a meta-object of its own ends up as "an
    // object".
    const char* name = object->metaObject()->className();
    if (qstrcmp(name, "KeyTrigger") == 0)
        return QStringLiteral("a trigger");
    if (qstrcmp(name, "AudioPlayer") == 0)
        return QStringLiteral("a sound");
    if (qstrcmp(name, "VideoTexture") == 0)
        return QStringLiteral("a movie texture");
    if (qstrcmp(name, "Texture2D") == 0)
        return QStringLiteral("a texture");
    if (qstrcmp(name, "AnimationManager") == 0)
        return QStringLiteral("an animation manager");
    return QStringLiteral("an object");
}

// The named children of `object` that a script reaches as its properties: its
// direct children.
QObject* child(const QObject* object, const QString& name)
{
    // The first match in child order wins when several children share a name.
    for (QObject* c : object->children()) {
        if (c->objectName() == name)
            return c;
    }
    return nullptr;
}

QStringList childNames(const QObject* object)
{
    QStringList names;
    for (const QObject* c : object->children()) {
        // A child without a name cannot be suggested, and a repeated name is listed once.
        if (!c->objectName().isEmpty() && !names.contains(c->objectName()))
            names << c->objectName();
    }
    return names;
}

// The public slots and the signals of `object`, by name.
QStringList functionNames(const QObject* object)
{
    QStringList names;
    const QMetaObject* meta = object->metaObject();
    // methodCount() includes inherited methods, with the base classes' first, so QObject's own are
    // those below its method count. Overloads share a name and are listed once.
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // Signals count as public in Qt's meta-objects, so this test keeps them and drops
        // protected and private slots.
        if (method.access() != QMetaMethod::Public || method.methodType() == QMetaMethod::Constructor)
            continue;
        const QString name = QString::fromLatin1(method.name());
        // QObject's own: not what a scene's script means.
        if (i < QObject::staticMetaObject.methodCount() || names.contains(name))
            continue;
        names << name;
    }
    return names;
}

// The text inside the parentheses that start at `open` in `line`, or an empty
// text when they do not close on the line.
QString parenthesised(const QString& line, int open)
{
    // The depth becomes 1 at the opening parenthesis itself. In "(f(1), g)" the inner pair takes
    // it to 2 and back, and the last character brings it to 0, which gives "f(1), g".
    int depth = 0;
    QChar quote;
    for (int i = open; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (!quote.isNull()) {
            // A backslash hides the next character, so an escaped quote does not end the string.
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\''))
            quote = c;
        else if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && --depth == 0)
            return line.mid(open + 1, i - open - 1).trimmed();
    }
    return QString();
}

// `arguments` split at the commas outside parentheses, brackets and strings.
QStringList splitArguments(const QString& arguments)
{
    // The text "lamp, f(1, 2)" gives "lamp" and "f(1, 2)", as the second comma is at depth 1. An
    // empty text still gives one part, an empty one, so callers have to look at the first part and
    // not only at the count.
    QStringList parts;
    int depth = 0;
    QChar quote;
    int start = 0;
    for (int i = 0; i < arguments.size(); ++i) {
        const QChar c = arguments.at(i);
        if (!quote.isNull()) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\''))
            quote = c;
        else if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{'))
            ++depth;
        else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}'))
            --depth;
        else if (c == QLatin1Char(',') && depth == 0) {
            parts << arguments.mid(start, i - start).trimmed();
            start = i + 1;
        }
    }
    parts << arguments.mid(start).trimmed();
    return parts;
}

bool isDottedName(const QString& text)
{
    // Accepts lamp and room.lamp.toggle. A call, an index or a function literal fails, as it
    // cannot be followed name by name.
    static const QRegularExpression dotted(
        QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*(\\.[A-Za-z_$][A-Za-z0-9_$]*)*$"));
    return dotted.match(text).hasMatch();
}

// What connect() was given, and where the chain of names to it broke.
QString given(const QString& expression, const QString& broken)
{
    if (broken.isEmpty())
        return QStringLiteral("; connect() was given %1, which is not a function").arg(expression);
    // The text from chain() starts with a semicolon, which is dropped so that the rest can follow
    // "but": connect() was given room.togle, but room has no function "togle".
    return QStringLiteral("; connect() was given %1, but%2").arg(expression, broken.mid(1));
}

}  // namespace

ScriptHints::ScriptHints(OSGScene& scene, const QStringList& files, const QVector<QString>& texts)
    : scene(scene), files(files), texts(texts)
{
    // With the base path /s, the file /s/scripts/lamp.js is written as scripts/lamp.js; a file
    // outside that folder keeps its name unchanged. One name is added per text, so both lists
    // share their indices.
    const QString folder = scene.basePath + QLatin1Char('/');
    for (int i = 0; i < texts.size(); ++i) {
        const QString file = scene.scriptFile(i);
        written << (file.startsWith(folder) ? file.mid(folder.size()) : file);
    }
}

void ScriptHints::setRunning(int index)
{
    // A negative index makes undefinedName() skip its search of later scripts.
    running = index;
}

QString ScriptHints::explain(const QString& file, int line, const QString& message) const
{
    // QtScript's wording, then QJSEngine's.
    static const QRegularExpression missingName(
        QStringLiteral("^ReferenceError: (?:Can't find variable: (\\S+)|(\\S+) is not defined)$"));
    // This wording and the next quote the failing expression. Only that is captured; the value in
    // brackets after it is passed over.
    static const QRegularExpression notFunction(
        QStringLiteral("^TypeError: Result of expression '([^']+)' \\[[^\\]]*\\] is not a function\\.$"));
    static const QRegularExpression notObject(
        QStringLiteral("^TypeError: Result of expression '([^']+)' \\[[^\\]]*\\] is not an object\\.$"));
    QRegularExpressionMatch match = missingName.match(message);
    // Only one of the two alternatives can capture, so an empty first group means that the name is
    // in the second.
    if (match.hasMatch())
        return undefinedName(match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
    // The wording tested here does not name the target, so it has to be found in the source line.
    if (message.startsWith(QLatin1String("TypeError: Function.prototype.connect: target is not a function")) ||
        message.startsWith(QLatin1String("Error: Function.prototype.connect: target is not a function")))
        return connectTarget(file, line);
    match = notFunction.match(message);
    if (match.hasMatch())
        return chain(match.captured(1), true);
    match = notObject.match(message);
    if (match.hasMatch())
        return chain(match.captured(1), false);
    return QString();
}

QString ScriptHints::undefinedName(const QString& name) const
{
    // A trigger, sound, texture or animation manager is no global: it is a
    // property of its element.
    for (QObject* element : scene.children()) {
        if (!qobject_cast<OSGElement*>(element))
            continue;
        const QObject* made = child(element, name);
        if (!made)
            continue;
        // Without an element name there is nothing to write before the dot.
        if (element->objectName().isEmpty())
            return QStringLiteral(
                       "; %1 is %2 of an element without a name, which scripts cannot reach: give the "
                       "element a \"Name\"")
                .arg(quoted(name), noun(made));
        // For a trigger "space" of the element "room" this reads: "space" is a trigger of "room":
        // write room.space.
        return QStringLiteral("; %1 is %2 of %3: write %4.%5")
            .arg(quoted(name), noun(made), quoted(element->objectName()), element->objectName(), name);
    }
    // At load, a script listed later may define it.
    if (running >= 0) {
        // For the name f this finds "function f", "var f" and "f = 1", but neither "f == 1" nor
        // "room.f = 1", as the character before may not be a dot. The name is escaped because $ is
        // legal in names and special in patterns.
        const QRegularExpression defined(
            QStringLiteral("(^|[^A-Za-z0-9_$.])(function\\s+%1\\b|(var|let|const)\\s+%1\\b|%1\\s*=[^=])")
                .arg(QRegularExpression::escape(name)),
            QRegularExpression::MultilineOption);
        // Scripts up to the running one have had their turn, so only later ones can explain the
        // missing name.
        for (int i = running + 1; i < texts.size() && i < written.size(); ++i) {
            if (defined.match(texts.at(i)).hasMatch())
                return QStringLiteral(
                           "; %1 is defined by %2, which runs after this script: list %2 before it "
                           "in \"OSGStructure.Scripts\"")
                    .arg(quoted(name), written.at(i));
        }
    }
    // What remains is a misspelt element name, compared with the elements that have one.
    QStringList names;
    for (const QObject* element : scene.children()) {
        if (qobject_cast<const OSGElement*>(element) && !element->objectName().isEmpty())
            names << element->objectName();
    }
    return SceneLog::didYouMean(name, names);
}

QString ScriptHints::connectTarget(const QString& file, int line) const
{
    const QString text = sourceLine(file, line);
    static const QRegularExpression connect(QStringLiteral("\\.connect\\s*\\("));
    QRegularExpressionMatchIterator calls = connect.globalMatch(text);
    // The line may connect more than once; the first target that names no
    // function is the one.
    while (calls.hasNext()) {
        const QRegularExpressionMatch call = calls.next();
        // The pattern ends at the opening parenthesis, so that is at capturedEnd() - 1. A call
        // that does not close on this line gives an empty first argument and is passed over.
        const QStringList arguments = splitArguments(parenthesised(text, call.capturedEnd() - 1));
        if (arguments.isEmpty() || arguments.first().isEmpty())
            continue;
        if (arguments.size() >= 2) {
            // connect(object, "function") or connect(object, object.function).
            QString function = arguments.at(1);
            // A function given by its name in quotes is joined to the object: lamp, "toggle"
            // becomes lamp.toggle, which chain() can follow.
            if ((function.startsWith(QLatin1Char('"')) && function.endsWith(QLatin1Char('"'))) ||
                (function.startsWith(QLatin1Char('\'')) && function.endsWith(QLatin1Char('\''))))
                function = arguments.at(0) + QLatin1Char('.') + function.mid(1, function.size() - 2);
            const QString broken = chain(function, true);
            if (!broken.isEmpty())
                return given(function, broken);
            continue;
        }
        const QString broken = chain(arguments.first(), true);
        // An expression that is no dotted name, such as f(), is reported although chain() has
        // nothing to say about it. A dotted name without a known break is passed over for the next
        // call.
        if (!broken.isEmpty() || !isDottedName(arguments.first()))
            return given(arguments.first(), broken);
    }
    return QString();
}

QString ScriptHints::chain(const QString& expression, bool wantsFunction) const
{
    // An empty result means that no break was found or that the expression cannot be followed; it
    // does not prove that a function is there.
    if (!isDottedName(expression))
        return QString();
    const QStringList names = expression.split(QLatin1Char('.'));
    // A first name that is no element, such as a script's own variable, gives no hint.
    const QObject* object = scene.findElement(names.first());
    if (!object)
        return QString();
    QString reached = names.first();
    // For room.lamp.togle, reached grows to room.lamp; togle is then neither a child nor a
    // function of it, and the text starts: ; room.lamp has no function "togle".
    for (int i = 1; i < names.size(); ++i) {
        const QString& name = names.at(i);
        const bool last = i + 1 == names.size();
        if (const QObject* next = child(object, name)) {
            object = next;
            reached += QLatin1Char('.') + name;
            continue;
        }
        const QStringList functions = functionNames(object);
        // A function ends the walk, as there are no scene objects to follow behind it.
        if (functions.contains(name))
            return QString();
        const QStringList children = childNames(object);
        const QString near =
            SceneLog::closest(name, last && wantsFunction ? functions + children : children + functions);
        QString text =
            QStringLiteral("; %1 has no %2 %3")
                .arg(reached, last && wantsFunction ? QStringLiteral("function") : QStringLiteral("child"),
                     quoted(name));
        // The list of functions is added only when no near name was found.
        if (!near.isEmpty())
            text += QStringLiteral("; did you mean %1.%2?").arg(reached, near);
        else if (last && wantsFunction && !functions.isEmpty())
            text += QStringLiteral(" (its functions: %1)").arg(functions.join(QStringLiteral(", ")));
        return text;
    }
    // Each name after the first led to a child, so no link of the chain is broken.
    return QString();
}

QString ScriptHints::sourceLine(const QString& file, int line) const
{
    // The same index serves both lists, so it is checked against the texts as well.
    const int index = files.indexOf(file);
    if (index < 0 || index >= texts.size() || line <= 0)
        return QString();
    return texts.at(index).section(QLatin1Char('\n'), line - 1, line - 1);
}
