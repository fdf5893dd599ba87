/*
 * Keeps a first-in, first-out queue of text messages and puts one at a time on screen through the
 * shell. confirmed() closes the window, logs and reports, records the root id and pulls the next;
 * repeats found then are answered without a window. The shell's timers come back through
 * timerFired() to the minute title, the refused-packet record or the test's auto-confirm. Once
 * endSession() sets ending_, the entry points that check it return at once. handlerFor() wires a
 * PacketHandler so that texts and refusal counts land on showText() and noteRefused().
 */
#include "client/client_core.h"

#include <algorithm>

#include "common/diagnostics.h"
#include "common/events.h"
#include "common/platform/display.h"
#include "common/text.h"

namespace tw::client {

ClientCore::ClientCore(const Reporter& reporter, LastConfirmed& last, ClientShell& shell,
                       CoreOptions options)
    : reporter_(reporter),
      last_(last),
      shell_(shell),
      options_(options),
      refused_(options.minuteInterval) {}

void ClientCore::noteRefused(std::size_t count, const std::string& lastPeer,
                             const std::string& lastReason) {
    if (ending_) return;
    lastRefusedPeer_ = lastPeer;
    lastRefusedReason_ = lastReason;
    const auto now = RejectionTally::Clock::now();
    // When the tally allows a record now, it is written at once. Otherwise one Refused timer is
    // armed for the time left until nextAllowed(), clamped at zero, and refusedTimerRunning_ keeps
    // later notes from restarting it, so the record still comes when the interval has passed.
    if (refused_.note(count, now)) {
        tellRefused();
    } else if (!refusedTimerRunning_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(refused_.nextAllowed() - now);
        refusedTimerRunning_ = true;
        shell_.startTimer(ClientShell::Timer::Refused, std::max(left, std::chrono::milliseconds(0)));
    }
}

void ClientCore::tellRefused() {
    // The timer can fire with nothing counted since the last record; then no record with a zero
    // count is written.
    if (ending_ || refused_.pending() == 0) return;
    const std::size_t n = refused_.take(RejectionTally::Clock::now());
    diag::writeEventLog(kEventInformation, eventId(ClientEvent::PacketsRejected), std::to_string(n),
                        lastRefusedPeer_, lastRefusedReason_);
}

void ClientCore::showText(const MessagePacket& packet, const ReplyTarget& target,
                          Clock::time_point arrival) {
    if (ending_) return;
    // One copy of a message waits, however often it comes: a server that keeps trying sends
    // it again until it hears of it, and a delivery report lost while the user is away would
    // otherwise fill the queue with copies and crowd other messages out. The copy that waits
    // is answered as a repeat once the one on screen is confirmed.
    if (packet.systemMessage & kSysReportsWanted) {
        for (const Pending& p : waiting_)
            if (p.packet.msgRootId == packet.msgRootId && p.packet.msgGuid == packet.msgGuid)
                return;
    }
    // A copy that returned above leaves no log line; only a new message turned away by the limit
    // is logged, and the older waiting ones stay.
    if (waiting_.size() >= kMaxWaiting) {
        diag::debugLog("QUEUE FULL. DROPPED: ServerIP = " + target.serverIp +
                       ", MsgRootId = " + utf16ToUtf8(packet.msgRootId));
        return;
    }
    waiting_.push_back({packet, target, arrival});
    if (!showing_) showNext();
}

void ClientCore::showNext() {
    // A loop, because a repeat is answered and skipped without a window; it ends once show() sets
    // showing_ or the queue runs dry.
    while (!showing_ && !waiting_.empty() && !ending_) {
        Pending next = std::move(waiting_.front());
        waiting_.pop_front();
        // A copy of a message that was on screen when it came is a repeat by now.
        if (decidePacket(next.packet, lastConfirmed_) == PacketAction::Duplicate) {
            reporter_.report(next.target, next.packet, ReportKind::Confirmed,
                             "DUPLICATED MESSAGE. ");
            continue;
        }
        show(std::move(next));
    }
}

void ClientCore::show(Pending pending) {
    shown_ = std::move(pending);
    showing_ = true;
    const MessagePacket& packet = shown_.packet;
    words_ = chooseWindowWords(packet.language, words_);

    // The minutes count from the message's arrival: one that waited behind another shows
    // its age at once.
    minuteCounter_ = 1;
    std::u16string title = words_.title;
    const auto waited = Clock::now() - shown_.arrival;
    // Duration division truncates to whole intervals. With a 60000 ms interval and 150 s waited,
    // minutes is 2: the title shows 2 minutes at once, minuteCounter_ becomes 3, and the minute
    // timer is due at arrival plus 180 s, 30 s from now.
    if (const auto minutes = static_cast<int>(waited / options_.minuteInterval); minutes >= 1) {
        title = minuteTitle(words_, minutes);
        minuteCounter_ = minutes + 1;
    }
    shell_.openMessageWindow(packet.msgText, title);
    platform::wakeDisplay();

    diag::writeEventLog(kEventInformation, eventId(ClientEvent::Received),
                        utf16ToUtf8(packet.serverName), utf16ToUtf8(packet.msgRootId),
                        utf16ToUtf8(packet.msgText));
    if (packet.systemMessage & kSysReportsWanted)
        reporter_.report(shown_.target, packet, ReportKind::Delivered);

    armMinuteTimer();
    if (options_.autoConfirm) shell_.startTimer(ClientShell::Timer::AutoConfirm, *options_.autoConfirm);
}

void ClientCore::armMinuteTimer() {
    // The due time counts from arrival, not from now, so a late timer does not push later titles
    // back; a time already past fires at once.
    const auto due = shown_.arrival + minuteCounter_ * options_.minuteInterval;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
    shell_.startTimer(ClientShell::Timer::Minute, std::max(left, std::chrono::milliseconds(0)));
}

void ClientCore::onMinute() {
    if (!showing_) return;
    shell_.setMessageTitle(minuteTitle(words_, minuteCounter_));
    ++minuteCounter_;
    armMinuteTimer();
}

void ClientCore::timerFired(ClientShell::Timer timer) {
    switch (timer) {
        case ClientShell::Timer::Minute:
            onMinute();
            break;
        case ClientShell::Timer::Refused:
            refusedTimerRunning_ = false;
            tellRefused();
            break;
        case ClientShell::Timer::AutoConfirm:
            confirmed();
            break;
    }
}

void ClientCore::confirmed() {
    // showing_ is cleared before the window closes so a second OK or a late auto-confirm does
    // nothing. lastConfirmed_ is set before showNext() so that a waiting copy of this message is
    // judged a repeat, and last_ passes it to the packets' thread.
    if (!showing_ || ending_) return;
    showing_ = false;
    shell_.stopTimer(ClientShell::Timer::Minute);
    shell_.stopTimer(ClientShell::Timer::AutoConfirm);
    shell_.closeMessageWindow();

    const MessagePacket& packet = shown_.packet;
    diag::writeEventLog(kEventInformation, eventId(ClientEvent::Confirmed),
                        utf16ToUtf8(packet.serverName), utf16ToUtf8(packet.msgRootId),
                        utf16ToUtf8(packet.msgText));
    if (packet.systemMessage & kSysReportsWanted)
        reporter_.report(shown_.target, packet, ReportKind::Confirmed);
    lastConfirmed_ = packet.msgRootId;
    last_.set(lastConfirmed_);
    showNext();
}

// All three timers stop so none fires into an ending core; the window is left to the shell's
// quit().
void ClientCore::endSession() {
    if (ending_) return;
    ending_ = true;
    shell_.stopTimer(ClientShell::Timer::Minute);
    shell_.stopTimer(ClientShell::Timer::Refused);
    shell_.stopTimer(ClientShell::Timer::AutoConfirm);
    diag::writeEventLog(kEventInformation, eventId(ClientEvent::SessionEnd));
    shell_.quit();
}

PacketHandler handlerFor(ClientCore& core, const ClientConfig& config, const Reporter& reporter,
                         const LastConfirmed& last, PacketHandler::Post post) {
    // The callbacks hold `core` by reference, so the core must outlive the handler; ClientApp
    // declares core_ before handler_, so the handler is destroyed first.
    return PacketHandler(
        config, reporter, last, std::move(post),
        [&core](const MessagePacket& p, const ReplyTarget& t, Clock::time_point arrival) {
            core.showText(p, t, arrival);
        },
        [&core](std::size_t n, const std::string& peer, const std::string& reason) {
            core.noteRefused(n, peer, reason);
        });
}

}  // namespace tw::client
