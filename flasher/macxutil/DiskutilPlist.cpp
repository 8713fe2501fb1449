/*
 * Turns the XML that diskutil prints into a list of partition nodes with their labels. The text is
 * loaded into a DOM tree, the array that belongs to the wanted disk is located through the
 * dictionary around it, and the dictionaries inside that array become entries. A property list
 * stores a key and its value as neighbouring siblings, so lookups find a key element and then step
 * to the string after it. Bad input ends in a warning and fewer or no entries, not in an error to
 * the caller.
 */
#include "macxutil/DiskutilPlist.h"

#include "macxutil/macxlog.h"

#include <QDebug>
#include <QDomDocument>
#include <QDomNodeList>

namespace macxutil {

namespace {

// The text of the first "string" element after `key` among its siblings.
QString stringAfter(const QDomElement& key)
{
    const QDomElement value = key.nextSiblingElement(QStringLiteral("string"));
    return value.isNull() ? QString() : value.text();
}

bool isKey(const QDomElement& element, const QString& text)
{
    // The tag is compared as well as the text, because a string value may hold the same word as a
    // key.
    return element.tagName() == QLatin1String("key") && element.text() == text;
}

// A partition is unmounted and mounted through /dev/<identifier>: only a
// name of one entry of /dev will do.
bool isNodeName(const QString& name)
{
    // A missing identifier arrives here as an empty string and is refused too. "disk2s1" passes,
    // while "../disk2" fails on its slash.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

} // namespace

QDomElement extractArrayWithPartitionsOfDevice(const QDomElement& root, const QString& diskName)
{
    // Works from the arrays outwards: the search covers the whole tree in document order, and the
    // first array whose enclosing dictionary names the disk is returned.
    const QDomNodeList arrays = root.elementsByTagName(QStringLiteral("array"));
    for (int i = 0; i < arrays.size(); ++i) {
        const QDomElement array = arrays.at(i).toElement();
        const QDomElement parent = array.parentNode().toElement();
        if (parent.isNull() || parent.tagName() != QLatin1String("dict"))
            continue;
        // Looks at direct children alone, so an identifier nested deeper, such as that of a
        // partition inside the array, does not make the outer dictionary match.
        for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            if (isKey(child, QStringLiteral("DeviceIdentifier")) && stringAfter(child) == diskName)
                return array;
        }
    }
    return QDomElement();
}

std::vector<devlib::native::PartitionEntry> parseDiskutilPartitions(const QByteArray& plist, const QString& diskName)
{
    std::vector<devlib::native::PartitionEntry> partitions;
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(plist, &message, &line, &column)) {
        qCWarning(macxlog()) << "Can not create DOM document from diskutil output. "
                             << "Detailed: "
                             << "msg: " << message << "line: " << line << "col: " << column;
        return partitions;
    }
    const QDomElement array = extractArrayWithPartitionsOfDevice(document.documentElement(), diskName);
    if (array.isNull()) {
        qCWarning(macxlog()) << "diskutil: Partitions list is empty";
        return partitions;
    }
    for (QDomElement dict = array.firstChildElement(); !dict.isNull(); dict = dict.nextSiblingElement()) {
        QString name;
        QString label;
        for (QDomElement child = dict.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            if (isKey(child, QStringLiteral("DeviceIdentifier")))
                name = stringAfter(child);
            else if (isKey(child, QStringLiteral("VolumeName")))
                label = stringAfter(child);
        }
        // One unusable identifier costs that partition alone; the rest are still listed. A
        // partition without a volume name is kept, with an empty label.
        if (!isNodeName(name)) {
            qCWarning(macxlog()) << "diskutil: skipping a partition with the identifier" << name;
            continue;
        }
        qCDebug(macxlog()) << "Found partition with "
                           << "Name: " << name << "Label: " << label;
        partitions.push_back({QStringLiteral("/dev/") + name, label});
    }
    return partitions;
}

} // namespace macxutil
