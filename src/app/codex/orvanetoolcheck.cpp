/*
 * Confirms that the agent's MCP status lists every required tool of the local tool bridge.
 * availability reads one status result and counts required and optional tools from the
 * tools::kTools table; ensure asks for the status, reloads the MCP servers once after a first
 * miss, asks again, and throws a CodexFailure when required tools are still missing. Failures of
 * the requests themselves reach the caller unchanged.
 */
#include "orvanetoolcheck.h"

#include "codexruntime.h"

#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/orvanetools.h>

#include <QJsonArray>
#include <QPointer>

namespace orvane {
namespace {

QString text(std::string_view view)
{
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

QJsonObject statusListParams()
{
    return {{QStringLiteral("limit"), 100},
            {QStringLiteral("detail"), QStringLiteral("toolsAndAuthOnly")}};
}

} // namespace

OrvaneToolCheck::Availability OrvaneToolCheck::availability(const QJsonObject &statusList)
{
    QJsonObject tools;
    const QJsonArray servers = statusList.value(QLatin1String("data")).toArray();
    // Only the first server whose name matches is read; with no match the tool set stays empty and
    // every required tool is reported missing.
    for (const QJsonValue &server : servers) {
        const QJsonObject entry = server.toObject();
        if (entry.value(QLatin1String("name")).toString() == text(tools::kMcpServerName)) {
            tools = entry.value(QLatin1String("tools")).toObject();
            break;
        }
    }

    Availability result;
    for (const auto &tool : tools::kTools) {
        // A tool counts as present when its name is a key of the server's tools object; the value
        // under that key is not examined.
        const bool available = tools.contains(text(tool.name));
        if (tool.required) {
            if (available)
                ++result.requiredAvailable;
            else
                result.missingRequired.append(text(tool.name));
        } else if (available) {
            ++result.optionalAvailable;
        }
    }
    return result;
}

QCoro::Task<void> OrvaneToolCheck::ensure(Request request)
{
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const Availability found = availability(
                co_await request(QStringLiteral("mcpServerStatus/list"), statusListParams()));
        if (found.complete()) {
            diag(QStringLiteral("Orvane MCP tools ready: core=%1 optional=%2/%3")
                         .arg(found.requiredAvailable)
                         .arg(found.optionalAvailable)
                         .arg(tools::kOptionalToolCount));
            co_return;
        }
        diag(QStringLiteral("Orvane MCP tools missing (attempt %1): %2")
                     .arg(attempt)
                     .arg(found.missingRequired.join(QStringLiteral(", "))));
        // The reload runs only between the two checks; its result is not read, and the second
        // status list decides.
        if (attempt == 1)
            co_await request(QStringLiteral("config/mcpServer/reload"), QJsonObject{});
    }
    throw CodexFailure(QStringLiteral(
            "Orvane işlem araçları Codex oturumuna yüklenemedi. Bağlantıyı yenileyin."));
}

QCoro::Task<void> OrvaneToolCheck::ensure(CodexRuntime *runtime)
{
    // The guard makes a runtime destroyed between the status, reload and second status requests
    // fail with kCodexDisconnected instead of being called.
    QPointer<CodexRuntime> guarded(runtime);
    // Named on purpose (g++ 12: see README, Conventions).
    Request request = [guarded](QString method, QJsonObject params) -> QCoro::Task<QJsonObject> {
        if (!guarded)
            throw CodexFailure(kCodexDisconnected);
        return guarded->request(std::move(method), std::move(params));
    };
    co_await ensure(std::move(request));
}

} // namespace orvane
