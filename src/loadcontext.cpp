#include "loadcontext.h"

#include "osgelement.h"
#include "reading/modelreadcache.h"

#include <QHash>

#include <cstdint>

LoadContext::LoadContext(const QString& documentPath) : log(documentPath) {}

LoadContext::~LoadContext() = default;

void LoadContext::confineTo(const QString& folder)
{
    confinement.reset();
    confinement.emplace(folder);
}

void LoadContext::startSharingModelReads()
{
    sharedReads = std::make_unique<ModelReadCache>();
}

void LoadContext::stopSharingModelReads()
{
    sharedReads.reset();
}

void LoadContext::recordOrigin(int index, const QDomElement& origin)
{
    if (index >= origins.size())
        origins.resize(index + 1);
    origins[index] = origin;
}

QDomElement LoadContext::origin(int index) const
{
    return origins.value(index);
}

// One pass over the registry with a table of the names' hashes, open
// addressing: far smaller and quicker than an index of the names themselves,
// which the graph pass would need only for this answer.
bool LoadContext::firstOfItsName(int index, const QVector<OSGElement*>& registry)
{
    if (!firstNamedKnown) {
        firstNamedKnown = true;
        const size_t count = size_t(registry.size());
        firstNamed.assign(count, false);
        size_t size = 16;
        while (size < 2 * count)
            size *= 2;
        std::vector<uint32_t> table(size, 0);
        std::vector<bool> used(size, false);
        for (size_t i = 0; i < count; ++i) {
            const OSGElement* element = registry.at(int(i));
            if (!element)
                continue;
            const uint32_t hash = qHash(element->objectName());
            // Spread over the slots: the hash of short names varies in its low
            // bits mostly.
            size_t slot = size_t((uint64_t(hash) * 0x9E3779B97F4A7C15ull) >> 32) & (size - 1);
            while (used[slot] && table[slot] != hash)
                slot = (slot + 1) & (size - 1);
            if (!used[slot]) {
                used[slot] = true;
                table[slot] = hash;
                firstNamed[i] = true;
            }
        }
    }
    return index >= 0 && size_t(index) < firstNamed.size() && firstNamed[size_t(index)];
}
