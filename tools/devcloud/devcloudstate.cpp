/*
 * Holds users, token families, sign-in challenges and device approvals in memory. loadSeed fills
 * settings and users from a JSON seed and pushes the user-id and access-id counters past every
 * seeded id, so later addUser and nextAccessId calls do not reuse one. issueTokens starts a family
 * with one access and one refresh digest. m_accessIndex and m_refreshIndex map those digests back
 * to the family id; refresh rotates both tokens, while revocation and forced expiry only change
 * flags or times on the family. Challenges and approvals sit in hashes keyed by random ids and are
 * expired lazily when they are looked up.
 */
#include "devcloudstate.h"

#include "totp.h"

#include <core/securerandom.h>

#include <QCryptographicHash>
#include <QPasswordDigestor>

namespace orvane::devcloud {
namespace {

// Enough to make the in-memory hashes honest without slowing the tests' many sign-ins.
constexpr int kPasswordIterations = 4096;

// Builds a QString from an ASCII literal; every JSON member name below goes through it.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// PBKDF2 with SHA-256 over the UTF-8 password, giving 32 bytes; the same password and salt always
// give the same bytes, which checkPassword relies on.
QByteArray hashPassword(const QString &password, const QByteArray &salt)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              kPasswordIterations, 32);
}

// A length mismatch returns at once; otherwise every byte pair is XORed into one accumulator, so
// the loop runs the full length wherever the first difference is.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Accepts a JSON number with a whole value of at least 1, or a string that parses to one: 3 and
// 3.0 give 3, "42" gives 42, and 2.5, 0, -4, null or a missing value give nothing.
std::optional<qint64> positiveInteger(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (d >= 1 && d == double(qint64(d)))
            return qint64(d);
        return std::nullopt;
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 v = value.toString().toLongLong(&ok);
        if (ok && v >= 1)
            return v;
    }
    return std::nullopt;
}

// Workspaces of a user need their accessID; templates for new accounts get one when used.
std::optional<QString> readWorkspaces(const QJsonValue &value, const QString &where, bool needId,
                                      QList<Workspace> *out)
{
    // A missing member is not an error and leaves out untouched; any other value that is not a
    // list is an error.
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isArray())
        return where + QStringLiteral(" must be a list");
    int index = 0;
    for (const QJsonValue &entry : value.toArray()) {
        // Error texts name the exact entry, e.g. "users[0].workspaces[2].accessID must be a
        // positive integer".
        const QString here = QStringLiteral("%1[%2]").arg(where).arg(index++);
        const auto id = positiveInteger(entry.toObject().value(key("accessID")));
        if (needId && !id)
            return here + QStringLiteral(".accessID must be a positive integer");
        // Without needId, a missing or invalid accessID is stored as 0.
        out->append(Workspace{id.value_or(0), entry.toObject().value(key("title")).toString()});
    }
    return std::nullopt;
}

} // namespace

QJsonObject Workspace::toJson() const
{
    // accessID is always written; title only when the string is non-null, so an absent title stays
    // absent.
    QJsonObject object{{key("accessID"), accessId}};
    if (!title.isNull())
        object.insert(key("title"), title);
    return object;
}

QJsonObject User::publicJson() const
{
    return QJsonObject{{key("id"), id}, {key("email"), email}, {key("name"), name}};
}

// Linear search; the pointer addresses an element of workspaces and is valid only while that list
// is unchanged.
const Workspace *User::workspace(qint64 accessId) const
{
    for (const Workspace &w : workspaces) {
        if (w.accessId == accessId)
            return &w;
    }
    return nullptr;
}

std::optional<QString> DevCloudState::loadSeed(const QJsonObject &seed)
{
    // Each setting is overwritten only when present, and toInteger keeps the current value when
    // the member is not an integer.
    const QJsonObject settings = seed.value(key("settings")).toObject();
    if (settings.contains(key("accessTokenTtlSeconds")))
        accessTokenTtlSeconds = settings.value(key("accessTokenTtlSeconds")).toInteger(accessTokenTtlSeconds);
    if (settings.contains(key("approvalPollAfterSeconds"))) {
        const QJsonValue poll = settings.value(key("approvalPollAfterSeconds"));
        // An explicit null clears the poll interval; any other value replaces it.
        approvalPollAfterSeconds = poll.isNull() ? std::nullopt : std::optional<qint64>(poll.toInteger());
    }
    if (settings.contains(key("challengeTtlSeconds")))
        challengeTtlSeconds = settings.value(key("challengeTtlSeconds")).toInteger(challengeTtlSeconds);
    if (settings.contains(key("approvalTtlSeconds")))
        approvalTtlSeconds = settings.value(key("approvalTtlSeconds")).toInteger(approvalTtlSeconds);

    authConfig = seed.value(key("authConfig")).toObject();
    if (auto error = readWorkspaces(seed.value(key("registerWorkspaces")), key("registerWorkspaces"), false,
                                    &registerWorkspaces))
        return error;

    const QJsonValue users = seed.value(key("users"));
    if (!users.isArray())
        return QStringLiteral("users must be a list");
    int index = 0;
    for (const QJsonValue &entry : users.toArray()) {
        const QString where = QStringLiteral("users[%1]").arg(index++);
        const QJsonObject object = entry.toObject();
        const QString email = object.value(key("email")).toString().trimmed();
        const QString password = object.value(key("password")).toString();
        if (email.isEmpty() || password.isEmpty())
            return where + QStringLiteral(" needs an email and a password");
        // Checked before addUser, case-insensitively on the trimmed address, so "A@x" after "a@x"
        // is rejected.
        if (userByEmail(email))
            return where + QStringLiteral(".email is used twice");
        // addUser gives the next automatic id first; a seeded id then replaces it.
        User &user = addUser(email, object.value(key("name")).toString(), password);
        if (object.contains(key("id"))) {
            const auto id = positiveInteger(object.value(key("id")));
            const User *holder = id ? userById(*id) : nullptr;
            // The holder != &user test lets a seeded id equal the automatic id just assigned to
            // this same user.
            if (!id || (holder && holder != &user))
                return where + QStringLiteral(".id must be a positive integer not used before");
            user.id = *id;
            // Keeps automatic ids above seeded ones: users without ids get 1 and 2, then a user
            // seeded with id 10 moves the next automatic id to 11.
            m_nextUserId = std::max(m_nextUserId, *id + 1);
        }
        user.requiredActions = object.value(key("requiredActions")).toArray();

        const QJsonValue factor = object.value(key("secondFactor"));
        if (factor.isObject()) {
            const QJsonObject f = factor.toObject();
            for (const QJsonValue &method : f.value(key("methods")).toArray())
                user.secondFactorMethods.append(method.toString());
            // A second-factor object that lists no methods offers all three.
            if (user.secondFactorMethods.isEmpty())
                user.secondFactorMethods = {key("totp"), key("recovery_code"), key("device_approval")};
            if (f.contains(key("totpSecret"))) {
                const auto secret = totp::decodeBase32(f.value(key("totpSecret")).toString());
                // An undecodable or empty secret fails the seed, so TOTP is never left set up with
                // no key.
                if (!secret || secret->isEmpty())
                    return where + QStringLiteral(".secondFactor.totpSecret is not Base32");
                user.totpSecret = *secret;
            }
            for (const QJsonValue &code : f.value(key("recoveryCodes")).toArray())
                user.recoveryCodes.insert(normaliseRecoveryCode(code.toString()));
        }

        if (auto error = readWorkspaces(object.value(key("workspaces")), where + QStringLiteral(".workspaces"), true,
                                        &user.workspaces))
            return error;
        // Moves the access-id counter past every seeded workspace so nextAccessId does not hand
        // out a seeded id again.
        for (const Workspace &w : std::as_const(user.workspaces))
            m_nextAccessId = std::max(m_nextAccessId, w.accessId + 1);
        // Read after workspaces because it must name one of them.
        if (object.contains(key("activeAccessID"))) {
            const auto active = positiveInteger(object.value(key("activeAccessID")));
            if (!active || !user.workspace(*active))
                return where + QStringLiteral(".activeAccessID must name one of the user's workspaces");
            user.activeAccessId = *active;
        }
    }
    // Register templates count as well; those stored with accessId 0 change nothing.
    for (const Workspace &w : std::as_const(registerWorkspaces))
        m_nextAccessId = std::max(m_nextAccessId, w.accessId + 1);
    return std::nullopt;
}

User *DevCloudState::userByEmail(const QString &email)
{
    for (const auto &user : m_users) {
        // The query is trimmed here and stored addresses were trimmed by addUser, so both sides
        // compare trimmed.
        if (user->email.compare(email.trimmed(), Qt::CaseInsensitive) == 0)
            return user.get();
    }
    return nullptr;
}

User *DevCloudState::userById(qint64 id)
{
    for (const auto &user : m_users) {
        if (user->id == id)
            return user.get();
    }
    return nullptr;
}

User &DevCloudState::addUser(const QString &email, const QString &name, const QString &password)
{
    // Users are held by unique_ptr, so the returned reference and pointers from userById stay
    // valid when m_users grows.
    auto user = std::make_unique<User>();
    user->id = m_nextUserId++;
    user->email = email.trimmed();
    user->name = name;
    // A fresh 16-byte salt per user, so equal passwords store different hashes.
    user->passwordSalt = secureRandomBytes(16);
    user->passwordHash = hashPassword(password, user->passwordSalt);
    m_users.push_back(std::move(user));
    return *m_users.back();
}

bool DevCloudState::checkPassword(const User &user, const QString &password) const
{
    return sameBytes(hashPassword(password, user.passwordSalt), user.passwordHash);
}

bool DevCloudState::verifyTotp(User &user, const QString &code)
{
    // Without a secret, TOTP cannot succeed for this user.
    if (user.totpSecret.isEmpty())
        return false;
    // Spaces are stripped, so "123 456" matches "123456".
    const QString trimmed = code.trimmed().remove(QLatin1Char(' '));
    const qint64 now = totp::stepAt(QDateTime::currentSecsSinceEpoch());
    // One step either side absorbs clock drift; an accepted step is never accepted again.
    for (qint64 step = now - 1; step <= now + 1; ++step) {
        // Steps at or before the last accepted one are skipped: with now = 100 and lastTotpStep =
        // 100 only step 101 is tried, so a code cannot be replayed and an earlier window cannot be
        // used after a later one.
        if (step <= user.lastTotpStep)
            continue;
        if (sameBytes(totp::hotp(user.totpSecret, quint64(step)).toLatin1(), trimmed.toLatin1())) {
            user.lastTotpStep = step;
            return true;
        }
    }
    return false;
}

bool DevCloudState::useRecoveryCode(User &user, const QString &code)
{
    // QSet::remove reports whether the code was present, so each recovery code works once.
    return user.recoveryCodes.remove(normaliseRecoveryCode(code));
}

qint64 DevCloudState::nextAccessId()
{
    return m_nextAccessId++;
}

QByteArray DevCloudState::digest(const QString &token)
{
    // Raw 32-byte SHA-256; the token indexes and poll-token hashes all key on this, not on token
    // text.
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

QString DevCloudState::normaliseRecoveryCode(const QString &code)
{
    QString out;
    for (const QChar ch : code) {
        if (ch.isLetterOrNumber())
            out.append(ch.toLower());
    }
    return out;
}

void DevCloudState::setAccessToken(Family &family, const QString &familyId, IssuedTokens &issued)
{
    // The old access digest leaves the index first, so once a family gets a new access token the
    // previous one no longer resolves.
    m_accessIndex.remove(family.accessHash);
    issued.accessToken = QStringLiteral("dca_") + secureRandomBase64Url(32);
    issued.expiresIn = accessTokenTtlSeconds;
    family.accessHash = digest(issued.accessToken);
    family.accessExpiresAt = QDateTime::currentDateTimeUtc().addSecs(accessTokenTtlSeconds);
    m_accessIndex.insert(family.accessHash, familyId);
}

IssuedTokens DevCloudState::issueTokens(qint64 userId)
{
    const QString familyId = secureRandomHex(24);
    // operator[] creates the family under a fresh random id.
    Family &family = m_families[familyId];
    family.userId = userId;
    IssuedTokens issued;
    setAccessToken(family, familyId, issued);
    issued.refreshToken = QStringLiteral("dcr_") + secureRandomBase64Url(32);
    family.refreshHash = digest(issued.refreshToken);
    m_refreshIndex.insert(family.refreshHash, RefreshRecord{familyId, false});
    return issued;
}

User *DevCloudState::userForAccessToken(const QString &token, QString *code)
{
    *code = QStringLiteral("token_invalid");
    // code starts as token_invalid and changes only for an expired token; an empty token fails
    // without hashing.
    if (token.isEmpty())
        return nullptr;
    const QByteArray hash = digest(token);
    const auto it = m_accessIndex.constFind(hash);
    if (it == m_accessIndex.constEnd())
        return nullptr;
    const Family &family = m_families[it.value()];
    // Revocation is checked before expiry, so a revoked family reports token_invalid even if also
    // expired; the hash comparison accepts only the family's current access token.
    if (family.revoked || family.accessHash != hash)
        return nullptr;
    // Expiry is inclusive: a token expiring this very instant is refused.
    if (family.accessExpiresAt <= QDateTime::currentDateTimeUtc()) {
        *code = QStringLiteral("token_expired");
        return nullptr;
    }
    return userById(family.userId);
}

std::optional<IssuedTokens> DevCloudState::refresh(const QString &refreshToken, QString *code)
{
    *code = QStringLiteral("refresh_token_invalid");
    const auto it = m_refreshIndex.find(digest(refreshToken));
    if (it == m_refreshIndex.end())
        return std::nullopt;
    Family &family = m_families[it->family];
    if (family.revoked)
        return std::nullopt;
    if (it->spent) {
        // A spent token coming back means two holders: end the whole session.
        family.revoked = true;
        *code = QStringLiteral("refresh_token_reused");
        return std::nullopt;
    }
    // Marked spent rather than removed, so a later replay reaches the reuse branch above.
    it->spent = true;
    // Copied out before the insert below, which may rehash m_refreshIndex and invalidate it.
    const QString familyId = it->family;
    IssuedTokens issued;
    // Both tokens rotate but the family stays the same, so a later revocation ends every token in
    // this chain.
    setAccessToken(family, familyId, issued);
    issued.refreshToken = QStringLiteral("dcr_") + secureRandomBase64Url(32);
    family.refreshHash = digest(issued.refreshToken);
    m_refreshIndex.insert(family.refreshHash, RefreshRecord{familyId, false});
    return issued;
}

void DevCloudState::revokeByAccessToken(const QString &accessToken)
{
    const auto it = m_accessIndex.constFind(digest(accessToken));
    // Revokes whichever family holds this access token, without a user check; unknown tokens are
    // ignored.
    if (it != m_accessIndex.constEnd())
        m_families[it.value()].revoked = true;
}

void DevCloudState::revokeByRefreshToken(const QString &refreshToken, qint64 userId)
{
    const auto it = m_refreshIndex.constFind(digest(refreshToken));
    if (it == m_refreshIndex.constEnd())
        return;
    Family &family = m_families[it->family];
    // Only the family's own user can revoke it this way; a user mismatch or an unknown token is
    // silently ignored.
    if (family.userId == userId)
        family.revoked = true;
}

int DevCloudState::expireAccessTokens(qint64 userId)
{
    int count = 0;
    // One second in the past, so userForAccessToken reports token_expired; refresh does not look
    // at access expiry, so the family can still rotate.
    const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-1);
    for (Family &family : m_families) {
        // Revoked families are left alone and not counted.
        if (family.userId == userId && !family.revoked) {
            family.accessExpiresAt = past;
            ++count;
        }
    }
    return count;
}

bool DevCloudState::expireAccessToken(const QString &accessToken)
{
    const auto it = m_accessIndex.constFind(digest(accessToken));
    if (it == m_accessIndex.constEnd())
        return false;
    // Unlike expireAccessTokens, this also touches a revoked family.
    m_families[it.value()].accessExpiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
    return true;
}

Challenge &DevCloudState::newChallenge(qint64 userId)
{
    Challenge challenge;
    challenge.id = QStringLiteral("ch_") + secureRandomHex(24);
    challenge.userId = userId;
    // Expiry is fixed at creation from the TTL in force now; later TTL changes do not affect it.
    challenge.expiresAt = QDateTime::currentDateTimeUtc().addSecs(challengeTtlSeconds);
    // The returned reference is to the copy stored in m_challenges, not the local.
    return *m_challenges.insert(challenge.id, challenge);
}

Challenge *DevCloudState::challenge(const QString &id)
{
    const auto it = m_challenges.find(id);
    if (it == m_challenges.end())
        return nullptr;
    // Expired challenges are deleted on lookup and read as unknown from then on.
    if (it->expiresAt <= QDateTime::currentDateTimeUtc()) {
        m_challenges.erase(it);
        return nullptr;
    }
    return &it.value();
}

void DevCloudState::dropChallenge(const QString &id)
{
    m_challenges.remove(id);
}

Approval &DevCloudState::newApproval(const Challenge &challenge, QString *pollToken)
{
    Approval approval;
    approval.id = QStringLiteral("ap_") + secureRandomHex(24);
    approval.challengeId = challenge.id;
    approval.userId = challenge.userId;
    *pollToken = secureRandomBase64Url(24);
    approval.pollTokenHash = digest(*pollToken);
    approval.status = QStringLiteral("pending");
    approval.expiresAt = QDateTime::currentDateTimeUtc().addSecs(approvalTtlSeconds);
    // Pre-increment, so the first approval has order 1.
    approval.order = ++m_approvalOrder;
    return *m_approvals.insert(approval.id, approval);
}

Approval *DevCloudState::approval(const QString &id)
{
    const auto it = m_approvals.find(id);
    if (it == m_approvals.end())
        return nullptr;
    // A pending approval past expiry flips to expired when read and stays stored, so its final
    // status remains visible; other statuses are left as they are.
    if (it->status == QLatin1String("pending") && it->expiresAt <= QDateTime::currentDateTimeUtc())
        it->status = QStringLiteral("expired");
    return &it.value();
}

Approval *DevCloudState::latestPendingApproval()
{
    Approval *latest = nullptr;
    // QHash iteration order is arbitrary, so the order counter picks the newest; only status is
    // checked here, since expiry is applied by approval().
    for (auto it = m_approvals.begin(); it != m_approvals.end(); ++it) {
        if (it->status == QLatin1String("pending") && (!latest || it->order > latest->order))
            latest = &it.value();
    }
    return latest;
}

} // namespace orvane::devcloud
