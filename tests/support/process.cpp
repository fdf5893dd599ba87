// The child processes of the Linux test programs, on Qt's QProcess.
#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <sstream>

#include "tests/support/support.h"

namespace tw::test {

Process::Process(const std::filesystem::path& program, Options options)
    : process_(std::make_unique<QProcess>()) {
    outFile_ = dir_ / "stdout";
    errFile_ = dir_ / "stderr";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& k : options.unsetEnv) env.remove(QString::fromStdString(k));
    for (const auto& [k, v] : options.env)
        env.insert(QString::fromStdString(k), QString::fromStdString(v));
    QStringList args;
    for (const auto& a : options.args) args << QString::fromStdString(a);

    process_->setProgram(QString::fromStdString(program.string()));
    process_->setArguments(args);
    process_->setProcessEnvironment(env);
    if (!options.workDir.empty())
        process_->setWorkingDirectory(QString::fromStdString(options.workDir.string()));
    // Output goes to files, so that it can be read while the child still runs and no event
    // loop is needed to collect it.
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setStandardOutputFile(QString::fromStdString(outFile_.string()));
    process_->setStandardErrorFile(QString::fromStdString(errFile_.string()));
    // A group of its own: a terminal's Ctrl+C meant for the test run does not reach the child
    // first, and the test decides how it ends.
    process_->setChildProcessModifier([] { ::setpgid(0, 0); });
    process_->start();
    if (!process_->waitForStarted(30000)) {
        status_ = 127;  // as a shell reports a program it cannot run
        return;
    }
    pid_ = static_cast<int>(process_->processId());
}

Process::~Process() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(5));
    }
}

bool Process::running() {
    if (status_) return false;
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(0)) return true;
    status_ = process_->exitStatus() == QProcess::NormalExit ? process_->exitCode()
                                                             : 128 + process_->exitCode();
    return false;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (!status_ && process_->state() != QProcess::NotRunning)
        process_->waitForFinished(static_cast<int>(timeout.count()));
    running();
    return status_;
}

void Process::signal(int sig) {
    if (running()) ::kill(pid_, sig);
}

std::string Process::out() const { return readFile(outFile_); }
std::string Process::err() const { return readFile(errFile_); }

Process::Options withArgs(std::vector<std::string> args, std::map<std::string, std::string> env) {
    Process::Options o;
    o.args = std::move(args);
    o.env = std::move(env);
    return o;
}

std::vector<LoggedEvent> readEventLog(const std::filesystem::path& file) {
    std::vector<LoggedEvent> out;
    std::istringstream in(readFile(file));
    std::string line;
    while (std::getline(in, line)) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        LoggedEvent e;
        e.id = o.value(QStringLiteral("id")).toInt();
        e.source = o.value(QStringLiteral("source")).toString().toStdString();
        for (const auto& str : o.value(QStringLiteral("strings")).toArray())
            e.strings.push_back(str.toString().toStdString());
        out.push_back(std::move(e));
    }
    return out;
}

RunResult run(const std::filesystem::path& program, Process::Options options,
              std::chrono::milliseconds timeout) {
    Process p(program, std::move(options));
    RunResult r;
    const auto code = p.wait(timeout);
    r.code = code ? *code : -1000;
    r.out = p.out();
    r.err = p.err();
    return r;
}

}  // namespace tw::test
