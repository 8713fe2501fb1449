/*
 * Swaps Qt's message handler for a static one on construction and puts the previous one back on
 * destruction; in between, each message becomes a record that the query methods copy and filter.
 * Messages are not passed on to the previous handler, so they do not reach its output meanwhile.
 * The pointer to the live capture is shared by all threads under one mutex, and the records have a
 * second mutex of their own.
 */
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// Collects the log records written while it lives, from any thread. One at a
// time: a capture replaces the message handler.
class LogCapture
{
public:
    struct Record {
        QtMsgType type;
        QString category;
        QString text;
    };

    LogCapture()
    {
        QMutexLocker lock(&captureMutex());
        current() = this;
        _previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        QMutexLocker lock(&captureMutex());
        qInstallMessageHandler(_previous);
        current() = nullptr;
    }

    std::vector<Record> records() const
    {
        QMutexLocker lock(&_mutex);
        return _records;
    }

    QStringList texts(QtMsgType type, const QString& category) const
    {
        QStringList result;
        // records() returns a copy made under the lock, so the filtering does not hold up threads
        // that log.
        for (const Record& record : records())
            if (record.type == type && record.category == category)
                result << record.text;
        return result;
    }

    // Compares whole messages, case included; a part of a message does not match.
    bool contains(QtMsgType type, const QString& category, const QString& text) const
    {
        return texts(type, category).contains(text);
    }

    // Of any type.
    QStringList texts(const QString& category) const
    {
        QStringList result;
        for (const Record& record : records())
            if (record.category == category)
                result << record.text;
        return result;
    }

    bool contains(const QString& category, const QString& text) const { return texts(category).contains(text); }

    void clear()
    {
        QMutexLocker lock(&_mutex);
        _records.clear();
    }

private:
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }

    // Records arrive from pool threads too, also while a capture goes away.
    static QMutex& captureMutex()
    {
        static QMutex mutex;
        return mutex;
    }

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        QMutexLocker lock(&captureMutex());
        // Null once the destructor has run: a thread that had already fetched this handler drops
        // its message.
        if (LogCapture* capture = current()) {
            // Taken while the capture mutex is still held, so the capture cannot go away during
            // the append.
            QMutexLocker recordsLock(&capture->_mutex);
            capture->_records.push_back({type, QString::fromLatin1(context.category), text});
        }
    }

    mutable QMutex _mutex;
    std::vector<Record> _records;
    QtMessageHandler _previous = nullptr;
};
