#pragma once

#include <cloudsync/cloudconnectionsync.h>
#include <core/failure.h>
#include <ports/browserworkspace.h>
#include <ports/workspacemirror.h>

#include <QByteArrayList>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

// The services of their own that the session service drives, as it sees them, and as the
// account's graph stops them. Each records what it is asked; `order` (when given) collects the
// names of the disposed ones, so that the order of the stop shows, and `fails` makes the
// disposal fail.
namespace orvane::test {

class RecordingMirror final : public QObject, public WorkspaceMirror
{
    Q_OBJECT

public:
    explicit RecordingMirror(QStringList *order = nullptr)
        : m_order(order)
    {}

    QList<std::optional<qint64>> selected;
    std::exception_ptr selectFailure;

    QCoro::Task<void> selectWorkspace(std::optional<qint64> accessId) override
    {
        selected.append(accessId);
        if (selectFailure)
            std::rethrow_exception(selectFailure);
        co_return;
    }
    QCoro::Task<void> dispose()
    {
        if (m_order)
            m_order->append(QStringLiteral("mirror"));
        co_return;
    }

Q_SIGNALS:
    void changed();

private:
    QStringList *m_order;
};

class RecordingBrowser final : public QObject, public BrowserWorkspace
{
    Q_OBJECT

public:
    explicit RecordingBrowser(QStringList *order = nullptr, bool fails = false)
        : m_order(order)
        , m_fails(fails)
    {}

    // The sites' JSON objects by workspace.
    QList<std::pair<qint64, QByteArray>> sites;
    // How many user turns were announced.
    int userTurns = 0;

    void userTurnStarted() override { ++userTurns; }

    // A browser run starts or ends, with the workspace's notification.
    void setRunActive(bool active)
    {
        m_runActive = active;
        Q_EMIT changed();
    }
    bool hasActiveRun() const override { return m_runActive; }
    QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener) override
    {
        return connect(this, &RecordingBrowser::changed, context, std::move(listener));
    }

    QByteArray browserContextJson(std::optional<qint64> activeAccessId) const override
    {
        QByteArrayList found;
        for (const auto &[workspace, site] : sites) {
            if (activeAccessId == workspace)
                found.append(site);
        }
        return "{\"sites\":[" + found.join(',') + "]}";
    }
    QCoro::Task<void> disposeService()
    {
        if (m_order)
            m_order->append(QStringLiteral("browser"));
        if (m_fails)
            throw StateError(QStringLiteral("kapatılamadı"));
        co_return;
    }

Q_SIGNALS:
    void changed();

private:
    QStringList *m_order;
    bool m_fails;
    bool m_runActive = false;
};

class RecordingUpdates final : public QObject
{
    Q_OBJECT

public:
    explicit RecordingUpdates(QStringList *order = nullptr)
        : m_order(order)
    {}

    void disposeService()
    {
        if (m_order)
            m_order->append(QStringLiteral("updates"));
    }

Q_SIGNALS:
    void changed();

private:
    QStringList *m_order;
};

// The cloud record of the agent connection, scripted.
class ScriptedConnectionSync final : public CloudConnectionSync
{
public:
    QList<std::optional<qint64>> synced;
    int replays = 0;
    int profilePublications = 0;
    std::exception_ptr syncFailure;

    QCoro::Task<void> syncConnection(std::optional<qint64> accessId) override
    {
        synced.append(accessId);
        if (syncFailure)
            std::rethrow_exception(syncFailure);
        co_return;
    }
    QCoro::Task<void> replayOutbox() override
    {
        ++replays;
        co_return;
    }
    void publishModelProfiles() override { ++profilePublications; }
};

} // namespace orvane::test
