/*
 * Streams the start tags of an XML file to a callback; namespace processing is off, so an
 * undeclared prefix is no error, and the reader's error state decides the result.
 */
#include "documentscan.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

bool DocumentScan::forEachElement(const QString& path, const std::function<void(const QXmlStreamReader&)>& visit)
{
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader reader(&file);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            visit(reader);
    }
    return !reader.hasError();
}
