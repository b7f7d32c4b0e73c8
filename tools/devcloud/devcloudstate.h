#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace orvane::devcloud {

struct Workspace
{
    qint64 accessId = 0;
    QString title;
    QJsonObject toJson() const;
};

struct User
{
    qint64 id = 0;
    QString email;
    QString name;
    QByteArray passwordSalt;
    QByteArray passwordHash;
    // Second factor: the methods offered at sign-in; empty for a plain account.
    QStringList secondFactorMethods;
    QByteArray totpSecret;
    qint64 lastTotpStep = -1; // a code is accepted once
    QSet<QString> recoveryCodes; // normalised, unused ones only
    QJsonArray requiredActions;
    QList<Workspace> workspaces;
    std::optional<qint64> activeAccessId;
    // Set through the admin route: served as the bootstrap's activeContext exactly as given
    // (also shapes a client must refuse), until the active workspace is set again.
    std::optional<QJsonValue> activeContextOverride;

    QJsonObject publicJson() const;
    const Workspace *workspace(qint64 accessId) const;
};

// A pending second-factor step after a correct password.
struct Challenge
{
    QString id;
    qint64 userId = 0;
    QDateTime expiresAt;
    int failures = 0;
};

// A sign-in waiting for approval on a trusted device.
struct Approval
{
    QString id;
    QString challengeId;
    qint64 userId = 0;
    QByteArray pollTokenHash;
    QString status; // pending, approved, rejected, expired, consumed
    QDateTime expiresAt;
    quint64 order = 0;
};

struct IssuedTokens
{
    QString accessToken;
    QString refreshToken;
    qint64 expiresIn = 0;
};

// Everything the stand-in remembers, in memory only. Tokens are kept as SHA-256 digests, so
// the state never holds a usable token; each sign-in starts a token family that refresh
// rotates and logout or a replayed refresh token revokes.
class DevCloudState final
{
public:
    // Fills the state from a seed document; returns an error text for a broken seed.
    std::optional<QString> loadSeed(const QJsonObject &seed);

    // Settings (seeded, changeable through the admin routes)
    QJsonObject authConfig;
    qint64 accessTokenTtlSeconds = 900;
    std::optional<qint64> approvalPollAfterSeconds = 2; // nothing: the field is left out
    qint64 challengeTtlSeconds = 300;
    qint64 approvalTtlSeconds = 300;
    QList<Workspace> registerWorkspaces;

    // Users
    User *userByEmail(const QString &email);
    User *userById(qint64 id);
    User &addUser(const QString &email, const QString &name, const QString &password);
    bool checkPassword(const User &user, const QString &password) const;
    bool verifyTotp(User &user, const QString &code);
    bool useRecoveryCode(User &user, const QString &code);
    qint64 nextAccessId();

    // Tokens
    IssuedTokens issueTokens(qint64 userId);
    // The user of a valid access token; otherwise nothing and `code` says why.
    User *userForAccessToken(const QString &token, QString *code);
    // Rotates a refresh token; nothing and `code` when refused. Presenting a spent refresh
    // token revokes its whole family.
    std::optional<IssuedTokens> refresh(const QString &refreshToken, QString *code);
    void revokeByAccessToken(const QString &accessToken);
    void revokeByRefreshToken(const QString &refreshToken, qint64 userId);
    int expireAccessTokens(qint64 userId);
    bool expireAccessToken(const QString &accessToken);

    // Challenges and approvals
    Challenge &newChallenge(qint64 userId);
    // A live challenge, or nothing (unknown, expired or used up).
    Challenge *challenge(const QString &id);
    void dropChallenge(const QString &id);
    Approval &newApproval(const Challenge &challenge, QString *pollToken);
    Approval *approval(const QString &id);
    Approval *latestPendingApproval();

    static QByteArray digest(const QString &token);
    static QString normaliseRecoveryCode(const QString &code);

private:
    struct Family
    {
        qint64 userId = 0;
        QByteArray accessHash;
        QDateTime accessExpiresAt;
        QByteArray refreshHash;
        bool revoked = false;
    };
    struct RefreshRecord
    {
        QString family;
        bool spent = false;
    };

    void setAccessToken(Family &family, const QString &familyId, IssuedTokens &issued);

    std::vector<std::unique_ptr<User>> m_users;
    QHash<QString, Family> m_families;
    QHash<QByteArray, QString> m_accessIndex;
    QHash<QByteArray, RefreshRecord> m_refreshIndex;
    QHash<QString, Challenge> m_challenges;
    QHash<QString, Approval> m_approvals;
    quint64 m_approvalOrder = 0;
    qint64 m_nextUserId = 1;
    qint64 m_nextAccessId = 1000;
};

} // namespace orvane::devcloud
