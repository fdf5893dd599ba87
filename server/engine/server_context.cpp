/*
 * Reads the key files that the [Security] settings name into SecurityKeys and turns each failed
 * read into one message in the interface language. loadSecurityKeys runs a local reader once per
 * key: an empty path leaves that key absent, a key that was read is moved into place, and any
 * fault becomes a text from keyFaultText, which names the file and, for a key of the wrong kind,
 * the header found beside the header expected.
 */
#include "server/engine/server_context.h"

#include <utility>

#include "server/data/clients.h"

namespace tw::server {

namespace {

// A key file's fault in the interface language.
QString keyFaultText(const auth::KeyResult& r, const QString& file, auth::KeyKind expected,
                     const InterfaceTexts& texts) {
    using auth::KeyFault;
    const auto text = [&](Text id) { return texts[id].arg(file); };
    switch (r.fault) {
        case KeyFault::None:
            break;
        case KeyFault::NoCryptography:
            return text(Text::KeyNoCryptography);
        case KeyFault::Missing:
            return text(Text::KeyMissing);
        case KeyFault::NotAFile:
            return text(Text::KeyNotAFile);
        case KeyFault::Unreadable:
            return text(Text::KeyUnreadable);
        case KeyFault::NotAKeyFile:
            return text(Text::KeyNotAKeyFile);
        case KeyFault::WrongKind:
            return texts[Text::KeyWrongKind].arg(file, QLatin1String(auth::keyHeader(r.found)),
                                                 QLatin1String(auth::keyHeader(expected)));
        case KeyFault::OpenToOthers:
            return text(Text::KeyOpenToOthers);
        case KeyFault::Malformed:
            return text(Text::KeyMalformed);
    }
    // Reached for KeyFault::None or any fault not listed above: the reader's own error text is
    // used as it stands.
    return QString::fromStdString(r.error);
}

}  // namespace

QStringList loadSecurityKeys(const ServerConfig& config, const InterfaceTexts& texts,
                             SecurityKeys& out) {
    QStringList errors;
    const auto read = [&](const QString& path, auth::KeyKind kind, std::optional<auth::Key>& key) {
        // Cleared first, so that a key from an earlier call never survives a path that is now
        // empty or a file that fails to read.
        key.reset();
        if (path.isEmpty()) return;
        const auto file = dataFilePath(path);
        auth::KeyResult r = auth::readKeyFile(file, kind);
        if (r.key)
            key = std::move(r.key);
        else
            errors << keyFaultText(r, QString::fromStdString(file.string()), kind, texts);
    };
    read(config.signingKey, auth::KeyKind::OperatorSecret, out.signing);
    read(config.officeKey, auth::KeyKind::Office, out.office);
    out.maxClockSkew = std::chrono::seconds(config.maxClockSkew);
    return errors;
}

}  // namespace tw::server
