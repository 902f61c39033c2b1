#include "model.h"

#include "scenelog.h"

#include "animationmanager.h"
#include "autostop.h"
#include "loadcontext.h"
#include "modelvisitor.h"
#include "nodecopy.h"
#include "reading/modelisolation.h"
#include "reading/modelreadcache.h"
#include "reading/modelreader.h"
#include "reading/readablefile.h"
#include "reading/readguard.h"
#include "texture.h"

#include <QFileInfo>
#include <QLocale>

#include <osg/Callback>
#include <osg/CopyOp>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <clocale>
#include <cmath>
#include <locale.h>

namespace {

// Some readers parse numbers with the C library under the thread's LC_NUMERIC:
// the scale pseudo-loader reads its factors with sscanf("%f"), so under a
// locale with a decimal comma (which QCoreApplication installs from the user's
// environment on Unix) ".(0.5,0.5,0.5).scale" reads as a scale of 0. The read
// therefore runs with a C LC_NUMERIC on this thread only; the other categories,
// and every other thread, keep theirs.
class CNumericScope {
public:
    CNumericScope()
    {
        locale_t current = duplocale(uselocale(locale_t(nullptr)));
        if (current)
            numeric = newlocale(LC_NUMERIC_MASK, "C", current);
        if (numeric)
            previous = uselocale(numeric);
        else if (current)
            freelocale(current);
    }
    ~CNumericScope()
    {
        if (!numeric)
            return;
        uselocale(previous);
        freelocale(numeric);
    }
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    locale_t numeric = locale_t(nullptr);
    locale_t previous = locale_t(nullptr);
};

using CallbackGetter = osg::Callback* (osg::Node::*)();
using CallbackSetter = void (osg::Node::*)(osg::Callback*);

// Puts `inherited` behind the chain that `node` has now, or makes it the chain
// when there is none.
void appendChain(osg::Node* node, osg::Callback* inherited, CallbackGetter get, CallbackSetter set)
{
    if (!inherited)
        return;
    osg::Callback* tail = (node->*get)();
    if (!tail) {
        (node->*set)(inherited);
        return;
    }
    while (tail->getNestedCallback())
        tail = tail->getNestedCallback();
    tail->setNestedCallback(inherited);
}

}  // namespace

Model::Model(QObject* parent, QString basePath, QDomElement element)
    : Drawable(parent, basePath, element)
{
    type = QStringLiteral("Model");
    typeDescendants = QStringLiteral("None");

    if (copyEnabled) {
        copyFromSource();
    } else {
        const QString path = element.attribute(QStringLiteral("Path"));
        if (!path.isEmpty()) {
            const QString file = joinPath(this->basePath, path);
            QString fileName = file;
            const QString scale = element.attribute(QStringLiteral("Scale"));
            if (!scale.isEmpty()) {
                bool ok = false;
                float factor = scale.toFloat(&ok);
                // "inf" and "nan" convert, but no model can be drawn at such a scale.
                if (!ok || !std::isfinite(factor))
                    factor = 1.0f;
                // Six significant digits and always a decimal point: the scale
                // loader does not read locale-dependent numbers.
                const QString text = QLocale::c().toString(double(factor), 'g', 6);
                fileName += QStringLiteral(".(%1,%1,%1).scale").arg(text);
            }
            QString problem;
            QStringList refusals;
            // A name of nothing may be a pseudo-name, which osgDB's readers
            // take; the reader's own search checks and opens the file.
            const ReadableFile::Verdict verdict = ReadableFile::check(file);
            if (verdict == ReadableFile::Verdict::Readable || verdict == ReadableFile::Verdict::Missing)
                loadModel(fileName, file, &problem, &refusals);
            // A refusal of the model's own name is told as the model's finding
            // (below); those of the files it names, each. Once the model is
            // read, its own name refused was a read within it (a file naming
            // itself).
            const QString own = QStringLiteral("\"%1\" is not read: ").arg(fileName);
            for (const QString& refusal : qAsConst(refusals)) {
                if (!refusal.startsWith(own) || node)
                    VELTRANE_SCENE_WARNING(findingsOf(this), element,
                                           QStringLiteral("model file \"%1\": %2").arg(path, refusal));
            }
            if (!problem.isEmpty())
                VELTRANE_SCENE_WARNING(
                    findingsOf(this), element,
                    QStringLiteral("model file \"%1\" is not used: %2").arg(path, problem));
            else if (!node)
                VELTRANE_SCENE_UNREADABLE(findingsOf(this), element, QStringLiteral("model"), path, file);
            if (node) {
                for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
                    if (isOwnProperty(child, QStringLiteral("Animation")))
                        readAnimation(child.toElement());
                }
            }
        }
    }

    if (!node)
        return;
    ModelVisitor visitor(nullptr, textures);
    node->accept(visitor);
    if (veltraneScene().isWarningEnabled())
        reportUnmatched(visitor);
    if (copyEnabled)
        attachCopyControls();
    else
        attachControls(node.get());
}

// The node lets go of the triggers before the layout drops its own references
// to them; the manager goes before the node it searched.
Model::~Model()
{
    if (node)
        node->setEventCallback(nullptr);
    animationManager = nullptr;
    node = nullptr;
}

osg::Node* Model::getNode()
{
    return node.get();
}

void Model::copyFromSource()
{
    node = NodeCopy::of(copySource, copyOption, this);
}

// A texture that no mesh takes is not shown anywhere; the author is told which
// names the model has.
void Model::reportUnmatched(const ModelVisitor& visitor)
{
    const QVector<Texture*> unmatched = visitor.unmatched();
    if (unmatched.isEmpty())
        return;
    constexpr int shown = 12;
    const QStringList names = visitor.meshNames();
    QStringList quoted;
    for (const QString& name : names.mid(0, shown))
        quoted << QStringLiteral("\"%1\"").arg(name);
    QString meshes = quoted.join(QStringLiteral(", "));
    if (names.size() > shown)
        meshes += QStringLiteral(" and %1 more").arg(names.size() - shown);
    meshes = names.isEmpty() ? QStringLiteral("the model has no named meshes")
                             : QStringLiteral("its meshes: ") + meshes;
    for (Texture* texture : unmatched) {
        const QString target = texture->getTargetMesh();
        const QString text =
            target.isEmpty()
                ? QStringLiteral(
                      "the texture has no \"TargetMesh\", which only meshes without a name take, and "
                      "the model has none (%1); the texture is not shown")
                      .arg(meshes)
                : QStringLiteral(
                      "\"TargetMesh\" is \"%1\", which no mesh of the model bears (%2); the texture is "
                      "not shown%3")
                      .arg(target, meshes, SceneLog::didYouMean(target, names));
        SceneLog::warnAtLine(findingsOf(this), textureLines.value(textures.indexOf(texture)), text);
    }
}

// The scene's other models may already have read the same file: the load's
// read cache then hands out a copy that cannot be told from a new read. A read
// runs within ModelReader's bounds, with ReadGuard's checks on every file it
// opens.
void Model::loadModel(QString fileName, QString file, QString* problem, QStringList* refusals)
{
    const long long bytes = QFileInfo(file).size();
    LoadContext* load = loadContextOf(this);
    // A copy of an earlier read counts as a copy (NodeCopy's bound on bytes).
    const auto admitCopy = [load](qint64 copied) { return NodeCopy::takeBytes(load, copied); };
    node = ModelReadCache::read(load ? load->modelReads() : nullptr, fileName.toStdString(), file.toStdString(),
                                [bytes, file, problem, refusals](const std::string& name) {
        // Files the library does not trust are read in a helper process of
        // their own, whose faults stay there.
        const bool isolated = ModelIsolation::isolates(file);
        // Copies what it uses: the read may outlive this call. The reader
        // thread holds a ReadGuard scope; its options are the registry's.
        ModelReader::Result result = ModelReader::read([name, bytes, isolated] {
            const ReadGuard::Scope guard;
            if (isolated)
                return ModelIsolation::read(name, bytes, guard.options());
            CNumericScope numeric;
            return osgDB::readRefNodeFile(name, guard.options());
        }, bytes);
        *problem = result.problem;
        *refusals += result.refusals;
        return result.node;
    }, admitCopy, problem);
}

void Model::readAnimation(QDomElement animation)
{
    for (QDomNode child = animation.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.nodeName() != QLatin1String("AnimationManager"))
            continue;
        // Replacing the reference deletes the manager made before (its Qt parent
        // link goes with it); its watchdog stays on the node and stops nothing.
        animationManager = new AnimationManager(this, child.toElement());
        node->accept(*animationManager);
        if (!animationManager->foundAnimations())
            VELTRANE_SCENE_WARNING(findingsOf(this), child,
                                   QStringLiteral("\"AnimationManager\" finds no animation in the model "
                                                  "(it stops at the first node with an update callback)"));
        node->addUpdateCallback(new AutoStop(nullptr, animationManager.get()));
    }
}

// A clone made without DEEP_COPY_CALLBACKS shares its update and cull chains
// with the source node (OpenSceneGraph 3.6 leaves the event callback out of a
// node's copy), and even a deep clone shares everything behind a chain's first
// callback, since osg::Callback's copy keeps the nested pointer. Appending
// (addUpdateCallback and its kin walk to the end of the chain) would hang this
// copy's watchdogs and triggers on the source node too: the source would keep
// the copy's sounds and movies alive, and fire the copy's triggers. The copy's
// own callbacks therefore start fresh chains, which then continue into the
// inherited ones, left as they are.
void Model::attachCopyControls()
{
    osg::ref_ptr<osg::Callback> event = node->getEventCallback();
    osg::ref_ptr<osg::Callback> update = node->getUpdateCallback();
    osg::ref_ptr<osg::Callback> cull = node->getCullCallback();
    node->setEventCallback(nullptr);
    node->setUpdateCallback(nullptr);
    node->setCullCallback(nullptr);

    attachControls(node.get());

    appendChain(node.get(), event.get(), &osg::Node::getEventCallback, &osg::Node::setEventCallback);
    appendChain(node.get(), update.get(), &osg::Node::getUpdateCallback, &osg::Node::setUpdateCallback);
    appendChain(node.get(), cull.get(), &osg::Node::getCullCallback, &osg::Node::setCullCallback);
}
