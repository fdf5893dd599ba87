/*
 * Keeps the settings record behind a mutex and sends every setter through update, which edits a
 * copy, compares it with the stored record and emits changed() only when some field really
 * differs.
 */
#include "server/engine/server_settings.h"

#include <utility>

namespace tw::server {

ServerSettings::ServerSettings(ServerConfig initial, QObject* parent)
    : QObject(parent), config_(std::move(initial)) {}

ServerConfig ServerSettings::snapshot() const {
    std::lock_guard lock(mutex_);
    return config_;
}

template <class Edit>
void ServerSettings::update(Edit edit) {
    bool differs = false;
    {
        std::lock_guard lock(mutex_);
        ServerConfig next = config_;
        edit(next);
        differs = next != config_;
        config_ = std::move(next);
    }
    // The signal goes out after the lock is released, so a slot that calls snapshot() or a setter
    // does not block on the same mutex; storing a value equal to the current one emits nothing.
    if (differs) emit changed();
}

void ServerSettings::replace(const ServerConfig& config) {
    // Like the setters, emits changed() only when the new record differs from the current one.
    update([&](ServerConfig& c) { c = config; });
}

void ServerSettings::setWaitTime(std::int32_t time) {
    update([&](ServerConfig& c) { c.waitTime = time; });
}

void ServerSettings::setWaitUnit(TimeUnit unit) {
    update([&](ServerConfig& c) { c.waitUnit = unit; });
}

void ServerSettings::setKeepTrying(const KeepTrying& keepTrying) {
    update([&](ServerConfig& c) { c.keepTrying = keepTrying; });
}

void ServerSettings::setBroadcast(bool on, const QString& address) {
    update([&](ServerConfig& c) {
        c.broadcast = on;
        c.broadcastAddress = address;
    });
}

void ServerSettings::setScanFields(ScanField caption, ScanField address) {
    update([&](ServerConfig& c) {
        c.scanCaption = caption;
        c.scanAddress = address;
    });
}

void ServerSettings::setUdpWarningShown() {
    update([&](ServerConfig& c) { c.udpWarningShown = true; });
}

void ServerSettings::setClientsFile(const QString& path) {
    update([&](ServerConfig& c) { c.clientsFile = path; });
}

}  // namespace tw::server
