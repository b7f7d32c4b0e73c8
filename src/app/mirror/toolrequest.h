#pragma once

#include <QByteArrayView>
#include <QCborMap>
#include <QString>
#include <QStringView>

#include <optional>

namespace orvane {

// One request line of the local tool protocol, read and routed without touching any service:
// what the tool server acts on. Kept apart from the server so that everything another process
// can send is checked in one place (and fuzzed without sockets).
struct ToolRequest
{
    // What a request with a wrong or missing token, or an operation without its members, reads.
    static inline const QString kInvalidRequest = QStringLiteral("Geçersiz yerel araç isteği.");
    static inline const QString kInvalidOperation = QStringLiteral("Geçersiz yerel araç işlemi.");
    // The answer to a failure whose details are not for the agent (the tool bridge also uses it
    // for a failed reply without a message).
    static inline const QString kFailed = QStringLiteral("Yerel Orvane sorgusu tamamlanamadı.");

    enum class Route {
        Query,
        Capabilities,
        Memories,
        WorkspacePolicy,
        Automations,
        AutomationSave,
        AutomationStop,
        Execute,
        Browser,
    };

    Route route = Route::Query;
    QString sql;                          // Query
    QCborMap automation;                  // AutomationSave, members in the order sent
    qint64 automationID = 0;              // AutomationStop
    qint64 expectedVersion = 0;           // AutomationStop
    QString capabilityID;                 // Execute
    QCborMap input;                       // Execute
    std::optional<QString> responseClass; // Execute, when sent as text
    QString tool;                         // Browser
    QCborMap arguments;                   // Browser

    // Reads one request line (without its line end) and checks its token against `token`, in
    // constant time. Fails with FormatError carrying the JSON reader's message for text that is
    // not JSON, std::invalid_argument for JSON that is not an object, FormatError kInvalidRequest
    // for a wrong token and FormatError kInvalidOperation when no route matches.
    static ToolRequest parse(QByteArrayView line, QStringView token);
};

} // namespace orvane
