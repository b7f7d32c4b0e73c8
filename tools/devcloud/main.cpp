// orvane-devcloud: the local stand-in of the Orvane cloud for development, demos and tests.
#include "devcloudserver.h"
#include "routes.h"
#include "updatecatalogue.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QSaveFile>

#include <cstdio>

using namespace orvane::devcloud;

namespace {

// Help text shown by --help through setApplicationDescription. It lists the seed format, the API
// routes and the admin routes with their fields; nothing parses it.
const char kDescription[] = R"(Local stand-in of the Orvane cloud service: a JSON HTTP API on a loopback address
with in-memory state seeded from a JSON file. Nothing is written to disk except the
port file.

Seed file (JSON object, every member optional except "users"):
  "settings":   {"accessTokenTtlSeconds": 900, "approvalPollAfterSeconds": 2 (null: left
                 out of the reply), "challengeTtlSeconds": 300, "approvalTtlSeconds": 300}
  "authConfig": the reply of GET /api/mobile/auth-config, e.g. {"register": {"policies":
                 [{"id", "title", "confirm": "required"|"optional", "shortDescription"}],
                 "fields": {"email"|"name"|"password": {"minlength", "maxlength"}}}}
  "registerWorkspaces": [{"title"}] given to every newly registered account
  "users": [{"id", "email", "name", "password",
             "secondFactor": {"methods": ["totp", "recovery_code", "device_approval"],
                              "totpSecret": Base32, "recoveryCodes": ["..."]},
             "requiredActions": [{"id", "blocking": true}],
             "workspaces": [{"accessID", "title"}], "activeAccessID"}]

API: /api/mobile/auth-config, /api/auth/{login, register, second-factor/finish,
login-approval/start, login-approval/poll, session, refresh, logout}, /api/app/bootstrap,
/api/app/context/switch, /api/desktop/updates/{check, download, report}. Releases are signed
with the Ed25519 key of --update-key (default: the development key in tools/devcloud/keys).
The workspace mirror: /api/desktop/ai-agent/{mirror/manifest, capabilities,
mirror/snapshots/start, mirror/snapshots/status, mirror/snapshots/chunk, mirror/events,
mirror/entities, sync-states/record}; the records of agent work: /api/desktop/ai-agent/{nodes/
register, nodes/model-profiles/save, runs/create, runs/update, runs/activity/record, jobs,
jobs/claim, jobs/update}; the agent's conversations: /api/desktop/ai-agent/{bootstrap,
connections/save, contracts/current, conversations, conversations/create,
conversations/update, messages/append, usage/record} (writes idempotent by idempotencyKey,
refused with 403 ai_agent_workspace_disabled while the workspace's policy is off). Every
workspace mirrors four tables (customers, products, orders,
order_items); the seed's "mirror" member fills some: {"workspaces": [{"accessID", "rows",
"seed", "changes", "policy", "snapshotBuildingAnswers"}]}.

Admin routes (loopback peers only), under /__admin/: POST faults {path, method, count,
status, code, message, body|json, contentType, headers, delayMs, drop}; POST faults/clear;
GET requests[?path=]; POST requests/reset; POST tokens/expire {email|accessToken};
POST approvals/decide {decision: approve|reject|expire, approvalID}; POST config
{approvalPollAfterSeconds, accessTokenTtlSeconds}; GET totp?email=; POST users/security
{email, requiredActions}; POST users/active-context {email, accessID: n|null} or {email,
activeContext: any JSON served as is}; GET health; POST updates/publish {file, version, platform, architecture,
channel, status, releaseNotes, nativeSignatureConfirmed, signWith, overrides: {release, artifact,
reply}}; POST updates/retire {releaseID}; POST updates/offer {releaseID|null}; POST
updates/corrupt {kind: bitFlip|truncate|extraByte|contentType|contentRange|ignoreRange, position, count};
POST updates/config {checkAfterSeconds, downloadBytesPerSecond}; GET updates/reports;
POST mirror/seed {accessID, rows, seed}; POST mirror/rows/upsert {accessID, entityType,
sourceID?, data}; POST mirror/rows/delete {accessID, entityType, sourceID}; POST
mirror/events/add {accessID, entityType, entityID, entityVersion}; POST mirror/mutate
{accessID, count, seed}; POST mirror/schema {accessID, addColumn?}; POST mirror/settings
{accessID, policy, snapshotBuildingAnswers, snapshotStrategyAnswers, replayHighWaterEventID,
eventsPageLimit, chunkPageLimit, manifestExtraEntityTypes, manifestWorkspaceID,
jobsPagingBroken}; GET mirror/rows?accessID=; POST jobs/add {accessID, job}; GET
records?accessID=; POST agent/policy {accessID, enabled, sayEnabled}; POST agent/contract
{accessID, version, content}; GET conversations?accessID=. POST faults also takes skip (normal answers before the fault).)";

// Prints the message to stderr with the program prefix and returns exit status 2, which main
// returns directly for every startup error.
int fail(const QString &message)
{
    std::fprintf(stderr, "orvane-devcloud: %s\n", qPrintable(message));
    return 2;
}

std::optional<QHostAddress> loopbackAddress(const QString &text)
{
    if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    if (!address.setAddress(text) || !address.isLoopback())
        return std::nullopt;
    return address;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvane-devcloud"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("TCP port to listen on; 0 picks a free one (default 0)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption portFileOption(QStringLiteral("port-file"),
                                            QStringLiteral("Write the port actually bound to this file once listening."),
                                            QStringLiteral("file"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("JSON seed file with users, workspaces and settings (see above)."),
                                        QStringLiteral("file"));
    const QCommandLineOption hostOption(QStringLiteral("host"),
                                        QStringLiteral("Loopback address to bind: 127.0.0.1 (default), ::1 or localhost."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("Do not log each request."));
    const QCommandLineOption updateKeyOption(QStringLiteral("update-key"),
                                             QStringLiteral("Ed25519 private key (PEM) that signs update releases."),
                                             QStringLiteral("file"), QStringLiteral(ORVANE_DEVCLOUD_UPDATE_KEY));
    parser.addOptions({portOption, portFileOption, seedOption, hostOption, quietOption, updateKeyOption});
    // process handles --help itself and exits on unknown options, before any value below is read.
    parser.process(app);

    bool portOk = false;
    // toUInt rejects signs and stray characters, so "-1" or "80a" fail the portOk check, while
    // 70000 parses but is over 65535. Port 0 lets the system choose, and the real port comes back
    // from listen.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    const auto host = loopbackAddress(parser.value(hostOption));
    if (!host)
        return fail(QStringLiteral("--host must be a loopback address (127.0.0.0/8, ::1 or localhost); "
                                   "the stand-in is never reachable from other machines"));

    DevCloudServer server;
    server.setLogging(!parser.isSet(quietOption));
    // The same seed object feeds both the account state and the mirror. Each loadSeed returns an
    // error text or nothing, and the first error stops startup before any route exists.
    if (parser.isSet(seedOption)) {
        QFile file(parser.value(seedOption));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read the seed file %1: %2").arg(file.fileName(), file.errorString()));
        QJsonParseError error{};
        const QJsonDocument seed = QJsonDocument::fromJson(file.readAll(), &error);
        // A parse error and a top-level array both fail here. For an array, errorString reports no
        // error, because the parse itself succeeded.
        if (error.error != QJsonParseError::NoError || !seed.isObject())
            return fail(QStringLiteral("the seed file %1 is not a JSON object: %2").arg(file.fileName(), error.errorString()));
        if (const auto problem = server.state().loadSeed(seed.object()))
            return fail(QStringLiteral("seed file %1: %2").arg(file.fileName(), *problem));
        if (const auto problem = server.mirror().loadSeed(seed.object()))
            return fail(QStringLiteral("seed file %1: %2").arg(file.fileName(), *problem));
    } else {
        std::fprintf(stderr, "orvane-devcloud: no --seed given; starting without users\n");
    }
    // Every route is registered before listen, so no request can reach a server that lacks them.
    registerAuthRoutes(server);
    registerWorkspaceRoutes(server);
    registerAdminRoutes(server);
    registerMirrorRoutes(server);
    registerWorkRecordRoutes(server);
    registerMirrorAdminRoutes(server);
    registerAgentRoutes(server);
    registerConversationRoutes(server);
    registerUsageRoutes(server);
    registerAgentAdminRoutes(server);
    UpdateCatalogue updates;
    // A key failure is fatal only when --update-key was given explicitly. With the compiled-in
    // default path it only warns, and the update routes are still registered with a catalogue that
    // has no signing key.
    if (const auto problem = updates.loadSigningKey(parser.value(updateKeyOption))) {
        if (parser.isSet(updateKeyOption))
            return fail(*problem);
        std::fprintf(stderr, "orvane-devcloud: %s; releases cannot be published\n", qPrintable(*problem));
    }
    registerUpdateRoutes(server, updates);

    // listen returns the port actually bound, so port 0 resolves to the chosen one; 0 means it
    // could not listen.
    const quint16 bound = server.listen(*host, quint16(port));
    if (bound == 0)
        return fail(QStringLiteral("cannot listen on %1 port %2").arg(host->toString()).arg(port));

    // The file is written only after listening succeeds, so a process waiting for it can connect
    // as soon as it sees a port.
    if (parser.isSet(portFileOption)) {
        // Written whole or not at all: a reader polling the file never sees half a number.
        QSaveFile file(parser.value(portFileOption));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(bound)) < 0 || !file.commit())
            return fail(QStringLiteral("cannot write the port file %1").arg(file.fileName()));
    }
    const QString origin = host->protocol() == QAbstractSocket::IPv6Protocol
                                   ? QStringLiteral("http://[%1]:%2").arg(host->toString()).arg(bound)
                                   : QStringLiteral("http://%1:%2").arg(host->toString()).arg(bound);
    std::printf("orvane-devcloud listening on %s\n", qPrintable(origin));
    // stdout is block-buffered when piped, so without the flush a parent waiting for this line
    // would not see it while exec runs the event loop.
    std::fflush(stdout);
    return app.exec();
}
