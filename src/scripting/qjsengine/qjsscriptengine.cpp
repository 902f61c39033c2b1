/*
 * Runs a scene's scripts on QJSEngine and keeps each run within its bounds. install() builds the
 * globals and evaluates the glue, whose JavaScript functions call back into this object as their
 * bridge. Evaluations go through evaluateRun(), connected functions and timers through run(); both
 * count nesting in depth, and the outermost one starts and ends the watchdog. What a script throws
 * ends in fail(), which works out file, line and backtrace, while a stopped run is told with
 * stopMessage(). Objects reach scripts through wrap(), which gives them the library's own lookup
 * of children.
 */
#include "scripting/qjsengine/qjsscriptengine.h"

#include "osgelement.h"
#include "osgscene.h"
#include "scripting/engine/scriptbounds.h"
#include "scripting/engine/scriptreach.h"
#include "scripting/qjsengine/scriptwatchdog.h"
#include "scripting/scriptcall.h"
#include "scripting/scriptconsole.h"
#include "scripting/scripttimers.h"

#include <QJSEngine>
#include <QJSValueIterator>
#include <QRegularExpression>
#include <QUrl>

namespace {

// The name the library's own functions in the engine are evaluated with; their
// frames are left out of what is told about a script's errors.
const QString glueFile = QStringLiteral("veltrane-glue.js");

// The library's functions in the engine, made once per scene. Everything they
// use of the language is taken as they are made, so that what scripts change
// later (Array.prototype.slice, Reflect) does not reach them; the bridge is
// this engine's implementation, which no script can reach.
//
// - Function.prototype.connect and disconnect take a script's function
//   through a function of the library's that calls it as one run, and cannot
//   be replaced;
// - wrap() gives a wrapper the prototype that reaches the object's children
//   as properties, and findChild() and findChildren(), through ScriptReach,
//   and deleteLater();
// - invoke() calls a function and gives [what it threw], or undefined;
// - print(), console, the timers on "qs" and a bounded Array.prototype.join().
const char* const glueSource = R"(
(function (bridge, global, qs, maxTimers, memoryBytes, memoryText) {
  'use strict';
  var apply = Reflect.apply, reflectGet = Reflect.get, defineProperty = Object.defineProperty,
      getPrototypeOf = Object.getPrototypeOf, setPrototypeOf = Object.setPrototypeOf,
      hasOwn = Object.prototype.hasOwnProperty, slice = Array.prototype.slice,
      originalJoin = Array.prototype.join, weakGet = WeakMap.prototype.get, weakSet = WeakMap.prototype.set,
      toText = String, TypeErrorOf = TypeError, ErrorOf = Error, RangeErrorOf = RangeError;
  function hidden(object, name, value) {
    defineProperty(object, name, {value: value, writable: false, enumerable: false, configurable: false});
  }

  // A connected function's run knows where it was connected: the file that a
  // stopped run, or a thrown value without a stack of its own, is told in.
  var guarded = new WeakMap();
  function guard(f) {
    var g = apply(weakGet, guarded, [f]);
    if (g === undefined) {
      var site = new ErrorOf().stack;
      g = function () { return bridge.run(f, this, apply(slice, arguments, []), site); };
      apply(weakSet, guarded, [f, g]);
    }
    return g;
  }
  function through(original) {
    return function (a, b) {
      if (typeof b === 'function')
        return apply(original, this, [a, guard(b)]);
      if (typeof a === 'function' && arguments.length < 2)
        return apply(original, this, [guard(a)]);
      return apply(original, this, apply(slice, arguments, []));
    };
  }
  hidden(Function.prototype, 'connect', through(Function.prototype.connect));
  hidden(Function.prototype, 'disconnect', through(Function.prototype.disconnect));

  var members = {};
  defineProperty(members, 'findChild', {value: function findChild(name) {
    return bridge.findChild(this, arguments.length > 0 ? toText(name) : '');
  }, writable: true, enumerable: false, configurable: true});
  defineProperty(members, 'findChildren', {value: function findChildren(pattern) {
    return bridge.findChildren(this, pattern);
  }, writable: true, enumerable: false, configurable: true});
  // QJSEngine offers no deleteLater(): the library's, one per object and bound
  // to it as a slot is (it may be connected to a signal), goes through the
  // object's own refusal (ScriptObject), as on QtScript.
  var deleters = new WeakMap();
  function deleterOf(wrapper) {
    var d = apply(weakGet, deleters, [wrapper]);
    if (d === undefined) {
      d = function deleteLater() { bridge.removeLater(wrapper); };
      apply(weakSet, deleters, [wrapper, d]);
    }
    return d;
  }
  var access = new Proxy(members, {
    get: function (target, name, receiver) {
      if (name === 'deleteLater')
        return deleterOf(receiver);
      if (typeof name === 'string' && !apply(hasOwn, target, [name])) {
        var found = bridge.child(receiver, name);
        if (found !== null)
          return found;
      }
      return reflectGet(target, name, receiver);
    }
  });
  function wrap(wrapper) {
    if (wrapper !== null && getPrototypeOf(wrapper) !== access)
      setPrototypeOf(wrapper, access);
    return wrapper;
  }

  function invoke(f, self, args) {
    try {
      apply(f, self, args);
      return undefined;
    } catch (e) {
      return [e];
    }
  }

  function text(args) {
    var parts = [];
    for (var i = 0; i < args.length; ++i)
      parts[i] = toText(args[i]);
    return apply(originalJoin, parts, [' ']);
  }
  global.print = function print() { bridge.print(text(arguments)); };
  global.console = {
    log: function log() { bridge.print(text(arguments)); },
    warn: function warn() { bridge.warn(text(arguments)); }
  };

  function timer(name, repeat) {
    return function (f, ms) {
      if (typeof f !== 'function')
        throw new TypeErrorOf(name + '(f, ms) needs a function as f');
      var id = bridge.startTimer(f, +ms, apply(slice, arguments, [2]), repeat, new ErrorOf().stack);
      if (id === 0)
        throw new ErrorOf(name + ': ' + maxTimers + ' timers are pending already; clear some first');
      return id;
    };
  }
  function clear(id) {
    if (typeof id === 'number')
      bridge.cancelTimer(id);
  }
  defineProperty(qs, 'setTimeout', {value: timer('qs.setTimeout', false), writable: true, enumerable: false, configurable: true});
  defineProperty(qs, 'setInterval', {value: timer('qs.setInterval', true), writable: true, enumerable: false, configurable: true});
  defineProperty(qs, 'clearTimeout', {value: clear, writable: true, enumerable: false, configurable: true});
  defineProperty(qs, 'clearInterval', {value: clear, writable: true, enumerable: false, configurable: true});

  // join() in one native call makes a text as long as its separators and
  // elements together, before the watchdog can see it grow: joining 200
  // million holes takes gigabytes. One whose separators alone would pass the
  // scene's memory bound is refused before it begins.
  defineProperty(Array.prototype, 'join', {value: function join(separator) {
    var length = this.length >>> 0;
    var each = separator === undefined ? 1 : toText(separator).length;
    if ((length > 0 ? length - 1 : 0) * each * 2 > memoryBytes)
      throw new RangeErrorOf('join() of ' + length + ' elements would make a text of more than ' + memoryText +
                             ' MB (VELTRANE_SCRIPT_MEGABYTES)');
    return apply(originalJoin, this, arguments);
  }, writable: true, enumerable: false, configurable: true});

  return {wrap: wrap, invoke: invoke};
})
)";

// A file name as it was evaluated, from the URL the engine makes of it
// ("file:///tmp/a.js" of "/tmp/a.js", "file:a.js" of "a.js").
QString strippedFile(QString file)
{
    if (file.startsWith(QLatin1String("file:///")))
        file.remove(0, 7);
    else if (file.startsWith(QLatin1String("file:")))
        file.remove(0, 5);
    // The engine's URL has special characters escaped: "my%20scene.js" becomes "my scene.js"
    // again, the name the script was evaluated with.
    return QUrl::fromPercentEncoding(file.toUtf8());
}

// One frame of an error's way: the function's name, file and line.
struct Frame {
    QString function;
    QString file;
    int line = 0;
};

// The frames of evaluate()'s trace ("function:line:column:file:name").
QVector<Frame> traceFrames(const QStringList& trace)
{
    QVector<Frame> frames;
    for (const QString& entry : trace) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        if (parts.size() < 4)
            continue;
        // A text being parsed has a frame without a function.
        if (parts.at(0).isEmpty())
            continue;
        Frame frame;
        frame.function = parts.at(0);
        frame.line = parts.at(1).toInt();
        frame.file = strippedFile(parts.mid(3).join(QLatin1Char(':')));
        frames << frame;
    }
    return frames;
}

// The frames of an error's "stack" ("function@file:name:line", one a line).
QVector<Frame> stackFrames(const QString& stack)
{
    QVector<Frame> frames;
    for (const QString& entry : stack.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int at = entry.indexOf(QLatin1Char('@'));
        const int colon = entry.lastIndexOf(QLatin1Char(':'));
        if (at < 0 || colon < at)
            continue;
        Frame frame;
        frame.function = entry.left(at);
        frame.file = strippedFile(entry.mid(at + 1, colon - at - 1));
        frame.line = entry.mid(colon + 1).toInt();
        frames << frame;
    }
    return frames;
}

QString seconds(int ms)
{
    // The 'g' format drops trailing zeros: 2500 gives "2.5" and 10000 gives "10".
    return QString::number(ms / 1000.0, 'g', 6);
}

}  // namespace

ScriptEngine& ScriptEngine::of(OSGScene& scene)
{
    // The engine object is looked up among the children of the scene's QJSEngine rather than kept
    // in a variable, so it is found for as long as it exists and a second call makes no second
    // one.
    if (QJSScriptEngine* made = QJSScriptEngine::of(scene.engine))
        return *made;
    // Not leaked: the constructor makes the scene's QJSEngine its parent, which deletes it.
    return *new QJSScriptEngine(scene);
}

QString ScriptEngine::kind()
{
    return QStringLiteral("QJSEngine");
}

QJSScriptEngine::QJSScriptEngine(OSGScene& scene)
    : QObject(&scene.engine),
      scene(scene),
      engine(scene.engine),
      limitMs(ScriptBounds::timeLimitMs()),
      limitBytes(ScriptBounds::memoryLimitBytes())
{
    // of() finds the object by this name and type, so the name here and the one there must stay
    // the same.
    setObjectName(QStringLiteral("veltrane-script-engine"));
    // install() hands this object to the engine as the glue's bridge. With C++ ownership the
    // garbage collector does not delete it when its wrapper is no longer used.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

QJSScriptEngine::~QJSScriptEngine()
{
    // Its callbacks hold the engine's values: they go while the engine is there.
    delete timers;
    watchdog.reset();
}

QJSScriptEngine* QJSScriptEngine::of(QJSEngine& engine)
{
    return engine.findChild<QJSScriptEngine*>(QStringLiteral("veltrane-script-engine"), Qt::FindDirectChildrenOnly);
}

QJSValue QJSScriptEngine::wrap(QObject* object)
{
    // The glue compares the result of child() with null to tell "no such child" from a child
    // found. An undefined here would pass for a child, and inherited properties such as toString
    // would no longer be reached.
    if (!object)
        return QJSValue(QJSValue::NullValue);
    // Scripts may rename what they hold: the scene's name index follows.
    if (auto* element = qobject_cast<OSGElement*>(object))
        scene.watchRenames(element);
    // Ownership is stated before the wrapper is made, so that the engine's garbage collector never
    // takes the object for its own.
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    const QJSValue wrapper = engine.newQObject(object);
    // The glue's wrap() gives the wrapper the prototype that reaches children by name. If the glue
    // could not be set up, scripts get the engine's plain wrapper instead.
    if (glue.isObject())
        return glue.property(QStringLiteral("wrap")).call({wrapper});
    return wrapper;
}

void QJSScriptEngine::install()
{
    // A second call would make new timers and a new "qs", and lose what scripts had put on the old
    // one. publishElements(), publish() and evaluateRun() call install() themselves when the host
    // has not.
    if (installed)
        return;
    installed = true;
    ScriptBounds::callLimit();
    // Made before the first run, because beginRun() and endRun() use the watchdog without testing
    // it.
    watchdog = std::make_unique<ScriptWatchdog>(engine, limitBytes);
    timers = new ScriptTimers(this);
    QJSValue global = engine.globalObject();
    QJSValue qs = engine.newObject();
    // "qs" has to exist before the glue is called, since the glue defines setTimeout() and the
    // other timer functions on it.
    global.setProperty(QStringLiteral("qs"), qs);
    qs.setProperty(QStringLiteral("script"), engine.newObject());
    QJSValue system = engine.newObject();
    qs.setProperty(QStringLiteral("system"), system);
    system.setProperty(QStringLiteral("os"), QStringLiteral("windows"));

    self = engine.newQObject(this);
    const QJSValue make = engine.evaluate(QString::fromUtf8(glueSource), glueFile);
    // The arguments follow the parameters of the glue's outer function in order: bridge, global,
    // qs, maxTimers, memoryBytes, memoryText. The bound goes in twice, as bytes for join() to
    // compare with and as megabytes for its message: 268435456 bytes would be written "256".
    glue = make.call({self, global, qs, ScriptTimers::maxTimers, double(limitBytes),
                      QString::number(limitBytes / double(1 << 20), 'g', 6)});
    // When the glue fails, its value is an error and not an object with wrap() and invoke().
    // Scripts can still be evaluated then, but run() and callAsRun() return at once, so no
    // function of a timer or connection is called.
    if (!glue.isObject())
        qCWarning(veltraneScript).noquote() << QStringLiteral("the script engine could not be set up: %1")
                                                  .arg(glue.toString());
}

void QJSScriptEngine::publishElements()
{
    if (!installed)
        install();
    QJSValue global = engine.globalObject();
    for (OSGElement* element : qAsConst(scene.elements)) {
        // The name is read at this moment; an element renamed later keeps the global it was given
        // here. For two elements of the same name the later assignment replaces the earlier.
        if (element)
            global.setProperty(element->objectName(), wrap(element));
    }
}

void QJSScriptEngine::publish(const QString& name, QObject* object)
{
    if (!installed)
        install();
    engine.globalObject().setProperty(name, wrap(object));
}

void QJSScriptEngine::setWatched(bool on)
{
    // Read in two places: run() skips the watchdog for an outermost call while this is off, and
    // fail() leaves out the backtrace, also for errors of evaluate(). Evaluations stay bounded
    // either way.
    watched = on;
}

void QJSScriptEngine::setExplainer(Explainer explainer)
{
    this->explainer = std::move(explainer);
}

void QJSScriptEngine::beginRun(int runMs, bool limitIsLoads, bool evaluation)
{
    // Runs nest when a script emits a signal whose connected function is called at once. The inner
    // run counts against the outer one's time and memory, so its own runMs, limitIsLoads and
    // evaluation are ignored. Each beginRun() needs its endRun(), or depth never returns to 0 and
    // later runs are taken for nested ones.
    if (depth++ > 0)
        return;
    // The engine interrupted may be another scene's, whose script caused this run. It is kept for
    // endRun() to hand back to leaveRun().
    outerEngine = ScriptEngine::enterRun(this);
    runLimitMs = runMs;
    runLimitIsLoads = limitIsLoads;
    watchdog->begin(runMs, evaluation);
}

QJSScriptEngine::Ended QJSScriptEngine::endRun()
{
    Ended ended;
    // An inner run gets a default Ended: the watchdog is still going, and its verdict belongs to
    // the outermost run.
    if (--depth > 0)
        return ended;
    ended.verdict = watchdog->end();
    ended.limitIsLoads = runLimitIsLoads;
    ScriptEngine::leaveRun(this, outerEngine);
    outerEngine = nullptr;
    return ended;
}

QString QJSScriptEngine::stopMessage(const Ended& ended) const
{
    // Memory is tested first: a run bounded by the rest of the load's time can also be stopped for
    // its memory, and must then be told for that.
    if (ended.verdict == ScriptWatchdog::TooMuchMemory)
        return QStringLiteral("the scene's scripts made the process grow by more than %1 MB "
                              "(VELTRANE_SCRIPT_MEGABYTES); the script was stopped, and while they keep "
                              "that much, the scene's connected functions and timers do not run")
            .arg(QString::number(limitBytes / double(1 << 20), 'g', 6));
    // The text names the bound for the whole load and not what was left for this run. With a load
    // bound of 30 s and 2 s left, the script stopped after 2 s is told with 30.
    if (ended.limitIsLoads)
        return QStringLiteral("the scene's scripts ran for more than %1 s at load in all "
                              "(VELTRANE_SCRIPT_LOAD_SECONDS); the script was stopped")
            .arg(seconds(ScriptBounds::loadLimitMs()));
    return QStringLiteral("the script ran for more than %1 s (VELTRANE_SCRIPT_SECONDS) and was stopped")
        .arg(seconds(limitMs));
}

void QJSScriptEngine::fail(const QJSValue& error, const QStringList& trace, const QString& file, Outcome* outcome)
{
    QVector<Frame> frames = traceFrames(trace);
    // A text that does not parse has no frames but where the parser stopped.
    const bool parsed = error.errorType() != QJSValue::SyntaxError;
    // run() passes no trace, since the glue's invoke() has caught the error by then, so the frames
    // come from the error's own stack. A syntax error skips this and is placed by its fileName and
    // lineNumber below.
    if (frames.isEmpty() && error.isError() && parsed)
        frames = stackFrames(error.property(QStringLiteral("stack")).toString());
    QString where = file;
    int line = 0;
    QStringList backtrace;
    for (const Frame& frame : qAsConst(frames)) {
        // The functions of scripts are called through the glue, so its frames lie among theirs.
        // Left in, they could put an error of a script in a file its author has never seen.
        if (frame.file == glueFile)
            continue;
        // Frames run from the innermost outwards, so the first one with a line is where the error
        // happened. The later ones only lengthen the backtrace.
        if (line == 0 && frame.line > 0) {
            where = frame.file;
            line = frame.line;
        }
        // The engine's names for code outside a function begin with a percent sign; authors are
        // shown "<global>" instead.
        const QString function = frame.function.startsWith(QLatin1Char('%')) ? QStringLiteral("<global>")
                                 : frame.function.isEmpty()                   ? QStringLiteral("<anonymous>")
                                                                              : frame.function;
        backtrace << function + QStringLiteral("() at ") + frame.file + QLatin1Char(':') +
                         QString::number(frame.line);
    }
    if (line == 0 && error.isError()) {
        const QString thrownIn = strippedFile(error.property(QStringLiteral("fileName")).toString());
        // An error made in the glue itself, such as the TypeError of qs.setTimeout() for a missing
        // function, must not be told with the glue's line.
        if (thrownIn != glueFile) {
            line = error.property(QStringLiteral("lineNumber")).toInt();
            // A missing fileName property reads as the text "undefined", which is no file.
            if (!thrownIn.isEmpty() && thrownIn != QLatin1String("undefined"))
                where = thrownIn;
        }
    }
    if (where.isEmpty())
        where = file;
    outcome->failed = true;
    outcome->line = line;
    outcome->message = error.toString();
    // The explainer is given the engine's bare message, and what it returns is appended. Both the
    // report and the caller's Outcome carry the longer text.
    if (explainer)
        outcome->message += explainer(where, line, outcome->message);
    ScriptConsole::reportError(where, line, outcome->message, watched ? backtrace : QStringList());
}

// Evaluates a program as one run, behind evaluate(), value() and text(). `result` is written only
// on success, so those callers must look at `failed` before they use it.
ScriptEngine::Outcome QJSScriptEngine::evaluateRun(const QString& program, const QString& file, int timeLeftMs,
                                                   QJSValue* result)
{
    if (!installed)
        install();
    // With a run's bound of 5000 ms, a timeLeftMs of 1200 bounds this run at 1200 and marks the
    // bound as the load's; 0 or 8000 leaves it at 5000.
    const bool loads = timeLeftMs > 0 && timeLeftMs < limitMs;
    const QString outerFile = runFile;
    // runFile names the file of the outermost run. A nested evaluation leaves it alone, and the
    // assignment after endRun() puts back what was there before.
    if (depth == 0)
        runFile = file;
    beginRun(loads ? timeLeftMs : limitMs, loads, true);
    QStringList trace;
    const QJSValue made = engine.evaluate(program, file, 1, &trace);
    const bool interrupted = engine.isInterrupted();
    const Ended ended = endRun();
    runFile = outerFile;

    Outcome outcome;
    // The verdict is known to the outermost run alone. A nested evaluation that was interrupted
    // with it sees just the engine's flag: it fails with "stopped" and reports nothing, as the
    // outermost run tells the reason.
    if (ended.verdict != ScriptWatchdog::Running || interrupted) {
        outcome.failed = true;
        if (ended.verdict != ScriptWatchdog::Running) {
            outcome.message = stopMessage(ended);
            // While the scripts keep their memory, run after run can be stopped for it.
            // memoryReported, shared with run(), keeps that message from being repeated; a run
            // stopped for its time is told each time.
            if (ended.verdict != ScriptWatchdog::TooMuchMemory || !memoryReported)
                ScriptConsole::reportError(file, 0, outcome.message);
            if (ended.verdict == ScriptWatchdog::TooMuchMemory)
                memoryReported = true;
            // The stopped script may have left much behind that nothing reaches any more; it is
            // freed now rather than at some later allocation.
            engine.collectGarbage();
        } else {
            outcome.message = QStringLiteral("stopped");
        }
        return outcome;
    }
    // A thrown value need not be an Error: after "throw 1", `made` is a plain number and only the
    // trace, which is empty without an exception, tells of the failure.
    if (!trace.isEmpty() || made.isError()) {
        fail(made, trace, file, &outcome);
        return outcome;
    }
    if (result)
        *result = made;
    return outcome;
}

ScriptEngine::Outcome QJSScriptEngine::evaluate(const QString& program, const QString& file, int timeLeftMs)
{
    return evaluateRun(program, file, timeLeftMs, nullptr);
}

QVariant QJSScriptEngine::value(const QString& program, Outcome* outcome, const QString& file)
{
    QJSValue result;
    const Outcome made = evaluateRun(program, file, 0, &result);
    if (outcome)
        *outcome = made;
    // The failure's message takes the place of the value, so a caller that must tell it from a
    // text the program gave has to pass `outcome`.
    return made.failed ? QVariant(made.message) : toVariant(result);
}

QString QJSScriptEngine::text(const QString& program, Outcome* outcome, const QString& file)
{
    QJSValue result;
    const Outcome made = evaluateRun(program, file, 0, &result);
    if (outcome)
        *outcome = made;
    return made.failed ? made.message : result.toString();
}

// The way in for calls made from C++, such as the timers': it packs the arguments into the script
// array that run() hands to the glue's invoke().
void QJSScriptEngine::callAsRun(const QJSValue& function, const QJSValue& self, const QJSValueList& arguments,
                                const QString& site)
{
    if (!glue.isObject())
        return;
    QJSValue list = engine.newArray(uint(arguments.size()));
    for (int i = 0; i < arguments.size(); ++i)
        list.setProperty(quint32(i), arguments.at(i));
    run(function, self, list, site);
}

// Calls a script's function as one run. The glue's guard() comes here for connected functions and
// callAsRun() for timers. It always gives undefined, so what the function returns is dropped, and
// an error is reported here and not passed on to the caller.
QJSValue QJSScriptEngine::run(const QJSValue& function, const QJSValue& self, const QJSValue& arguments,
                              const QString& site)
{
    if (!glue.isObject() || !function.isCallable())
        return QJSValue();
    // The file of the script that connected the function (or started the timer).
    QString connectedIn;
    for (const Frame& frame : stackFrames(site)) {
        if (frame.file != glueFile) {
            connectedIn = frame.file;
            break;
        }
    }
    const QString outerFile = runFile;
    if (depth == 0 && !connectedIn.isEmpty())
        runFile = connectedIn;
    // Unwatched, a run from outside any other is neither timed nor measured.
    const bool watch = watched || depth > 0;
    if (watch) {
        beginRun(limitMs, false, false);
    } else {
        // depth still counts, so that runs nested in this one take themselves for inner ones and
        // leave the watchdog alone, which was never begun here. The engine is entered as well,
        // because location() answers only while it is the running one.
        ++depth;
        outerEngine = ScriptEngine::enterRun(this);
    }
    // invoke() catches what the function throws and gives it back in an array of one. That tells
    // "throw undefined", which gives [undefined], from a call that threw nothing and gives
    // undefined.
    const QJSValue thrown = glue.property(QStringLiteral("invoke")).call({function, self, arguments});
    const bool interrupted = engine.isInterrupted();
    Ended ended;
    if (watch) {
        ended = endRun();
    } else {
        --depth;
        ScriptEngine::leaveRun(this, outerEngine);
        outerEngine = nullptr;
    }
    // A stopped run is told once, as the outermost run ends: the runs it
    // holds are stopped with it.
    if (ended.verdict != ScriptWatchdog::Running) {
        const QString message = stopMessage(ended);
        if (ended.verdict != ScriptWatchdog::TooMuchMemory || !memoryReported)
            ScriptConsole::reportError(runFile, 0, message);
        if (ended.verdict == ScriptWatchdog::TooMuchMemory)
            memoryReported = true;
        // Put back only after the report, which names the run by runFile.
        runFile = outerFile;
        engine.collectGarbage();
        return QJSValue();
    }
    // An interrupted inner run is not told as an error of its script; the outermost run reports
    // the stop.
    if (!interrupted && thrown.isArray()) {
        Outcome outcome;
        fail(thrown.property(0), QStringList(), runFile, &outcome);
    }
    runFile = outerFile;
    return QJSValue();
}

QJSValue QJSScriptEngine::child(const QJSValue& self, const QString& name)
{
    // Called by the prototype's proxy for names that neither the wrapper nor the library's members
    // have, so a child never hides a property or slot of the object.
    return wrap(ScriptReach::child(self.toQObject(), name));
}

QJSValue QJSScriptEngine::findChild(const QJSValue& self, const QString& name)
{
    QObject* object = self.toQObject();
    if (!object) {
        // A script can call findChild() with another `this`, as in findChild.call({}, "a"). The
        // error set here is thrown in the script once this call returns.
        engine.throwError(QJSValue::TypeError, QStringLiteral("findChild: this is not a QObject"));
        return QJSValue();
    }
    return wrap(ScriptReach::findChild(object, name));
}

QJSValue QJSScriptEngine::findChildren(const QJSValue& self, const QJSValue& pattern)
{
    QObject* object = self.toQObject();
    if (!object) {
        engine.throwError(QJSValue::TypeError, QStringLiteral("findChildren: this is not a QObject"));
        return QJSValue();
    }
    QList<QObject*> found;
    // A regular expression matches anywhere in the name: /lamp/ finds "lamp1" and "oldlamp". Other
    // patterns are compared as whole names.
    if (pattern.isRegExp()) {
        const QRegularExpression expression = pattern.toVariant().toRegularExpression();
        found = ScriptReach::findChildren(
            object, [&expression](const QString& name) { return expression.match(name).hasMatch(); });
    } else {
        // Without a pattern, or with an empty text, each object below matches. null is not taken
        // for a missing pattern: it becomes the text "null" and finds objects of that name.
        const QString name = pattern.isUndefined() ? QString() : pattern.toString();
        found = ScriptReach::findChildren(
            object, [&name](const QString& child) { return name.isEmpty() || child == name; });
    }
    QJSValue list = engine.newArray(uint(found.size()));
    for (int i = 0; i < found.size(); ++i)
        list.setProperty(quint32(i), wrap(found.at(i)));
    return list;
}

void QJSScriptEngine::removeLater(const QJSValue& self)
{
    if (QObject* object = self.toQObject())
        object->deleteLater();
}

void QJSScriptEngine::print(const QString& text)
{
    ScriptConsole::print(text);
}

void QJSScriptEngine::warn(const QString& text)
{
    ScriptConsole::warn(text);
}

int QJSScriptEngine::startTimer(const QJSValue& function, double ms, const QJSValue& arguments, bool repeat,
                                const QString& site)
{
    // The glue takes 0 for "too many timers pending" and throws, so a valid id must never be 0.
    if (!timers)
        return 0;
    QJSValueList list;
    const int length = arguments.property(QStringLiteral("length")).toInt();
    // The glue has cut off the first two arguments: for qs.setTimeout(f, 100, "a", "b") the list
    // holds "a" and "b", which f is then called with.
    for (int i = 0; i < length; ++i)
        list << arguments.property(quint32(i));
    // The callback holds values of the engine, so it must not outlive it; the destructor deletes
    // the timers for that reason. The function runs with the global object as its `this`.
    return timers->start([this, function, list, site] { callAsRun(function, engine.globalObject(), list, site); },
                         ms, repeat);
}

void QJSScriptEngine::cancelTimer(int id)
{
    if (timers)
        timers->cancel(id);
}

QVariant QJSScriptEngine::global(const QString& name)
{
    return toVariant(engine.globalObject().property(name));
}

bool QJSScriptEngine::hasGlobal(const QString& name)
{
    return engine.globalObject().hasProperty(name);
}

QStringList QJSScriptEngine::globalNames()
{
    QStringList names;
    QJSValueIterator it(engine.globalObject());
    while (it.hasNext()) {
        it.next();
        names << it.name();
    }
    return names;
}

void QJSScriptEngine::collectGarbage()
{
    engine.collectGarbage();
}

QVariant QJSScriptEngine::toVariant(const QJSValue& value)
{
    // The order of the tests matters: arrays, functions and wrapped QObjects are objects too, and
    // would end as maps if the test for plain objects came before theirs.
    if (value.isUndefined() || value.isNull())
        return QVariant();
    if (value.isQObject())
        return QVariant::fromValue(value.toQObject());
    if (value.isArray()) {
        QVariantList list;
        const int length = value.property(QStringLiteral("length")).toInt();
        // Elements are converted in turn, so [1, [2, null]] gives a list of 1.0 and a list of 2.0
        // and an invalid variant.
        for (int i = 0; i < length; ++i)
            list << toVariant(value.property(quint32(i)));
        return list;
    }
    // A function has no counterpart among variants, so its text is given.
    if (value.isCallable())
        return value.toString();
    if (value.isNumber())
        return value.toNumber();
    if (value.isBool())
        return value.toBool();
    if (value.isString())
        return value.toString();
    if (value.isObject()) {
        QVariantMap map;
        QJSValueIterator it(value);
        while (it.hasNext()) {
            it.next();
            map.insert(it.name(), toVariant(it.value()));
        }
        return map;
    }
    return value.toVariant();
}

// QJSEngine tells C++ nothing of the frame a native call comes from; an error
// made now has the frames of the run going on, the call's among them.
void QJSScriptEngine::location(QString* file, int* line) const
{
    *file = QString();
    *line = 0;
    // Without a run of this engine there is no script frame to find. While another scene's run is
    // the innermost, the place is that engine's to tell.
    if (ScriptEngine::running() != this)
        return;
    *file = runFile;
    const QString stack = engine.evaluate(QStringLiteral("new Error().stack"), glueFile).toString();
    for (const Frame& frame : stackFrames(stack)) {
        if (frame.file != glueFile && frame.line > 0) {
            *file = frame.file;
            *line = frame.line;
            return;
        }
    }
}

// Nor of the arguments a script passed to a slot.
int QJSScriptEngine::argumentCount() const
{
    // The interface's "cannot tell"; 0 would claim that the script passed no arguments.
    return -1;
}

QString QJSScriptEngine::argumentKind(int) const
{
    return QString();
}

QString QJSScriptEngine::argumentText(int) const
{
    return QString();
}
