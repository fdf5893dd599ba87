#pragma once
// The resident client's window side, the same on every system: shows text messages one at a
// time in the order they came (the packets' own thread has answered probes and repeats already,
// client/packet_handler.h), counts each window's minutes from the message's arrival, reports
// delivered and confirmed, and keeps the event log's record of refused packets. What draws the
// window and runs the event loop is the program's shell (Qt on Linux, the Win32 API on
// Windows), reached through ClientShell. Everything here runs on the shell's thread.
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "client/config.h"
#include "client/packet_handler.h"
#include "client/packet_handling.h"
#include "client/trust.h"
#include "client/window_text.h"
#include "common/auth.h"
#include "common/net.h"

namespace tw::client {

// What the core asks of the program's toolkit.
class ClientShell {
public:
    enum class Timer { Minute, Refused, AutoConfirm };

    virtual ~ClientShell() = default;
    // Puts up the message window with `text` and `title`: centred, on top, active, OK the
    // default button, the display woken. Its OK calls ClientCore::confirmed(). One at a time.
    virtual void openMessageWindow(const std::u16string& text, const std::u16string& title) = 0;
    virtual void setMessageTitle(const std::u16string& title) = 0;
    // The window goes for good (its OK was pressed).
    virtual void closeMessageWindow() = 0;
    // One-shot timers by kind; starting one that runs starts it again. Each ends in
    // ClientCore::timerFired().
    virtual void startTimer(Timer timer, std::chrono::milliseconds after) = 0;
    virtual void stopTimer(Timer timer) = 0;
    // Ends the event loop; the program exits with 0.
    virtual void quit() = 0;
};

struct CoreOptions {
    std::chrono::milliseconds minuteInterval{60000};
    // Test hook: press OK by itself this long after the window is up.
    std::optional<std::chrono::milliseconds> autoConfirm;
};

class ClientCore {
public:
    // Text messages waiting behind the one on screen; a flood beyond this is dropped, the
    // oldest messages kept.
    static constexpr std::size_t kMaxWaiting = 50;
    // How long a TCP peer may take to deliver its packet before we give up on it.
    static constexpr std::chrono::milliseconds kTcpReadLimit{2000};

    // `last` is where the window side tells the packets' thread what was confirmed last.
    ClientCore(const Reporter& reporter, LastConfirmed& last, ClientShell& shell,
               CoreOptions options = {});

    // A text message to show once those before it have been confirmed; `arrival` is when it
    // came off the network. A flood beyond kMaxWaiting is dropped, the oldest kept.
    void showText(const MessagePacket& packet, const ReplyTarget& target,
                  Clock::time_point arrival);
    // Packets refused before they reached us: told to the event log (event 105) at most
    // once a minute (options' minuteInterval), with how many there were since the last record.
    void noteRefused(std::size_t count, const std::string& lastPeer, const std::string& lastReason);
    // The user pressed OK on the window on screen.
    void confirmed();
    void timerFired(ClientShell::Timer timer);
    // Event 103, then the event loop ends and the program exits with 0.
    void endSession();

    const std::u16string& lastConfirmedRootId() const { return lastConfirmed_; }
    std::size_t waitingCount() const { return waiting_.size(); }
    bool showing() const { return showing_; }

private:
    struct Pending {
        MessagePacket packet;
        ReplyTarget target;
        Clock::time_point arrival;
    };

    void showNext();
    void show(Pending pending);
    void onMinute();
    void armMinuteTimer();
    void tellRefused();

    const Reporter& reporter_;
    LastConfirmed& last_;
    ClientShell& shell_;
    CoreOptions options_;
    std::u16string lastConfirmed_;
    WindowWords words_;
    std::deque<Pending> waiting_;
    bool showing_ = false;
    Pending shown_;
    int minuteCounter_ = 1;
    bool ending_ = false;
    RejectionTally refused_;
    bool refusedTimerRunning_ = false;
    std::string lastRefusedPeer_, lastRefusedReason_;
};

// The packets' handler of a client: its texts and its refused packets go to `core`, through
// `post` onto the window's thread.
PacketHandler handlerFor(ClientCore& core, const ClientConfig& config, const Reporter& reporter,
                         const LastConfirmed& last, PacketHandler::Post post);

}  // namespace tw::client
