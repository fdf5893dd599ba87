#include "server/engine/event_channel.h"

#include <QMetaObject>
#include <QThread>
#include <utility>

namespace tw::server::engine {

EventChannel::EventChannel(Handler handler) : handler_(std::move(handler)) {}

EventChannel::~EventChannel() = default;

void EventChannel::setTap(Tap tap) { tap_ = std::move(tap); }

void EventChannel::post(WorkerEvent event) {
    if (tap_) tap_(event);
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        pending_.push_back(std::move(event));
        // One wake-up on its way is enough: it hands over everything pending when it arrives.
        if (wakeQueued_) return;
        wakeQueued_ = true;
    }
    QMetaObject::invokeMethod(
        &anchor_, [this] { deliverPending(); }, Qt::QueuedConnection);
}

std::optional<WorkerEvent> EventChannel::next() {
    std::lock_guard lock(mutex_);
    if (closed_ || pending_.empty()) {
        wakeQueued_ = false;
        return std::nullopt;
    }
    WorkerEvent event = std::move(pending_.front());
    pending_.pop_front();
    return event;
}

void EventChannel::deliverPending() {
    Q_ASSERT(QThread::currentThread() == anchor_.thread());
    // One at a time: a handler that calls deliverPending() itself takes the events after its
    // own, never one twice or out of turn.
    while (auto event = next()) handler_(*event);
}

void EventChannel::close() {
    Q_ASSERT(QThread::currentThread() == anchor_.thread());
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_.clear();
}

bool EventChannel::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace tw::server::engine
