/*
 * Drives WorkspaceRepository over a SessionRepository signed in to the local devcloud, checking
 * the listed workspaces, the active one, the error line, and how sign-out and disposal cut off
 * replies. Each test gets a fresh SignedInCloud from init. Faults injected on the bootstrap or
 * context-switch paths replace the next replies, so a test can shape malformed, failing, dropped
 * or delayed answers. The repository keeps a raw pointer to the session that the account owns, so
 * cleanup must destroy the repository first.
 */
#include <cloud/sessionrepository.h>
#include <cloud/workspacerepository.h>

#include <signedincloud.h>
#include <testsupport.h>

#include <QSignalSpy>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// Builds a QString from a Latin-1 literal; the tests use it for JSON keys and ASCII credentials.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// These paths are taken from the endpoint definitions, so the faults and request counts follow the
// routes the repository really calls.
const QString kBootstrap = endpoints::kAppBootstrap.path();
const QString kSwitch = endpoints::kContextSwitch.path();

QJsonObject reply(const QJsonObject &data)
{
    // Wraps data in the success envelope that the injected replies use, so the repository reads
    // the faked body as an ordinary answer.
    return QJsonObject{{key("success"), true}, {key("data"), data}};
}

} // namespace

namespace orvane {
char *toString(const Workspace &workspace)
{
    // QTest picks up this overload to print a Workspace as accessId:title when a QCOMPARE fails,
    // and frees the returned string itself.
    return QTest::toString(QStringLiteral("%1:%2").arg(workspace.accessId).arg(workspace.title));
}
} // namespace orvane

// The workspace list against the real local cloud.
class TestWorkspaceRepository : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void loadListsTheWorkspacesAndTheActiveOne();
    void parsingSkipsBadEntriesAndMergesRepeatedIds();
    void contextsThatAreNotAListKeepTheEarlierList();
    void selectSwitchesAtTheService();
    void selectRefusals();
    void signingOutEmptiesTheListAndDropsALateReply();
    void disposedRepositoryIgnoresRepliesAndStaysQuiet();

private:
    // Owns devcloud and the session. The two raw pointers below point into it and are valid only
    // between init and cleanup.
    std::unique_ptr<test::SignedInCloud> m_account;
    test::DevCloudFixture *m_cloud = nullptr;
    SessionRepository *m_session = nullptr;
    std::unique_ptr<WorkspaceRepository> m_workspaces;
};

void TestWorkspaceRepository::init()
{
    m_account = std::make_unique<test::SignedInCloud>();
    // The repository is created while signed out and the account signs in only afterwards, so
    // every test starts from a repository that has seen the sign-in.
    QVERIFY(m_account->startSignedOut());
    m_cloud = &m_account->cloud();
    m_session = &m_account->session();
    m_workspaces = std::make_unique<WorkspaceRepository>(m_session);
    QVERIFY(m_account->signIn(key("plain@test.local"), key("plain-password")));
}

void TestWorkspaceRepository::cleanup()
{
    // The order matters: the repository still holds m_session, and that session is owned by
    // m_account.
    m_workspaces.reset();
    m_account.reset();
}

void TestWorkspaceRepository::loadListsTheWorkspacesAndTheActiveOne()
{
    // Nothing is listed or marked loaded until load() is called.
    QVERIFY(!m_workspaces->loaded());
    test::await(m_workspaces->load());
    QVERIFY(m_workspaces->loaded());
    QVERIFY(!m_workspaces->loading());
    QCOMPARE(m_workspaces->workspaces(),
             (QList<Workspace>{{11, QStringLiteral("Birinci")}, {12, QStringLiteral("İkinci")}}));
    QCOMPARE(m_workspaces->activeWorkspace(), std::optional<Workspace>(Workspace{11, QStringLiteral("Birinci")}));
    QCOMPARE(m_workspaces->error(), std::nullopt);
}

void TestWorkspaceRepository::parsingSkipsBadEntriesAndMergesRepeatedIds()
{
    // Only the entries for 5 and "8" survive. The entries for 0 and -3, the non-integer "abc" and
    // 2.5, and the non-object string are all dropped. The second entry for 5 replaces the first
    // one's title but keeps its place, and the numeric string "8" is accepted as an id.
    const QJsonArray contexts{QJsonObject{{key("accessID"), 5}, {key("title"), QStringLiteral("Beş")}},
                              QJsonObject{{key("accessID"), 0}, {key("title"), QStringLiteral("sıfır")}},
                              QJsonObject{{key("accessID"), -3}},
                              QJsonObject{{key("accessID"), key("abc")}},
                              QJsonObject{{key("accessID"), 2.5}},
                              key("not an object"),
                              QJsonObject{{key("accessID"), key("8")}},
                              QJsonObject{{key("accessID"), 5}, {key("title"), QStringLiteral("Beş yeni")}}};
    m_cloud->injectFault({{key("path"), kBootstrap},
                          {key("status"), 200},
                          {key("json"), reply({{key("contexts"), contexts}, {key("activeContext"), key("x")}})}});
    test::await(m_workspaces->load());
    // Entry 8 had no title, so it shows the repository's default title.
    QCOMPARE(m_workspaces->workspaces(),
             (QList<Workspace>{{5, QStringLiteral("Beş yeni")}, {8, QStringLiteral("Çalışma alanı")}}));
    // An activeContext that is not an object leaves no active workspace, even though the list
    // itself loaded.
    QCOMPARE(m_workspaces->activeWorkspace(), std::nullopt);
    QVERIFY(m_workspaces->loaded());
}

void TestWorkspaceRepository::contextsThatAreNotAListKeepTheEarlierList()
{
    // The first load fills in the two devcloud workspaces that the failing loads below must keep.
    test::await(m_workspaces->load());
    m_cloud->injectFault({{key("path"), kBootstrap},
                          {key("status"), 200},
                          {key("json"), reply({{key("contexts"), QJsonObject{}}})}});
    test::await(m_workspaces->load());
    // A contexts value that is an object rather than an array is reported as an invalid list, not
    // taken as an empty one.
    QCOMPARE(m_workspaces->error(), std::optional<QString>(QStringLiteral("Çalışma alanı listesi geçersiz.")));
    QCOMPARE(m_workspaces->workspaces().size(), 2);
    // A bare 500 yields the generic failure message, and again the list is left as it was.
    m_cloud->injectFault({{key("path"), kBootstrap}, {key("status"), 500}});
    test::await(m_workspaces->load());
    QCOMPARE(m_workspaces->error(),
             std::optional<QString>(QStringLiteral("İşlem tamamlanamadı. Bilgilerinizi kontrol edip tekrar deneyin.")));
    QCOMPARE(m_workspaces->workspaces().size(), 2);
}

void TestWorkspaceRepository::selectSwitchesAtTheService()
{
    test::await(m_workspaces->load());
    test::await(m_workspaces->select(12));
    QCOMPARE(m_workspaces->activeWorkspace()->accessId, 12);
    QCOMPARE(m_workspaces->error(), std::nullopt);
    test::await(m_workspaces->load());
    QCOMPARE(m_workspaces->activeWorkspace()->accessId, 12); // the service kept it
}

void TestWorkspaceRepository::selectRefusals()
{
    test::await(m_workspaces->select(11)); // nothing listed yet
    test::await(m_workspaces->load());
    test::await(m_workspaces->select(21)); // another account's workspace is not listed
    // Neither refusal reached the service: selecting before any load, or selecting an id that is
    // not listed, is rejected locally.
    QCOMPARE(m_cloud->requestCount(kSwitch), 0);

    // The switch reply names 11 although 12 was asked for. The repository keeps 11 active and
    // reports that the choice could not be confirmed.
    m_cloud->injectFault({{key("path"), kSwitch},
                          {key("status"), 200},
                          {key("json"), reply({{key("activeContext"), QJsonObject{{key("accessID"), 11}}}})}});
    test::await(m_workspaces->select(12));
    QCOMPARE(m_workspaces->activeWorkspace()->accessId, 11);
    QCOMPARE(m_workspaces->error(),
             std::optional<QString>(QStringLiteral("Çalışma alanı seçimi doğrulanamadı. Listeyi yenileyin.")));

    // Five dropped connections on the switch path produce the connection error, and 11 stays
    // active.
    m_cloud->injectFault({{key("path"), kSwitch}, {key("drop"), true}, {key("count"), 5}});
    test::await(m_workspaces->select(12));
    QCOMPARE(m_workspaces->error(),
             std::optional<QString>(QStringLiteral("Orvane bağlantısı kurulamadı. İnternet bağlantınızı kontrol edin.")));
    QCOMPARE(m_workspaces->activeWorkspace()->accessId, 11);
}

void TestWorkspaceRepository::signingOutEmptiesTheListAndDropsALateReply()
{
    test::await(m_workspaces->load());
    // The bootstrap is delayed by 700 ms so that sign-out happens while this load is still in
    // flight.
    m_cloud->injectFault({{key("path"), kBootstrap}, {key("delayMs"), 700}});
    QCoro::Task<void> loading = m_workspaces->load();
    QVERIFY(m_workspaces->loading());
    // Logging out clears the list and the loading flag at once, before the delayed reply has
    // arrived.
    test::await(m_session->logout());
    QVERIFY(m_workspaces->workspaces().isEmpty());
    QCOMPARE(m_workspaces->activeWorkspace(), std::nullopt);
    QVERIFY(!m_workspaces->loading());
    // The late reply to the first user's load is discarded: the list stays empty, loaded stays
    // false and no error is set.
    test::await(std::move(loading));
    QVERIFY(m_workspaces->workspaces().isEmpty());
    QVERIFY(!m_workspaces->loaded());
    QCOMPARE(m_workspaces->error(), std::nullopt);

    // Another user gets a list of their own.
    test::await(m_session->login(key("second@test.local"), key("second-password")));
    // The second account is only signed in after a recovery code is given as its second factor.
    test::await(m_session->secondFactor(key("recovery_code"), key("AAAA-1111")));
    QVERIFY(m_session->signedIn());
    test::await(m_workspaces->load());
    // Only workspace 21 of the second account is listed, so nothing from the first user's list
    // remains.
    QCOMPARE(m_workspaces->workspaces(), (QList<Workspace>{{21, QStringLiteral("Güvenli")}}));
}

void TestWorkspaceRepository::disposedRepositoryIgnoresRepliesAndStaysQuiet()
{
    // The delay keeps the reply pending until after dispose() has run.
    m_cloud->injectFault({{key("path"), kBootstrap}, {key("delayMs"), 500}});
    QCoro::Task<void> loading = m_workspaces->load();
    // The spy is created after load() has been started, so it only counts what happens from
    // dispose on.
    QSignalSpy changed(m_workspaces.get(), &WorkspaceRepository::changed);
    m_workspaces->dispose();
    test::await(std::move(loading));
    test::await(m_session->logout());
    test::await(m_workspaces->load());
    // Neither the late reply, nor the logout, nor a further load makes a disposed repository emit
    // changed or fill its list.
    QCOMPARE(changed.count(), 0);
    QVERIFY(m_workspaces->workspaces().isEmpty());
}

ORVANE_TEST_MAIN(TestWorkspaceRepository)
#include "tst_workspacerepository.moc"
