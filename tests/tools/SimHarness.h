#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A scenario directory of its own for each test, and the simulator processes
// launched on it. Every wait here is bounded.
class ScenarioDir
{
public:
    ScenarioDir();
    QString path() const { return _dir.path(); }
    QString filePath(const QString& name) const { return _dir.filePath(name); }
    QString scenarioFile() const { return filePath("scenario.json"); }

    // Runs the control command on this scenario; returns its exit code.
    int simctl(const QStringList& arguments, QString* output = nullptr) const;
    // Replaces the file at once, as the control command does, so that a
    // running simulator never reads half of it.
    void writeScenario(const QJsonObject& scenario) const;

    std::vector<QJsonObject> journal() const;
    std::vector<QJsonObject> journal(const QString& event, const QString& method = {}) const;
    // Polls the journal until `predicate` holds for one of its lines.
    bool waitForJournal(const std::function<bool(const QJsonObject&)>& predicate, int timeoutMs = 8000) const;

private:
    QTemporaryDir _dir;
};

class SimProcess
{
public:
    explicit SimProcess(const ScenarioDir& scenario);
    ~SimProcess();

    // Starts the program and waits until it reports its port; false when it
    // did not (exited or stayed silent).
    bool start(const QString& program, const QStringList& arguments = {"--channel", "127.0.0.1:0"},
               const QProcessEnvironment& extraEnvironment = {});
    // Sends the program's standard error to a file (before start).
    void captureStandardError(const QString& path) { _standardErrorFile = path; }
    // Starts without waiting for the port.
    void launch(const QString& program, const QStringList& arguments, const QProcessEnvironment& extraEnvironment = {});
    bool waitForExit(int timeoutMs = 8000);

    std::string address() const { return "127.0.0.1:" + std::to_string(_port); }
    int port() const { return _port; }
    qint64 pid() const { return _process.processId(); }
    QProcess& process() { return _process; }

private:
    const ScenarioDir& _scenario;
    QProcess _process;
    QString _standardErrorFile;
    int _port = 0;
};

QJsonObject parseJson(const QString& text);
