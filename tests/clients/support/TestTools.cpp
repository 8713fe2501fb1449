#include "TestTools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace testsupport {

namespace {
// Records arrive from pool threads too, also while a capture goes away.
QMutex g_captureMutex;
LogCapture* g_capture = nullptr;
} // namespace

bool waitUntil(const std::function<bool()>& done, int boundMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void drainEvents(int forMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < forMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_captureMutex);
    g_capture = this;
    _previous = qInstallMessageHandler(&LogCapture::_handler);
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&g_captureMutex);
    qInstallMessageHandler(_previous);
    g_capture = nullptr;
}

void LogCapture::_handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    QMutexLocker lock(&g_captureMutex);
    if (!g_capture)
        return;
    QMutexLocker recordsLock(&g_capture->_mutex);
    g_capture->_records.append({type, QString::fromLatin1(context.category), text});
}

QStringList LogCapture::texts(QtMsgType type, const QString& category) const
{
    QMutexLocker lock(&_mutex);
    QStringList result;
    for (const Record& record : _records)
        if (record.type == type && record.category == category)
            result << record.text;
    return result;
}

bool LogCapture::contains(QtMsgType type, const QString& category, const QString& text) const
{
    return texts(type, category).contains(text);
}

} // namespace testsupport
