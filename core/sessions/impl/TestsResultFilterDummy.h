#pragma once

#include "core/sessions/TestsResultFilter.h"

namespace core::impl {

// Keeps every test.
class TestsResultFilterDummy : public TestsResultFilter
{
public:
    bool isFilteredOut(const TestResult&) const override { return false; }
};

} // namespace core::impl
