#pragma once

#include "osgcontrollayout.h"

#include <osg/MatrixTransform>
#include <osg/ref_ptr>

/// A container that places, turns and scales its children by the steps of its
/// "MatrixTransform.SetMatrix" property element, applied in document order.
class MatrixTransform : public OSGControlLayout {
    Q_OBJECT
public:
    MatrixTransform(QObject* parent, QString basePath, QDomElement element);
    ~MatrixTransform() override;

    osg::Node* getNode() override;
    /// Stands in for building the node of a copy. Builds nothing: a copied
    /// transform has no node.
    virtual void copyNode();

    /// Composes the matrix of one "SetMatrix" element, from the identity, and
    /// sets it on the node.
    void readMatrix(QDomElement setMatrix);

private:
    osg::ref_ptr<osg::MatrixTransform> node;
};
