// A flash controller's result string, parsed and judged as the monitor does.
// Rejecting: no test is read.
#include "core/common/TestResult.h"
#include "core/sessions/impl/FlashingResultValidator.h"
#include "core/sessions/impl/ResultStringParser.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string>

using namespace core::impl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::silenceQtMessages();
        return true;
    }();
    (void)ready;

    // The text comes from a protobuf string, converted as the client does.
    const QString text = QString::fromStdString(std::string(reinterpret_cast<const char*>(data), size));
    const ParsedResultString parsed = parseResultString(text);
    fuzz::checkAccepted(!parsed.tests.isEmpty(), "no test read", text);

    // Nothing half-understood is reported.
    fuzz::check(!parsed.tests.isEmpty() || parsed.attributes.isEmpty(), "attributes without tests", text);
    bool allPassed = !parsed.tests.isEmpty();
    for (const QVariant& element : parsed.tests) {
        fuzz::check(element.userType() == qMetaTypeId<core::TestResult>(), "a test that is no TestResult", text);
        const core::TestResult test = element.value<core::TestResult>();
        fuzz::check(!test.name.isEmpty(), "a test without a name", text);
        fuzz::check(!test.name.contains(QLatin1Char(',')) && !test.name.contains(QLatin1Char(':')),
                    "a test name holding a separator", text);
        allPassed = allPassed && test.success;
    }
    for (auto it = parsed.attributes.cbegin(); it != parsed.attributes.cend(); ++it)
        fuzz::check(!it.key().isEmpty() && !it.key().contains(QLatin1Char(':')), "a bad attribute key", text);

    const AllTestsPassedValidator validator;
    const bool valid = validator.isValid(parsed);
    // A failed or unreadable report never counts as a pass.
    fuzz::check(valid == allPassed, "the verdict differs from the tests", text);
    fuzz::check(validator.missingAttributes(parsed).isEmpty(), "a required attribute where none is", text);
    return 0;
}
