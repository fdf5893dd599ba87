#pragma once
// What the window and the engine's workers share, and the keys read for them at start-up.
#include <QString>
#include <QStringList>
#include <chrono>
#include <mutex>
#include <optional>

#include "common/auth.h"
#include "server/data/client_tree.h"
#include "server/data/config.h"
#include "server/data/texts.h"
#include "server/engine/server_settings.h"

namespace tw::server {

// The keys named by the [Security] settings, read once at start-up and never changed after.
struct SecurityKeys {
    std::optional<auth::Key> signing;  // operator secret key: every packet sent is signed
    std::optional<auth::Key> office;   // reports without its MAC change nothing
    std::chrono::seconds maxClockSkew = auth::kDefaultMaxClockSkew;
};

// Reads the key files that `config` names into `out`. Each fault (a file missing,
// unreadable, malformed, of the wrong kind, or a secret one readable by others) is one text
// in the interface language naming the file; the server does not start with any of them.
QStringList loadSecurityKeys(const ServerConfig& config, const InterfaceTexts& texts,
                             SecurityKeys& out);

// The window thread owns it; the clients tree (records and their fields) is guarded by
// clientsLock everywhere, also on the window thread.
struct ServerContext {
    ClientTree tree;
    ServerSettings* settings = nullptr;  // set before the engine is made
    std::mutex clientsLock;
    QString hostName;   // this computer's host name, upper-cased: ServerName of every packet
    SecurityKeys keys;  // set before the engine is made; read-only afterwards
};

}  // namespace tw::server
