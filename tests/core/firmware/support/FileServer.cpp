/*
 * Runs the HTTP file server of a test as a child process and lets the test address and question
 * it. The constructor blocks until the child has printed its port; that port goes into the URLs
 * built here, including the one that fetches the journal. A failed start leaves the port at 0, so
 * check isRunning() before building URLs. The destructor ends the child and waits for it.
 */
#include "support/FileServer.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>
#include <QTimer>

namespace fwtest {

FileServer::FileServer(const QString& root, const QString& configPath, const QStringList& extraArguments)
{
    QStringList arguments{QStringLiteral(VANTREL_FILESERVER), QStringLiteral("--root"), root};
    if (!configPath.isEmpty())
        arguments << QStringLiteral("--config") << configPath;
    arguments << extraArguments;
    if (extraArguments.contains(QStringLiteral("--certificate")))
        _scheme = QStringLiteral("https");
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(QStringLiteral(VANTREL_PYTHON), arguments);
    if (!_process.waitForStarted(10000))
        return;
    // The first line is the port; bounded wait.
    while (!_process.canReadLine()) {
        if (!_process.waitForReadyRead(10000))
            return;
    }
    // toInt() gives 0 for a line that is no number, which isRunning() then reports as not running.
    _port = _process.readLine().trimmed().toInt();
}

FileServer::~FileServer()
{
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
}

QUrl FileServer::url(const QString& pathAndQuery) const
{
    // pathAndQuery goes in last, so escapes such as %2F in it are not taken for arg() place
    // markers.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(_scheme).arg(_port).arg(pathAndQuery), QUrl::StrictMode);
}

QStringList FileServer::requestedPaths() const
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(url(QStringLiteral("/_control/requests"))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    QStringList paths;
    // The loop also ends on the 10 s timer, so leaving it does not mean that an answer came.
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError) {
        const QJsonArray requests = QJsonDocument::fromJson(reply->readAll()).array();
        for (const QJsonValue& request : requests)
            paths << request.toObject().value(QStringLiteral("path")).toString();
    }
    reply->abort();
    delete reply;
    return paths;
}

} // namespace fwtest
