#include "core/sessions/impl/FlashingResultValidator.h"

#include "core/common/TestResult.h"

namespace core::impl {

bool AllTestsPassedValidator::isValid(const ParsedResultString& parsed) const
{
    if (parsed.tests.isEmpty())
        return false;
    for (const QVariant& test : parsed.tests) {
        if (test.userType() != qMetaTypeId<TestResult>() || !test.value<TestResult>().success)
            return false;
    }
    return true;
}

QStringList AllTestsPassedValidator::missingAttributes(const ParsedResultString&) const
{
    return {};
}

} // namespace core::impl
