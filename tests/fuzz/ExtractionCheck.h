/*
 * Builds a small sandbox on disk, runs one zip extraction in it and aborts the process when
 * anything outside the destination has changed. The constructor lays out the directories and links
 * but no archive, so the caller must write one at `archive` before extractAndCheck(). The checks
 * on the surroundings run whether or not the extraction succeeded, and those on the extracted tree
 * only after a success. The destructor deletes the sandbox.
 */
#pragma once

// What an extraction may leave: the archive, the destination and the trap set
// beside them, untouched. Shared by the zip harnesses.

#include "core/firmware/impl/ZipExtractor.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace fuzz {

// <base>/archive.zip, <base>/outside/ (must stay empty), <base>/trap -> outside,
// <base>/out (the destination: absent, an empty directory, or a link to outside).
struct ExtractionArea {
    enum class Destination { Absent, EmptyDirectory, LinkToOutside };

    // Must stay the first member: the paths below are built from it in declaration order.
    QString base = freshPath();
    QString archive = base + QStringLiteral("/archive.zip");
    QString outside = base + QStringLiteral("/outside");
    QString trap = base + QStringLiteral("/trap");
    QString destination = base + QStringLiteral("/out");

    explicit ExtractionArea(Destination kind)
    {
        QDir().mkpath(outside);
        QFile::link(outside, trap);
        if (kind == Destination::EmptyDirectory)
            QDir().mkpath(destination);
        else if (kind == Destination::LinkToOutside)
            QFile::link(outside, destination);
    }
    static Destination destinationFor(uint8_t bits)
    {
        // The remainder picks the case: 3 gives Absent, 4 EmptyDirectory and 5 LinkToOutside.
        return bits % 3 == 0 ? Destination::Absent
            : bits % 3 == 1  ? Destination::EmptyDirectory
                             : Destination::LinkToOutside;
    }
    ~ExtractionArea() { removeTree(base); }

    // Rejecting: the extraction fails.
    void extractAndCheck(const QString& what)
    {
        core::impl::ZipExtractor extractor;
        const QString result = extractor.extract(archive, destination);
        // An empty result means failure, which aborts only when the seed is expected to be valid.
        checkAccepted(!result.isEmpty(), "the extraction failed", what);
        check(result.isEmpty() || result == destination, "the extraction reports another place", result);

        // Hidden and System matter here: without them dot files and broken links would go
        // unnoticed.
        const QStringList entries
            = QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            check(entry == QLatin1String("archive.zip") || entry == QLatin1String("outside")
                      || entry == QLatin1String("trap") || entry == QLatin1String("out"),
                  "something written beside the destination", what + QStringLiteral(" -> ") + entry);
        }
        check(QDir(outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              "something written through a link", what);
        check(QFileInfo(trap).isSymLink() && QFileInfo(trap).symLinkTarget() == outside, "the link was replaced", what);
        if (result.isEmpty())
            return;
        QDirIterator it(destination, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            check(!info.isSymLink(), "a link written by the extraction",
                  what + QStringLiteral(" -> ") + info.filePath());
            check(info.isFile() || info.isDir(), "neither file nor directory written", info.filePath());
            // The slash keeps a sibling such as "/out2" from passing as a path below "/out".
            check(info.absoluteFilePath().startsWith(destination + QLatin1Char('/')),
                  "an entry outside the destination", info.absoluteFilePath());
        }
    }
};

} // namespace fuzz
