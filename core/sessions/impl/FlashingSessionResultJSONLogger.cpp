#include "core/sessions/impl/FlashingSessionResultJSONLogger.h"

#include "core/common/FileUtils.h"
#include "core/common/TestResult.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QMutex>
#include <QSaveFile>

#include <vector>

namespace core::impl {
namespace {

Q_LOGGING_CATEGORY(lcJsonLogger, "FlashingSessionResultJSONLogger")

const QString kTestsKey = QStringLiteral("tests");

// Loggers of two managers may share a file; their read-append-write rounds
// must not interleave.
QMutex& fileLock()
{
    static QMutex lock;
    return lock;
}

QJsonArray makeTestsArray(const QVariantList& tests)
{
    QJsonArray array;
    for (const QVariant& element : tests) {
        if (element.userType() != qMetaTypeId<TestResult>())
            return {};
        const TestResult test = element.value<TestResult>();
        array.append(QJsonObject{{QStringLiteral("name"), test.name}, {QStringLiteral("success"), test.success}});
    }
    return array;
}

} // namespace

FlashingSessionResultJSONLogger::FlashingSessionResultJSONLogger(QString filePath, QObject* parent)
    : FlashingSessionResultLogger(parent)
    , _filePath(std::move(filePath))
{
}

FlashingSessionResultJSONLogger::~FlashingSessionResultJSONLogger()
{
    if (!_pending.isEmpty() && !_save())
        qCWarning(lcJsonLogger) << _pending.size() << "flashing sessions could not be written to" << _filePath;
}

QJsonObject FlashingSessionResultJSONLogger::makeSessionObject(const FlashingSessionResult& sessionResult)
{
    const QVariantMap& attributes = sessionResult.attributes;
    QJsonObject object;
    // A name can be held twice: the manager adds its own entries in front of a
    // device attribute of the same name. The first one is the program's; the
    // others, and a device attribute called "tests", are kept as
    // "device_<name>" so that they neither replace nor get replaced.
    std::vector<std::pair<QString, QVariant>> clashing;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        if (it.key() == kTestsKey || object.contains(it.key()))
            clashing.emplace_back(it.key(), it.value());
        else
            object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    }
    for (const auto& [name, value] : clashing) {
        const QString kept = deviceEntryName(name, [&](const QString& candidate) {
            return candidate == kTestsKey || object.contains(candidate) || attributes.contains(candidate);
        });
        object.insert(kept, QJsonValue::fromVariant(value));
    }
    if (!sessionResult.tests.isEmpty())
        object.insert(kTestsKey, makeTestsArray(sessionResult.tests));
    return object;
}

void FlashingSessionResultJSONLogger::push(core::FlashingSessionResult sessionResult)
{
    const QJsonObject object = makeSessionObject(sessionResult);
    if (object.isEmpty())
        qCWarning(lcJsonLogger) << "Unable ro serialize the flashing session";
    _pending.append(object);
    if (!_save())
        qCWarning(lcJsonLogger) << "Failed to save the flashing session to file";
}

bool FlashingSessionResultJSONLogger::_save()
{
    QMutexLocker lock(&fileLock());
    QJsonArray sessions;
    if (!_readSessions(sessions))
        return false;
    for (const QJsonValue& session : qAsConst(_pending))
        sessions.append(session);

    QDir().mkpath(QFileInfo(_filePath).absolutePath());
    QSaveFile file(_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcJsonLogger) << "Could not open" << _filePath << "for writing:" << file.errorString();
        return false;
    }
    const QByteArray text = QJsonDocument(sessions).toJson(QJsonDocument::Indented);
    if (file.write(text) != text.size() || !file.commit()) {
        qCWarning(lcJsonLogger) << "Could not write" << _filePath << ":" << file.errorString();
        file.cancelWriting();
        return false;
    }
    _pending = QJsonArray();
    return true;
}

bool FlashingSessionResultJSONLogger::_readSessions(QJsonArray& sessions)
{
    QFile file(_filePath);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcJsonLogger) << "Could not read" << _filePath << ":" << file.errorString();
        return false;
    }
    const QByteArray content = file.readAll();
    file.close();
    // An empty file holds no sessions; there is nothing to keep.
    if (content.trimmed().isEmpty())
        return true;

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error == QJsonParseError::NoError && document.isArray()) {
        sessions = document.array();
        return true;
    }
    const QString aside = makeUniqueFilePath(_filePath + QStringLiteral(".unreadable"));
    if (aside.isEmpty() || !QFile::rename(_filePath, aside)) {
        qCWarning(lcJsonLogger) << "The session log" << _filePath
                                << "is not a JSON array and could not be moved aside; it is left untouched";
        return false;
    }
    qCWarning(lcJsonLogger) << "The session log" << _filePath << "is not a JSON array; it was moved to" << aside;
    return true;
}

} // namespace core::impl
