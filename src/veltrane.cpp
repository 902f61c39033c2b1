#include "veltrane.h"

#include "xml_parser.h"

Veltrane::Veltrane() = default;
Veltrane::Veltrane(const Veltrane&) = default;
Veltrane& Veltrane::operator=(const Veltrane&) = default;
Veltrane::~Veltrane() = default;

IOSGScene* Veltrane::Create(QString path)
{
    return XML_Parser::loadScene(path);
}
