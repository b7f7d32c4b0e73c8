#pragma once

#include <codex/browserworkspace.h>
#include <codex/cloudconnectionsync.h>
#include <codex/desktopupdates.h>
#include <codex/workspacemirror.h>
#include <core/failure.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace orvane::test {

// The services of later steps as the session service sees them, recording what it asks of
// them. `disposed` is shared so that the order of their disposal shows.
class RecordingServices final : public QObject,
                                public WorkspaceMirror,
                                public BrowserWorkspace,
                                public DesktopUpdates
{
    Q_OBJECT

public:
    QStringList disposed;
    QList<std::optional<qint64>> selected;
    std::exception_ptr selectFailure;
    QString failingDispose;
    // Sites as (workspace, JSON object text).
    QList<std::pair<qint64, QByteArray>> sites;

    QCoro::Task<void> selectWorkspace(std::optional<qint64> accessId) override
    {
        selected.append(accessId);
        if (selectFailure)
            std::rethrow_exception(selectFailure);
        co_return;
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
    QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener) override
    {
        return connect(this, &RecordingServices::changed, context, std::move(listener));
    }
    QCoro::Task<void> dispose() override { co_return; }
    QCoro::Task<void> disposeService() override { co_return; }

    WorkspaceMirror *mirror() { return this; }
    BrowserWorkspace *browser() { return this; }
    DesktopUpdates *updates() { return this; }

Q_SIGNALS:
    void changed();
};

// One disposable service of its own, for the order of the shutdown.
class DisposalRecorder final : public QObject,
                               public WorkspaceMirror,
                               public BrowserWorkspace,
                               public DesktopUpdates
{
    Q_OBJECT

public:
    DisposalRecorder(QString name, QStringList *order, bool fails = false)
        : m_name(std::move(name))
        , m_order(order)
        , m_fails(fails)
    {}

    QCoro::Task<void> selectWorkspace(std::optional<qint64>) override { co_return; }
    QByteArray browserContextJson(std::optional<qint64>) const override { return "{\"sites\":[]}"; }
    QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener) override
    {
        return connect(this, &DisposalRecorder::changed, context, std::move(listener));
    }
    QCoro::Task<void> dispose() override { return disposeService(); }
    QCoro::Task<void> disposeService() override
    {
        m_order->append(m_name);
        if (m_fails)
            throw StateError(QStringLiteral("kapatılamadı"));
        co_return;
    }

Q_SIGNALS:
    void changed();

private:
    QString m_name;
    QStringList *m_order;
    bool m_fails;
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
