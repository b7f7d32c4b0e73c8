#pragma once

#include <browser/browserwebview.h>
#include <browser/browserworkspaceservice.h>
#include <browser/testsiteserver.h>

#include <testsupport.h>

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace orvane::test {

// A new empty directory for a browser workspace. They all live below one folder that is removed
// when the program ends, after the web engine has let go of its files.
QString browserTestDirectory();

// A browser workspace on a temporary account directory, with the local test site connected as
// one site ("Test Mağazası", start page "/"). Runs its tools and reads its pages back.
class BrowserFixture
{
public:
    // `server` must outlive the fixture. Without a directory it makes one.
    explicit BrowserFixture(const TestSiteServer &server, QString directory = {});
    ~BrowserFixture();

    BrowserWorkspaceService &service() { return *m_service; }
    const QString &directory() const { return m_directory; }
    const BrowserSite &site() const { return m_site; }

    // Drops the service (as a sign-out does) and makes a new one on the same directory.
    void reopen();

    // execute() awaited; throws its failure.
    QJsonObject call(const QString &tool, QJsonObject arguments = {});
    // The failure message of the call, or "<no failure>".
    QString failureOf(const QString &tool, QJsonObject arguments = {});
    // browser.open of the test site at `path`; returns the tab id.
    QString open(const QString &path = QStringLiteral("/"));
    // browser.inspect of the open tab; the result's elements.
    QJsonObject inspect(QJsonObject extra = {});
    // The reference of the first element of the last inspection whose name is `name`.
    static QString referenceOf(const QJsonObject &inspection, const QString &name);
    // Runs a script in the open tab's page; its value.
    QVariant evaluate(const QString &script);
    // Waits until `script` evaluates to true in the open tab's page.
    bool waitForPage(const QString &script);

    QString tabID() const;

private:
    void makeService();

    const TestSiteServer &m_server;
    QString m_directory;
    std::unique_ptr<BrowserWorkspaceService> m_service;
    BrowserSite m_site;
};

} // namespace orvane::test
