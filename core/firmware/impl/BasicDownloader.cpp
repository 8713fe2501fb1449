#include "core/firmware/impl/BasicDownloader.h"

#include "core/common/FileNames.h"
#include "core/common/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>

#include <algorithm>

namespace core::impl {

namespace {

// Longest name a directory entry takes on the usual file systems, in bytes of
// the file-system encoding.
constexpr int kMaxNameBytes = 255;
// What the network reply holds of the body before it is written out; without
// a bound it buffers as fast as the peer sends and memory grows with the file.
constexpr qint64 kReadBufferSize = 1024 * 1024;

bool fitsName(const QString& name)
{
    return QFile::encodeName(name).size() <= kMaxNameBytes;
}

// "." + name + "." + tag + ".part" with name cut, never inside a character,
// until the whole fits one directory entry.
QString partFileName(const QString& finalName, const QString& tag)
{
    const QString tail = QLatin1Char('.') + tag + QStringLiteral(".part");
    QString name = finalName;
    while (!name.isEmpty() && !fitsName(QLatin1Char('.') + name + tail)) {
        name.chop(1);
        if (!name.isEmpty() && name.at(name.size() - 1).isHighSurrogate())
            name.chop(1);
    }
    return QLatin1Char('.') + name + tail;
}

// Writes all of `data`; a short write is retried so that the file system's
// own reason (a full disk) is what gets reported, not Qt's "Unknown error".
bool writeAll(QFile& file, const char* data, qint64 size, QString* reason)
{
    qint64 written = 0;
    while (written < size) {
        const qint64 step = file.write(data + written, size - written);
        if (step <= 0) {
            *reason = file.errorString();
            return false;
        }
        written += step;
    }
    return true;
}

// A Content-Length as the final reply states it: one decimal number, or the
// same number repeated (Qt joins repeated headers with ", "). Qt reads other
// texts leniently (a sign, or the first of two different values), so the
// bytes it hands over as the body could be any part of what was sent.
bool isPlainContentLength(const QByteArray& raw)
{
    QByteArray first;
    for (const QByteArray& part : raw.split(',')) {
        QByteArray value = part.trimmed();
        if (value.isEmpty() || !std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        while (value.size() > 1 && value.startsWith('0'))
            value.remove(0, 1);
        if (first.isNull())
            first = value;
        else if (value != first)
            return false;
    }
    return true;
}

bool isHttpScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

BasicDownloader::BasicDownloader(QObject* parent)
    : QObject(parent)
{
    _stallTimer.setSingleShot(true);
    connect(&_stallTimer, &QTimer::timeout, this, &BasicDownloader::_onStalled);
}

BasicDownloader::~BasicDownloader()
{
    // No signal from a dying object: cut the reply loose before aborting it.
    if (_reply) {
        _reply->disconnect(this);
        _reply->abort();
        delete _reply;
        _reply = nullptr;
    }
    _discardFile();
}

QString BasicDownloader::download(const QUrl& url, const QString& destinationDir)
{
    if (_reply) {
        emit errorOccurred(QStringLiteral("Another request is currently in progress"));
        return {};
    }
    if (!isHttpScheme(url)) {
        emit errorOccurred(QStringLiteral("Only http and https downloads are supported: ") + url.toString());
        return {};
    }

    const QString path = makeUniqueFilePath(destinationDir + QLatin1Char('/') + downloadFileName(url));
    if (path.isEmpty()) {
        emit errorOccurred(QStringLiteral("Couldn't get a path to save ") + url.toString());
        return {};
    }
    // The final name is never shortened: one that no directory takes fails now,
    // not after the whole transfer.
    if (!fitsName(QFileInfo(path).fileName()) || !_openPartFile(path)) {
        emit errorOccurred(QStringLiteral("Couldn't open ") + path + QStringLiteral(" for writing"));
        return {};
    }

    QNetworkRequest request(url);
    // Qt follows the hops itself and ends https to http, other schemes and
    // loops with its own errors.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The archive's bytes as the server holds them, so Content-Length counts
    // exactly what lands in the file.
    request.setRawHeader("Accept-Encoding", "identity");

    _url = url;
    _finalPath = path;
    _bytesWritten = 0;
    _failure.clear();
    _reply = _accessManager.get(request);
    _reply->setReadBufferSize(kReadBufferSize);
    connect(_reply, &QNetworkReply::readyRead, this, &BasicDownloader::_onReadyRead);
    connect(_reply, &QNetworkReply::downloadProgress, this, &BasicDownloader::downloadProgress);
    connect(_reply, &QNetworkReply::metaDataChanged, this, &BasicDownloader::_onMetaDataChanged);
    connect(_reply, &QNetworkReply::finished, this, &BasicDownloader::_onDownloadFinished);
    connect(_reply, &QNetworkReply::sslErrors, this, &BasicDownloader::_onSslErrors);
    // Qt's own transfer timeout ends the reply like a user's cancel, which
    // must stay silent; a timer of our own tells the two apart.
    const auto restartStallTimer = [this] { _stallTimer.start(); };
    connect(_reply, &QNetworkReply::readyRead, &_stallTimer, restartStallTimer);
    connect(_reply, &QNetworkReply::downloadProgress, &_stallTimer, restartStallTimer);
    connect(_reply, &QNetworkReply::metaDataChanged, &_stallTimer, restartStallTimer);
    connect(_reply, &QNetworkReply::redirected, &_stallTimer, restartStallTimer);
    _stallTimer.setInterval(_stallTimeout);
    _stallTimer.start();
    return path;
}

bool BasicDownloader::isRunning() const
{
    return _reply && _reply->isRunning();
}

void BasicDownloader::abort()
{
    if (!_reply)
        return;
    _reply->abort();
    // Qt reports the cancel through finished() inside abort(); should a reply
    // ever end without it, handle the end here so the downloader is idle.
    if (_reply)
        _onDownloadFinished();
}

void BasicDownloader::_onReadyRead()
{
    if (!_outputFile || !_reply || !_failure.isEmpty())
        return;
    if (_chunk.isEmpty())
        _chunk.resize(ChunkSize);
    for (;;) {
        const qint64 read = _reply->read(_chunk.data(), _chunk.size());
        if (read <= 0)
            return;
        QString reason;
        if (!writeAll(*_outputFile, _chunk.constData(), read, &reason)) {
            _failWith(QStringLiteral("Couldn't write ") + _finalPath + QStringLiteral(": ") + reason);
            return;
        }
        _bytesWritten += read;
    }
}

void BasicDownloader::_onMetaDataChanged()
{
    if (!_reply)
        return;
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        emit contentLengthChanged(length.toLongLong());
}

void BasicDownloader::_onSslErrors(const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        emit errorOccurred(error.errorString());
}

void BasicDownloader::_onStalled()
{
    if (!_reply)
        return;
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(_stallTimeout).count();
    _failWith(QStringLiteral("Download timed out: nothing received for %1 s").arg(seconds));
}

void BasicDownloader::_failWith(const QString& errorString)
{
    if (_failure.isEmpty())
        _failure = errorString;
    // Ends in _onDownloadFinished with the operation-canceled code, which is
    // told apart from a user's cancel by the stored text.
    if (_reply && _reply->isRunning())
        _reply->abort();
}

void BasicDownloader::_onDownloadFinished()
{
    if (!_reply)
        return;
    QNetworkReply* reply = _reply;
    const QNetworkReply::NetworkError error = reply->error();

    // Whatever is still buffered belongs to the body.
    if (error == QNetworkReply::NoError && _failure.isEmpty())
        _onReadyRead();

    QString errorString = _failure;
    if (errorString.isEmpty() && error == QNetworkReply::ProtocolUnknownError)
        errorString = _refusedRedirectError();
    if (errorString.isEmpty() && error != QNetworkReply::NoError && error != QNetworkReply::OperationCanceledError)
        errorString = reply->errorString();
    if (errorString.isEmpty() && error == QNetworkReply::NoError)
        errorString = _finalStatusError();
    if (errorString.isEmpty() && error == QNetworkReply::NoError) {
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        const QByteArray rawLength = reply->rawHeader("Content-Length");
        if (reply->hasRawHeader("Content-Length") && (!declared.isValid() || !isPlainContentLength(rawLength))) {
            errorString = QStringLiteral("Download of %1 has an invalid Content-Length: %2")
                              .arg(_url.toString(), QString::fromLatin1(rawLength));
        } else if (declared.isValid() && declared.toLongLong() != _bytesWritten) {
            errorString = QStringLiteral("Download of %1 ended after %2 of %3 bytes")
                              .arg(_url.toString())
                              .arg(_bytesWritten)
                              .arg(declared.toLongLong());
        }
    }
    const bool canceled = error == QNetworkReply::OperationCanceledError && _failure.isEmpty();
    if (errorString.isEmpty() && !canceled && !_completeFile(&errorString) && errorString.isEmpty())
        errorString = QStringLiteral("Couldn't save ") + _finalPath;
    const bool success = errorString.isEmpty() && !canceled;

    if (!success) {
        _discardFile();
        if (!errorString.isEmpty())
            emit errorOccurred(errorString);
    }

    _stallTimer.stop();
    delete _outputFile;
    _outputFile = nullptr;
    _chunk = QByteArray();
    _reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    _failure.clear();

    emit finished(success);
}

QString BasicDownloader::_refusedRedirectError() const
{
    // Qt ends a hop to a scheme other than http(s) itself, before any
    // redirected() notification, with a text that does not say it was a hop.
    const QUrl location = _reply->header(QNetworkRequest::LocationHeader).toUrl();
    if (!location.isValid())
        return {};
    return QStringLiteral("Refused redirect to ") + _reply->url().resolved(location).toString();
}

QString BasicDownloader::_finalStatusError() const
{
    // Only a whole body counts: no range is ever asked for, so a 206 is as
    // wrong as a 204, a 304 or a 3xx that names no target.
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200)
        return {};
    const QString reason = _reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString replied
        = reason.isEmpty() ? QString::number(status) : QString::number(status) + QLatin1Char(' ') + reason;
    return QStringLiteral("Error transferring ") + _reply->url().toString() + QStringLiteral(" - server replied: ")
        + replied;
}

bool BasicDownloader::_openPartFile(const QString& finalPath)
{
    const QFileInfo info(finalPath);
    delete _outputFile;
    _outputFile = nullptr;
    // Several tries only guard against a name taken by another download of
    // the same file that started in the same instant.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString tag = QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const QString partPath = info.absolutePath() + QLatin1Char('/') + partFileName(info.fileName(), tag);
        auto file = new QFile(partPath);
        // Unbuffered: every write reaches the file system at once and a
        // failure is seen with its reason where it happens.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            _outputFile = file;
            return true;
        }
        const bool taken = pathEntryExists(partPath);
        delete file;
        if (!taken)
            return false;
    }
    return false;
}

bool BasicDownloader::_completeFile(QString* errorString)
{
    if (!_outputFile->flush()) {
        *errorString
            = QStringLiteral("Couldn't write ") + _finalPath + QStringLiteral(": ") + _outputFile->errorString();
        return false;
    }
    _outputFile->close();
    if (_outputFile->error() != QFileDevice::NoError) {
        *errorString
            = QStringLiteral("Couldn't write ") + _finalPath + QStringLiteral(": ") + _outputFile->errorString();
        return false;
    }
    // Never replaces or follows what appeared under the chosen name meanwhile
    // (a link among them), and never falls back to a copy.
    if (!moveWithoutReplacing(_outputFile->fileName(), _finalPath)) {
        *errorString = QStringLiteral("Couldn't move the download to ") + _finalPath;
        return false;
    }
    return true;
}

void BasicDownloader::_discardFile()
{
    if (!_outputFile)
        return;
    _outputFile->close();
    _outputFile->remove();
    delete _outputFile;
    _outputFile = nullptr;
}

} // namespace core::impl
