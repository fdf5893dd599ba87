#pragma once
// The sender thread: one pass over the checked clients for a mailing or a check probe, or the
// one broadcast datagram of a broadcast mailing, a broadcast check or a discovery probe. It
// tells the facade of its progress, of the clients it could not reach and of its end through
// the core's event channel.
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/auth.h"
#include "common/packets.h"
#include "server/engine/event_channel.h"

namespace tw::server::engine {

struct Core;

// Shared by the window thread and one pass. Stopping is cooperative: the pass looks at the
// flag before each client and after each attempt, and never holds the clients lock while it
// connects or sends.
struct PassToken {
    std::atomic<bool> stopped{false};

    // Any thread: the pass starts no further attempt and abandons those in flight.
    void stop() {
        stopped = true;
        std::lock_guard lock(wakeMutex);
        if (wake) wake();
    }
    // The pass names what wakes it from a network wait (empty to forget it).
    void setWake(std::function<void()> f) {
        std::lock_guard lock(wakeMutex);
        wake = std::move(f);
    }

private:
    std::mutex wakeMutex;  // held only to call or change `wake`, which never blocks
    std::function<void()> wake;
};

struct PassJob {
    PassId id = 0;         // named in the pass's events
    MessagePacket packet;  // filled by the window thread; the pass writes MsgGUID per client
    bool broadcastMode = false;
    QString broadcastIp;
    bool tcp = false;
    int port = 0;
    std::chrono::milliseconds connectTimeout{5000};
    std::size_t tcpInFlight = 256;     // connection attempts under way at once, at least 1
    std::uint64_t listGeneration = 0;  // the list the pass was started on
    auth::Signer* signer = nullptr;    // set: every packet carries its own signature
    std::size_t signingBatch = 128;    // at least 1
};

// The body of a pass's thread. Its last act is to post PassEnded.
void runPass(Core& core, PassJob job, std::shared_ptr<PassToken> token);

// A packet's record as it goes out: signed by `signer` when the server has an operator key.
std::vector<std::uint8_t> outgoing(auth::Signer* signer, std::span<const std::uint8_t> record);

// Held by a thread that sends mailings (a pass, a round of repeats): while one is held, the
// reserve of nonce points is not topped up, so that making points does not slow the sending.
class SendingHold {
public:
    explicit SendingHold(Core& core);
    ~SendingHold();
    SendingHold(const SendingHold&) = delete;
    SendingHold& operator=(const SendingHold&) = delete;

private:
    Core& core_;
};

}  // namespace tw::server::engine
