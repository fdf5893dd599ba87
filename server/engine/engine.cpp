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
#include "server/engine/mailing_registry.h"
#include "server/engine/repeater.h"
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
    QTimer repeatTimer;     // the next round of repeats
    QTimer tryingTimer;     // the next mailing whose trying ends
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
    // The mailing the operator stopped while its pass ran. Stop never waits for the clients
    // lock (the pass may hold it for a batch), so the mailing stops trying when its pass is
    // over (settleLast); a mailing is not repeated while its pass runs anyway.
    MailingSerial stoppedMailing = 0;
    bool tryingNow(const TrackedMailing& m) const { return m.trying && m.serial != stoppedMailing; }
    Worker collector;

    // The round of repeats under way, if any; rounds never overlap.
    struct Round {
        PassId id = 0;
        std::shared_ptr<PassToken> token;
        Worker worker;
    };
    std::optional<Round> round;
    std::chrono::steady_clock::time_point lastRoundStarted{};
    Worker resumer;  // reads the mailings still trying from the record at start-up
    bool resumeAsked = false;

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
            // Its GUIDs are all in the records now: the mailing keeps them from here on, and
            // its repeats can begin.
            settleLast();
            scheduleRepeats();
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
        if (l.reports.empty()) return;
        emit q->mailingProgressChanged();
        scheduleRepeats();  // the report may have been the last one a mailing waited for
    }

    void on(RoundEnded& r) {
        if (round && round->id == r.round) {
            round->worker.join();
            round.reset();
        }
        scheduleRepeats();
    }

    // Mailings of an earlier run that are still trying: followed again, and tried at once
    // (their clients may have come back while the server was away).
    void on(OutstandingRead& r) {
        resumer.join();
        if (!r.error.isEmpty())
            debugLine(QStringLiteral("DELIVERY: the mailings still trying could not be read: ") +
                      r.error);
        if (r.mailings.empty()) return;
        const QDateTime now = QDateTime::currentDateTime();
        std::vector<MailingRegistry::LetGo> letGo;
        int taken = 0;
        {
            std::lock_guard lock(core.ctx.clientsLock);
            for (MailingRecord& record : r.mailings) {
                if (!(now < record.tryingUntil)) continue;
                TrackedMailing m;
                m.broadcast = record.transport == QLatin1String("broadcast");
                m.guids.resize(record.clients.size());
                for (std::size_t k = 0; k < record.clients.size(); ++k) {
                    if (const auto g = parseGuid(record.clients[k].guid)) m.guids[k] = *g;
                    record.clients[k].guid.clear();
                }
                m.record = std::move(record);
                m.language = texts.language();
                m.summaryWritten = m.recorded = m.outstandingRecorded = m.resumed = true;
                m.trying = true;
                m.tryingUntil = m.record.tryingUntil;
                m.waitEnds = m.record.time;
                core.mailings.add(std::move(m), letGo);
                ++taken;
            }
        }
        debugLine(
            QStringLiteral("DELIVERY: %1 mailings of an earlier run still trying").arg(taken));
        letGoOf(letGo);
        lastRoundStarted = std::chrono::steady_clock::now() - timing.repeatEvery;
        scheduleRepeats();
        emit q->mailingProgressChanged();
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
        // The mailing the tree shows keeps its recipients' GUIDs before the records lose them.
        settleLast();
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
            TrackedMailing* m = core.last();
            if (eventLog && m && !m->summaryWritten && m->listGeneration == core.listGeneration) {
                const auto& list = core.ctx.tree.records();
                std::vector<MailingClient> summary;
                summary.reserve(m->positions.size());
                for (const int i : m->positions) {
                    const ClientRecord& r = list[static_cast<std::size_t>(i)];
                    summary.push_back({r.name, r.address, r.deliveryState,
                                       r.deliveryState == DeliveryState::NotDelivered
                                           ? QString()
                                           : r.reportTime});
                }
                core.mailings.summarise(*m, summary);
                m->waitEnds = QDateTime::currentDateTime();
                outcome = m->record;
                outcome->tryingUntil = QDateTime();
                // A mailing that goes on trying is recorded with the GUIDs its repeats use, so
                // that a later start takes it up again; while its pass still writes them, that
                // follows once the pass is over (settleLast).
                if (history && m->trying && !m->attached) {
                    outcome->tryingUntil = m->tryingUntil;
                    for (std::size_t k = 0; k < outcome->clients.size(); ++k)
                        if (!m->guids[k].empty()) outcome->clients[k].guid = guidText(m->guids[k]);
                    m->outstandingRecorded = true;
                }
                m->recorded = history != nullptr;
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
            scheduleRepeats();  // everyone may have confirmed within the waiting time
        }
    }

    // ----- Mailings that go on trying

    struct OutstandingWrite {
        QString rootId;
        QDateTime until;
        std::vector<QString> guids;
    };

    // The mailing the tree shows keeps its own GUIDs from now on. Called once no pass writes
    // them any more (its pass told its end or was stopped, or the engine closes) and before
    // anything resets or reloads the records.
    void settleLast() {
        std::optional<OutstandingWrite> write;
        bool stopped = false;
        {
            std::lock_guard lock(core.ctx.clientsLock);
            TrackedMailing* m = core.last();
            if (!m || !m->attached) return;
            if (m->serial == stoppedMailing && m->trying) {
                m->trying = false;
                stopped = true;
            }
            core.mailings.detach(*m, core.ctx.tree.records(), core.listGeneration);
            write = outstandingOf(*m);
        }
        if (write) history->recordOutstanding(write->rootId, write->until, write->guids);
        if (stopped) emit q->mailingProgressChanged();
    }

    // With the lock held: what the record still lacks of a mailing that goes on trying, when
    // its summary was written while its pass still ran.
    std::optional<OutstandingWrite> outstandingOf(TrackedMailing& m) {
        if (!history || !m.recorded || m.outstandingRecorded || !m.trying || m.attached)
            return std::nullopt;
        m.outstandingRecorded = true;
        OutstandingWrite w{m.record.rootId, m.tryingUntil, {}};
        w.guids.reserve(m.guids.size());
        for (const Guid& g : m.guids) w.guids.push_back(g.empty() ? QString() : guidText(g));
        return w;
    }

    // The mailing tries no more: the record forgets its GUIDs, and its clients that were not
    // reached count as not delivered.
    void endTrying(MailingSerial serial, const char* why) {
        QString rootId;
        bool recorded = false;
        int pending = 0;
        {
            std::lock_guard lock(core.ctx.clientsLock);
            TrackedMailing* m = core.mailings.find(serial);
            if (!m || !m->trying) return;
            m->trying = false;
            rootId = m->record.rootId;
            recorded = m->outstandingRecorded;
            m->outstandingRecorded = false;
            pending = m->pendingCount();
        }
        debugLine(QStringLiteral("DELIVERY: mailing %1 stopped trying (%2), %3 clients not reached")
                      .arg(rootId, QLatin1String(why))
                      .arg(pending));
        if (recorded && history) history->endOutstanding(rootId);
        emit q->mailingProgressChanged();
    }

    // The mailings let go to keep within the registry's bounds.
    void letGoOf(const std::vector<MailingRegistry::LetGo>& letGo) {
        const MailingRegistry::Limits limits;
        for (const auto& g : letGo) {
            debugLine(
                QStringLiteral("DELIVERY: mailing %1 (%2 clients) no longer followed: more "
                               "than %3 mailings or %4 clients%5")
                    .arg(g.rootId)
                    .arg(g.recipients)
                    .arg(limits.mailings)
                    .arg(limits.recipients)
                    .arg(g.wasTrying ? QStringLiteral(", it stopped trying early") : QString()));
            if (g.outstandingRecorded && history) history->endOutstanding(g.rootId);
        }
        if (!letGo.empty()) emit q->mailingProgressChanged();
    }

    // Ends the trying that is due, then sets the timers of the next end and the next round.
    void scheduleRepeats() {
        if (closing()) return;
        const QDateTime now = QDateTime::currentDateTime();
        std::vector<MailingSerial> due, done;
        QDateTime nextEnd;
        bool roundWanted = false;
        {
            std::lock_guard lock(core.ctx.clientsLock);
            for (const TrackedMailing& m : core.mailings.mailings()) {
                if (!m.trying) continue;
                if (!(now < m.tryingUntil)) {
                    due.push_back(m.serial);
                    continue;
                }
                // Nothing more can come of it: it stops listing itself as trying.
                if (m.summaryWritten && m.counts.total > 0 &&
                    m.counts.confirmed == m.counts.total) {
                    done.push_back(m.serial);
                    continue;
                }
                if (!nextEnd.isValid() || m.tryingUntil < nextEnd) nextEnd = m.tryingUntil;
                if (!m.attached && m.pendingCount() > 0) roundWanted = true;
            }
        }
        for (const MailingSerial serial : due) endTrying(serial, "its time is over");
        for (const MailingSerial serial : done) endTrying(serial, "every client confirmed");
        tryingTimer.stop();
        if (nextEnd.isValid())
            tryingTimer.start(static_cast<int>(
                std::clamp<qint64>(now.msecsTo(nextEnd) + 1, 0, std::numeric_limits<int>::max())));
        if (round) return;  // the next is planned when it ends
        if (!roundWanted) {
            repeatTimer.stop();
            return;
        }
        if (repeatTimer.isActive()) return;
        if (lastRoundStarted == std::chrono::steady_clock::time_point{}) {
            // The first round of a run waits as long as a round does after a mailing's pass.
            lastRoundStarted = std::chrono::steady_clock::now();
        }
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - lastRoundStarted);
        const auto wait = std::max(std::chrono::milliseconds(0), timing.repeatEvery - since);
        repeatTimer.start(static_cast<int>(wait.count()));
    }

    void startRound() {
        if (closing() || round) return;
        const ServerConfig cfg = config();
        RoundJob job;
        {
            std::lock_guard lock(core.ctx.clientsLock);
            job = makeRound(core, QDateTime::currentDateTime());
        }
        lastRoundStarted = std::chrono::steady_clock::now();
        if (job.mailings.empty()) {
            scheduleRepeats();
            return;
        }
        job.id = ++lastPassId;
        job.port = cfg.clientPort;
        job.connectTimeout = timing.connectTimeout;
        job.tcpInFlight =
            timing.tcpInFlight != 0 ? timing.tcpInFlight : tw::platform::connectionAttemptLimit();
        job.signer = core.signing ? &core.signing->signer() : nullptr;
        auto token = std::make_shared<PassToken>();
        const PassId id = job.id;
        Worker worker([this, job = std::move(job),
                       token]() mutable { runRound(core, std::move(job), token); },
                      [token] { token->stop(); });
        round.emplace(Round{id, token, std::move(worker)});
    }

    // With the lock held, before the pass starts: which records this mailing goes to, and
    // until when it tries to reach them.
    std::vector<MailingRegistry::LetGo> openBook(const ServerConfig& cfg, const QString& rootId,
                                                 const QString& text, int intervalMs,
                                                 const KeepTrying& keepTrying) {
        TrackedMailing m;
        m.record.rootId = rootId;
        m.record.time = QDateTime::currentDateTime();
        m.record.text = text;
        const auto& list = core.ctx.tree.records();
        m.broadcast = cfg.broadcast && !list.empty() && list[0].checkMark == CheckMark::Checked;
        m.record.transport = m.broadcast                              ? QStringLiteral("broadcast")
                             : cfg.transport == MailingTransport::Tcp ? QStringLiteral("TCP")
                                                                      : QStringLiteral("UDP");
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].folder || list[i].checkMark != CheckMark::Checked) continue;
            m.positions.push_back(static_cast<int>(i));
            m.record.clients.push_back({list[i].name, list[i].address, DeliveryState::None, {}});
        }
        m.language = texts.language();
        m.listGeneration = core.listGeneration;
        m.attached = true;
        m.waitEnds = m.record.time.addMSecs(intervalMs);
        m.tryingUntil = keepTrying.until(m.record.time, timing.keepTryingMinuteMs);
        m.trying = m.tryingUntil.isValid();
        std::vector<MailingRegistry::LetGo> letGo;
        core.lastMailing = core.mailings.add(std::move(m), letGo).serial;
        return letGo;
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
    d_->repeatTimer.setSingleShot(true);
    d_->tryingTimer.setSingleShot(true);
    connect(&d_->repeatTimer, &QTimer::timeout, this, [this] {
        d_->events.deliverPending();
        d_->startRound();
    });
    connect(&d_->tryingTimer, &QTimer::timeout, this, [this] { d_->scheduleRepeats(); });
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

void ServerEngine::sendRequest(const QString& editorText, std::optional<KeepTrying> keepTrying) {
    auto& d = *d_;
    if (d.closing()) return;
    // A pass that has ended by now counts as ended: the click is then a new mailing.
    d.events.deliverPending();
    if (d.mailingRuns()) {
        // The pass starts no further attempt and abandons those under way.
        d.stopPass(d.mailingPass);
        d.sendTimer.stop();
        d.advance(EngineEvent::Stop);
        // A stopped mailing is not taken up again by its repeats. Only this thread writes which
        // mailing is the last, so it is read here without the lock.
        d.stoppedMailing = d.core.lastMailing;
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
    std::vector<MailingRegistry::LetGo> letGo;
    {
        std::lock_guard lock(d.core.ctx.clientsLock);
        letGo = d.openBook(cfg, toQString(rootId), text, d.intervalMs,
                           keepTrying.value_or(cfg.keepTrying));
    }
    d.letGoOf(letGo);
    d.mailingPass = d.startPass(cfg, kSysReportsWanted, rootId, &text);
    d.sendTimer.start(d.intervalMs);
    d.advance(EngineEvent::Send);
    d.scheduleRepeats();
    emit mailingProgressChanged();
}

std::optional<ServerEngine::MailingProgress> ServerEngine::mailingProgress() const {
    auto& core = d_->core;
    std::lock_guard lock(core.ctx.clientsLock);
    // This session's last mailing; before there is one, the newest taken up from the record.
    const TrackedMailing* m = core.last();
    if (!m) {
        for (const TrackedMailing& t : core.mailings.mailings())
            if (d_->tryingNow(t)) m = &t;
    }
    if (!m) return std::nullopt;
    MailingProgress p;
    p.waitEnds = m->waitEnds;
    p.ended = m->summaryWritten;
    if (m->summaryWritten) {
        p.counts = m->counts;
    } else if (m->listGeneration == core.listGeneration) {
        const auto& list = core.ctx.tree.records();
        for (const int i : m->positions)
            p.counts.add(list[static_cast<std::size_t>(i)].deliveryState);
    }
    if (d_->tryingNow(*m)) {
        p.trying = true;
        p.tryingUntil = m->tryingUntil;
        p.pending = p.counts.total - p.counts.delivered - p.counts.confirmed;
    }
    for (const TrackedMailing& t : core.mailings.mailings())
        if (d_->tryingNow(t) && &t != m) ++p.othersTrying;
    return p;
}

std::vector<int> ServerEngine::followUp(FollowUp which) const {
    auto& core = d_->core;
    std::lock_guard lock(core.ctx.clientsLock);
    const TrackedMailing* m = core.last();
    std::vector<int> out;
    if (!m || m->listGeneration != core.listGeneration) return out;
    const auto& list = core.ctx.tree.records();
    for (std::size_t k = 0; k < m->positions.size(); ++k) {
        const int i = m->positions[k];
        const DeliveryState state = m->summaryWritten
                                        ? m->record.clients[k].state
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
    const TrackedMailing* m = d_->core.last();
    return m ? m->record.text : QString();
}

std::vector<ServerEngine::TryingMailing> ServerEngine::tryingMailings() const {
    auto& core = d_->core;
    std::lock_guard lock(core.ctx.clientsLock);
    std::vector<TryingMailing> out;
    const auto& all = core.mailings.mailings();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!d_->tryingNow(*it)) continue;
        out.push_back({it->serial, it->record.rootId, it->record.time, it->record.text,
                       it->pendingCount(), it->counts.total, it->tryingUntil});
    }
    return out;
}

void ServerEngine::stopTrying(std::uint64_t serial) {
    if (d_->closing()) return;
    d_->endTrying(serial, "stopped by the operator");
    d_->scheduleRepeats();
}

void ServerEngine::resumeOutstanding() {
    auto& d = *d_;
    if (d.closing() || d.resumeAsked || !d.history) return;
    d.resumeAsked = true;
    const std::filesystem::path file = d.history->databaseFile();
    const auto limit = static_cast<std::int64_t>(MailingRegistry::Limits{}.recipients);
    auto& core = d.core;
    // Read on a thread of its own: the window never waits for the disk.
    d.resumer = Worker(
        [&core, file, limit] {
            OutstandingRead read;
            HistoryReader reader(file);
            read.mailings = reader.outstanding(QDateTime::currentDateTime(), limit);
            read.error = reader.error();
            core.events.post(std::move(read));
        },
        {});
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
    d.settleLast();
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
    if (d.round) d.round->token->stop();
    d.listener.stop();
    d.passes.clear();  // each worker joins its thread
    d.round.reset();
    d.resumer.join();
    d.countdownTimer.stop();
    d.sendTimer.stop();
    d.repeatTimer.stop();
    d.tryingTimer.stop();
    switch (was) {
        case EngineState::Scanning:
            // The collector saves what it has gathered so far; the window ends after that.
            d.core.presence.stop(true);
            d.collector.join();
            break;
        case EngineState::Sending:
        case EngineState::Waiting:
            // The mailing's record in the event log is written now rather than lost; one that
            // goes on trying keeps its GUIDs in the record, for the next start.
            d.collector.join();
            d.settleLast();
            d.endMailing(true);
            break;
        default:
            // A check that still counts down ends without its summary.
            d.collector.join();
            d.settleLast();
            break;
    }
    // Every worker has ended. What they told before is heard now (a late report still gets
    // its records); after this, nothing.
    d.events.deliverPending();
    d.events.close();
}

}  // namespace tw::server
