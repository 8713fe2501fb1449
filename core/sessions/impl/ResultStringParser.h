#pragma once

#include <QMap>
#include <QString>
#include <QVariantList>

namespace core::impl {

// What a controller's result string holds: "test:1,test:0;;key:value;;...".
struct ParsedResultString {
    QVariantList tests; // of core::TestResult, in the order of the text
    QMap<QString, QString> attributes;
};

template <typename T>
struct ParseResult {
    bool ok = false;
    T value{};
};

ParseResult<QString> parseString(const QString& text);

// Any malformed test item or attribute empties the whole answer: a result
// that is only partly understood is not reported as a partial result.
ParsedResultString parseResultString(const QString& resultString);
QVariantList parseTestsList(const QString& testsSection);

} // namespace core::impl
