#include "core/common/TestResult.h"
#include "core/sessions/impl/FlashingResultValidator.h"
#include "core/sessions/impl/ResultStringParser.h"
#include "core/sessions/impl/TestsResultFilterDummy.h"

#include "tests/support/LogCapture.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using core::TestResult;
using core::impl::ParsedResultString;

QVariantList tests(std::initializer_list<TestResult> list)
{
    QVariantList result;
    for (const TestResult& test : list)
        result << QVariant::fromValue(test);
    return result;
}

// "name=1|name=0"; "?" for an element that is no test result.
std::string describe(const QVariantList& list)
{
    QStringList items;
    for (const QVariant& element : list) {
        if (element.userType() != qMetaTypeId<TestResult>()) {
            items << "?";
            continue;
        }
        const TestResult test = element.value<TestResult>();
        items << test.name + (test.success ? "=1" : "=0");
    }
    return items.join('|').toStdString();
}

const QString kInvalidPair = "Invalid format of pair";
const QString kBadFields = "Can not successfully parse fields";
const QString kEmptyTests = "String with tests list is empty";

TEST(ResultStringParser, GrammarCases)
{
    struct Case {
        QString text;
        QVariantList tests;
        QMap<QString, QString> attributes;
        QStringList warnings;
    };
    const std::vector<Case> cases = {
        {"flash:1,led:0;;serial-number:R1;;imei:35",
         tests({{"flash", true}, {"led", false}}),
         {{"imei", "35"}, {"serial-number", "R1"}},
         {}},
        {"", {}, {}, {kEmptyTests}},
        {"a:1", tests({{"a", true}}), {}, {}},
        {"a:1,b:0,c:yes", tests({{"a", true}, {"b", false}, {"c", false}}), {}, {}},
        {"a: 1,b:01,c:true,d:1 ", tests({{"a", false}, {"b", false}, {"c", false}, {"d", false}}), {}, {}},
        {"a:1,b", {}, {}, {kInvalidPair, kBadFields}},
        {"a:1,", {}, {}, {kInvalidPair, kBadFields}},
        {"a:1,:1", {}, {}, {kBadFields}},
        {"a:1;;k:v;;k:w", tests({{"a", true}}), {{"k", "w"}}, {}},
        {"a:1;;k:", tests({{"a", true}}), {{"k", ""}}, {}},
        {"a:1;;time:12:30", tests({{"a", true}}), {{"time", "12:30"}}, {}},
        {"a:1;;k:v;;", {}, {}, {kInvalidPair}},
        {"a:1;;:v", {}, {}, {}},
        {"a:1; ;k:v", tests({{"a", false}}), {}, {}},
        {" a:1", tests({{" a", true}}), {}, {}},
        {";;k:v", {}, {}, {kEmptyTests}},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        const ParsedResultString parsed = core::impl::parseResultString(c.text);
        EXPECT_EQ(describe(parsed.tests), describe(c.tests)) << c.text.toStdString();
        EXPECT_EQ(parsed.attributes, c.attributes) << c.text.toStdString();
        EXPECT_EQ(capture.texts(QtWarningMsg, "ResultParser"), c.warnings) << c.text.toStdString();
    }
}

TEST(FlashingResultValidator, OnlyAllPassedTestsAreValid)
{
    const core::impl::AllTestsPassedValidator validator;
    struct Case {
        QString text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"a:1", true},         {"a:1,b:1;;serial-number:X", true},
        {"a:1,b:0", false},                 // a failed test is never a pass
        {"a:0", false},        {"", false}, // unparsable: no tests at all
        {"a:1,b", false},                   // one bad item discards every test
        {"a:1;;k:v;;", false}, {"nocolon", false},
    };
    for (const Case& c : cases) {
        LogCapture quiet;
        const ParsedResultString parsed = core::impl::parseResultString(c.text);
        EXPECT_EQ(validator.isValid(parsed), c.valid) << c.text.toStdString();
        EXPECT_TRUE(validator.missingAttributes(parsed).isEmpty()) << c.text.toStdString();
    }

    ParsedResultString foreign;
    foreign.tests << QVariant(QStringLiteral("a:1"));
    EXPECT_FALSE(validator.isValid(foreign)) << "an element that is no test result is no pass";
}

TEST(TestsResultFilterDummy, KeepsEveryTest)
{
    const core::impl::TestsResultFilterDummy filter;
    EXPECT_FALSE(filter.isFilteredOut({"a", false}));
    EXPECT_FALSE(filter.isFilteredOut({}));
}

} // namespace
