// A zip archive as it comes off the file server: raw bytes, extracted.
// Rejecting: the extraction fails (ExtractionCheck.h).
#include "tests/fuzz/ExtractionCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::prepareProcess();

    // The length picks what stands at the destination, leaving the bytes alone.
    fuzz::ExtractionArea area(fuzz::ExtractionArea::destinationFor(uint8_t(size)));
    fuzz::writeFile(area.archive, QByteArray(reinterpret_cast<const char*>(data), int(size)));
    area.extractAndCheck(QStringLiteral("raw archive"));
    return 0;
}
