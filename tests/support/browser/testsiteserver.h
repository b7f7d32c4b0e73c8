#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QHttpServer;
class QHttpServerRequest;

namespace orvane::test {

// Trust for the local test sites: a throw-away HOME whose NSS database (the store the web
// engine checks certificates against on Linux) trusts a test CA made for this run, and a server
// certificate for localhost, shop.localhost, panel.localhost, blog.localhost and 127.0.0.1
// signed by it. Nothing in the product accepts a
// certificate error; the engine simply trusts this CA. Call once, after the application object
// exists and before the first web view (the engine reads the database when it starts).
// Aborts the test run when openssl or certutil is missing.
class TestSiteCertificates final
{
public:
    static const TestSiteCertificates &install();

    QString certificatePath;
    QString keyPath;
    QString home;

private:
    TestSiteCertificates() = default;
};

// The local HTTPS test site on 127.0.0.1 (one port; "https://localhost:PORT" and
// "https://127.0.0.1:PORT" are two origins of it):
//   /            links to every page
//   /login       a sign-in form; POST sets the session cookie and goes to /account
//   /account     "Hoş geldin, <name>" with the cookie, "Giriş gerekli." without
//   /products    a product list in a scrollable inner panel
//   /form        text field, select, password, one-time-code and card fields, a checkbox
//   /dialog      a page whose button opens a modal dialog
//   /links       a link to the other origin, one to /away, a new-window link and buttons that
//                open new windows on the other origin and on a file: address
//   /away        redirects (302) to the other origin's /account
//   /untitled    a page without a title
//   /many?n=N    N buttons (for the benchmark)
class TestSiteServer final : public QObject
{
    Q_OBJECT
public:
    explicit TestSiteServer(QObject *parent = nullptr);
    ~TestSiteServer() override;

    // Listens on a free port of 127.0.0.1 with the test certificate. Throws std::runtime_error.
    void start();

    quint16 port() const { return m_port; }
    // "https://localhost:PORT"
    QString origin() const;
    // "https://127.0.0.1:PORT"
    QString otherOrigin() const;
    // "https://<host>:PORT" for one of the certificate's other names ("shop.localhost", …).
    QString originOf(const QString &host) const;
    QUrl url(const QString &path) const;

    // The User-Agent header of every request, in order.
    const QList<QByteArray> &userAgents() const { return m_userAgents; }
    // "<Host header> <path>" of every request to a page, in order.
    const QStringList &requests() const { return m_requests; }

private:
    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
    void note(const QHttpServerRequest &request);

    QList<QByteArray> m_userAgents;
    QStringList m_requests;
};

} // namespace orvane::test
