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
    /// Builds the node of a copy: the source's node copied as asked (see
    /// NodeCopy), with its matrix, or, when it is no matrix transform, as the
    /// child of a new one. A source without a node, or a copy beyond the load's
    /// bound, gives a new identity transform. The copy's own "SetMatrix", if it
    /// has one, then sets the matrix.
    virtual void copyNode();

    /// Composes the matrix of one "SetMatrix" element, from the identity, and
    /// sets it on the node.
    void readMatrix(QDomElement setMatrix);

private:
    osg::ref_ptr<osg::MatrixTransform> node;
};
