#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace fwtest {

// tools/fileserver running on 127.0.0.1 for one test, serving `root`.
class FileServer
{
public:
    explicit FileServer(const QString& root, const QString& configPath = {}, const QStringList& extraArguments = {});
    ~FileServer();

    bool isRunning() const { return _port > 0; }
    int port() const { return _port; }
    // http://127.0.0.1:<port><pathAndQuery>, https:// for a server given a certificate.
    QUrl url(const QString& pathAndQuery) const;
    // The paths of every request the server has seen, in order (its journal);
    // empty when it could not be asked within 10 s.
    QStringList requestedPaths() const;

private:
    QProcess _process;
    int _port = 0;
    QString _scheme = QStringLiteral("http");
};

} // namespace fwtest
