#include "core/sessions/impl/ResultStringParser.h"

#include "core/common/TestResult.h"

#include <QLoggingCategory>
#include <QStringList>

namespace core::impl {
namespace {

Q_LOGGING_CATEGORY(lcResultParser, "ResultParser")

template <typename Key, typename Value, typename KeyConverter, typename ValueConverter>
std::pair<Key, Value> parsePair(const QString& text, KeyConverter toKey, ValueConverter toValue)
{
    QStringList pieces = text.split(QLatin1Char(':'));
    if (pieces.size() < 2) {
        qCWarning(lcResultParser) << "Invalid format of pair";
        return {};
    }
    const ParseResult<Key> key = toKey(pieces.takeFirst());
    const ParseResult<Value> value = toValue(pieces.join(QLatin1Char(':')));
    if (!key.ok || !value.ok)
        return {};
    return {key.value, value.value};
}

ParseResult<bool> parseVerdict(const QString& text)
{
    return {true, text == QLatin1String("1")};
}

} // namespace

ParseResult<QString> parseString(const QString& text)
{
    return {true, text};
}

QVariantList parseTestsList(const QString& testsSection)
{
    if (testsSection.isEmpty()) {
        qCWarning(lcResultParser) << "String with tests list is empty";
        return {};
    }
    QVariantList tests;
    for (const QString& item : testsSection.split(QLatin1Char(','))) {
        const auto [name, success] = parsePair<QString, bool>(item, parseString, parseVerdict);
        if (name.isEmpty()) {
            qCWarning(lcResultParser) << "Can not successfully parse fields";
            return {};
        }
        tests << QVariant::fromValue(TestResult{name, success});
    }
    return tests;
}

ParsedResultString parseResultString(const QString& resultString)
{
    const QStringList sections = resultString.split(QStringLiteral(";;"));
    ParsedResultString parsed;
    parsed.tests = parseTestsList(sections.first());
    if (parsed.tests.isEmpty())
        return {};
    for (int i = 1; i < sections.size(); ++i) {
        const auto [key, value] = parsePair<QString, QString>(sections.at(i), parseString, parseString);
        if (key.isEmpty())
            return {};
        parsed.attributes.insert(key, value);
    }
    return parsed;
}

} // namespace core::impl
