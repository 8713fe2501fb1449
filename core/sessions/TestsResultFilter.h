#pragma once

#include "core/common/TestResult.h"

namespace core {

// Decides which parsed tests are left out of a device's result.
class TestsResultFilter
{
public:
    virtual ~TestsResultFilter() = default;
    virtual bool isFilteredOut(const TestResult& test) const = 0;
};

} // namespace core
