/*
 * Runs the simulator programs and their control command for tests, and reads back the journal kept
 * in the scenario directory. SimProcess hands that directory to the program through an environment
 * variable, then start scans the program's standard output for the reported port. The journal is
 * parsed afresh on each read, so a caller sees what had been written by that moment.
 */
#include "SimHarness.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

ScenarioDir::ScenarioDir()
{
    // Leaves a scenario file in the new directory, which tests then edit, replace or remove.
    simctl({"init"});
}

// Returns -1 when the command does not start, takes over ten seconds or crashes, so a comparison
// with 0 catches all of these. On the early return, output is left unchanged.
int ScenarioDir::simctl(const QStringList& arguments, QString* output) const
{
    QProcess process;
    process.start("/usr/bin/python3", QStringList{SIMCTL, "--scenario", path()} + arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void ScenarioDir::writeScenario(const QJsonObject& scenario) const
{
    QSaveFile file(scenarioFile());
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(scenario).toJson());
    // The new text replaces the old file only here; until then it sits in a temporary file.
    file.commit();
}

std::vector<QJsonObject> ScenarioDir::journal() const
{
    std::vector<QJsonObject> lines;
    QFile file(filePath("journal.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // The newline that ends the last line leaves an empty piece, which is skipped. A line that
    // does not parse becomes an empty object.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

std::vector<QJsonObject> ScenarioDir::journal(const QString& event, const QString& method) const
{
    std::vector<QJsonObject> lines;
    for (const QJsonObject& line : journal())
        if (line.value("event").toString() == event && (method.isEmpty() || line.value("method").toString() == method))
            lines.push_back(line);
    return lines;
}

// The journal is read at least once, even with a timeout of zero.
bool ScenarioDir::waitForJournal(const std::function<bool(const QJsonObject&)>& predicate, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        for (const QJsonObject& line : journal())
            if (predicate(line))
                return true;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}

SimProcess::SimProcess(const ScenarioDir& scenario)
    : _scenario(scenario)
{
}

SimProcess::~SimProcess()
{
    // SIGTERM first, so that the simulator can still write its sanitizer report.
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        if (!_process.waitForFinished(3000)) {
            _process.kill();
            _process.waitForFinished(3000);
        }
    }
}

void SimProcess::launch(const QString& program, const QStringList& arguments,
                        const QProcessEnvironment& extraEnvironment)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VANTREL_SIM_SCENARIO", _scenario.path());
    // Inserted last, so a test's own values win over the inherited ones.
    environment.insert(extraEnvironment);
    _process.setProcessEnvironment(environment);
    if (_standardErrorFile.isEmpty()) {
        // Standard output stays piped, because start reads the port from it.
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    } else {
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.setStandardErrorFile(_standardErrorFile);
    }
    _process.start(program, arguments);
    _process.waitForStarted(5000);
}

bool SimProcess::start(const QString& program, const QStringList& arguments,
                       const QProcessEnvironment& extraEnvironment)
{
    launch(program, arguments, extraEnvironment);
    static const QRegularExpression listening("listening on \\S+ port (\\d+)");
    QDeadlineTimer deadline(10000);
    QByteArray output;
    while (!deadline.hasExpired() && _process.state() == QProcess::Running) {
        _process.waitForReadyRead(100);
        output += _process.readAllStandardOutput();
        const auto match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            _port = match.captured(1).toInt();
            return true;
        }
    }
    return false;
}

bool SimProcess::waitForExit(int timeoutMs)
{
    // waitForFinished returns false for a process that has already ended, so that case is answered
    // first.
    if (_process.state() == QProcess::NotRunning)
        return true;
    return _process.waitForFinished(timeoutMs);
}

QJsonObject parseJson(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}
