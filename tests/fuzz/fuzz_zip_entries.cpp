// Valid zip archives built from fuzzed entry names, sizes, methods and
// attributes, so that the extraction gets past the CRC checks; each is then
// extracted beside a link that must never be written through. Rejecting: the
// archive cannot be made, or its extraction fails (ExtractionCheck.h).
#include "tests/fuzz/ExtractionCheck.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <zlib.h>

namespace {

// Pieces that hostile names are made of.
const char* const kPieces[] = {"..", ".", "trap", "out", "a", "/", "\\", "out/..", "C:", "\x01"};

QString entryName(fuzz::Input& input)
{
    QByteArray name;
    const int pieces = 1 + int(input.number(5));
    for (int i = 0; i < pieces; ++i) {
        const uint8_t choice = input.byte();
        if (choice < sizeof(kPieces) / sizeof(kPieces[0]))
            name += kPieces[choice];
        else if (choice < 0x80)
            name += '/';
        else
            name += input.chunk(40);
    }
    return QString::fromUtf8(name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::prepareProcess();

    fuzz::Input input(data, size);
    const uint8_t flags = input.byte();
    fuzz::ExtractionArea area(fuzz::ExtractionArea::destinationFor(flags >> 4));
    QString what;
    {
        QuaZip zip(area.archive);
        zip.setUtf8Enabled(flags & 2);
        const bool opened = zip.open(QuaZip::mdCreate);
        fuzz::checkAccepted(opened, "no archive made");
        if (!opened)
            return 0;
        const int count = int(input.number(6));
        for (int i = 0; i < count && !input.empty(); ++i) {
            QuaZipNewInfo info(entryName(input));
            // The upper half is the Unix mode: a link, a device, a directory.
            info.externalAttr = input.number(UINT32_MAX);
            const uint8_t entryFlags = input.byte();
            const QByteArray body
                = entryFlags & 4 ? input.chunk(64) : QByteArray(int(input.number(70000)), char(entryFlags));
            const bool raw = entryFlags & 1;
            const int method = entryFlags & 2 ? Z_DEFLATED : 0;
            quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
            if (raw) {
                // Stored bytes with a declared size and CRC that may lie.
                info.uncompressedSize = entryFlags & 8 ? ulong(input.number(100000)) : ulong(body.size());
                if (entryFlags & 16)
                    crc ^= input.number(UINT32_MAX);
            }
            what += info.name + QLatin1Char('|');
            QuaZipFile file(&zip);
            if (!file.open(QIODevice::WriteOnly, info, nullptr, crc, raw ? 0 : method, raw ? 0 : 1, raw))
                break;
            file.write(body);
            file.close();
        }
        zip.close();
    }
    area.extractAndCheck(what);
    return 0;
}
