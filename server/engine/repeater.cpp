/*
 * Builds and runs rounds of repeats. makeRound, called with the clients lock held, copies from
 * each mailing that is still trying its packet fields and the index, address and GUID of each
 * pending recipient. runRound can then work on a thread of its own, going back to the registry
 * only for short checks under the lock. It sends chunk by chunk over UDP or a bounded TCP fan-out,
 * counts sent and unreachable, and posts RoundEnded after the sending hold is released.
 */
#include "server/engine/repeater.h"

#include <QScopeGuard>

#include "common/net.h"
#include "common/net_async.h"
#include "common/platform/fault_report.h"
#include "server/engine/engine_core.h"
#include "server/engine/sender.h"

namespace tw::server::engine {

namespace {

// Recipients looked at again under the lock at a time, just before their packets go: a client
// that has reported meanwhile is not sent the message again, and the lock is never held long.
constexpr std::size_t kChunk = 64;

}  // namespace

RoundJob makeRound(Core& core, const QDateTime& now) {
    RoundJob job;
    for (const TrackedMailing& m : core.mailings.mailings()) {
        // A mailing whose pass may still write GUIDs into the records waits until it is over.
        if (!m.trying || m.attached || !(now < m.tryingUntil)) continue;
        RoundJob::Mailing r;
        r.serial = m.serial;
        // The transport text is compared exactly, so any other value, lower case included, goes
        // over UDP.
        r.tcp = m.record.transport == QLatin1String("TCP");
        r.packet.systemMessage = kSysReportsWanted;
        r.packet.msgRootId = toU16(m.record.rootId);
        r.packet.msgText = toU16(m.record.text);
        r.packet.serverName = toU16(core.ctx.hostName);
        r.packet.language = toU16(m.language);
        for (std::size_t k = 0; k < m.record.clients.size(); ++k) {
            if (!m.pending(k)) continue;
            // A client never sent a GUID cannot be matched by one; it is not sent blind.
            if (!m.broadcast && m.guids[k].empty()) continue;
            r.recipients.push_back(static_cast<std::uint32_t>(k));
            r.addresses.push_back(m.record.clients[k].address);
            // guids stays empty for a broadcast mailing; runRound then leaves msgGuid as it is.
            if (!m.broadcast) r.guids.push_back(m.guids[k]);
        }
        if (!r.recipients.empty()) job.mailings.push_back(std::move(r));
    }
    return job;
}

void runRound(Core& core, RoundJob job, std::shared_ptr<PassToken> token) {
    tw::platform::prepareFaultStackForThread();
    RoundEnded ended{job.id};
    {
        const SendingHold hold(core);
        net::UdpSender udp;
        // At least one connection is kept in flight, so a tcpInFlight of 0 still sends.
        net::TcpFanOut fan(std::max<std::size_t>(1, job.tcpInFlight), job.connectTimeout);
        token->setWake([&fan] { fan.interrupt(); });
        // Declared after fan, this guard runs first when the scope ends, so the wake never
        // interrupts a destroyed fan-out.
        const auto forgetWake = qScopeGuard([&] { token->setWake({}); });
        const auto settle = [&](const std::vector<net::TcpFanOut::Ended>& done) {
            for (const auto& e : done) ++(e.sent ? ended.sent : ended.unreachable);
        };

        for (RoundJob::Mailing& m : job.mailings) {
            const std::size_t sentBefore = ended.sent, failedBefore = ended.unreachable;
            // With 150 recipients the chunks are [0,64), [64,128) and [128,150).
            for (std::size_t at = 0; at < m.recipients.size() && !token->stopped; at += kChunk) {
                const std::size_t end = std::min(at + kChunk, m.recipients.size());
                std::vector<std::size_t> go;
                {
                    std::lock_guard lock(core.ctx.clientsLock);
                    const TrackedMailing* t = core.mailings.find(m.serial);
                    // This break leaves the chunk loop: the rest of this mailing is skipped, but
                    // later mailings still go.
                    if (!t || !t->trying) break;  // it stopped trying meanwhile
                    for (std::size_t j = at; j < end; ++j)
                        if (t->pending(m.recipients[j])) go.push_back(j);
                }
                // j is a position in recipients, addresses and guids alike, not the client's index
                // in the record.
                for (const std::size_t j : go) {
                    if (token->stopped) break;
                    if (!m.guids.empty()) m.packet.msgGuid = toU16(guidText(m.guids[j]));
                    const auto bytes = outgoing(job.signer, m.packet.serialize());
                    const std::string address = m.addresses[j].toStdString();
                    if (m.tcp) {
                        while (fan.full() && !token->stopped) settle(fan.wait());
                        if (token->stopped) break;
                        fan.start(j, address, job.port, bytes);
                        settle(fan.poll());
                    } else if (udp.sendTo(address, job.port, bytes)) {
                        ++ended.sent;
                    } else {
                        ++ended.unreachable;
                    }
                }
            }
            while (m.tcp && fan.inFlight() != 0 && !token->stopped) settle(fan.wait());
            debugLine(QStringLiteral("SENDER: === REPEAT OF %1: %2 SENT, %3 NOT REACHED ====")
                          .arg(toQString(m.packet.msgRootId))
                          .arg(ended.sent - sentBefore)
                          .arg(ended.unreachable - failedBefore));
        }
        if (token->stopped) fan.abandon();
    }
    // Posted once the hold's scope has ended, with the totals of all mailings.
    core.events.post(std::move(ended));
}

}  // namespace tw::server::engine
