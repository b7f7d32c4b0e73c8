/*
 * Tests the cloud HTTP client end to end against a locally started development cloud, whose admin
 * routes inject per-path replies, delays, dropped connections and stalled bodies. init() gives
 * each test a fresh network manager, fixture and client. run() awaits one request and folds either
 * the returned data object or a thrown AuthFailure into an Outcome. Tests then check that Outcome
 * together with what the fixture recorded about the request: headers, query and body. The static
 * failureMessage table is checked without any network. Streaming tests read chunks until an empty
 * optional ends the body, and they tell time-outs from transport failures by the CloudStreamError
 * kind.
 */
#include <cloud/orvaneapi.h>

#include <devcloudfixture.h>
#include <testsupport.h>

#include <QJsonDocument>
#include <QNetworkAccessManager>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// Turns a Latin-1 literal into a QString so the many JSON object literals below stay short.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Holds the flattened result of one request. data is set only on success; otherwise message,
// status and code come from the AuthFailure. On success status stays -1 and code stays empty, so a
// failure that reports status 0 (no HTTP answer) can be told apart from a success.
struct Outcome
{
    std::optional<QJsonObject> data;
    QString message;
    int status = -1;
    QString code;
};

// bearer defaults to none, so no authorization header is expected; headersAreSentInOrder relies on
// this for the config request.
Outcome run(OrvaneApi &api,
            const AuthEndpoint &endpoint,
            std::optional<QString> bearer = std::nullopt,
            RequestBody body = {})
{
    // Only AuthFailure is converted into an Outcome. Any other exception escapes and fails the
    // test.
    try {
        return Outcome{
                test::await(api.request(endpoint, std::move(bearer), std::move(body))), {}, -1, {}};
    } catch (const AuthFailure &failure) {
        return Outcome{std::nullopt, failure.message(), failure.httpStatus(), failure.code()};
    }
}

// The fixture records headers and query parameters as arrays of two-element arrays. This keeps
// them as (name, value) pairs in the order they were sent, which the order-sensitive comparisons
// depend on. An entry that is not an array yields two empty strings.
QList<QPair<QString, QString>> pairs(const QJsonArray &array)
{
    QList<QPair<QString, QString>> out;
    for (const QJsonValue &entry : array)
        out.append({entry.toArray().at(0).toString(), entry.toArray().at(1).toString()});
    return out;
}

// The fallback text expected whenever no code-specific or status-specific text applies.
const QString kGeneric = QStringLiteral(
        "İşlem tamamlanamadı. Bilgilerinizi kontrol edip tekrar deneyin.");
// The text expected when the connection drops or the server cannot be reached; the status is 0 in
// that case.
const QString kTransport = QStringLiteral(
        "Orvane bağlantısı kurulamadı. İnternet bağlantınızı kontrol edin.");
// The text expected when a reply is not a usable JSON envelope, including a reply refused for
// exceeding the size cap.
const QString kInvalidReply = QStringLiteral("Orvane sunucusundan geçerli bir yanıt alınamadı.");

// A reply envelope {"success": true, "data": {"pad": "xxx…"}} of exactly `size` bytes.
QByteArray paddedEnvelope(qint64 size)
{
    // The head is 31 bytes and the tail is 3, so the padding is size minus 34. For example, 262144
    // bytes gives 262110 'x' characters, which is the pad length replyBodyIsCappedInSize expects
    // at the cap.
    const QByteArray head = R"({"success":true,"data":{"pad":")";
    const QByteArray tail = R"("}})";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

} // namespace

// The HTTP client against the real local cloud over HTTP; faults come from its admin routes.
class TestOrvaneApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void returnsTheDataObject();
    void replyEnvelopeRows_data();
    void replyEnvelopeRows();
    void redirectIsNotFollowed();
    void failureMessageTable_data();
    void failureMessageTable();
    void headersAreSentInOrder();
    void getBodyBecomesQueryInOrderAndPostBodyIsJson();
    void exchangeIsBoundedInTime();
    void replyBodyIsCappedInSize();
    void transportFailures();
    void streamRequestSendsRangeOnlyAboveZero();
    void streamRequestFailsWithoutHeadersInTime();
    void stalledStreamFailsAfterTheIdleTimeout();
    void logLinesNameTheEndpointButNoSecrets();

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<test::DevCloudFixture> m_cloud;
    std::unique_ptr<OrvaneApi> m_api;
};

void TestOrvaneApi::init()
{
    m_network = std::make_unique<QNetworkAccessManager>();
    m_cloud = std::make_unique<test::DevCloudFixture>();
    QVERIFY(m_cloud->start());
    // The base URL is passed with a trailing slash, and returnsTheDataObject checks that baseUrl()
    // gives it back without one.
    m_api = std::make_unique<OrvaneApi>(m_network.get(), m_cloud->baseUrl() + QLatin1Char('/'));
}

// Objects are destroyed in reverse order of creation. The client was given a raw pointer to the
// network manager, so the client is reset before the manager.
void TestOrvaneApi::cleanup()
{
    m_api.reset();
    m_cloud.reset();
    m_network.reset();
}

void TestOrvaneApi::returnsTheDataObject()
{
    QCOMPARE(m_api->baseUrl(), m_cloud->baseUrl());
    // This is an anonymous request; a success must yield the envelope's data object, here holding
    // register.policies as an array.
    const Outcome outcome = run(*m_api, endpoints::kAuthConfig);
    QVERIFY2(outcome.data, qPrintable(outcome.message));
    QVERIFY(outcome.data->value(key("register")).toObject().value(key("policies")).isArray());
}

// Each row is a fault served on the login route. A "json" object is serialized by the fixture,
// while a "body" string is sent verbatim with an optional contentType. An expected status of 0
// marks failures that are detected only after a 2xx envelope was accepted, such as a missing or
// non-object data field.
void TestOrvaneApi::replyEnvelopeRows_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");

    const auto json = [](int status, const QJsonObject &body) {
        return QJsonObject{{key("status"), status}, {key("json"), body}};
    };
    // An HTML maintenance page on 200 is not JSON, so the client reports the invalid-reply text
    // and keeps the HTTP status.
    QTest::newRow("200 that is not JSON")
            << QJsonObject{{key("status"), 200},
                           {key("body"), QStringLiteral("<html>bakım</html>")},
                           {key("contentType"), key("text/html")}}
            << QStringLiteral("Orvane sunucusundan geçerli bir yanıt alınamadı.") << 200
            << QString();
    // Valid JSON whose top level is an array is still not an envelope object.
    QTest::newRow("200 with a JSON list")
            << QJsonObject{{key("status"), 200}, {key("body"), key("[1,2]")}}
            << QStringLiteral("Orvane sunucusundan geçerli bir yanıt alınamadı.") << 200
            << QString();
    QTest::newRow("500 that is not JSON")
            << QJsonObject{{key("status"), 500}, {key("body"), key("Internal error")}}
            << QStringLiteral("Orvane sunucusundan geçerli bir yanıt alınamadı.") << 500
            << QString();
    // For a known code, the mapped text replaces the service's own message, even on a 200.
    QTest::newRow("200 success false login_failed") << json(200,
                                                            {{key("success"), false},
                                                             {key("code"), key("login_failed")},
                                                             {key("message"), key("ignored")}})
                                                    << QStringLiteral("E-posta veya parola hatalı.")
                                                    << 200 << QStringLiteral("login_failed");
    // This envelope has result false and no success field. It fails with the generic text and an
    // empty code.
    QTest::newRow("200 result false")
            << json(200, {{key("result"), false}, {key("data"), QJsonObject{}}}) << kGeneric << 200
            << QString();
    // The envelope is accepted, but it lacks a data object, so a different text is reported with
    // status 0.
    QTest::newRow("200 without data")
            << json(200, {{key("success"), true}})
            << QStringLiteral("Orvane yanıtında oturum verisi bulunamadı.") << 0 << QString();
    QTest::newRow("200 with data that is a list")
            << json(200, {{key("success"), true}, {key("data"), QJsonArray{1}}})
            << QStringLiteral("Orvane yanıtında oturum verisi bulunamadı.") << 0 << QString();
    // Codes starting with ai_agent_ pass the service's own message through after trimming
    // surrounding whitespace; here "  x  " becomes "x".
    QTest::newRow("ai_agent_ code shows the service message, trimmed")
            << json(403,
                    {{key("success"), false},
                     {key("code"), key("ai_agent_workspace_disabled")},
                     {key("message"), key("  x  ")}})
            << QStringLiteral("x") << 403 << QStringLiteral("ai_agent_workspace_disabled");
    // If the passed-through message is empty, the generic text is used, but the code is still
    // reported.
    QTest::newRow("ai_agent_ code with an empty message")
            << json(403,
                    {{key("success"), false},
                     {key("code"), key("ai_agent_workspace_disabled")},
                     {key("message"), key("")}})
            << kGeneric << 403 << QStringLiteral("ai_agent_workspace_disabled");
    // This row has no success field and a code that is not mapped, so the service's message is
    // dropped in favour of the generic text.
    QTest::newRow("other codes drop the service message") << json(
            400,
            {{key("code"), key("validation_failed")}, {key("message"), key("Sunucunun metni")}})
                                                          << kGeneric << 400
                                                          << QStringLiteral("validation_failed");
    // A numeric code is reported as its text, so 42 becomes "42".
    QTest::newRow("numeric code as text")
            << json(409, {{key("code"), 42}}) << kGeneric << 409 << QStringLiteral("42");
}

void TestOrvaneApi::replyEnvelopeRows()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, message);
    QFETCH(int, status);
    QFETCH(QString, code);
    // The fault applies only to the login path, which is the route the request below targets.
    fault.insert(key("path"), endpoints::kLogin.path());
    m_cloud->injectFault(fault);
    const Outcome outcome = run(
            *m_api, endpoints::kLogin, std::nullopt, {{key("email"), key("a@b.c")}});
    QVERIFY(!outcome.data);
    QCOMPARE(outcome.message, message);
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.code, code);
}

// A 302 pointing at the config route, with a success envelope, must count as a failure. The
// fixture's request count of 0 for the config route proves the redirect was not followed.
void TestOrvaneApi::redirectIsNotFollowed()
{
    m_cloud->injectFault(
            {{key("path"), endpoints::kSession.path()},
             {key("status"), 302},
             {key("headers"),
              QJsonObject{{key("Location"),
                           QString(m_cloud->baseUrl() + endpoints::kAuthConfig.path())}}},
             {key("json"), QJsonObject{{key("success"), true}, {key("data"), QJsonObject{}}}}});
    const Outcome outcome = run(*m_api, endpoints::kSession, QStringLiteral("token"));
    QVERIFY(!outcome.data);
    QCOMPARE(outcome.status, 302);
    QCOMPARE(outcome.message, kGeneric);
    QCOMPARE(m_cloud->requestCount(endpoints::kAuthConfig.path()), 0);
}

// Each row maps (status, code, service message) to the text shown. Several spellings of one code
// share a text, and a recognized code takes precedence over the text chosen by status.
void TestOrvaneApi::failureMessageTable_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("serviceMessage");
    QTest::addColumn<QString>("shown");
    const QString exists = QStringLiteral("Bu e-posta adresi zaten kayıtlı. Giriş yapabilirsiniz.");
    const QString badCode = QStringLiteral("Doğrulama kodu geçersiz.");
    const QString badLogin = QStringLiteral("E-posta veya parola hatalı.");
    // Three spellings of the same condition all map to one text.
    QTest::newRow("email_exists") << 409 << "email_exists"
                                  << "m" << exists;
    QTest::newRow("email_already_exists") << 409 << "email_already_exists"
                                          << "m" << exists;
    QTest::newRow("emailAlreadyExists") << 409 << "emailAlreadyExists"
                                        << "m" << exists;
    QTest::newRow("totp_code_invalid") << 400 << "totp_code_invalid"
                                       << "m" << badCode;
    QTest::newRow("recovery_code_invalid") << 400 << "recovery_code_invalid"
                                           << "m" << badCode;
    // This code has its own text, distinct from the invalid-code text.
    QTest::newRow("security_challenge_invalid")
            << 400 << "security_challenge_invalid"
            << "m" << QStringLiteral("Doğrulama süresi doldu. Yeniden giriş yapın.");
    QTest::newRow("login_failed on 401 wins over the status") << 401 << "login_failed"
                                                              << "m" << badLogin;
    QTest::newRow("invalid_credentials") << 401 << "invalid_credentials"
                                         << "m" << badLogin;
    // An unknown account on 404 is shown the same text as wrong credentials.
    QTest::newRow("notFoundUser") << 404 << "notFoundUser"
                                  << "m" << badLogin;
    // The ai_agent_ pass-through also takes precedence over the 401 status text.
    QTest::newRow("ai_agent_ on 401 wins over the status") << 401 << "ai_agent_limit"
                                                           << "Sınır doldu."
                                                           << "Sınır doldu.";
    // A 401 without a code gets the status-based text.
    QTest::newRow("401") << 401 << ""
                         << "m" << QStringLiteral("Oturum doğrulanamadı. Yeniden giriş yapın.");
    QTest::newRow("429") << 429 << "rate_limited"
                         << "m"
                         << QStringLiteral("Çok fazla deneme yapıldı. Biraz sonra tekrar deneyin.");
    // The code must start with the ai_agent_ prefix; merely containing it falls through to the
    // generic text.
    QTest::newRow("code prefix alone is not enough") << 403 << "xai_agent_x"
                                                     << "m" << kGeneric;
    // A 500 with no code and an empty service message gets the generic text.
    QTest::newRow("500") << 500 << ""
                         << "" << kGeneric;
}

void TestOrvaneApi::failureMessageTable()
{
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, serviceMessage);
    QFETCH(QString, shown);
    QCOMPARE(OrvaneApi::failureMessage(status, code, serviceMessage), shown);
}

// Sends one request with a bearer and a body, and one without either, then compares the headers
// the fixture recorded.
void TestOrvaneApi::headersAreSentInOrder()
{
    run(*m_api, endpoints::kLogin, QStringLiteral("tok-1"), {{key("email"), key("x@y.z")}});
    run(*m_api, endpoints::kAuthConfig);

    // Only these names are compared, lowercased. Anything else the HTTP stack adds is filtered
    // out, but the order of the ones kept must match exactly.
    const QList<QByteArray> ours{"accept",
                                 "content-type",
                                 "x-orvane-frontend",
                                 "accept-language",
                                 "x-orvane-language",
                                 "x-orvane-country",
                                 "x-orvane-currency",
                                 "authorization"};
    // Looks only at the most recent request the fixture recorded for the path.
    const auto sent = [&](const QString &path) {
        QList<QPair<QString, QString>> headers;
        for (const auto &[name, value] :
             pairs(m_cloud->requests(path).last().toObject().value(key("headers")).toArray())) {
            if (ours.contains(name.toLower().toLatin1()))
                headers.append({name.toLower(), value});
        }
        return headers;
    };
    // content-type is expected even on the config request, which carries no body.
    const QList<QPair<QString, QString>> common{
            {key("accept"), key("application/json")},
            {key("content-type"), key("application/json; charset=utf-8")},
            {key("x-orvane-frontend"), key("desktop")},
            {key("accept-language"), key("tr-TR")},
            {key("x-orvane-language"), key("tr")},
            {key("x-orvane-country"), key("TR")},
            {key("x-orvane-currency"), key("TRY")}};
    // Authorization comes after all the other headers and carries the "Bearer " prefix; it is
    // absent when no bearer is passed.
    QCOMPARE(
            sent(endpoints::kLogin.path()),
            (common + QList<QPair<QString, QString>>{{key("authorization"), key("Bearer tok-1")}}));
    QCOMPARE(sent(endpoints::kAuthConfig.path()), common);
}

// A GET-style endpoint turns the body into query parameters, while a POST-style one sends it as
// JSON. Both keep the caller's key order, which a QJsonObject would not, since it sorts keys.
void TestOrvaneApi::getBodyBecomesQueryInOrderAndPostBodyIsJson()
{
    const AuthEndpoint get = endpoints::kMirrorEntities;
    const AuthEndpoint post = endpoints::kMemoriesSave;
    // Not in alphabetical order: the query keeps the caller's order.
    const RequestBody body{{key("limit"), 100}, {key("accessID"), 7}};
    run(*m_api, get, QStringLiteral("t"), body);
    run(*m_api, post, QStringLiteral("t"), body);
    // Characters with meaning in a URL, plus non-ASCII ones, must arrive at the fixture unchanged
    // after encoding.
    const QString awkward = QStringLiteral("a&b=c+d %/?#ç’");
    run(*m_api,
        get,
        QStringLiteral("t"),
        {{key("q"), awkward}, {key("on"), true}, {key("n"), 1.5}});
    // A POST with no body is still sent, with "{}" as its body.
    run(*m_api, post, QStringLiteral("t"));

    const QJsonArray gets = m_cloud->requests(get.path());
    QCOMPARE(gets.size(), 2);
    const QJsonObject first = gets.at(0).toObject();
    // Numbers are written without a fraction when they are whole (100 becomes "100"); later, true
    // becomes "true" and 1.5 becomes "1.5".
    QCOMPARE(pairs(first.value(key("query")).toArray()),
             (QList<QPair<QString, QString>>{{key("limit"), key("100")},
                                             {key("accessID"), key("7")}}));
    // A GET sends no body at all.
    QCOMPARE(first.value(key("body")).toString(), QString());
    QCOMPARE(pairs(gets.at(1).toObject().value(key("query")).toArray()),
             (QList<QPair<QString, QString>>{
                     {key("q"), awkward}, {key("on"), key("true")}, {key("n"), key("1.5")}}));

    const QJsonArray posts = m_cloud->requests(post.path());
    QCOMPARE(posts.size(), 2);
    // A POST puts nothing in the query string.
    QVERIFY(posts.at(0).toObject().value(key("query")).toArray().isEmpty());
    // The JSON is compact and keeps limit before accessID.
    QCOMPARE(posts.at(0).toObject().value(key("body")).toString(),
             QStringLiteral(R"({"limit":100,"accessID":7})"));
    QCOMPARE(posts.at(1).toObject().value(key("body")).toString(), QStringLiteral("{}"));
}

// The default exchange time-out is 25 s. Lowering it to 400 ms against a 3 s server delay gives
// the time-out text, status 0 and no code. That text differs from the transport text.
void TestOrvaneApi::exchangeIsBoundedInTime()
{
    QCOMPARE(OrvaneApi::kExchangeTimeout, 25000ms);
    m_api->setExchangeTimeout(400ms);
    m_cloud->injectFault({{key("path"), endpoints::kAuthConfig.path()}, {key("delayMs"), 3000}});
    const Outcome outcome = run(*m_api, endpoints::kAuthConfig);
    QCOMPARE(outcome.message,
             QStringLiteral("Orvane yanıt süresi doldu. Bağlantınızı kontrol edin."));
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.code, QString());
}

// The default cap is 16 MiB; the test lowers it to 256 KiB. A reply of exactly the cap is parsed
// normally. One byte more is refused, whether Content-Length announces it or the body is sent
// without a length and the overrun is found while reading. A refusal shows the invalid-reply text
// with status 200.
void TestOrvaneApi::replyBodyIsCappedInSize()
{
    QCOMPARE(OrvaneApi::kMaxReplyBytes, 16 * 1024 * 1024);
    const qint64 cap = 256 * 1024;
    m_api->setMaxReplyBytes(cap);
    const QString path = endpoints::kAuthConfig.path();
    // At the cap the reply is read as usual; one byte more and it is refused before parsing,
    // whether the size is announced or only found while reading.
    struct Case
    {
        qint64 size;
        bool announced;
    };
    // Each case injects its own fault before the request that consumes it.
    for (const Case c : {Case{cap, true}, Case{cap + 1, true}, Case{cap + 1, false}}) {
        QJsonObject fault{{key("path"), path},
                          {key("status"), 200},
                          {key("body"), QString::fromLatin1(paddedEnvelope(c.size))}};
        if (!c.announced)
            fault.insert(key("unsized"), true);
        m_cloud->injectFault(fault);
        const Outcome outcome = run(*m_api, endpoints::kAuthConfig);
        if (c.size == cap) {
            QVERIFY2(outcome.data, qPrintable(outcome.message));
            // The pad length is the size minus the 34 bytes of head and tail.
            QCOMPARE(outcome.data->value(key("pad")).toString().size(), c.size - 34);
        } else {
            QVERIFY(!outcome.data);
            QCOMPARE(outcome.message, kInvalidReply);
            QCOMPARE(outcome.status, 200);
            QCOMPARE(outcome.code, QString());
        }
    }
}

// Covers two cases: the server dropping the connection on every attempt, and the server being gone
// entirely. Both give the transport text with status 0.
void TestOrvaneApi::transportFailures()
{
    // The client may resend a request whose connection closed without an answer; every try
    // is dropped here.
    m_cloud->injectFault({{key("path"), endpoints::kAuthConfig.path()},
                          {key("drop"), true},
                          {key("count"), 10}});
    Outcome outcome = run(*m_api, endpoints::kAuthConfig);
    QCOMPARE(outcome.message, kTransport);
    QCOMPARE(outcome.status, 0);

    // Once the fixture is stopped, the connection is refused, which gives the same text and an
    // empty code.
    m_cloud->stop();
    outcome = run(*m_api, endpoints::kAuthConfig);
    QCOMPARE(outcome.message, kTransport);
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.code, QString());
}

// One fault serves both requests with the same 206 reply, whatever Range they sent. So the checks
// are only on the headers sent: offset 0 sends no Range header, and offset 100 sends "bytes=100-".
void TestOrvaneApi::streamRequestSendsRangeOnlyAboveZero()
{
    const QString path = endpoints::kUpdatesDownload.path();
    const QByteArray payload(3000, 'z');
    m_cloud->injectFault(
            {{key("path"), path},
             {key("count"), 2},
             {key("status"), 206},
             {key("body"), QString::fromLatin1(payload)},
             {key("contentType"), key("application/octet-stream")},
             {key("headers"), QJsonObject{{key("Content-Range"), key("bytes 100-3099/3100")}}}});
    // Each response is read to the end; readChunk yields an empty optional when the body is
    // finished.
    for (const qint64 offset : {qint64(0), qint64(100)}) {
        auto response = test::await(
                m_api->streamRequest(QStringLiteral("tok"), {{key("artifactID"), 5}}, offset));
        QCOMPARE(response->status(), 206);
        QCOMPARE(response->header("content-range"), QByteArray("bytes 100-3099/3100"));
        QByteArray body;
        while (const auto chunk = test::await(response->readChunk()))
            body += *chunk;
        QCOMPARE(body, payload);
    }
    const QJsonArray sent = m_cloud->requests(path);
    QCOMPARE(sent.size(), 2);
    const auto range = [](const QJsonObject &request) {
        for (const auto &[name, value] : pairs(request.value(key("headers")).toArray())) {
            if (name.compare(QLatin1String("range"), Qt::CaseInsensitive) == 0)
                return std::optional<QString>(value);
        }
        return std::optional<QString>();
    };
    QCOMPARE(range(sent.at(0).toObject()), std::nullopt);
    QCOMPARE(range(sent.at(1).toObject()), std::optional<QString>(QStringLiteral("bytes=100-")));
    // The stream request's body parameters travel as query parameters, here artifactID=5.
    QCOMPARE(pairs(sent.at(1).toObject().value(key("query")).toArray()),
             (QList<QPair<QString, QString>>{{key("artifactID"), key("5")}}));
}

// The exchange time-out also bounds the wait for a stream's headers. A 3 s delay against 300 ms
// gives TimedOut, and a stopped server gives Transport. Neither is reported as an AuthFailure.
void TestOrvaneApi::streamRequestFailsWithoutHeadersInTime()
{
    const QString path = endpoints::kUpdatesDownload.path();
    m_api->setExchangeTimeout(300ms);
    m_cloud->injectFault({{key("path"), path},
                          {key("delayMs"), 3000},
                          {key("status"), 200},
                          {key("body"), key("late")}});
    try {
        test::await(m_api->streamRequest(std::nullopt, {}, 0));
        QFAIL("expected a time-out");
    } catch (const CloudStreamError &error) {
        QCOMPARE(error.kind(), CloudStreamError::Kind::TimedOut);
    }
    m_cloud->stop();
    try {
        test::await(m_api->streamRequest(std::nullopt, {}, 0));
        QFAIL("expected a transport failure");
    } catch (const CloudStreamError &error) {
        QCOMPARE(error.kind(), CloudStreamError::Kind::Transport);
    }
}

// The idle time-out is 60 s by default; the test lowers it to 300 ms. The server sends 1000 bytes
// and then stalls. The next read fails with TimedOut and the same text as an exchange time-out,
// and exactly the first 1000 bytes have been delivered.
void TestOrvaneApi::stalledStreamFailsAfterTheIdleTimeout()
{
    QCOMPARE(OrvaneApi::kStreamIdleTimeout, 60s);
    const QString path = endpoints::kUpdatesDownload.path();
    m_api->setStreamIdleTimeout(300ms);
    const QByteArray payload(3000, 'z');
    m_cloud->injectFault({{key("path"), path},
                          {key("status"), 200},
                          {key("body"), QString::fromLatin1(payload)},
                          {key("contentType"), key("application/octet-stream")},
                          {key("stallAfterBytes"), 1000}});
    auto response = test::await(m_api->streamRequest(QStringLiteral("tok"), {}, 0), 5s);
    QCOMPARE(response->status(), 200);
    QByteArray received;
    try {
        while (const auto chunk = test::await(response->readChunk(), 5s))
            received += *chunk;
        QFAIL("the stalled body should not end");
    } catch (const CloudStreamError &error) {
        QCOMPARE(error.kind(), CloudStreamError::Kind::TimedOut);
        QCOMPARE(error.message(),
                 QStringLiteral("Orvane yanıt süresi doldu. Bağlantınızı kontrol edin."));
    }
    QCOMPARE(received, payload.left(1000));
}

// A login carrying a bearer and a password must be logged by method and path. No captured line may
// contain the token or the password.
void TestOrvaneApi::logLinesNameTheEndpointButNoSecrets()
{
    test::DiagnosticCapture log;
    const QString token = QStringLiteral("bearer-secret-5d1c");
    const QString password = QStringLiteral("parola-secret-77");
    run(*m_api,
        endpoints::kLogin,
        token,
        {{key("email"), key("plain@test.local")}, {key("password"), password}});
    QVERIFY(log.contains(QStringLiteral("Orvane cloud POST start: endpoint=/api/auth/login")));
    for (const QString &line : log.lines()) {
        QVERIFY2(!line.contains(token) && !line.contains(password), qPrintable(line));
    }
}

ORVANE_TEST_MAIN(TestOrvaneApi)
#include "tst_orvaneapi.moc"
