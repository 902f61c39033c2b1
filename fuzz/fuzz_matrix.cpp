// Fuzzes the matrix steps of a MatrixTransform. The input is the content of one
// "MatrixTransform.SetMatrix" property element. Besides not failing, the steps
// must compose in document order: the matrix of all steps equals the product of
// the matrices that each step gives on its own.

#include "matrixtransform.h"

#include <QCoreApplication>
#include <QDomDocument>

#include <osg/Matrixf>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

QObject* scene = nullptr;  // parent of the elements, lives for the whole run

osg::Matrixf matrixOf(const QDomElement& element)
{
    std::unique_ptr<MatrixTransform> transform(new MatrixTransform(scene, QString(), element));
    osg::Node* node = transform->getNode();
    if (!node || !node->asTransform() || !node->asTransform()->asMatrixTransform())
        abort();  // a fresh transform always has its node
    return osg::Matrixf(node->asTransform()->asMatrixTransform()->getMatrix());
}

QDomElement transformWith(QDomDocument& document, const QDomNode& steps)
{
    QDomElement transform = document.createElement(QStringLiteral("MatrixTransform"));
    QDomElement setMatrix = document.createElement(QStringLiteral("MatrixTransform.SetMatrix"));
    transform.appendChild(setMatrix);
    for (QDomNode step = steps.firstChild(); !step.isNull(); step = step.nextSibling())
        setMatrix.appendChild(document.importNode(step, true));
    document.appendChild(transform);
    return transform;
}

bool finite(const osg::Matrixf& m)
{
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(m.ptr()[i]))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    new QCoreApplication(qtArgc, qtArgv);  // lives for the whole run
    scene = new QObject;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QDomDocument input;
    const QByteArray text = "<SetMatrix>" + QByteArray(reinterpret_cast<const char*>(data), int(size)) +
                            "</SetMatrix>";
    if (!input.setContent(text, false))
        return 0;
    const QDomElement steps = input.documentElement();

    QDomDocument whole;
    const osg::Matrixf all = matrixOf(transformWith(whole, steps));

    osg::Matrixf product;  // identity
    int count = 0;
    for (QDomNode step = steps.firstChild(); !step.isNull() && count < 64; step = step.nextSibling(), ++count) {
        QDomDocument single;
        QDomElement holder = single.createElement(QStringLiteral("SetMatrix"));
        holder.appendChild(single.importNode(step, true));
        QDomDocument one;
        product *= matrixOf(transformWith(one, holder));
    }
    // Same float operations in the same order: equal to the bit while finite.
    if (count < 64 && finite(all) && finite(product) && !(all == product))
        abort();
    return 0;
}
