#pragma once

#include <optional>

namespace osg {
class Node;
}

/// Hangs nodes under nodes for the graph pass, never closing a cycle: an
/// element whose name recurs inside its own subtree would otherwise put its
/// node below itself, and every traversal of the graph would run for ever.
/// Never instantiated: the operations are static.
class GraphLink {
public:
    /// Adds `node` as a child of `parent` viewed as a group. When `switchValue`
    /// is given and `parent` is a switch, `node` is added as a switch child
    /// with that value (a child of a "Switch" element whose name an element of
    /// another kind bore first becomes a plain child). Nothing is added, and
    /// false returned, when either is null, `parent` is no group, or the link
    /// would close a cycle. The parent takes a reference to `node`.
    static bool attach(osg::Node* parent, osg::Node* node, std::optional<bool> switchValue = std::nullopt);

    /// True when `node` is `parent` or one of its ancestors, so that adding
    /// `node` under `parent` would close a cycle in the graph.
    static bool wouldCloseCycle(osg::Node* node, osg::Node* parent);
};
