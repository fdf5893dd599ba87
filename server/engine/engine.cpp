#include "server/engine/engine.h"

#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <variant>

#include "common/diagnostics.h"
#include "common/events.h"
#include "common/platform/descriptors.h"
#include "common/text.h"
#include "server/data/clients.h"
#include "server/engine/engine_core.h"
#include "server/engine/engine_state.h"
#include "server/engine/event_channel.h"
#include "server/engine/mailing.h"
#include "server/engine/report_listener.h"
#include "server/engine/scanner.h"
#include "server/engine/sender.h"
#include "server/engine/worker.h"

namespace tw::server {

using namespace engine;

struct ServerEngine::Impl {
    Impl(ServerEngine* engine, ServerContext& context, const InterfaceTexts& interfaceTexts)
        : q(engine),
          texts(interfaceTexts),
          events([this](WorkerEvent& event) { std::visit([this](auto& e) { on(e); }, event); }),
          core(context, events),
          listener(core) {}

    ServerEngine* q;
    const InterfaceTexts& texts;
    // Declared before everything the workers use, and the workers after it: they are stopped
    // and joined before the channel and the core go.
    EventChannel events;
    Core core;
    ReportListener listener;
    Timing timing;
    HistoryStore* history = nullptr;  // where mailings and late reports are recorded; set first

    QTimer sendTimer;       // the mailing's waiting time: its end writes the summary
    QTimer countdownTimer;  // a second of the check's or the scan's countdown
    int intervalMs = 0;
    // The mailing whose summary the end of mailing writes.
    std::string mailingRootId, mailingText;

    // What the engine is doing; changed only by advance().
    EngineState state = EngineState::Idle;
    int countdown = 0;  // seconds left of the check or the scan (Probing, Scanning)

    struct Pass {
        PassId id = 0;
        std::shared_ptr<PassToken> token;
        Worker worker;
    };
    std::vector<Pass> passes;  // started and not yet heard to have ended
    PassId lastPassId = 0;
    // The pass of the current mailing and of the current probe, until it has ended; 0: none.
    PassId mailingPass = 0, probePass = 0;
    Worker collector;

    // The settings as they are now; every operation takes one copy and works from it, so that
    // a change in between never mixes two versions.
    ServerConfig config() const { return core.ctx.settings->snapshot(); }

    // Applies `event`; false (and the state unchanged) when it is not allowed now.
    bool advance(EngineEvent event) {
        const auto next = transition(state, event);
        if (!next) return false;
        state = *next;
        return true;
    }

    bool mailingRuns() const {
        return state == EngineState::Sending || state == EngineState::SendingPastWait;
    }
    bool scannerBusy() const {
        return state == EngineState::Probing || state == EngineState::Scanning ||
               state == EngineState::Finishing;
    }
    bool closing() const { return state == EngineState::Closing; }

    // ----- What the workers tell (on this thread, in the order they told it)

    void on(PassProgress& p) {
        // A stopped pass's last steps, told after the operator learnt of the stop, are no news.
        if (p.pass != mailingPass || !mailingRuns()) return;
        emit q->statusText(texts[Text::Sending] + QLatin1Char(' ') + QString::number(p.number) +
                           QLatin1Char('/') + QString::number(p.total));
    }

    void on(ItemsChanged& c) {
        if (!c.indices.empty())
            emit q->itemsChanged(QVector<int>(c.indices.begin(), c.indices.end()));
    }

    void on(PassEnded& e) {
        reap(e.pass);
        if (e.pass == mailingPass) {
            mailingPass = 0;
            if (!mailingRuns()) return;  // stopped: the operator has been told
            advance(EngineEvent::PassEnded);
            if (e.completed) {
                emit q->sendButtonCaption(texts[Text::SendMessage]);
                emit q->statusText(texts[Text::SendingFinished]);
            }
        } else if (e.pass == probePass) {
            probePass = 0;
            if (state == EngineState::Finishing) advance(EngineEvent::PassEnded);
        }
    }

    // A report after the summary: its own event record and an entry in the record of
    // mailings, so that neither keeps saying "Not delivered" about a client that has confirmed.
    void on(LateReports& l) {
        for (const LateReport& r : l.reports) {
            const QString status = stateWord(r.client.state, texts) + QLatin1Char(' ') +
                                   texts[Text::In] + QLatin1Char(' ') + r.client.reportTime;
            tw::diag::writeEventLog(
                kEventInformation, eventId(ServerEvent::LateReport), r.rootId.toStdString(),
                (r.client.name + QStringLiteral(" (") + r.client.address + QLatin1Char(')'))
                    .toStdString(),
                status.toStdString());
            if (history) history->recordLateReport(r.rootId, r.ordinal, r.client, r.counts);
        }
        if (!l.reports.empty()) emit q->mailingProgressChanged();
    }

    void on(ScanFinished& s) {
        if (!s.saved) {
            // The old database stays in place and in memory; the operator must know the scan's
            // result is gone.
            emit q->messageBox(texts[Text::ErrorTitle],
                               s.copyFailed ? texts[Text::ClientsBackupFailed].arg(s.backupName)
                                            : texts[Text::CantCreateClientsFile],
                               tw::platform::BoxIcon::Error);
            return;
        }
        if (s.backupKept)
            emit q->statusText(texts[Text::ClientsScanner] + QStringLiteral(": ") +
                               texts[Text::BackupKept].arg(s.backupName));
        if (s.reload.failed()) {
            emit q->fatalError(s.reload.message, -1);
            return;
        }
        emit q->clientsReloaded();
    }

    // ----- Passes

    // Joins the pass that has told its end (its thread is returning).
    void reap(PassId id) {
        const auto it =
            std::find_if(passes.begin(), passes.end(), [id](const Pass& p) { return p.id == id; });
        if (it == passes.end()) return;
        it->worker.join();
        passes.erase(it);
    }

    // Any attempt still under way is abandoned, and no further one starts.
    void stopPass(PassId id) {
        for (auto& p : passes) {
            if (p.id == id) p.token->stop();
        }
    }

    // Starts a pass with a packet of `kind`; its events name the id returned.
    PassId startPass(const ServerConfig& cfg, std::uint8_t kind, const std::u16string& rootId,
                     const QString* text) {
        PassJob job;
        job.id = ++lastPassId;
        job.packet.systemMessage = kind;
        job.packet.msgRootId = rootId;
        job.packet.serverName = toU16(core.ctx.hostName);
        job.packet.language = toU16(texts.language());
        if (text) job.packet.msgText = toU16(*text);
        {
            std::lock_guard lock(core.ctx.clientsLock);
            job.listGeneration = core.listGeneration;
            core.ensureIndex();
        }
        job.broadcastMode = cfg.broadcast;
        job.broadcastIp = cfg.broadcastAddress;
        job.tcp = cfg.transport == MailingTransport::Tcp;
        job.port = cfg.clientPort;
        job.signer = core.signing ? &core.signing->signer() : nullptr;
        job.signingBatch = std::max<std::size_t>(1, timing.signingBatch);
        job.connectTimeout = timing.connectTimeout;
        job.tcpInFlight =
            timing.tcpInFlight != 0 ? timing.tcpInFlight : tw::platform::connectionAttemptLimit();
        const PassId id = job.id;
        auto token = std::make_shared<PassToken>();
        Worker worker(
            [this, job = std::move(job), token]() mutable { runPass(core, std::move(job), token); },
            [token] { token->stop(); });
        passes.push_back(Pass{id, token, std::move(worker)});
        return id;
    }

    // ----- Mailings

    void resetStates() {
        std::vector<int> all;
        {
            std::lock_guard lock(core.ctx.clientsLock);
            core.ctx.tree.resetDeliveryStates();
            core.matcher.forgetSent();
            all.resize(core.ctx.tree.records().size());
            for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
        }
        if (!all.empty()) emit q->itemsChanged(QVector<int>(all.begin(), all.end()));
    }

    void endMailing(bool eventLog) {
        MailingEnd end;
        std::optional<MailingRecord> outcome;
        {
            std::lock_guard lock(core.ctx.clientsLock);
            end = finishMailing(core.ctx.tree, texts);
            // Only a mailing's end writes its outcome; a check's end has none.
            auto& book = core.lastMailing;
            if (eventLog && book && !book->summaryWritten &&
                book->listGeneration == core.listGeneration) {
                const auto& list = core.ctx.tree.records();
                book->record.clients.clear();
                book->record.clients.reserve(book->positions.size());
                for (const int i : book->positions) {
                    const ClientRecord& r = list[static_cast<std::size_t>(i)];
                    book->record.clients.push_back({r.name, r.address, r.deliveryState,
                                                    r.deliveryState == DeliveryState::NotDelivered
                                                        ? QString()
                                                        : r.reportTime});
                }
                book->summaryWritten = true;
                book->waitEnds = QDateTime::currentDateTime();
                outcome = book->record;
            }
        }
        if (!end.changed.empty())
            emit q->itemsChanged(QVector<int>(end.changed.begin(), end.changed.end()));
        if (eventLog)
            tw::diag::writeEventLog(kEventInformation, eventId(ServerEvent::MailingSent),
                                    mailingRootId, mailingText, end.summary.toStdString());
        if (outcome) {
            // Handed over outside the lock; the record writes it on its own thread.
            if (history) history->recordMailing(std::move(*outcome));
            emit q->mailingProgressChanged();
        }
    }

    // With the lock held, before the pass starts: which records this mailing goes to.
    void openBook(const ServerConfig& cfg, const QString& rootId, const QString& text,
                  int intervalMs) {
        Core::MailingBook book;
        book.record.rootId = rootId;
        book.record.time = QDateTime::currentDateTime();
        book.record.text = text;
        const auto& list = core.ctx.tree.records();
        const bool broadcast =
            cfg.broadcast && !list.empty() && list[0].checkMark == CheckMark::Checked;
        book.record.transport = broadcast ? QStringLiteral("broadcast")
                                : cfg.transport == MailingTransport::Tcp ? QStringLiteral("TCP")
                                                                         : QStringLiteral("UDP");
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i].folder && list[i].checkMark == CheckMark::Checked)
                book.positions.push_back(static_cast<int>(i));
        }
        book.listGeneration = core.listGeneration;
        book.waitEnds = book.record.time.addMSecs(intervalMs);
        core.lastMailing = std::move(book);
    }

    // A mailing still waiting for reports is closed with its summary before anything resets
    // the states it would report, so its record in the event log is never lost or falsified.
    void closeWaitingMailing() {
        if (state != EngineState::Waiting) return;
        sendTimer.stop();
        advance(EngineEvent::WaitEnded);
        endMailing(true);
    }

    // ----- The check and the scan

    // The scanner job `job` cannot start now; false when it may.
    bool refuseScannerJob(Text job) {
        Text why;
        if (mailingRuns())
            why = Text::WaitForSending;
        else if (scannerBusy())
            why = Text::WaitForRunningJob;
        else
            return false;
        emit q->statusText(texts[job] + QStringLiteral(": ") + texts[why]);
        return true;
    }

    // The job that counts down in the current state, by its name in the status bar.
    Text countingJob() const {
        return state == EngineState::Scanning ? Text::ClientsScanner : Text::CheckWorkingClients;
    }
    void showCountdown() {
        emit q->statusText(texts[countingJob()] + QStringLiteral(": ") +
                           QString::number(countdown) + QLatin1Char(' ') + texts[Text::UnitSec]);
    }
    // After the Check or Scan event: the countdown starts with its first text.
    void startCountdown() {
        countdown = std::max(1, timing.scannerSeconds);
        showCountdown();
        countdownTimer.start();
    }

    // A second of the countdown. At zero the job ends: a scan's collector writes what it has
    // gathered, a check's silent clients become "Not delivered". The state waits for the
    // probe's pass unless it has ended already.
    void tick() {
        if (state != EngineState::Probing && state != EngineState::Scanning) return;
        if (--countdown > 0) {
            showCountdown();
            return;
        }
        const Text job = countingJob();
        const bool scan = state == EngineState::Scanning;
        advance(EngineEvent::CountdownEnded);
        countdownTimer.stop();
        emit q->statusText(texts[job] + QStringLiteral(": ") + texts[Text::JobFinished]);
        if (scan)
            core.presence.stop(false);
        else
            endMailing(false);
        if (probePass == 0) advance(EngineEvent::PassEnded);
    }
};

ServerEngine::ServerEngine(ServerContext& context, const InterfaceTexts& texts, QObject* parent)
    : QObject(parent), d_(std::make_unique<Impl>(this, context, texts)) {
    d_->sendTimer.setSingleShot(true);
    d_->countdownTimer.setInterval(1000);
    connect(&d_->sendTimer, &QTimer::timeout, this, [this] {
        if (d_->advance(EngineEvent::WaitEnded)) d_->endMailing(true);
    });
    connect(&d_->countdownTimer, &QTimer::timeout, this, [this] { d_->tick(); });
}

ServerEngine::~ServerEngine() { shutdown(); }

void ServerEngine::setTiming(const Timing& timing) { d_->timing = timing; }

void ServerEngine::setWorkerTap(EventChannel::Tap tap) { d_->events.setTap(std::move(tap)); }

bool ServerEngine::startListener() {
    if (d_->listener.running()) return true;
    ReportListener::Options options;
    options.replayMemory = d_->timing.replayMemory;
    options.receiveBuffer = d_->timing.receiveBuffer;
    if (!d_->listener.open(d_->config().reportPort, options)) return false;
    d_->listener.start();
    return true;
}

Transport ServerEngine::listenerRefusedHalf() const { return d_->listener.refusedHalf(); }

void ServerEngine::sendRequest(const QString& editorText) {
    auto& d = *d_;
    if (d.closing()) return;
    // A pass that has ended by now counts as ended: the click is then a new mailing.
    d.events.deliverPending();
    if (d.mailingRuns()) {
        // The pass starts no further attempt and abandons those under way.
        d.stopPass(d.mailingPass);
        d.sendTimer.stop();
        d.advance(EngineEvent::Stop);
        emit sendButtonCaption(d.texts[Text::SendMessage]);
        emit statusText(d.texts[Text::SendingInterrupted]);
        return;
    }
    QString text = editorText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    bool anyChecked = false;
    {
        std::lock_guard lock(d.core.ctx.clientsLock);
        const auto& list = d.core.ctx.tree.records();
        anyChecked = std::any_of(list.begin(), list.end(), [](const ClientRecord& r) {
            return hasBits(r.checkMark, CheckMark::Checked);
        });
    }
    if (text.isEmpty() || !anyChecked) return;
    if (d.scannerBusy()) {
        emit statusText(d.texts[Text::WaitForScanner]);
        return;
    }
    d.closeWaitingMailing();
    const ServerConfig cfg = d.config();

    emit sendButtonCaption(d.texts[Text::StopSending]);
    d.resetStates();
    text.truncate(static_cast<int>(kMsgTextWidth));
    const std::u16string rootId = makeMsgRootId();
    d.mailingRootId = tw::utf16ToUtf8(rootId);
    d.mailingText = text.toStdString();
    if (const auto interval = waitingInterval(cfg.waitTime, cfg.waitUnit)) d.intervalMs = *interval;
    {
        std::lock_guard lock(d.core.ctx.clientsLock);
        d.openBook(cfg, toQString(rootId), text, d.intervalMs);
    }
    d.mailingPass = d.startPass(cfg, kSysReportsWanted, rootId, &text);
    d.sendTimer.start(d.intervalMs);
    d.advance(EngineEvent::Send);
    emit mailingProgressChanged();
}

std::optional<ServerEngine::MailingProgress> ServerEngine::mailingProgress() const {
    auto& core = d_->core;
    std::lock_guard lock(core.ctx.clientsLock);
    const auto& book = core.lastMailing;
    if (!book) return std::nullopt;
    MailingProgress p;
    p.waitEnds = book->waitEnds;
    p.ended = book->summaryWritten;
    if (book->summaryWritten) {
        p.counts = book->record.counts();
    } else if (book->listGeneration == core.listGeneration) {
        const auto& list = core.ctx.tree.records();
        for (const int i : book->positions)
            p.counts.add(list[static_cast<std::size_t>(i)].deliveryState);
    }
    return p;
}

std::vector<int> ServerEngine::followUp(FollowUp which) const {
    auto& core = d_->core;
    std::lock_guard lock(core.ctx.clientsLock);
    const auto& book = core.lastMailing;
    std::vector<int> out;
    if (!book || book->listGeneration != core.listGeneration) return out;
    const auto& list = core.ctx.tree.records();
    for (std::size_t k = 0; k < book->positions.size(); ++k) {
        const int i = book->positions[k];
        const DeliveryState state = book->summaryWritten
                                        ? book->record.clients[k].state
                                        : list[static_cast<std::size_t>(i)].deliveryState;
        const bool confirmed = state == DeliveryState::Confirmed;
        const bool wanted = which == FollowUp::Unconfirmed
                                ? !confirmed
                                : !confirmed && state != DeliveryState::Delivered;
        if (wanted) out.push_back(i);
    }
    return out;
}

QString ServerEngine::lastMailingText() const {
    std::lock_guard lock(d_->core.ctx.clientsLock);
    return d_->core.lastMailing ? d_->core.lastMailing->record.text : QString();
}

void ServerEngine::setHistory(HistoryStore* history) { d_->history = history; }

HistoryStore* ServerEngine::history() const { return d_->history; }

bool ServerEngine::sending() const { return d_->mailingRuns(); }

bool ServerEngine::mailingWaiting() const {
    return d_->state == EngineState::Sending || d_->state == EngineState::Waiting;
}

void ServerEngine::startNewClientsScan() {
    auto& d = *d_;
    if (d.closing()) return;
    d.events.deliverPending();
    const ServerConfig cfg = d.config();
    // Discovery always goes to the broadcast address, in broadcast mode or not.
    if (unusableBroadcastAddress(cfg.broadcastAddress)) {
        emit messageBox(d.texts[Text::ErrorTitle], d.texts[Text::BadBroadcastAddress],
                        tw::platform::BoxIcon::Error);
        return;
    }
    if (d.refuseScannerJob(Text::ClientsScanner)) return;
    // The reload at the end of the scan replaces every record a waiting mailing reports on.
    d.closeWaitingMailing();
    d.collector.join();

    d.advance(EngineEvent::Scan);
    d.startCountdown();

    const std::u16string rootId = makeMsgRootId();
    d.core.presence.open(toQString(rootId));
    CollectorJob job{cfg.clientsFile, cfg.scanCaption, cfg.scanAddress,
                     d.texts[Text::ClientsScanner], &d.texts};
    auto& core = d.core;
    d.collector =
        Worker([&core, job = std::move(job)]() mutable { runCollector(core, std::move(job)); },
               [&core] { core.presence.stop(true); });
    d.probePass = d.startPass(cfg, kSysReportsWanted | kSysClientDiscover, rootId, nullptr);
}

void ServerEngine::startCheck(bool anyChecked) {
    auto& d = *d_;
    if (d.closing()) return;
    d.events.deliverPending();
    const ServerConfig cfg = d.config();
    if (cfg.broadcast && unusableBroadcastAddress(cfg.broadcastAddress)) {
        emit messageBox(d.texts[Text::ErrorTitle], d.texts[Text::BadBroadcastAddress],
                        tw::platform::BoxIcon::Error);
        return;
    }
    if (!anyChecked) {
        emit messageBox(d.texts[Text::ErrorTitle], d.texts[Text::NoCheckedClients],
                        tw::platform::BoxIcon::Error);
        return;
    }
    if (d.refuseScannerJob(Text::CheckWorkingClients)) return;
    d.closeWaitingMailing();
    d.resetStates();

    d.advance(EngineEvent::Check);
    d.startCountdown();
    d.probePass = d.startPass(cfg, kSysReportsWanted | kSysClientCheck, makeMsgRootId(), nullptr);
}

bool ServerEngine::scanRunning() const { return d_->state == EngineState::Scanning; }

QString ServerEngine::broadcastIndicator() const {
    const bool broadcast = d_->config().broadcast;
    return d_->texts[broadcast ? Text::BroadcastIndicator : Text::UnicastIndicator];
}

bool ServerEngine::takeUdpWarning() {
    auto& settings = *d_->core.ctx.settings;
    const ServerConfig cfg = settings.snapshot();
    if (cfg.transport != MailingTransport::Udp || cfg.udpWarningShown) return false;
    settings.setUdpWarningShown();
    return true;
}

bool ServerEngine::signingReserveFull() const {
    return d_->core.signing && d_->core.signing->full();
}

void ServerEngine::shutdown() {
    auto& d = *d_;
    if (d.closing()) return;
    // What the workers have done by now counts: a pass that has ended leaves its state.
    d.events.deliverPending();
    const EngineState was = d.state;
    d.advance(EngineEvent::Close);
    // Every pass abandons its attempts at once; then all of them are waited for together.
    for (auto& p : d.passes) p.token->stop();
    d.listener.stop();
    d.passes.clear();  // each worker joins its thread
    d.countdownTimer.stop();
    d.sendTimer.stop();
    switch (was) {
        case EngineState::Scanning:
            // The collector saves what it has gathered so far; the window ends after that.
            d.core.presence.stop(true);
            d.collector.join();
            break;
        case EngineState::Sending:
        case EngineState::Waiting:
            // The mailing's record in the event log is written now rather than lost.
            d.collector.join();
            d.endMailing(true);
            break;
        default:
            // A check that still counts down ends without its summary.
            d.collector.join();
            break;
    }
    // Every worker has ended. What they told before is heard now (a late report still gets
    // its records); after this, nothing.
    d.events.deliverPending();
    d.events.close();
}

}  // namespace tw::server
