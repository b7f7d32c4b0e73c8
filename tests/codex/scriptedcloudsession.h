/*
 * A test fills the answer table with answer and fail before the code under test calls
 * authenticated, which looks up the endpoint's path and returns the reply or throws the stored
 * failure. signIn and signOut change the session state and emit changed, which reaches every
 * listener registered through subscribe. `calls` and calledPaths let the test check which paths
 * were hit, in order, and with what bodies.
 */
#pragma once

#include <cloud/cloudsession.h>
#include <core/failure.h>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace orvane::test {

// A cloud session whose answers the test scripts: per endpoint path a reply or an AuthFailure.
// Calls to paths without a script fail with HTTP 404. Every call is recorded.
class ScriptedCloudSession final : public QObject, public CloudSession
{
    Q_OBJECT

public:
    bool signedIn() const override { return m_signedIn; }
    std::optional<QString> userId() const override { return m_userId; }
    QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener) override
    {
        // The listener is bound to context, so it stops being called once context is destroyed.
        return connect(this, &ScriptedCloudSession::changed, context, std::move(listener));
    }

    QCoro::Task<QJsonObject> authenticated(AuthEndpoint endpoint, RequestBody body = {}) override
    {
        // The call is recorded before the lookup, so unscripted and failing calls are counted too.
        calls.append({endpoint.path(), body.toObject()});
        const auto found = m_answers.constFind(endpoint.path());
        if (found == m_answers.constEnd())
            throw AuthFailure(QStringLiteral("Bulunamadı."), 404, QStringLiteral("not_found"));
        // A copy of the stored failure is thrown, so every later call to that path fails the same
        // way.
        if (const auto *failure = std::get_if<AuthFailure>(&found.value()))
            throw *failure;
        co_return std::get<QJsonObject>(found.value());
    }

    QCoro::Task<std::unique_ptr<StreamedResponse>> authenticatedStream(RequestBody, qint64) override
    {
        // Streaming cannot be scripted; every call throws a 404.
        throw AuthFailure(QStringLiteral("Akış yok."), 404);
    }

    void answer(const QString &path, QJsonObject reply)
    {
        // Scripting a path again replaces its earlier reply or failure.
        m_answers.insert(path, std::move(reply));
    }
    void fail(const QString &path, AuthFailure failure)
    {
        m_answers.insert(path, std::move(failure));
    }
    void signIn(const QString &userId)
    {
        m_signedIn = true;
        m_userId = userId;
        Q_EMIT changed();
    }
    void signOut()
    {
        m_signedIn = false;
        m_userId.reset();
        Q_EMIT changed();
    }
    QStringList calledPaths() const
    {
        QStringList paths;
        for (const auto &call : calls)
            paths.append(call.first);
        return paths;
    }

    QList<std::pair<QString, QJsonObject>> calls;

Q_SIGNALS:
    void changed();

private:
    bool m_signedIn = false;
    std::optional<QString> m_userId;
    QHash<QString, std::variant<QJsonObject, AuthFailure>> m_answers;
};

} // namespace orvane::test
