#include "core/sessions/impl/ResultsQueue.h"

namespace core::impl {

ResultsQueue::ResultsQueue(QObject* parent)
    : QObject(parent)
{
}

ResultsQueue::~ResultsQueue() = default;

void ResultsQueue::append(const FlashingResult& result)
{
    _results.append(result);
    if (_results.size() == 1)
        emit updated();
}

bool ResultsQueue::switchCurrentResult(quint32 port)
{
    for (int index = 0; index < _results.size(); ++index) {
        if (_results.at(index).portNumber != port)
            continue;
        if (index == 0)
            return true;
        _results.swapItemsAt(0, index);
        emit updated();
        return true;
    }
    return false;
}

void ResultsQueue::clear()
{
    _results.clear();
    emit updated();
}

} // namespace core::impl
