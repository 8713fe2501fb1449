#pragma once

#include "core/sessions/impl/ResultStringParser.h"

#include <QStringList>

namespace core::impl {

// Judges a parsed result string before the monitor reports it.
class FlashingResultValidator
{
public:
    virtual ~FlashingResultValidator() = default;
    virtual bool isValid(const ParsedResultString& parsed) const = 0;
    // Names of required attributes that the parsed result lacks.
    virtual QStringList missingAttributes(const ParsedResultString& parsed) const = 0;
};

// Accepts a result only when it holds at least one test and every test
// passed; a failed or unreadable test report must never count as a pass.
// No attribute is required.
class AllTestsPassedValidator : public FlashingResultValidator
{
public:
    bool isValid(const ParsedResultString& parsed) const override;
    QStringList missingAttributes(const ParsedResultString& parsed) const override;
};

} // namespace core::impl
