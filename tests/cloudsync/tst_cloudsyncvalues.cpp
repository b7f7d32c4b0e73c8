// The derived values of the cloud sync: plan tier and usage multiplier, model profile ids and
// the profiles published for the agent's models, positive ids, write and connection keys, and
// the connection fingerprint.
#include "cloudsynctesthost.h"

#include <cloudsync/cloudconversationsync.h>
#include <ports/workrecords.h>

#include <codex/scriptedcloudsession.h>
#include <fakes/memorysecurestore.h>
#include <testsupport.h>

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

using Sync = CloudConversationSync;

// Keeps what the sync publishes.
class RecordingWorkRecords final : public WorkRecords
{
public:
    // The three run methods answer with empty objects; only profile publication is observed
    // through this class.
    QCoro::Task<QJsonObject> createRun(qint64,
                                       const std::optional<QString> &,
                                       const QString &) override
    {
        co_return QJsonObject();
    }
    QCoro::Task<QJsonObject> updateRun(qint64,
                                       const QString &,
                                       const std::optional<QString> &,
                                       const std::optional<QString> &) override
    {
        co_return QJsonObject();
    }
    QCoro::Task<QJsonObject> recordRunActivity(const RunActivity &) override
    {
        co_return QJsonObject();
    }
    // The batch is appended before the possible throw, so a failed publication still shows in
    // `published`.
    QCoro::Task<QJsonArray> saveModelProfiles(const QJsonArray &profiles) override
    {
        published.append(profiles);
        if (fail)
            throw AuthFailure(u"Kaydedilemedi."_s, 500);
        co_return profiles;
    }

    QList<QJsonArray> published;
    // When set, saveModelProfiles throws an AuthFailure with status 500 instead of returning the
    // batch.
    bool fail = false;
};

// Builds one model entry in the shape the sync reads: the model id and an object with a
// reasoningEffort member for each effort. An empty display name leaves the displayName member out.
QJsonObject modelEntry(const QString &model,
                       const QStringList &efforts,
                       const QString &displayName = {})
{
    QJsonArray options;
    for (const QString &effort : efforts)
        options.append(QJsonObject{{u"reasoningEffort"_s, effort}});
    QJsonObject entry{{u"model"_s, model}, {u"supportedReasoningEfforts"_s, options}};
    if (!displayName.isEmpty())
        entry.insert(u"displayName"_s, displayName);
    return entry;
}

} // namespace

// Table rows check the static value helpers of CloudConversationSync; the last three tests run
// publishModelProfiles and the profile lookups through a CloudSyncTestHost.
class TestCloudSyncValues final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void planTierAndUsageMultiplier_data();
    void planTierAndUsageMultiplier();
    void modelProfileIds_data();
    void modelProfileIds();
    void positiveIds_data();
    void positiveIds();
    void keysHaveTheirShapeAndNeverRepeat();
    void fingerprintIgnoresKeyTimeAndIdButNotTheAccount();
    void profilesCoverTheAllowedEffortsOfNamedModels();
    void profileLookupAndTheSelectedProfile();
    void failedPublicationIsOnlyLogged();
};

void TestCloudSyncValues::planTierAndUsageMultiplier_data()
{
    QTest::addColumn<std::optional<QString>>("plan");
    QTest::addColumn<QString>("tier");
    QTest::addColumn<std::optional<qint64>>("multiplier");

    // The expected "no multiplier" shared by every row that has none.
    const std::optional<qint64> none;
    // A multiplier comes only from "max", whitespace and a number followed by x. Case and extra
    // spaces do not matter, so "  max   5X " gives max and 5.
    QTest::newRow("Max 20x") << std::optional(u"Max 20x"_s) << u"max"_s
                             << std::optional<qint64>(20);
    QTest::newRow("max 5X, spaces")
            << std::optional(u"  max   5X "_s) << u"max"_s << std::optional<qint64>(5);
    QTest::newRow("max alone") << std::optional(u"MAX"_s) << u"max"_s << none;
    // Without the space, or with words after the multiplier, the whole plan is unknown, not max.
    QTest::newRow("max20x without space") << std::optional(u"max20x"_s) << u"unknown"_s << none;
    QTest::newRow("max 20x plus") << std::optional(u"max 20x plus"_s) << u"unknown"_s << none;
    // Only the bare tier names map to a tier; a word before the name makes it unknown, and edu is
    // not among them.
    QTest::newRow("vendor word first") << std::optional(u"ChatGPT Plus"_s) << u"unknown"_s << none;
    QTest::newRow("Pro, trimmed") << std::optional(u" Pro "_s) << u"pro"_s << none;
    QTest::newRow("free") << std::optional(u"free"_s) << u"free"_s << none;
    QTest::newRow("plus") << std::optional(u"plus"_s) << u"plus"_s << none;
    QTest::newRow("team") << std::optional(u"Team"_s) << u"team"_s << none;
    QTest::newRow("business") << std::optional(u"business"_s) << u"business"_s << none;
    QTest::newRow("enterprise") << std::optional(u"Enterprise"_s) << u"enterprise"_s << none;
    QTest::newRow("edu") << std::optional(u"edu"_s) << u"unknown"_s << none;
    // An empty plan and a missing plan both give unknown and no multiplier.
    QTest::newRow("empty") << std::optional(QString()) << u"unknown"_s << none;
    QTest::newRow("no plan") << std::optional<QString>() << u"unknown"_s << none;
}

void TestCloudSyncValues::planTierAndUsageMultiplier()
{
    QFETCH(std::optional<QString>, plan);
    QFETCH(QString, tier);
    QFETCH(std::optional<qint64>, multiplier);
    QCOMPARE(Sync::planTier(plan), tier);
    QCOMPARE(Sync::usageMultiplier(plan), multiplier);
}

void TestCloudSyncValues::modelProfileIds_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("effort");
    QTest::addColumn<QString>("id");

    // The id is "openai-", the model, a dash and the effort, with disallowed characters turned
    // into dashes: "gpt 5" and high give openai-gpt-5-high.
    QTest::newRow("space") << u"gpt 5"_s << u"high"_s << u"openai-gpt-5-high"_s;
    // Letters, digits, dot, underscore, colon and dash are kept as they are.
    QTest::newRow("allowed punctuation")
            << u"gpt-5.1_codex:mini"_s << u"xhigh"_s << u"openai-gpt-5.1_codex:mini-xhigh"_s;
    // ö, / and ş each become a dash, so "gpt-" plus three dashes plus "-low" gives five dashes in
    // a row.
    QTest::newRow("letters outside ASCII") << u"gpt-ö/ş"_s << u"low"_s << u"openai-gpt-----low"_s;
    // The emoji takes two UTF-16 units but is one code point, so it yields a single dash.
    QTest::newRow("one dash per code point")
            << u"a\U0001F600b"_s << u"low"_s << u"openai-a-b-low"_s;
    // The part after "openai-" is cut to 128 characters: 130 m's, a dash and low are cut to 128
    // m's, so the effort is lost.
    QTest::newRow("cut to 128") << QString(130, u'm') << u"low"_s
                                << u"openai-"_s + QString(128, u'm');
}

void TestCloudSyncValues::modelProfileIds()
{
    QFETCH(QString, model);
    QFETCH(QString, effort);
    QFETCH(QString, id);
    QCOMPARE(Sync::modelProfileId(model, effort), id);
}

void TestCloudSyncValues::positiveIds_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<std::optional<qint64>>("id");

    const std::optional<qint64> none;
    // JSON numbers, numeric text and whole reals above zero are accepted as ids.
    QTest::newRow("number") << QJsonValue(7) << std::optional<qint64>(7);
    QTest::newRow("text") << QJsonValue(u"12"_s) << std::optional<qint64>(12);
    QTest::newRow("whole real") << QJsonValue(5.0) << std::optional<qint64>(5);
    // 9007199254740991 is the largest integer a double holds exactly, and it comes back unchanged.
    QTest::newRow("large") << QJsonValue(qint64(9007199254740991))
                           << std::optional<qint64>(9007199254740991);
    // Zero, negatives, fractions, text that is not a positive integer, booleans, null, undefined
    // and objects all give no id.
    QTest::newRow("zero") << QJsonValue(0) << none;
    QTest::newRow("negative") << QJsonValue(-3) << none;
    QTest::newRow("fraction") << QJsonValue(1.5) << none;
    QTest::newRow("zero text") << QJsonValue(u"0"_s) << none;
    QTest::newRow("word") << QJsonValue(u"abc"_s) << none;
    QTest::newRow("empty text") << QJsonValue(u""_s) << none;
    QTest::newRow("true") << QJsonValue(true) << none;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << none;
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << none;
    QTest::newRow("object") << QJsonValue(QJsonObject{{u"id"_s, 3}}) << none;
}

void TestCloudSyncValues::positiveIds()
{
    QFETCH(QJsonValue, value);
    QFETCH(std::optional<qint64>, id);
    QCOMPARE(Sync::positiveId(value), id);
}

void TestCloudSyncValues::keysHaveTheirShapeAndNeverRepeat()
{
    // Write keys are the kind, the access id and 32 lowercase hex digits; connection keys are
    // "conn-", the access id, then 8 and 12 hex digits.
    static const QRegularExpression writeKey(u"^message-11-[0-9a-f]{32}$"_s);
    static const QRegularExpression connectionKey(u"^conn-11-[0-9a-f]{8}-[0-9a-f]{12}$"_s);
    QSet<QString> seen;
    // 200 keys of each kind go into one set, so a size of 400 shows that none repeats, within a
    // kind or across kinds.
    for (int i = 0; i < 200; ++i) {
        const QString key = Sync::writeKey(u"message"_s, 11);
        QVERIFY2(writeKey.match(key).hasMatch(), qPrintable(key));
        const QString connection = Sync::connectionKey(11);
        QVERIFY2(connectionKey.match(connection).hasMatch(), qPrintable(connection));
        seen.insert(key);
        seen.insert(connection);
    }
    QCOMPARE(seen.size(), 400);
    // "conversation-title-9-" is 21 characters, so a kind that itself contains a dash is kept
    // whole in the prefix.
    QCOMPARE(Sync::writeKey(u"conversation-title"_s, 9).left(21), u"conversation-title-9-"_s);
    // A conversation key joins the access id and the thread id with a colon.
    QCOMPARE(Sync::conversationKey(11, u"thread-1"_s), u"11:thread-1"_s);
}

void TestCloudSyncValues::fingerprintIgnoresKeyTimeAndIdButNotTheAccount()
{
    // These five members are what the fingerprint covers.
    const QJsonObject record{{u"accessID"_s, 11},
                             {u"provider"_s, u"codex"_s},
                             {u"accountEmail"_s, u"a@b.c"_s},
                             {u"planName"_s, u"plus"_s},
                             {u"status"_s, u"connected"_s}};
    // The idempotency key, observation time and connection id change from one write to the next,
    // so the fingerprint must leave them out.
    QJsonObject pending = record;
    pending.insert(u"idempotencyKey"_s, u"conn-11-aaaaaaaa-bbbbbbbbbbbb"_s);
    pending.insert(u"observedAt"_s, u"2026-01-01T00:00:00.000Z"_s);
    pending.insert(u"connectionID"_s, 4);
    QCOMPARE(Sync::connectionFingerprint(pending), Sync::connectionFingerprint(record));
    // Contract order, not the sorted order of the object.
    QCOMPARE(
            Sync::connectionFingerprint(record),
            uR"({"accessID":11,"provider":"codex","accountEmail":"a@b.c","planName":"plus","status":"connected"})"_s);

    // A changed account member such as the plan name changes the fingerprint.
    QJsonObject otherPlan = record;
    otherPlan.insert(u"planName"_s, u"pro"_s);
    QVERIFY(Sync::connectionFingerprint(otherPlan) != Sync::connectionFingerprint(record));
}

void TestCloudSyncValues::profilesCoverTheAllowedEffortsOfNamedModels()
{
    MemorySecureStore keychain;
    CloudSyncTestHost host(&keychain, u"values"_s);
    ScriptedCloudSession session;
    RecordingWorkRecords records;
    Sync sync(&host, &session, &records);

    // No models or no workspace: nothing is published.
    host.active = 11;
    // First a workspace with an empty model list, then models with no active workspace; neither
    // call publishes.
    sync.publishModelProfiles();
    host.active.reset();
    host.models = {modelEntry(u"gpt-5"_s, {u"low"_s})};
    sync.publishModelProfiles();
    // Publication runs in the background, so the loop is spun before checking that nothing
    // arrived.
    spin(std::chrono::milliseconds(20));
    QVERIFY(records.published.isEmpty());

    host.active = 11;
    // Connection id 42 for access 11 is what each profile carries as connectionID.
    host.connectionState().connectionIds.insert(11, 42);
    // 199 ş and three more letters make 202 code points, two over the limit.
    const QString longName = QString(199, u'ş') + u"ğüş"_s;
    // Only allowed efforts are published (turbo is dropped), an entry with an empty model is
    // skipped, and an entry with no effort list yields no profile; the order follows models, then
    // efforts.
    host.models = {modelEntry(u"gpt 5"_s, {u"high"_s, u"turbo"_s, u"minimal"_s}, u"GPT-5"_s),
                   modelEntry(u""_s, {u"low"_s}),
                   modelEntry(u"o-long"_s, {u"none"_s}, longName),
                   QJsonObject{{u"model"_s, u"bare"_s}}};
    sync.publishModelProfiles();
    QVERIFY(waitUntil([&] { return records.published.size() == 1; }));

    const QJsonArray profiles = records.published.first();
    QStringList ids;
    for (const QJsonValue &profile : profiles)
        ids.append(profile[u"modelProfileID"_s].toString());
    QCOMPARE(ids,
             QStringList(
                     {u"openai-gpt-5-high"_s, u"openai-gpt-5-minimal"_s, u"openai-o-long-none"_s}));
    const QJsonObject first = profiles.at(0).toObject();
    // The display name is the model's display name, a middle dot and the effort.
    QCOMPARE(first[u"displayName"_s].toString(), u"GPT-5 · high"_s);
    QCOMPARE(first[u"connectionID"_s].toInteger(), 42);
    QCOMPARE(first[u"provider"_s].toString(), u"openai"_s);
    QCOMPARE(first[u"model"_s].toString(), u"gpt 5"_s);
    QCOMPARE(first[u"reasoningEffort"_s].toString(), u"high"_s);
    QCOMPARE(first[u"available"_s].toBool(), true);
    // One time for the whole batch.
    QCOMPARE(profiles.at(2)[u"observedAt"_s], first[u"observedAt"_s]);
    // The display name is cut to 200 code points.
    QCOMPARE(profiles.at(2)[u"displayName"_s].toString(), QString(199, u'ş') + u"ğ"_s);

    // Without a connection id the member is null.
    host.connectionState().connectionIds.clear();
    // Publishing again after the connection id is gone must still send the profiles.
    sync.publishModelProfiles();
    QVERIFY(waitUntil([&] { return records.published.size() == 2; }));
    QVERIFY(records.published.last().at(0)[u"connectionID"_s].isNull());
}

void TestCloudSyncValues::profileLookupAndTheSelectedProfile()
{
    MemorySecureStore keychain;
    CloudSyncTestHost host(&keychain, u"values"_s);
    ScriptedCloudSession session;
    // No work records are passed; lookups need only the host's model list.
    Sync sync(&host, &session);
    host.models = {modelEntry(u"gpt 5"_s, {u"high"_s, u"turbo"_s}),
                   modelEntry(u"gpt-5"_s, {u"high"_s})};

    // The first model and effort with that id, allowed effort or not.
    QCOMPARE(sync.modelProfile(u"openai-gpt-5-high"_s),
             std::optional(QPair<QString, QString>(u"gpt 5"_s, u"high"_s)));
    // turbo is not published, yet the lookup still finds it; the later gpt-5 entry would also give
    // openai-gpt-5-high, but the first match wins.
    QCOMPARE(sync.modelProfile(u"openai-gpt-5-turbo"_s),
             std::optional(QPair<QString, QString>(u"gpt 5"_s, u"turbo"_s)));
    QCOMPARE(sync.modelProfile(u"openai-gpt-5-low"_s), std::nullopt);

    // With no model chosen on the host there is no selected profile.
    QCOMPARE(sync.selectedModelProfileID(), std::nullopt);
    host.model = u"gpt 5"_s;
    host.effort = u"high"_s;
    QCOMPARE(sync.selectedModelProfileID(), std::optional(u"openai-gpt-5-high"_s));
    host.effort = u"turbo"_s;
    // A chosen effort outside the allowed set gives no id, even though modelProfile can find the
    // pair.
    QCOMPARE(sync.selectedModelProfileID(), std::nullopt);
    host.effort.reset();
    QCOMPARE(sync.selectedModelProfileID(), std::nullopt);
}

void TestCloudSyncValues::failedPublicationIsOnlyLogged()
{
    MemorySecureStore keychain;
    CloudSyncTestHost host(&keychain, u"values"_s);
    ScriptedCloudSession session;
    RecordingWorkRecords records;
    // Makes saveModelProfiles throw, so the publication fails.
    records.fail = true;
    Sync sync(&host, &session, &records);
    host.active = 11;
    host.models = {modelEntry(u"gpt-5"_s, {u"low"_s})};

    // log is searched for the diagnostic written when publication fails.
    DiagnosticCapture log;
    sync.publishModelProfiles();
    QVERIFY(waitUntil([&] {
        return log.contains(u"Orvane model profiles could not be published: AuthFailure"_s);
    }));
    // The failure is not reported to the host as an error; only the log shows it.
    QCOMPARE(host.lastError(), std::nullopt);
}

ORVANE_TEST_MAIN(TestCloudSyncValues)
#include "tst_cloudsyncvalues.moc"
