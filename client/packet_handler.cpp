/*
 * Decides, on the receiving thread, what each packet of a batch gets. Reporter builds a report,
 * adds a MAC when an office key is set and passes it to ReportSender. handle() runs packets
 * through the gate, parses them and decides each against the last confirmed id; texts are gathered
 * and posted to the window's thread in one task, while probes and duplicates are answered
 * directly.
 */
#include "client/packet_handler.h"

#include <utility>

#include "client/report_sender.h"
#include "client/trust.h"
#include "common/diagnostics.h"

namespace tw::client {

void Reporter::report(const ReplyTarget& target, const MessagePacket& packet, ReportKind kind,
                      const char* linePrefix) const {
    const auto record = buildReport(names_, packet, kind).serialize();
    // Without an office key the report goes out as the raw record bytes; with one, auth::mac
    // stamps it with the current time in milliseconds.
    std::vector<std::uint8_t> bytes = officeKey_
                                          ? auth::mac(record, *officeKey_, auth::nowMs())
                                          : std::vector<std::uint8_t>(record.begin(), record.end());
    // The debug line is only made when there is a debug log to take it.
    sender_.send(target, std::move(bytes),
                 diag::debugEnabled() ? linePrefix + reportedLine(target, names_, kind)
                                      : std::string());
}

PacketHandler::PacketHandler(const ClientConfig& config, const Reporter& reporter,
                             const LastConfirmed& last, Post post, ShowText show,
                             NoteRefused noteRefused)
    : config_(config),
      reporter_(reporter),
      last_(last),
      post_(std::move(post)),
      show_(std::move(show)),
      noteRefused_(std::move(noteRefused)) {}

void PacketHandler::handle(const std::vector<net::Received>& packets, Clock::time_point arrival) {
    struct Text {
        MessagePacket packet;
        ReplyTarget target;
    };
    std::vector<Text> texts;
    std::size_t refused = 0;
    std::string lastPeer, lastReason;
    // The texts of a run go to the window in one hand-over, before anything that comes after
    // them is answered: what is decided here keeps the packets' order.
    const auto handOver = [&] {
        // Nothing gathered since the last flush: no empty task is posted.
        if (texts.empty() && refused == 0) return;
        // std::exchange empties texts and zeroes refused, so the next run starts clean; lastPeer
        // and lastReason are copied and keep their values, but are read only when refused is
        // non-zero.
        post_([show = show_, note = noteRefused_, texts = std::exchange(texts, {}), arrival,
               refused = std::exchange(refused, 0), lastPeer, lastReason] {
            // All refusals of the run are noted before its texts are shown, whatever their order
            // within the run.
            if (refused != 0 && note) note(refused, lastPeer, lastReason);
            for (const Text& t : texts) show(t.packet, t.target, arrival);
        });
    };
    for (const net::Received& received : packets) {
        if (gate_) {
            if (std::optional<std::string> why = gate_->refuse(received, auth::nowMs())) {
                diag::debugLog(rejectedLine(received.peerAddress, *why));
                ++refused;
                lastPeer = received.peerAddress;
                lastReason = std::move(*why);
                continue;
            }
        }
        // A connection closed without a byte, or an empty datagram, carries no packet.
        if (received.data.empty()) continue;
        MessagePacket packet = MessagePacket::parse(received.data);
        // Replies go to the sender's address on the configured portSender, over the transport the
        // packet came on.
        ReplyTarget target{received.peerAddress, config_.portSender, received.transport};
        if (diag::debugEnabled())
            for (const std::string& line : incomingPacketLog(packet, received.transport))
                diag::debugLog(line);
        const PacketAction action = decidePacket(packet, last_.get());
        if (action == PacketAction::ShowText) {
            texts.push_back({std::move(packet), std::move(target)});
            continue;
        }
        // Example: a batch of text A, a Check, then text B posts A, sends Active, and posts B at
        // the final flush.
        handOver();
        switch (action) {
            case PacketAction::Duplicate:
                reporter_.report(target, packet, ReportKind::Confirmed, "DUPLICATED MESSAGE. ");
                break;
            case PacketAction::Discovery:
                reporter_.report(target, packet, ReportKind::IAmHere);
                break;
            case PacketAction::Check:
                reporter_.report(target, packet, ReportKind::Active);
                break;
            case PacketAction::ShowText:
                break;
        }
    }
    handOver();
}

}  // namespace tw::client
