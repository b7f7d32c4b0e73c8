#pragma once

#include <QObject>

#include <memory>

namespace orvane {

class BrowserWorkspaceService;
class CodexRuntime;
class DesktopUpdatePlatform;
class DesktopUpdateService;
class JsonConversationStore;
class MirrorSyncService;
class MirrorSyncToolBackend;
class MirrorToolServer;
class MirrorUpdateTriggers;
class MirrorWorkRecords;
class MirrorWorkspace;
class SecureConnectionStateStore;
class UpdateCloud;

// Everything one signed-in account's session service works with, in the order the per-account
// factory builds it; destroyed in the reverse order. The graph is a child of its CodexService,
// so the service owns it: the service's shutdown stops the parts, its deletion frees them.
class AccountGraph final : public QObject
{
    Q_OBJECT
public:
    explicit AccountGraph(QString accountId, QObject *parent = nullptr);
    ~AccountGraph() override;

    const QString &accountId() const { return m_accountId; }

    std::unique_ptr<MirrorSyncService> mirror;
    std::unique_ptr<MirrorWorkRecords> workRecords;
    std::unique_ptr<MirrorWorkspace> workspaceMirror;
    std::unique_ptr<MirrorUpdateTriggers> updateTriggers;
    std::unique_ptr<BrowserWorkspaceService> browser;
    std::unique_ptr<MirrorSyncToolBackend> toolBackend;
    std::unique_ptr<MirrorToolServer> toolServer;
    std::unique_ptr<UpdateCloud> updateCloud;
    std::unique_ptr<DesktopUpdatePlatform> updatePlatform;
    std::unique_ptr<DesktopUpdateService> updates;
    std::unique_ptr<CodexRuntime> runtime;
    std::unique_ptr<JsonConversationStore> conversations;
    std::unique_ptr<SecureConnectionStateStore> connectionState;

private:
    QString m_accountId;
};

} // namespace orvane
