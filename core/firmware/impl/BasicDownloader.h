#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>

class QFile;
class QNetworkReply;

namespace core::impl {

// Streams one HTTP(S) GET at a time into a new file of a directory. The body
// goes to a hidden file beside the final path and is renamed onto it only
// when the transfer is complete, so a failed or cancelled download never
// leaves a file under the name that callers look for. GUI thread only.
class BasicDownloader : public QObject
{
    Q_OBJECT

public:
    explicit BasicDownloader(QObject* parent = nullptr);
    ~BasicDownloader() override;

    // The final path of the file, or empty when nothing was started (the
    // reason has been reported through errorOccurred).
    QString download(const QUrl& url, const QString& destinationDir);
    bool isRunning() const;
    // From a started download until its end has been handled.
    bool isBusy() const { return _reply != nullptr; }
    // Silent cancel: finished(false) without errorOccurred.
    void abort();

    // A transfer that receives nothing for this long fails with
    // "Download timed out: nothing received for %1 s".
    static constexpr std::chrono::milliseconds kDefaultStallTimeout{60000};
    // Tests shorten it; takes effect with the next download.
    void setStallTimeout(std::chrono::milliseconds timeout) { _stallTimeout = timeout; }

signals:
    void finished(bool success);
    void contentLengthChanged(qint64 length);
    void errorOccurred(const QString& errorString);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private slots:
    void _onReadyRead();
    void _onMetaDataChanged();
    void _onSslErrors(const QList<QSslError>& errors);
    void _onDownloadFinished();

private:
    void _onStalled();
    void _failWith(const QString& errorString);
    QString _refusedRedirectError() const;
    QString _finalStatusError() const;
    bool _openPartFile(const QString& finalPath);
    bool _completeFile(QString* errorString);
    void _discardFile();

    QNetworkAccessManager _accessManager;
    QNetworkReply* _reply = nullptr;
    QFile* _outputFile = nullptr;
    QString _finalPath;
    QUrl _url;
    qint64 _bytesWritten = 0;
    // One buffer reused for the whole body: a fresh array per readyRead
    // (readAll) costs a page fault per 4 KiB and halved the throughput.
    static constexpr int ChunkSize = 256 * 1024;
    QByteArray _chunk;
    // A failure found by us rather than by Qt (write error, refused
    // redirect, stall); the reply is aborted and this text is reported
    // instead of the silent cancel.
    QString _failure;
    // Restarted by everything that arrives; its end is the stall.
    QTimer _stallTimer;
    std::chrono::milliseconds _stallTimeout = kDefaultStallTimeout;
};

} // namespace core::impl
