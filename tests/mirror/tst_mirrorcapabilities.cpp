/*
 * Tests how the mirror store handles the capability catalogue. Each test opens a fresh store file
 * and loads a three-item catalogue at version "v1". The tests then check the available list,
 * single lookups, the column layout, refusals of malformed catalogues and numbers kept exactly as
 * written. Items are built as Qt JSON objects and converted to CBOR maps. The refusal cases are a
 * data table of callbacks that edit those maps before the replace. Every refusal also checks that
 * the list and version meta loaded in init are unchanged.
 */
#include "fakes/memorysecurestore.h"
#include "mirrorfixtures.h"
#include "testsupport.h"

#include <core/failure.h>
#include <core/json.h>
#include <mirror/mirrorstore.h>

#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

using CatalogueEdit = std::function<void(QCborMap &catalogue, QCborArray &items)>;

// Catalogues are written with Qt's JSON types for readability and handed over as the exact
// reader's values; the exact numbers themselves come from text (exactNumbersSurvive).
QCborMap capabilityItem(const QString &id, bool available, bool withTransport = true)
{
    // This is a complete item: version is the integer 3, available is a bool, preflightCapability
    // is JSON null, and the failure report endpoint and transport path point at desktop agent
    // routes.
    QJsonObject item{
            {u"capabilityID"_s, id},
            {u"version"_s, 3},
            {u"name"_s, u"Randevu oluştur"_s},
            {u"description"_s, u"Yeni bir randevu kaydeder."_s},
            {u"category"_s, u"appointments"_s},
            {u"riskLevel"_s, u"medium"_s},
            {u"available"_s, available},
            {u"requiresConfirmation"_s, true},
            {u"mode"_s, u"write"_s},
            {u"endpoint"_s, u"appointments.create"_s},
            {u"liveValidationRequirement"_s, u"none"_s},
            {u"preflightCapability"_s, QJsonValue::Null},
            {u"inputSchema"_s, QJsonObject{{u"type"_s, u"object"_s}}},
            {u"outputSchema"_s, QJsonObject{}},
            {u"fieldSources"_s, QJsonObject{{u"customerID"_s, u"customers.sourceID"_s}}},
            {u"failureReportEndpoint"_s, u"/api/desktop/ai-agent/capabilities/failures/report"_s},
            {u"postSuccessSync"_s, QJsonObject{{u"entityTypes"_s, QJsonArray{u"appointments"_s}}}},
            {u"examples"_s, QJsonArray{QJsonObject{{u"input"_s, QJsonObject{}}}}},
            {u"updatedAt"_s, u"2024-05-01T10:00:00.000Z"_s},
    };
    // With withTransport false the item has no transport object. The store accepts that only for
    // an unavailable item, as with c.hidden here, and refuses it for an available one.
    if (withTransport) {
        item.insert(u"transport"_s, QJsonObject{{u"method"_s, u"POST"_s},
                                                 {u"path"_s, u"/api/desktop/ai-agent/actions/execute"_s},
                                                 {u"operationKey"_s, u"appointment.create"_s},
                                                 {u"requestBody"_s, QJsonObject{{u"input"_s, u"{{input}}"_s}}},
                                                 {u"successCondition"_s, u"status == 'ok'"_s}});
    }
    // Converting from the JSON object gives the CBOR map that the store's replaceCapabilities
    // reads.
    return QCborMap::fromJsonObject(item);
}

// The version is a QCborValue so tests can pass text ("v1"), an integer (8) or an empty string.
// The fixed updatedAt is what the meta check in the listing test expects.
QCborMap catalogue(const QCborArray &items, const QCborValue &version)
{
    return QCborMap{{u"items"_s, items},
                    {u"catalogVersion"_s, version},
                    {u"updatedAt"_s, u"2024-05-01T11:00:00.000Z"_s}};
}

// The items are deliberately out of id order, and the middle one is unavailable. A listing that
// sorts by id and drops unavailable items therefore yields a.move, then b.create.
QCborArray threeItems()
{
    return QCborArray{capabilityItem(u"b.create"_s, true),
                      capabilityItem(u"c.hidden"_s, false, false),
                      capabilityItem(u"a.move"_s, true)};
}

// An undefined value removes the key, so one helper can both delete and overwrite a member. The
// map is taken by value, so the caller's item is left untouched.
QCborMap withMember(QCborMap object, const QString &key, const QCborValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

} // namespace

// Registering the callback type lets QTest carry it as a data column for
// rejectedCatalogueLeavesTheStoredOne.
Q_DECLARE_METATYPE(CatalogueEdit)

class TestMirrorCapabilities final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Key store held in memory for the store's database key. It lives as long as the test object,
    // so every store opened in init uses it.
    MemorySecureStore m_keys;
    // Replaced in every init and reset in every cleanup, so no test sees another test's store.
    std::unique_ptr<MirrorStore> m_store;

private Q_SLOTS:
    void init()
    {
        // The file name joins the test function name with a hash of the data tag. Each row of a
        // data-driven test therefore gets its own file in the shared directory rather than
        // reopening the previous row's store.
        m_store = openTestStore(&m_keys, m_dir.path() + u'/' + QString::fromLatin1(QTest::currentTestFunction())
                                                 + QString::number(qHash(QString::fromLatin1(QTest::currentDataTag()))));
        // Every test starts from this v1 catalogue. The refusal tests compare against it
        // afterwards.
        m_store->replaceCapabilities(catalogue(threeItems(), u"v1"_s));
    }

    // Closing the store here means the next init never finds it still open.
    void cleanup() { m_store.reset(); }

    void listsAvailableCapabilitiesInIdOrder()
    {
        // Only a.move and b.create are listed: c.hidden has available false.
        const QCborArray listed = m_store->availableCapabilities();
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.at(0)[u"capabilityID"_s].toString(), u"a.move"_s);
        QCOMPARE(listed.at(1)[u"capabilityID"_s].toString(), u"b.create"_s);
        // Catalogue version and updatedAt are kept as store meta, both as text.
        QCOMPARE(m_store->meta(u"capabilityCatalogVersion"_s), u"v1"_s);
        QCOMPARE(m_store->meta(u"capabilityCatalogUpdatedAt"_s), u"2024-05-01T11:00:00.000Z"_s);

        // Dereferenced without a check because b.create is available and was loaded in init.
        const QCborMap object = *m_store->capability(u"b.create"_s);
        // Every column in table order, the JSON-text columns replaced by their values at the end.
        QStringList keys;
        // QCborMap iterates in insertion order, so this key list shows the order in which
        // capability() builds the object. The transport members (method, path, operationKey,
        // successCondition) appear flattened among the plain columns. The JSON-text columns come
        // last, already decoded.
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            keys.append(it.key().toString());
        QCOMPARE(keys,
                 (QStringList{u"capabilityID"_s,
                              u"version"_s,
                              u"name"_s,
                              u"description"_s,
                              u"category"_s,
                              u"riskLevel"_s,
                              u"available"_s,
                              u"requiresConfirmation"_s,
                              u"mode"_s,
                              u"endpoint"_s,
                              u"method"_s,
                              u"path"_s,
                              u"operationKey"_s,
                              u"liveValidationRequirement"_s,
                              u"preflightCapability"_s,
                              u"successCondition"_s,
                              u"failureReportEndpoint"_s,
                              u"updatedAt"_s,
                              u"inputSchema"_s,
                              u"outputSchema"_s,
                              u"requestBody"_s,
                              u"fieldSources"_s,
                              u"postSuccessSync"_s,
                              u"examples"_s}));
        QCOMPARE(object[u"available"_s], QCborValue(true));
        QCOMPARE(object[u"requiresConfirmation"_s], QCborValue(true));
        QCOMPARE(object[u"version"_s], QCborValue(3));
        QCOMPARE(object[u"method"_s], QCborValue(u"POST"_s));
        QCOMPARE(object[u"operationKey"_s], QCborValue(u"appointment.create"_s));
        // A null preflightCapability comes back as CBOR null, not as an empty string.
        QCOMPARE(object[u"preflightCapability"_s], QCborValue(nullptr));
        QCOMPARE(object[u"requestBody"_s], QCborValue(QCborMap{{u"input"_s, u"{{input}}"_s}}));
        QCOMPARE(object[u"inputSchema"_s], QCborValue(QCborMap{{u"type"_s, u"object"_s}}));
        QCOMPARE(object[u"examples"_s].toArray().size(), 1);

        // capability() gives nothing both for an unavailable item and for an unknown id.
        QVERIFY(!m_store->capability(u"c.hidden"_s));
        QVERIFY(!m_store->capability(u"missing"_s));
    }

    void unavailableItemWithoutTransportKeepsNulls()
    {
        // Uses raw SQL because capability() hides c.hidden. The columns filled from transport stay
        // SQL NULL, while successCondition is stored as empty text and available as integer 0.
        const MirrorQueryResult row = queryNow(
                *m_store,
                u"SELECT method, path, operationKey, requestBodyJson, successCondition, available "
                u"FROM capabilities "
                "WHERE capabilityID = 'c.hidden'"_s);
        QCOMPARE(row.rows.size(), 1);
        QCOMPARE(row.rows.first(), (QCborArray{nullptr, nullptr, nullptr, nullptr, u""_s, 0}));
    }

    void rejectedCatalogueLeavesTheStoredOne_data()
    {
        QTest::addColumn<CatalogueEdit>("edit");
        QTest::addColumn<QString>("message");
        // Returns a callback that swaps one item for an edited copy. Index, key and value are
        // captured by value because the callback runs later, in the test body.
        auto editItem = [](int index, const QString &key, const QCborValue &value) {
            return CatalogueEdit([=](QCborMap &, QCborArray &items) {
                items[index] = withMember(items.at(index).toMap(), key, value);
            });
        };
        // Always edits item 0 (b.create, which is available), rewriting one member of its
        // transport object.
        auto editTransport = [](const QString &key, const QCborValue &value) {
            return CatalogueEdit([=](QCborMap &, QCborArray &items) {
                QCborMap item = items.at(0).toMap();
                item.insert(u"transport"_s,
                            withMember(item.value(u"transport"_s).toMap(), key, value));
                items[0] = item;
            });
        };
        // Passing an undefined value makes withMember remove the member instead of setting it.
        const auto undefined = QCborValue(QCborValue::Undefined);
        const QString missing = u"Eksik capability alanı."_s;
        const QString transport = u"Geçersiz capability transportu."_s;
        const QString endpoint = u"İzin verilmeyen capability endpointi."_s;
        // Each row pairs an edit with the exact refusal message expected. There are five messages:
        // field missing or mistyped, bad item, bad catalogue, bad transport, and endpoint not
        // allowed.
        QTest::newRow("third item lacks category")
                << editItem(2, u"category"_s, undefined) << missing;
        QTest::newRow("empty name") << editItem(0, u"name"_s, u""_s) << missing;
        // Text "3" and fractional 3.5 are reported with the same missing-field message as an
        // absent member.
        QTest::newRow("version as text") << editItem(0, u"version"_s, u"3"_s) << missing;
        QTest::newRow("version fractional") << editItem(0, u"version"_s, 3.5) << missing;
        QTest::newRow("available as text") << editItem(0, u"available"_s, u"true"_s) << missing;
        QTest::newRow("examples as object") << editItem(0, u"examples"_s, QCborMap{}) << missing;
        // A trailing item that is not a map gets its own message, apart from the field errors.
        QTest::newRow("item not an object")
                << CatalogueEdit([](QCborMap &, QCborArray &items) { items.append(u"x"_s); })
                << u"Geçersiz capability satırı."_s;
        QTest::newRow("items not a list") << CatalogueEdit([](QCborMap &c, QCborArray &) {
            c.insert(u"items"_s, QCborMap{});
        }) << u"Geçersiz capability kataloğu."_s;
        QTest::newRow("empty catalogue version") << CatalogueEdit([](QCborMap &c, QCborArray &) {
            c.insert(u"catalogVersion"_s, u""_s);
        }) << u"Geçersiz capability kataloğu."_s;
        // Removing transport from available item 0 is refused, although c.hidden loads without
        // one.
        QTest::newRow("available without transport")
                << editItem(0, u"transport"_s, undefined) << transport;
        QTest::newRow("transport GET") << editTransport(u"method"_s, u"GET"_s) << transport;
        QTest::newRow("transport without request body")
                << editTransport(u"requestBody"_s, undefined) << transport;
        QTest::newRow("transport to another path") << editTransport(u"path"_s, u"/api/admin/users/delete"_s) << endpoint;
        QTest::newRow("foreign failure report endpoint")
                << editItem(0, u"failureReportEndpoint"_s, u"https://evil.example/report"_s) << endpoint;
    }

    void rejectedCatalogueLeavesTheStoredOne()
    {
        QFETCH(CatalogueEdit, edit);
        QFETCH(QString, message);
        // This snapshot is taken before the attempt, so the comparison after the refused replace
        // shows that nothing was written.
        const QCborArray before = m_store->availableCapabilities();
        QCborArray items = threeItems();
        // The catalogue starts with an empty items array so an edit may replace items on the map
        // itself. The edited items are then inserted unless an edit left a non-array there. For
        // example, in "items not a list" items is a map, so contains is true and isArray false,
        // and the map is kept.
        QCborMap replacement = catalogue({}, u"v2"_s);
        edit(replacement, items);
        if (!replacement.contains(u"items"_s) || replacement.value(u"items"_s).isArray())
            replacement.insert(u"items"_s, items);
        // The message of the refusal must match exactly.
        QCOMPARE(failureOf([&] { m_store->replaceCapabilities(replacement); }), message);
        QCOMPARE(m_store->availableCapabilities(), before);
        QCOMPARE(m_store->meta(u"capabilityCatalogVersion"_s), u"v1"_s);
    }

    // Each text has a whole value but is written with a fraction, an exponent or a negative zero.
    // The exact parser keeps that written form, so version must still be refused.
    void versionIsAnIntegerOnlyAsWritten_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::newRow("3.0") << QByteArray("3.0");
        QTest::newRow("1e16") << QByteArray("1e16");
        QTest::newRow("-0.0") << QByteArray("-0.0");
    }

    void versionIsAnIntegerOnlyAsWritten()
    {
        QFETCH(QByteArray, version);
        QCborMap item = capabilityItem(u"exact"_s, true);
        item.insert(u"version"_s, json::parseExact(version));
        // Refused with the same missing-field message as 3.5, and the version meta stays v1.
        QCOMPARE(failureOf([&] { m_store->replaceCapabilities(catalogue({item}, u"v2"_s)); }),
                 u"Eksik capability alanı."_s);
        QCOMPARE(m_store->meta(u"capabilityCatalogVersion"_s), u"v1"_s);
    }

    void schemasKeepTheirNumbersAsWritten()
    {
        // The input mixes 0.0, 1e16, -0.0 and the integer 2 to show which forms are kept.
        const QByteArray schema
                = R"({"type":"object","properties":{"amount":{"type":"number","minimum":0.0,"maximum":1e16,"default":-0.0,"multipleOf":2}}})";
        // 0.0, -0.0 and the integer 2 are stored as written. 1e16 comes back in plain decimal with
        // a trailing .0, which still marks it as non-integer.
        const QByteArray written
                = R"({"type":"object","properties":{"amount":{"type":"number","minimum":0.0,"maximum":10000000000000000.0,"default":-0.0,"multipleOf":2}}})";
        QCborMap item = capabilityItem(u"exact"_s, true);
        item.insert(u"inputSchema"_s, exactObject(schema));
        m_store->replaceCapabilities(catalogue({item}, u"v2"_s));

        // The same text is checked three times: in the raw column, through capability() and
        // through availableCapabilities(). The exact form survives storage, decoding and listing.
        QCOMPARE(
                queryNow(*m_store,
                         u"SELECT inputSchemaJson FROM capabilities WHERE capabilityID = 'exact'"_s)
                        .rows.first()
                        .first()
                        .toString()
                        .toUtf8(),
                written);
        QCOMPARE(json::compact(m_store->capability(u"exact"_s)->value(u"inputSchema"_s)), written);
        QCOMPARE(json::compact(m_store->availableCapabilities().at(0)[u"inputSchema"_s]), written);
    }

    void replacementDropsOldItems()
    {
        // This catalogue has an integer version and no updatedAt. The meta records the version as
        // text "8" and updatedAt as empty, and the v1 items are gone.
        m_store->replaceCapabilities(
                QCborMap{{u"items"_s, QCborArray{capabilityItem(u"z.only"_s, true)}},
                         {u"catalogVersion"_s, 8}});
        const QCborArray listed = m_store->availableCapabilities();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.at(0)[u"capabilityID"_s].toString(), u"z.only"_s);
        QCOMPARE(m_store->meta(u"capabilityCatalogVersion"_s), u"8"_s);
        QCOMPARE(m_store->meta(u"capabilityCatalogUpdatedAt"_s), u""_s);
    }
};

ORVANE_TEST_MAIN(TestMirrorCapabilities)
#include "tst_mirrorcapabilities.moc"
