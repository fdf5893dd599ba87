#include "server/engine/report_listener.h"

#include <algorithm>

#include "common/diagnostics.h"
#include "common/platform/fault_report.h"
#include "server/engine/engine_core.h"

namespace tw::server::engine {

namespace {

// Reports taken in one go before they are handled; the rest wait for the next round, which
// follows at once.
constexpr std::size_t kBatchLimit = 1024;

QString kindText(ReportKind kind) {
    if (kind == ReportKind::IAmHere) return QStringLiteral("#M_REP_IAMHERE");
    if (kind == ReportKind::Active) return QStringLiteral("#M_REP_ACTIVE");
    return QStringLiteral("--- REGULAR REPORT ---");
}

// A keyed server reads the trailer behind the record too; without an office key it reads the
// record alone, as it always did.
std::size_t bytesToRead(const ServerContext& ctx) {
    return ctx.keys.office ? kReportPacketSize + auth::kTrailerHead + auth::kMacBytes
                           : kReportPacketSize;
}

}  // namespace

ReportListener::ReportListener(Core& core)
    : core_(core), receiver_(bytesToRead(core.ctx)), replayGuard_(core.ctx.keys.maxClockSkew) {}

ReportListener::~ReportListener() { stop(); }

bool ReportListener::open(int port) { return receiver_.open(port); }

void ReportListener::start() {
    if (thread_.running() || receiver_.stopped()) return;
    thread_ = Worker([this] { run(); }, [this] { receiver_.stop(); });
}

void ReportListener::stop() {
    receiver_.stop();
    thread_.join();
}

void ReportListener::run() {
    tw::platform::prepareFaultStackForThread();
    // Sleeps until a report arrives; every report waiting then is handled in one round.
    for (;;) {
        std::vector<net::Received> batch = receiver_.wait(kBatchLimit);
        if (batch.empty()) return;  // stopped
        handle(batch);
    }
}

void ReportListener::handle(std::vector<net::Received>& batch) {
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

ReportListener::Admission ReportListener::admit(std::vector<net::Received>& batch) {
    Admission out;
    out.reports.reserve(batch.size());
    // Anyone who can reach the port could otherwise mark a workstation "Confirmed".
    const auto& office = core_.ctx.keys.office;
    const std::uint64_t nowMs = office ? auth::nowMs() : 0;
    for (auto& received : batch) {
        if (office) {
            const auth::Verdict v =
                auth::verify(received.data, kReportPacketSize, *office, replayGuard_, nowMs);
            if (v != auth::Verdict::Ok) {
                out.rejected.push_back(QStringLiteral("LISTEN: REJECTED: ") +
                                       QString::fromStdString(received.peerAddress) +
                                       QStringLiteral(": ") +
                                       QString::fromLatin1(auth::verdictText(v)));
                continue;
            }
        }
        Admitted in;
        in.report = ReportPacket::parse(received.data);
        const QString peer = QString::fromStdString(received.peerAddress);
        in.report.clientAddr = toU16(peer);
        in.key = ReportKey{toQString(in.report.msgRootId), toQString(in.report.msgGuid), peer,
                           toQString(in.report.clientName), toQString(in.report.clientFqdn)};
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
    std::lock_guard lock(ctx.clientsLock);
    core_.ensureIndex();
    auto& list = ctx.tree.records();
    for (const Admitted& in : reports) {
        out.firstMatchLine.push_back(out.matchLines.size());
        if (in.report.kind == ReportKind::IAmHere) {
            core_.presence.offer(in.report);
            continue;
        }
        const std::vector<Match> matches = core_.matcher.match(list, in.key, broadcast);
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
            const auto up = ctx.tree.updateUpwards(m.index, deliveryStateOf(in.report.kind));
            out.changed.insert(out.changed.end(), up.begin(), up.end());
        }
        // Every mailing whose reports still count keeps its own recipients, whatever the
        // tree shows now; a change after a mailing's summary is a late report.
        for (const Heard& h : core_.mailings.match(in.key, matches, core_.listGeneration)) {
            if (auto late = core_.mailings.hear(h, deliveryStateOf(in.report.kind), now, arrived))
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
        const Admitted& in = reports[n];
        debugLine(QString());
        debugLine(QStringLiteral("######################"));
        debugLine(QStringLiteral("LISTEN: INCOMING PACKET FROM CLIENT: ") +
                  kindText(in.report.kind));
        debugLine(QStringLiteral("LISTEN: ClientAddr: ") + toQString(in.report.clientAddr));
        debugLine(QStringLiteral("LISTEN: RecvClientName: ") + in.key.clientName);
        debugLine(QStringLiteral("LISTEN: RecvClientFQDNName: ") + in.key.clientFqdn);
        debugLine(QStringLiteral("LISTEN: SentMsgRootId: ") + in.key.rootId);
        debugLine(QStringLiteral("LISTEN: SentMsgGUID: ") + in.key.guid);
        debugLine(QStringLiteral("LISTEN: ReportMask: ") +
                  QString::number(static_cast<std::uint8_t>(in.report.kind)));
        if (in.report.kind == ReportKind::IAmHere) continue;
        debugLine(QStringLiteral("LISTEN: Look down for success match! ---vvv"));
        const std::size_t end =
            n + 1 < reports.size() ? applied.firstMatchLine[n + 1] : applied.matchLines.size();
        for (std::size_t k = applied.firstMatchLine[n]; k < end; ++k)
            debugLine(applied.matchLines[k]);
    }
}

}  // namespace tw::server::engine
