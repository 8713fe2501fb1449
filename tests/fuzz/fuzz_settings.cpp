// The stored settings, the port mapping above all: a fuzzed settings file is
// loaded as at start-up, saved as at quit and loaded again. Rejecting: no
// stored port is read (the file unreadable, or its mapping dropped).
#include "core/shell/AppSettings.h"
#include "core/shell/PortMapping.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QDir>
#include <QSet>
#include <QSettings>

// Qt answers an allocation that cannot be made with std::bad_alloc, which
// the settings catch; under AddressSanitizer that needs a null from malloc.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

void checkMapping(const core::PortMapping& mapping)
{
    QSet<quint32> numbers;
    for (auto it = mapping.cbegin(); it != mapping.cend(); ++it) {
        fuzz::check(it.value() >= 1 && it.value() <= core::kMaxPortNumber, "a port number out of range",
                    it.key().toString());
        fuzz::check(!numbers.contains(it.value()), "two ports share a number", it.key().toString());
        numbers.insert(it.value());
    }
    const quint32 next = core::nextPortNumber(mapping);
    if (next != 0)
        fuzz::check(!numbers.contains(next), "the next port number is taken", QString::number(next));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::prepareProcess();

    // A new directory per input: QSettings keeps what it read of a file.
    const QString dir = fuzz::freshPath();
    QDir().mkpath(dir + QStringLiteral("/Quabo"));
    fuzz::writeFile(dir + QStringLiteral("/Quabo/vantrel.conf"),
                    QByteArray(reinterpret_cast<const char*>(data), int(size)));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);

    delete core::AppSettings::instance();
    core::AppSettings* settings = core::AppSettings::instance();
    const core::PortMapping loaded = settings->mappedPorts;
    const bool cached = settings->portMappingCacheEnabled();
    fuzz::checkAccepted(!loaded.isEmpty(), "no stored port read");
    checkMapping(loaded);
    (void)settings->fileServerHost();

    // Saved at quit and read at the next start, the mapping is the same.
    delete settings;
    settings = core::AppSettings::instance();
    checkMapping(settings->mappedPorts);
    if (cached)
        fuzz::check(settings->mappedPorts == loaded, "the port mapping changed across a save");
    delete settings;
    fuzz::removeTree(dir);
    return 0;
}
