// A zip archive as it comes off the file server: raw bytes, extracted.
#include "tests/fuzz/ExtractionCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::ensureApplication();
        fuzz::silenceQtMessages();
        return true;
    }();
    (void)ready;

    fuzz::ExtractionArea area(size > 0 && (data[0] & 1));
    fuzz::writeFile(area.archive, QByteArray(reinterpret_cast<const char*>(data), int(size)));
    area.extractAndCheck(QStringLiteral("raw archive"));
    return 0;
}
