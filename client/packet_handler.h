#pragma once
// What the client does with each packet on the thread that receives it, never waiting for the
// window: the gate (allow list, signature) refuses what it must, a repeat of the last confirmed
// message and the two probes are answered at once, and a text message is handed to the
// window's thread, which shows one at a time (ClientCore).
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/config.h"
#include "client/packet_handling.h"
#include "common/auth.h"
#include "common/net.h"

namespace tw::client {

using Clock = std::chrono::steady_clock;

class PacketGate;
class ReportSender;

// The MsgRootId of the last text message the user confirmed: set on the window's thread, read
// on the receiving thread.
class LastConfirmed {
public:
    std::u16string get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::u16string v) {
        std::lock_guard lock(mutex_);
        value_ = std::move(v);
    }

private:
    mutable std::mutex mutex_;
    std::u16string value_;
};

// Builds, authenticates and sends the client's reports; safe from any thread.
class Reporter {
public:
    Reporter(ClientNames names, ReportSender& sender) : names_(std::move(names)), sender_(sender) {}
    // From now on every report carries a MAC under this office key. Before reports are sent.
    void setOfficeKey(auth::Key key) { officeKey_ = std::move(key); }
    // Sends `kind` about `packet` to `target`; the "REPORTED: " debug line follows the attempt,
    // after `linePrefix`.
    void report(const ReplyTarget& target, const MessagePacket& packet, ReportKind kind,
                const char* linePrefix = "") const;
    const ClientNames& names() const { return names_; }

private:
    ClientNames names_;
    ReportSender& sender_;
    std::optional<auth::Key> officeKey_;
};

class PacketHandler {
public:
    // Runs a task on the window's thread (at once when called there).
    using Post = std::function<void(std::function<void()>)>;
    // On the window's thread: a text message to show, its reply target and its arrival.
    using ShowText = std::function<void(const MessagePacket&, const ReplyTarget&, Clock::time_point)>;
    // On the window's thread: packets refused, how many, the last one's sender and reason.
    using NoteRefused =
        std::function<void(std::size_t count, const std::string& peer, const std::string& reason)>;

    PacketHandler(const ClientConfig& config, const Reporter& reporter, const LastConfirmed& last,
                  Post post, ShowText show, NoteRefused noteRefused);

    // Before packets come: the gate every packet passes first (null: none).
    void setGate(PacketGate* gate) { gate_ = gate; }

    // Packets as the network delivered them, in order, all taken at `arrival`; on the
    // receiving thread (or the window's own, where there is no other).
    void handle(const std::vector<net::Received>& packets, Clock::time_point arrival);

private:
    ClientConfig config_;
    const Reporter& reporter_;
    const LastConfirmed& last_;
    Post post_;
    ShowText show_;
    NoteRefused noteRefused_;
    PacketGate* gate_ = nullptr;
};

}  // namespace tw::client
