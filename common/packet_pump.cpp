/*
 * Moves packets from a PacketReceiver to a handler. The handler runs either on the reading thread
 * itself or on a second thread that drains a FairQueue. FairQueue keeps one deque per sender
 * address and a turn list of those senders, all guarded by one mutex. push wakes take through the
 * condition variable, and close wakes every waiter.
 */
#include "common/packet_pump.h"

#include "common/net_async.h"
#include "common/platform/fault_report.h"

namespace tw::net {

bool FairQueue::push(std::vector<Received>&& packets, Clock::time_point arrival) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        for (Received& r : packets) {
            auto it = bySender_.find(r.peerAddress);
            const bool waiting = it != bySender_.end();
            // A sender at its share, or any sender with packets waiting once the whole is full,
            // gives up its own oldest packet so the new one still gets in; count_ ends unchanged.
            if (waiting && (it->second.size() >= perSender_ || count_ >= total_)) {
                it->second.pop_front();
                ++dropped_;
                --count_;
            } else if (!waiting && count_ >= total_) {
                ++dropped_;
                continue;
            }
            if (!waiting) {
                it = bySender_.try_emplace(r.peerAddress).first;
                // A sender sits in turn_ exactly once while its deque is non-empty, which lets
                // take call front() without a check.
                turn_.push_back(r.peerAddress);
            }
            it->second.push_back({std::move(r), arrival});
            ++count_;
        }
    }
    ready_.notify_one();
    return true;
}

std::vector<Received> FairQueue::take(std::size_t limit, Clock::time_point& arrival) {
    std::vector<Received> out;
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || count_ != 0; });
    // Once closed, packets still waiting are left, and the empty result tells handle() to end.
    if (closed_) return out;
    bool first = true;
    // One packet per sender per round, as many rounds as the limit allows.
    while (out.size() < limit && !turn_.empty()) {
        const std::string sender = std::move(turn_.front());
        turn_.pop_front();
        auto it = bySender_.find(sender);
        Waiting w = std::move(it->second.front());
        it->second.pop_front();
        --count_;
        // arrival ends up as the earliest arrival among the packets taken.
        if (first || w.arrival < arrival) arrival = w.arrival;
        first = false;
        out.push_back(std::move(w.packet));
        // Example: A with three packets, B with one, limit 4, turn_ A then B gives A, B, A, A.
        if (it->second.empty())
            bySender_.erase(it);
        else
            turn_.push_back(sender);
    }
    return out;
}

void FairQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::size_t FairQueue::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

PacketPump::PacketPump(PacketReceiver& receiver, Handler handler, bool judgedBeside,
                       FairQueue::Limits queue, std::size_t round)
    : receiver_(receiver),
      handler_(std::move(handler)),
      judgedBeside_(judgedBeside),
      round_(round),
      queue_(queue) {}

PacketPump::~PacketPump() {
    // Stopping the receiver and closing the queue first wake both threads, so the joins below
    // return.
    receiver_.stop();
    queue_.close();
    if (reader_.joinable()) reader_.join();
    if (handlerThread_.joinable()) handlerThread_.join();
}

void PacketPump::start() {
    // A second start() does nothing.
    if (reader_.joinable()) return;
    if (judgedBeside_) handlerThread_ = std::thread([this] { handle(); });
    reader_ = std::thread([this] { drain(); });
}

void PacketPump::drain() {
    platform::prepareFaultStackForThread();
    for (;;) {
        std::vector<Received> batch = receiver_.wait();
        // Checked after wait(), so a batch that comes back around stop() is discarded.
        if (receiver_.stopped()) return;
        if (batch.empty()) continue;
        if (!judgedBeside_) {
            handler_(batch, Clock::now());
        } else if (!queue_.push(std::move(batch), Clock::now())) {
            return;
        }
    }
}

void PacketPump::handle() {
    platform::prepareFaultStackForThread();
    for (;;) {
        Clock::time_point arrival{};
        const std::vector<Received> batch = queue_.take(round_, arrival);
        if (batch.empty()) return;
        handler_(batch, arrival);
    }
}

}  // namespace tw::net
