/*
 * Makes a throw-away certificate authority and a localhost server certificate with openssl, sets
 * up a fresh NSS database under a temporary HOME that trusts that authority, and serves fixed HTML
 * pages over HTTPS with QHttpServer. TestSiteCertificates::install does the certificate work once
 * per process and caches the result. TestSiteServer::start calls install, loads the certificate
 * and key into the server, registers the routes and then listens on a free local port. Most routes
 * pass each request to note, which records it; /untitled and /many do not. /login and /account
 * share state only through the session cookie the browser sends back.
 */
#include "testsiteserver.h"

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace orvane::test {
namespace {

// The one cookie name: /login writes it, and /account reads it back through cookieValue.
const QByteArray kSessionCookie = "orvane_test_session";

// Prints to stderr and aborts rather than throwing, so a missing tool or file ends the whole run
// at once, even when install is called from main before QTest is running.
[[noreturn]] void abortRun(const QString &why)
{
    std::fprintf(stderr, "FATAL (test site certificates): %s\n", qPrintable(why));
    std::abort();
}

// Runs the tool in the given directory, so relative names such as ca.key and site.pem are created
// there. It aborts the run if the tool is not finished within 60 s, crashes, or exits non-zero.
// The message carries the tool's stderr and QProcess's error string.
void run(const QString &program, const QStringList &arguments, const QString &directory)
{
    QProcess process;
    process.setWorkingDirectory(directory);
    // certutil asks for a password on a terminal when it has one; it gets none.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        abortRun(program + QStringLiteral(" failed: ")
                 + QString::fromLocal8Bit(process.readAllStandardError()) + process.errorString());
    }
}

// Pages come from the Qt resource tree. A missing name gives an empty body, which html still
// serves with status 200.
QByteArray page(const QString &name)
{
    QFile file(QStringLiteral(":/orvane/testsite/pages/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Every page is marked UTF-8 and no-store, so the browser asks the server again instead of reusing
// a cached copy, and note sees each visit.
QHttpServerResponse html(
        QByteArray body,
        QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok)
{
    QHttpServerResponse response(std::move(body), status);
    response.setHeader("Content-Type", "text/html; charset=utf-8");
    response.setHeader("Cache-Control", "no-store");
    return response;
}

// The user name comes from a cookie the client controls, so it is HTML-escaped before it goes into
// the greeting markup.
QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// Splits the Cookie header on ';', trims each part and returns the percent-decoded value of the
// first part that starts with "name=". For example, "a=1; orvane_test_session=x%20y" gives "x y".
// A missing cookie and an empty value both give an empty string.
QString cookieValue(const QHttpServerRequest &request, const QByteArray &name)
{
    const QList<QByteArray> parts = request.value("Cookie").split(';');
    for (const QByteArray &part : parts) {
        const QByteArray trimmed = part.trimmed();
        if (trimmed.startsWith(QByteArray(name + '=')))
            return QUrl::fromPercentEncoding(trimmed.mid(name.size() + 1));
    }
    return {};
}

} // namespace

// Runs the tools only on the first call. Later calls return the same object, which is allocated
// once and never freed, so the returned reference stays valid for the rest of the process.
const TestSiteCertificates &TestSiteCertificates::install()
{
    static TestSiteCertificates *installed = nullptr;
    if (installed)
        return *installed;
    // Static, so the directory and the key and certificate files in it last until the process
    // exits and stay readable for every later start().
    static QTemporaryDir directory;
    if (!directory.isValid())
        abortRun(QStringLiteral("no temporary directory"));
    const QString root = directory.path();
    const QString openssl = QStringLiteral("openssl");
    // Makes a self-signed CA with an unencrypted key (-nodes), valid for 2 days, marked as a CA
    // that may sign certificates.
    run(openssl,
        {QStringLiteral("req"),
         QStringLiteral("-x509"),
         QStringLiteral("-newkey"),
         QStringLiteral("rsa:2048"),
         QStringLiteral("-nodes"),
         QStringLiteral("-keyout"),
         QStringLiteral("ca.key"),
         QStringLiteral("-out"),
         QStringLiteral("ca.pem"),
         QStringLiteral("-days"),
         QStringLiteral("2"),
         QStringLiteral("-subj"),
         QStringLiteral("/CN=Orvane Test CA"),
         QStringLiteral("-addext"),
         QStringLiteral("basicConstraints=critical,CA:TRUE"),
         QStringLiteral("-addext"),
         QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        root);
    // Makes the site key and a signing request for CN=localhost. The names the certificate is
    // valid for come from site.ext in the next step.
    run(openssl,
        {QStringLiteral("req"),
         QStringLiteral("-newkey"),
         QStringLiteral("rsa:2048"),
         QStringLiteral("-nodes"),
         QStringLiteral("-keyout"),
         QStringLiteral("site.key"),
         QStringLiteral("-out"),
         QStringLiteral("site.csr"),
         QStringLiteral("-subj"),
         QStringLiteral("/CN=localhost")},
        root);
    // The extension file lists every host name and the IP the server certificate covers, and marks
    // it as a non-CA certificate for server use only. The signing step reads it through -extfile.
    QFile extensions(root + QStringLiteral("/site.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        abortRun(QStringLiteral("cannot write site.ext"));
    extensions.write("subjectAltName=DNS:localhost,DNS:shop.localhost,DNS:panel.localhost,DNS:blog."
                     "localhost,"
                     "IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                     "extendedKeyUsage=serverAuth\n");
    extensions.close();
    // Signs the request with the CA. -CAcreateserial lets openssl create the serial-number file it
    // needs beside ca.pem.
    run(openssl,
        {QStringLiteral("x509"),
         QStringLiteral("-req"),
         QStringLiteral("-in"),
         QStringLiteral("site.csr"),
         QStringLiteral("-CA"),
         QStringLiteral("ca.pem"),
         QStringLiteral("-CAkey"),
         QStringLiteral("ca.key"),
         QStringLiteral("-CAcreateserial"),
         QStringLiteral("-out"),
         QStringLiteral("site.pem"),
         QStringLiteral("-days"),
         QStringLiteral("2"),
         QStringLiteral("-extfile"),
         QStringLiteral("site.ext")},
        root);

    // The database goes under .pki/nssdb of the new home. HOME is only switched to that home after
    // the database trusts the CA.
    const QString home = root + QStringLiteral("/home");
    const QString database = home + QStringLiteral("/.pki/nssdb");
    if (!QDir().mkpath(database))
        abortRun(QStringLiteral("cannot create ") + database);
    // The password file holds just a newline, so certutil makes and opens the database with an
    // empty password without asking for one.
    QFile password(root + QStringLiteral("/nss-password"));
    if (!password.open(QIODevice::WriteOnly))
        abortRun(QStringLiteral("cannot write the NSS password file"));
    password.write("\n");
    password.close();
    const QString certutil = QStringLiteral("certutil");
    const QString nss = QStringLiteral("sql:") + database;
    // -N creates the new, empty database.
    run(certutil,
        {QStringLiteral("-d"),
         nss,
         QStringLiteral("-N"),
         QStringLiteral("-f"),
         password.fileName()},
        root);
    // Adds ca.pem under a fixed nickname with trust "C,,", which marks it as a CA trusted to issue
    // SSL server certificates.
    run(certutil,
        {QStringLiteral("-d"),
         nss,
         QStringLiteral("-A"),
         QStringLiteral("-t"),
         QStringLiteral("C,,"),
         QStringLiteral("-n"),
         QStringLiteral("orvane-test-ca"),
         QStringLiteral("-i"),
         QStringLiteral("ca.pem"),
         QStringLiteral("-f"),
         password.fileName()},
        root);
    // Set last, once the database is complete. Anything in this process that reads HOME afterwards
    // finds the prepared database.
    qputenv("HOME", QFile::encodeName(home));

    installed = new TestSiteCertificates;
    installed->certificatePath = root + QStringLiteral("/site.pem");
    installed->keyPath = root + QStringLiteral("/site.key");
    installed->home = home;
    return *installed;
}

// The server exists here but does not listen. m_port stays 0 until start succeeds, so origin()
// before start gives port 0.
TestSiteServer::TestSiteServer(QObject *parent)
    : QObject(parent)
    , m_server(std::make_unique<QHttpServer>())
{}

TestSiteServer::~TestSiteServer() = default;

QString TestSiteServer::origin() const
{
    return QStringLiteral("https://localhost:") + QString::number(m_port);
}

// The same server reached by IP. To the browser it is a separate origin, because the host differs.
QString TestSiteServer::otherOrigin() const
{
    return QStringLiteral("https://127.0.0.1:") + QString::number(m_port);
}

QString TestSiteServer::originOf(const QString &host) const
{
    return QStringLiteral("https://") + host + QLatin1Char(':') + QString::number(m_port);
}

QUrl TestSiteServer::url(const QString &path) const
{
    return QUrl(origin() + path);
}

// Appends to both lists together, so index i of userAgents and of requests describes the same
// request.
void TestSiteServer::note(const QHttpServerRequest &request)
{
    m_userAgents.append(request.value("User-Agent"));
    m_requests.append(QString::fromUtf8(request.value("Host")) + QLatin1Char(' ')
                      + request.url().path());
}

// Safe to call after install has already run, because install then does nothing. The key is read
// as RSA to match the rsa:2048 keys made by install.
void TestSiteServer::start()
{
    const TestSiteCertificates &certificates = TestSiteCertificates::install();
    QFile certificate(certificates.certificatePath);
    QFile key(certificates.keyPath);
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        throw std::runtime_error("test site certificate unreadable");
    m_server->sslSetup(QSslCertificate(certificate.readAll()), QSslKey(key.readAll(), QSsl::Rsa));

    // Makes one handler per fixed page. Each name is a string literal, so the captured pointer
    // stays valid for the life of the server.
    const auto served = [this](const char *name) {
        return [this, name](const QHttpServerRequest &request) {
            note(request);
            return html(page(QString::fromLatin1(name)));
        };
    };
    m_server->route(QStringLiteral("/"), served("index.html"));
    m_server->route(QStringLiteral("/products"), served("products.html"));
    m_server->route(QStringLiteral("/form"), served("form.html"));
    m_server->route(QStringLiteral("/dialog"), served("dialog.html"));
    // The placeholder is filled in per request, because the port is only known after listen.
    m_server->route(QStringLiteral("/links"), [this](const QHttpServerRequest &request) {
        note(request);
        return html(page(QStringLiteral("links.html"))
                            .replace("{{OTHER_ORIGIN}}", otherOrigin().toUtf8()));
    });
    // Any method other than POST gets the form. A POST reads the URL-encoded body, takes the
    // username field, sets the cookie and answers 303, so the browser follows to /account with
    // GET.
    m_server->route(QStringLiteral("/login"), [this](const QHttpServerRequest &request) {
        note(request);
        if (request.method() != QHttpServerRequest::Method::Post)
            return html(page(QStringLiteral("login.html")));
        const QUrlQuery form(QString::fromUtf8(request.body()));
        const QString user = form.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded);
        QHttpServerResponse response(QHttpServerResponse::StatusCode::SeeOther);
        response.setHeader("Location", "/account");
        // A session cookie (no expiry): it survives a restart only if the browser keeps it.
        response.setHeader("Set-Cookie",
                           kSessionCookie + '=' + QUrl::toPercentEncoding(user)
                                   + "; Path=/; Secure; HttpOnly; SameSite=Lax");
        return response;
    });
    m_server->route(QStringLiteral("/account"), [this](const QHttpServerRequest &request) {
        note(request);
        const QString user = cookieValue(request, kSessionCookie);
        const QByteArray greeting = user.isEmpty() ? QByteArray("Giriş gerekli.")
                                                   : QByteArray("Hoş geldin, ") + escaped(user);
        return html("<!doctype html><html lang=\"tr\"><head><meta "
                    "charset=\"utf-8\"><title>Hesap</title></head>"
                    "<body><h1 id=\"greeting\">"
                    + greeting + "</h1></body></html>");
    });
    // Sends the browser to the other origin's /account, so a test can follow a redirect that
    // crosses origins.
    m_server->route(QStringLiteral("/away"), [this](const QHttpServerRequest &request) {
        note(request);
        QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
        response.setHeader("Location", (otherOrigin() + QStringLiteral("/account")).toUtf8());
        return response;
    });
    // Not passed to note, so visits here do not show in requests() or userAgents().
    m_server->route(QStringLiteral("/untitled"), [](const QHttpServerRequest &) {
        return html("<!doctype html><html><head><meta charset=\"utf-8\"></head><body><p>Başlıksız "
                    "sayfa</p></body></html>");
    });
    // A missing or non-numeric n reads as 0 and is clamped to 1, and anything above 100000 becomes
    // 100000. For example, n=250 gives 250 buttons, and clicking the button numbered i sets the
    // page title to i.
    m_server->route(QStringLiteral("/many"), [](const QHttpServerRequest &request) {
        const int count = std::clamp(
                QUrlQuery(request.url()).queryItemValue(QStringLiteral("n")).toInt(), 1, 100000);
        QByteArray body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Çok "
                          "öğe</title></head><body>";
        for (int i = 0; i < count; ++i)
            body += "<button onclick=\"document.title='" + QByteArray::number(i) + "'\">Öğe "
                    + QByteArray::number(i) + "</button>\n";
        body += "</body></html>";
        return html(std::move(body));
    });

    // Port 0 asks the system for a free port. listen returns 0 when it fails, and start then
    // throws.
    m_port = m_server->listen(QHostAddress::LocalHost, 0);
    if (m_port == 0)
        throw std::runtime_error("test site server could not listen");
}

} // namespace orvane::test
