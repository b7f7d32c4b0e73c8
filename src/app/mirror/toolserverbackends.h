#pragma once

#include "mirrorstore.h"

#include <QCborArray>
#include <QCborMap>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace orvane {

// Asks the user to confirm an action: (title, detail) → whether the user approved.
using CapabilityApproval = std::function<QCoro::Task<bool>(QString title, QString detail)>;

// The operations the local tool server routes to, one per row of its routing table except
// the browser tools. The account's mirror sync service implements them. A failure the agent
// should read (a refused query, a missing workspace, a declined action) is a FormatError,
// StateError or AuthFailure; any other failure reaches the agent as a generic message.
class MirrorToolBackend
{
public:
    // A tool whose service is not there (yet).
    static inline const QString kUnavailable = QStringLiteral("Bu araç henüz kullanılamıyor.");
    // An approved change that would now land in another workspace than the one the user saw.
    static inline const QString kWorkspaceChanged = QStringLiteral(
            "Çalışma alanı değiştiği için işlem iptal edildi.");

    virtual ~MirrorToolBackend() = default;

    // Changes whenever the backend starts serving another workspace (or none). An approval is
    // applied only when it is unchanged between the question and the answer.
    virtual quint64 workspaceGeneration() const = 0;

    virtual QCoro::Task<MirrorQueryResult> queryReadOnly(QString sql) = 0;
    // Capability objects as the store keeps them (numbers in their exact form).
    virtual QCoro::Task<QCborArray> availableCapabilities() = 0;
    virtual QCoro::Task<QJsonArray> memories() = 0;
    virtual QCoro::Task<QJsonObject> workspacePolicy() = 0;
    virtual QCoro::Task<QJsonArray> socialAutomations() = 0;
    virtual QCoro::Task<QJsonObject> saveSocialAutomation(QJsonObject automation) = 0;
    virtual QCoro::Task<QJsonObject> stopSocialAutomation(qint64 automationID, qint64 expectedVersion) = 0;
    // `authorization` is the job automation's authorisation with its responseClass, or none for
    // an interactive action.
    virtual QCoro::Task<QJsonObject> executeCapability(std::optional<QJsonObject> authorization,
                                                       QString capabilityID, CapabilityApproval approval,
                                                       bool explicitIntent, QJsonObject input) = 0;
};

// The browser tools' target: the account's browser workspace. Its error codes
// ("browser_tab_not_found", …) travel as the messages of FormatError or StateError. A result
// goes to the agent with its members in the order the map holds them.
class BrowserToolBackend
{
public:
    virtual ~BrowserToolBackend() = default;
    virtual QCoro::Task<QCborMap> execute(QString tool, QJsonObject arguments) = 0;
};

} // namespace orvane
