/*
 * Names each cloud endpoint the program calls as an AuthEndpoint value, which pairs a Get or Post
 * method with a path starting with "/api/". The constructor is private, so the get and post
 * factories are the only way to build one, and no endpoint can exist without a method. The
 * constants in the endpoints namespace are inline globals, so every translation unit that includes
 * this header shares one instance of each. OrvaneApi appends the path to a base URL that has no
 * trailing slash, and it sends GET and POST bodies differently.
 */
#pragma once

#include <QString>

#include <utility>

namespace orvane {

// One endpoint of the cloud service: a method and an absolute path under "/api/". Built once as
// a constant; the capability actions name their paths at run time and use the same type.
class AuthEndpoint final
{
public:
    // There are only two methods, and methodName maps every value except Get to "POST", so a third
    // enumerator would be sent as POST unless methodName and isGet change with it.
    enum class Method { Get, Post };

    // The private constructor makes these factories the only public way to build an endpoint; the
    // path is taken by value and moved in.
    static AuthEndpoint get(QString path) { return AuthEndpoint(Method::Get, std::move(path)); }
    static AuthEndpoint post(QString path) { return AuthEndpoint(Method::Post, std::move(path)); }

    Method method() const { return m_method; }
    // OrvaneApi branches on this. A GET turns its body members into a percent-encoded query string
    // and sends no body. Anything else posts the body as JSON.
    bool isGet() const { return m_method == Method::Get; }
    // Used only for the log lines of each exchange; with two enumerators the ternary covers every
    // value.
    QString methodName() const { return isGet() ? QStringLiteral("GET") : QStringLiteral("POST"); }
    const QString &path() const { return m_path; }

    // Both fields must match, so the same path under GET and POST gives two unequal endpoints.
    // Paths compare as exact, case-sensitive strings, so "/api/x" and "/api/x/" differ.
    friend bool operator==(const AuthEndpoint &a, const AuthEndpoint &b)
    {
        return a.m_method == b.m_method && a.m_path == b.m_path;
    }

private:
    // Private, so that an endpoint always comes from get or post.
    AuthEndpoint(Method method, QString path)
        : m_method(method)
        , m_path(std::move(path))
    {}

    // Neither member is const, so endpoints stay copyable and assignable; CloudSession and
    // OrvaneApi take them by value.
    Method m_method;
    QString m_path;
};

// Every endpoint of the cloud service the program calls, grouped by the area that owns the body.
namespace endpoints {

// Account session
inline const AuthEndpoint kAuthConfig = AuthEndpoint::get(QStringLiteral("/api/mobile/auth-config"));
// Login and registration are POSTs, so what the caller passes travels in the JSON body rather than
// in the query string a GET builds from its body.
inline const AuthEndpoint kLogin = AuthEndpoint::post(QStringLiteral("/api/auth/login"));
inline const AuthEndpoint kRegister = AuthEndpoint::post(QStringLiteral("/api/auth/register"));
inline const AuthEndpoint kSecondFactorFinish = AuthEndpoint::post(QStringLiteral("/api/auth/second-factor/finish"));
inline const AuthEndpoint kLoginApprovalStart = AuthEndpoint::post(QStringLiteral("/api/auth/login-approval/start"));
inline const AuthEndpoint kLoginApprovalPoll = AuthEndpoint::post(QStringLiteral("/api/auth/login-approval/poll"));
inline const AuthEndpoint kSession = AuthEndpoint::post(QStringLiteral("/api/auth/session"));
inline const AuthEndpoint kRefresh = AuthEndpoint::post(QStringLiteral("/api/auth/refresh"));
inline const AuthEndpoint kLogout = AuthEndpoint::post(QStringLiteral("/api/auth/logout"));

// Workspaces
inline const AuthEndpoint kAppBootstrap = AuthEndpoint::get(QStringLiteral("/api/app/bootstrap"));
// These workspace endpoints sit under /api/app/, while the agent, update and mirror endpoints
// below sit under /api/desktop/.
inline const AuthEndpoint kContextSwitch = AuthEndpoint::post(QStringLiteral("/api/app/context/switch"));

// Agent connection, conversations and usage
inline const AuthEndpoint kAgentBootstrap = AuthEndpoint::get(QStringLiteral("/api/desktop/ai-agent/bootstrap"));
inline const AuthEndpoint kConnectionsSave = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/connections/save"));
inline const AuthEndpoint kConversationsCreate = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/conversations/create"));
inline const AuthEndpoint kConversationsUpdate = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/conversations/update"));
inline const AuthEndpoint kMessagesAppend = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/messages/append"));
inline const AuthEndpoint kConversations = AuthEndpoint::get(QStringLiteral("/api/desktop/ai-agent/conversations"));
inline const AuthEndpoint kUsageRecord = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/usage/record"));

// Desktop updates
inline const AuthEndpoint kUpdatesCheck = AuthEndpoint::get(QStringLiteral("/api/desktop/updates/check"));
// The only endpoint streamRequest uses. It is a GET, so the RequestBody given as the query becomes
// URL parameters, and a positive offset adds a Range header that resumes from that byte.
inline const AuthEndpoint kUpdatesDownload = AuthEndpoint::get(QStringLiteral("/api/desktop/updates/download"));
inline const AuthEndpoint kUpdatesReport = AuthEndpoint::post(QStringLiteral("/api/desktop/updates/report"));

// Assistant contract, agent node and mirror
inline const AuthEndpoint kContractsCurrent = AuthEndpoint::get(QStringLiteral("/api/desktop/ai-agent/contracts/current"));
inline const AuthEndpoint kNodesRegister = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/nodes/register"));
inline const AuthEndpoint kModelProfilesSave = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/nodes/model-profiles/save"));
inline const AuthEndpoint kSyncStatesRecord = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/sync-states/record"));
inline const AuthEndpoint kMirrorManifest = AuthEndpoint::get(QStringLiteral("/api/desktop/ai-agent/mirror/manifest"));
inline const AuthEndpoint kSnapshotsStart = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/mirror/snapshots/start"));
// Status and chunk are GETs, so whatever the caller passes to identify a snapshot or chunk is sent
// as percent-encoded query parameters.
inline const AuthEndpoint kSnapshotsStatus = AuthEndpoint::get(QStringLiteral("/api/desktop/ai-agent/mirror/snapshots/status"));
inline const AuthEndpoint kSnapshotsChunk = AuthEndpoint::get(QStringLiteral("/api/desktop/ai-agent/mirror/snapshots/chunk"));
inline const AuthEndpoint kMirrorEvents = AuthEndpoint::get(QStringLiteral("/api/desktop/ai-agent/mirror/events"));
inline const AuthEndpoint kMirrorEntities = AuthEndpoint::get(QStringLiteral("/api/desktop/ai-agent/mirror/entities"));
inline const AuthEndpoint kRealtime = AuthEndpoint::get(QStringLiteral("/api/desktop/ai-agent/realtime"));

// Capabilities, jobs, runs, memories, automations and policy
inline const AuthEndpoint kCapabilities = AuthEndpoint::get(QStringLiteral("/api/desktop/ai-agent/capabilities"));
inline const AuthEndpoint kCapabilitiesValidate = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/capabilities/validate"));
inline const AuthEndpoint kCapabilityFailuresReport = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/capabilities/failures/report"));
inline const AuthEndpoint kJobs = AuthEndpoint::get(QStringLiteral("/api/desktop/ai-agent/jobs"));
inline const AuthEndpoint kJobsClaim = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/jobs/claim"));
inline const AuthEndpoint kJobsUpdate = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/jobs/update"));
inline const AuthEndpoint kRunsCreate = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/runs/create"));
inline const AuthEndpoint kRunsUpdate = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/runs/update"));
inline const AuthEndpoint kRunActivityRecord = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/runs/activity/record"));
inline const AuthEndpoint kMemories = AuthEndpoint::get(QStringLiteral("/api/desktop/ai-agent/memories"));
inline const AuthEndpoint kMemoriesSave = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/memories/save"));
inline const AuthEndpoint kMemoriesArchive = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/memories/archive"));
inline const AuthEndpoint kAutomations = AuthEndpoint::get(QStringLiteral("/api/desktop/ai-agent/automations"));
inline const AuthEndpoint kAutomationsSave = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/automations/save"));
inline const AuthEndpoint kAutomationsStop = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/automations/stop"));
inline const AuthEndpoint kWorkspacePolicy = AuthEndpoint::get(QStringLiteral("/api/desktop/ai-agent/workspace-policy"));
inline const AuthEndpoint kActionsExecute = AuthEndpoint::post(QStringLiteral("/api/desktop/ai-agent/actions/execute"));
// Grouped with the capabilities, but its path lies under /api/app/ rather than the desktop agent
// prefix.
inline const AuthEndpoint kAppOperation = AuthEndpoint::post(QStringLiteral("/api/app/operation"));

} // namespace endpoints
} // namespace orvane
