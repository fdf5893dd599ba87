#include "server/engine/report_listener.h"

#include <algorithm>

#include "common/diagnostics.h"
#include "server/engine/engine_core.h"

namespace tw::server::engine {

namespace {

// Reports judged in one go; the rest wait for the next round, which follows at once.
constexpr std::size_t kBatchLimit = 1024;
// Reports waiting to be judged: a mailing's clients twice over in all, and from one address no
// more than a flood needs to lose only its own.
constexpr net::FairQueue::Limits kWaiting{4096, 131072};

QString kindText(ReportKind kind) {
    if (kind == ReportKind::IAmHere) return QStringLiteral("#M_REP_IAMHERE");
    if (kind == ReportKind::Active) return QStringLiteral("#M_REP_ACTIVE");
    return QStringLiteral("--- REGULAR REPORT ---");
}

}  // namespace

ReportListener::ReportListener(Core& core)
    : core_(core),
      gate_(std::make_unique<ReportGate>(core.ctx.keys.office, core.ctx.keys.maxClockSkew)) {}

ReportListener::~ReportListener() { stop(); }

bool ReportListener::open(int port, const Options& options) {
    stop();
    gate_ = std::make_unique<ReportGate>(core_.ctx.keys.office, core_.ctx.keys.maxClockSkew,
                                         options.replayMemory);
    receiver_ = std::make_unique<net::PacketReceiver>(
        gate_->readSize(), std::chrono::seconds(2), options.receiveBuffer);
    if (receiver_->open(port)) return true;
    refused_ = receiver_->refusedHalf();
    receiver_.reset();
    return false;
}

Transport ReportListener::refusedHalf() const { return refused_; }

int ReportListener::receiveBufferBytes() const {
    return receiver_ ? receiver_->receiveBufferBytes() : 0;
}

void ReportListener::start() {
    if (pump_ || !receiver_ || receiver_->stopped()) return;
    pump_ = std::make_unique<net::PacketPump>(
        *receiver_,
        [this](const std::vector<net::Received>& batch, net::Clock::time_point) {
            handle(batch);
        },
        true, kWaiting, kBatchLimit);
    pump_->start();
}

void ReportListener::stop() {
    // The pump stops the receiver, drops what waits and joins both threads; a round being
    // judged ends first, and costs at most a round's MACs.
    pump_.reset();
}

void ReportListener::handle(const std::vector<net::Received>& batch) {
    const bool broadcast = core_.ctx.settings->snapshot().broadcast;
    const bool debug = tw::diag::debugEnabled();
    const Admission admission = admit(batch);
    Applied applied = apply(admission.reports, broadcast, debug);
    if (debug) writeDebugLines(admission, applied);
    // A report after the summary gets its records from the facade, so that neither the event
    // log nor the history keeps saying "Not delivered" about a client that has confirmed.
    if (!applied.late.empty()) core_.events.post(LateReports{std::move(applied.late)});
    if (!applied.changed.empty()) core_.events.post(ItemsChanged{std::move(applied.changed)});
}

ReportListener::Admission ReportListener::admit(const std::vector<net::Received>& batch) {
    Admission out;
    out.reports.reserve(batch.size());
    const bool keyed = core_.ctx.keys.office.has_value();
    const std::uint64_t nowMs = keyed ? auth::nowMs() : 0;
    const auto now = ReportGate::Clock::now();
    const bool debug = tw::diag::debugEnabled();
    for (const auto& received : batch) {
        if (keyed) {
            if (const char* why = gate_->refuse(received, nowMs, now)) {
                if (debug)
                    out.rejected.push_back(QStringLiteral("LISTEN: REJECTED: ") +
                                       QString::fromStdString(received.peerAddress) +
                                       QStringLiteral(": ") + QString::fromLatin1(why));
                continue;
            }
        }
        Admitted in;
        in.key = ReportKey::of(received.data, received.peerAddress);
        if (in.key.kind == ReportKind::IAmHere) {
            in.presence = ReportPacket::parse(received.data);
            in.presence->clientAddr.assign(in.key.senderView());
        }
        out.reports.push_back(std::move(in));
    }
    return out;
}

ReportListener::Applied ReportListener::apply(const std::vector<Admitted>& reports, bool broadcast,
                                              bool debug) {
    Applied out;
    out.firstMatchLine.reserve(reports.size());
    // The reports of one round arrived together; reading the clock and the time zone once per
    // round keeps a burst from paying for it per report.
    const QString now = timeOfDay();
    const QDateTime arrived = QDateTime::currentDateTime();
    auto& ctx = core_.ctx;
    std::vector<Match>& matches = matches_;
    std::lock_guard lock(ctx.clientsLock);
    core_.ensureIndex();
    auto& list = ctx.tree.records();
    for (const Admitted& in : reports) {
        out.firstMatchLine.push_back(out.matchLines.size());
        if (in.presence) {
            core_.presence.offer(*in.presence);
            continue;
        }
        core_.matcher.match(list, in.key, broadcast, matches);
        for (const Match& m : matches) {
            if (debug) {
                out.matchLines.push_back(
                    m.run == 1 ? QStringLiteral("LISTEN: CLIENT matching by ") +
                                     QString::fromLatin1(m.rule) + QStringLiteral(" [SUCCESS]")
                               : QStringLiteral("LISTEN: ==[DUPLICATED]== CLIENT matching by ") +
                                     QString::fromLatin1(m.rule) + QStringLiteral("[SUCCESS]"));
            }
            ClientRecord& r = list[static_cast<std::size_t>(m.index)];
            r.reportTime = now;
            const auto up = ctx.tree.updateUpwards(m.index, deliveryStateOf(in.key.kind));
            out.changed.insert(out.changed.end(), up.begin(), up.end());
        }
        // Every mailing whose reports still count keeps its own recipients, whatever the
        // tree shows now; a change after a mailing's summary is a late report.
        for (const Heard& h : core_.mailings.match(in.key, matches, core_.listGeneration)) {
            if (auto late = core_.mailings.hear(h, deliveryStateOf(in.key.kind), now, arrived))
                out.late.push_back(std::move(*late));
        }
    }
    std::sort(out.changed.begin(), out.changed.end());
    out.changed.erase(std::unique(out.changed.begin(), out.changed.end()), out.changed.end());
    return out;
}

void ReportListener::writeDebugLines(const Admission& admission, const Applied& applied) {
    for (const QString& l : admission.rejected) debugLine(l);
    // Each report's header comes first, then its match lines.
    const auto& reports = admission.reports;
    for (std::size_t n = 0; n < reports.size(); ++n) {
        const ReportKey& key = reports[n].key;
        debugLine(QString());
        debugLine(QStringLiteral("######################"));
        debugLine(QStringLiteral("LISTEN: INCOMING PACKET FROM CLIENT: ") + kindText(key.kind));
        debugLine(QStringLiteral("LISTEN: ClientAddr: ") + key.senderQString());
        debugLine(QStringLiteral("LISTEN: RecvClientName: ") + key.clientName.toQString());
        debugLine(QStringLiteral("LISTEN: RecvClientFQDNName: ") + key.clientFqdn.toQString());
        debugLine(QStringLiteral("LISTEN: SentMsgRootId: ") + key.rootId.toQString());
        debugLine(QStringLiteral("LISTEN: SentMsgGUID: ") + key.guid.toQString());
        debugLine(QStringLiteral("LISTEN: ReportMask: ") +
                  QString::number(static_cast<std::uint8_t>(key.kind)));
        if (key.kind == ReportKind::IAmHere) continue;
        debugLine(QStringLiteral("LISTEN: Look down for success match! ---vvv"));
        const std::size_t end =
            n + 1 < reports.size() ? applied.firstMatchLine[n + 1] : applied.matchLines.size();
        for (std::size_t k = applied.firstMatchLine[n]; k < end; ++k)
            debugLine(applied.matchLines[k]);
    }
}

}  // namespace tw::server::engine
