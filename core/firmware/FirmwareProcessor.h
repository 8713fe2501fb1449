#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace core {

// One step of a firmware chain (download, verify, unpack) with a uniform
// state machine that QML observes. Lives on the GUI thread; the concrete
// kinds run their heavy work elsewhere but change state here only.
class FirmwareProcessor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString fileBeingProcessed READ fileBeingProcessed NOTIFY fileBeingProcessedChanged)
    Q_PROPERTY(qint64 bytesProcessed READ bytesProcessed NOTIFY bytesProcessedChanged)
    Q_PROPERTY(qint64 bytesTotal READ bytesTotal NOTIFY bytesTotalChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorOccurred)
    Q_PROPERTY(core::FirmwareProcessor::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(core::FirmwareProcessor::Type type READ type NOTIFY typeChanged)

public:
    enum class State {
        Undefined = 0,
        Running = 1,
        Canceled = 2,
        Succeeded = 3,
        Failed = 4,
    };
    Q_ENUM(State)

    enum class Type {
        Unspecified = 0,
        Downloader = 1,
        Extractor = 2,
        Verifier = 3,
    };
    Q_ENUM(Type)

    explicit FirmwareProcessor(Type type);

    qint64 bytesProcessed() const { return _bytesProcessed; }
    qint64 bytesTotal() const { return _bytesTotal; }
    QString errorString() const { return _errorString; }
    State state() const { return _state; }
    Type type() const { return _type; }
    QString fileBeingProcessed() const { return _fileBeingProcessed; }

    static bool isEndState(State state);

signals:
    void fileBeingProcessedChanged();
    void bytesProcessedChanged();
    void bytesTotalChanged();
    void errorOccurred();
    void stateChanged();
    // Declared for the property; the type never changes.
    void typeChanged();
    void finished();

public:
    Q_INVOKABLE virtual void run(const QVariant& inputData) = 0;
    Q_INVOKABLE virtual void cancel() = 0;
    Q_INVOKABLE virtual QVariant result() const = 0;
    // Silent: no change signals, and work in progress goes on.
    virtual void reset();

protected:
    // finished() comes exactly when an end state is entered from another state.
    void _setState(State state);
    void _reportError(const QString& errorString);

    void _setFileBeingProcessed(const QString& path);
    void _setBytesProcessed(qint64 bytes);
    void _setBytesTotal(qint64 bytes);

    qint64 _bytesProcessed = 0;
    qint64 _bytesTotal = 0;
    QString _errorString;
    State _state = State::Undefined;
    const Type _type;
    QString _fileBeingProcessed;
};

} // namespace core

Q_DECLARE_METATYPE(core::FirmwareProcessor*)
