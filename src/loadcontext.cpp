#include "loadcontext.h"

#include "reading/modelreadcache.h"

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
