#include "model.h"

Model::Model(QObject* parent, QString basePath, QDomElement element)
    : Drawable(parent, basePath, element)
{
    type = QStringLiteral("Model");
    typeDescendants = QStringLiteral("None");
}

Model::~Model()
{
    if (node)
        node->setEventCallback(nullptr);
}

osg::Node* Model::getNode()
{
    return node.get();
}
