#pragma once

#include "core/common/FlashingResult.h"

#include <QList>
#include <QObject>

namespace core::impl {

// Results of finished sessions, oldest first; the front is the result the
// screens show. GUI thread only.
class ResultsQueue : public QObject
{
    Q_OBJECT
public:
    explicit ResultsQueue(QObject* parent = nullptr);
    ~ResultsQueue() override;

    // updated() only when the new result became the front.
    void append(const FlashingResult& result);
    bool isEmpty() const { return _results.isEmpty(); }
    // Only when not empty.
    FlashingResult front() const { return _results.front(); }
    int size() const { return _results.size(); }
    const QList<FlashingResult>& results() const { return _results; }
    bool switchCurrentResult(quint32 port);
    void clear();

signals:
    void updated();

private:
    QList<FlashingResult> _results;
};

} // namespace core::impl
