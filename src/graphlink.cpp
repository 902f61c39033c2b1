/*
 * Links a node under a group only after a walk up the parents has shown that the graph stays free
 * of cycles; a refused link leaves the graph as it was.
 */
#include "graphlink.h"

#include <osg/Group>
#include <osg/Switch>

#include <unordered_set>
#include <vector>

bool GraphLink::attach(osg::Node* parent, osg::Node* node, std::optional<bool> switchValue)
{
    if (!parent || !node)
        return false;
    osg::Group* group = parent->asGroup();
    // The two functions take their arguments in opposite order: here the node comes first, then
    // the parent.
    if (!group || wouldCloseCycle(node, parent))
        return false;
    if (switchValue) {
        if (osg::Switch* sw = group->asSwitch())
            return sw->addChild(node, *switchValue);
    }
    return group->addChild(node);
}

// The walk goes up from `parent`: a node has few parents and many children.
bool GraphLink::wouldCloseCycle(osg::Node* node, osg::Node* parent)
{
    if (node == parent)
        return true;
    const osg::Group* group = node->asGroup();
    if (!group || group->getNumChildren() == 0)
        return false;  // nothing below it, so `parent` cannot be below it
    std::unordered_set<const osg::Node*> seen;
    std::vector<const osg::Node*> pending{parent};
    while (!pending.empty()) {
        const osg::Node* current = pending.back();
        pending.pop_back();
        if (current == node)
            return true;
        // A node reached by several paths is expanded once; where many nodes are shared, the walk
        // would otherwise repeat whole branches.
        if (!seen.insert(current).second)
            continue;
        for (unsigned i = 0; i < current->getNumParents(); ++i)
            pending.push_back(current->getParent(i));
    }
    return false;
}
