#include "particles.h"

Particles::Particles(QObject* parent, QString, QDomElement element) : OSGElement(parent, element)
{
    typeDescendants = QStringLiteral("None");
}

osg::Node* Particles::getNode()
{
    return group.get();
}
