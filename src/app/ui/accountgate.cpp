/*
 * Chooses the screen the window shows and owns the signed-in account's service graph. When the
 * signed-in user changes, the old graph goes into a queue of shutdowns and a build of the new one
 * starts; each build first waits for the queued shutdowns and drops its result if the generation
 * has moved on meanwhile. rebuild picks sign-in, connect or desktop from the session and the
 * service, and replaces the screen only when that choice or the graph changes. A timer and the
 * application becoming active run session checks, and the window's close stops the graph once,
 * however often it is requested.
 */
#include "accountgate.h"

#include "connectscreen.h"
#include "dialogwait.h"
#include "orvaneauthpage.h"
#include "signoutconfirmdialog.h"

#include <cloud/sessionrepository.h>
#include <codex/codexservice.h>
#include <core/diagnostics.h>
#include <core/failure.h>

#include <QGuiApplication>
#include <QJsonObject>
#include <QVBoxLayout>

namespace orvane {
namespace {

// One shutdown of the gate's queue: the graph's stop, then the build that was still running
// when it was queued (it stops a graph it finishes late). Shutdowns run one after another,
// never side by side; a failure is logged here and does not stop the ones after it.
QCoro::Task<void> shutDown(std::optional<SharedTask<void>> build,
                           QPointer<AccountGraph> graph,
                           bool dispose)
{
    // A graph already deleted reads as null here, and then only the build is awaited.
    if (graph) {
        try {
            co_await graph->stop();
        } catch (...) {
            diag(QStringLiteral("Orvane gate: shutdown failed: ")
                 + failureDetail(std::current_exception()));
        }
        // Checked again because the graph may have been deleted while its stop ran.
        if (dispose && graph)
            graph->deleteLater();
    }
    // Awaiting the build keeps the queue unsettled until it ends, so a later build that waits for
    // the queue cannot start while it runs.
    if (build) {
        try {
            co_await *build;
        } catch (...) {
            diag(QStringLiteral("Orvane gate: a build failed while shutting down: ")
                 + failureDetail(std::current_exception()));
        }
    }
}

QString accountLabel(const std::optional<QJsonObject> &user)
{
    if (!user)
        return {};
    // The first non-empty string among email, then name; for example {email: "", name: "X"} gives
    // "X", and no user or neither member gives an empty label.
    for (const char *member : {"email", "name"}) {
        const QJsonValue value = user->value(QLatin1String(member));
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return {};
}

} // namespace

AccountGate::AccountGate(SessionRepository *session,
                         ServiceFactory serviceFactory,
                         PageFactory pageFactory,
                         QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_serviceFactory(std::move(serviceFactory))
    , m_pageFactory(std::move(pageFactory))
    , m_applicationState(QGuiApplication::applicationState())
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("accountGate"));
    m_layout->setContentsMargins(0, 0, 0, 0);

    connect(m_session, &SessionRepository::changed, this, &AccountGate::sessionChanged);
    connect(qApp,
            &QGuiApplication::applicationStateChanged,
            this,
            &AccountGate::applicationStateChanged);
    // The timer runs for the gate's whole life; checkSession itself skips when signed out, busy or
    // closing.
    m_sessionTimer.setInterval(kSessionCheckInterval);
    connect(&m_sessionTimer, &QTimer::timeout, this, &AccountGate::checkSession);
    m_sessionTimer.start();
    // Called once now so that the first screen matches the session as it already is.
    sessionChanged();
}

AccountGate::~AccountGate()
{
    // Raised so that any build still in flight sees itself as outdated.
    ++m_generation;
    m_sessionTimer.stop();
    disconnect(m_serviceListener);
    // The screens go before the service they show.
    delete m_screen.data();
    delete m_accountScope.data();
    // Here the graph is destroyed directly, not through the shutdown queue.
    m_graph.reset();
}

ConnectScreen *AccountGate::connectScreen() const
{
    // Null unless the connect screen is showing, so callers need no cast of their own.
    return m_screenKind == Screen::Connect ? static_cast<ConnectScreen *>(m_screen.data())
                                           : nullptr;
}

void AccountGate::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // showEvent can come more than once; only the first schedules the restore.
    if (m_restoreRequested)
        return;
    m_restoreRequested = true;
    // The stored session is restored once the first frame is on screen.
    QTimer::singleShot(0, this, [this] {
        runDetached(m_session->restore(), this, QStringLiteral("Orvane gate: session restore"));
    });
}

void AccountGate::setSessionCheckInterval(std::chrono::milliseconds interval)
{
    m_sessionTimer.setInterval(interval);
}

std::chrono::milliseconds AccountGate::sessionCheckInterval() const
{
    return m_sessionTimer.intervalAsDuration();
}

// ---- the account's graph ---------------------------------------------------------------------

void AccountGate::sessionChanged()
{
    if (m_closing)
        return;
    // Signed out counts as no account, so signing out and switching users both retire the graph.
    const std::optional<QString> userId = m_session->signedIn() ? m_session->userId()
                                                                : std::nullopt;
    if (userId != m_accountId) {
        // The old graph is queued for stopping and deletion first, and the generation bump below
        // makes any build for the old account drop its result.
        retireGraph(true);
        m_accountId = userId;
        m_startError.reset();
        m_starting = false;
        ++m_generation;
        if (m_accountId) {
            diag(QStringLiteral("Orvane gate: account %1 signed in").arg(*m_accountId));
            m_accountScope = new QObject(this);
            startBuild();
        } else {
            diag(QStringLiteral("Orvane gate: signed out"));
        }
    }
    // Runs on every change, also when the user stays the same, so the screen follows the signed-in
    // and busy states.
    rebuild();
}

void AccountGate::retireGraph(bool dispose)
{
    delete m_accountScope.data();
    disconnect(m_serviceListener);
    const QPointer<AccountGraph> graph(m_graph.get());
    // Nothing to shut down: neither a graph nor a build in flight.
    if (!graph && !m_build)
        return;
    const std::optional<SharedTask<void>> build = m_build;
    // The lambda captures copies, because m_build and m_graph are reset right after queueing.
    m_shutdowns.enqueue([build, graph, dispose] { return shutDown(build, graph, dispose); });
    m_build.reset();
    if (dispose)
        (void) m_graph.release(); // deleted by its queued shutdown
}

void AccountGate::startBuild()
{
    Q_ASSERT(m_accountId);
    m_starting = true;
    // Shared so that retireGraph can hand the running build to a shutdown that awaits it.
    m_build = SharedTask<void>(build(*m_accountId, m_generation));
}

QCoro::Task<void> AccountGate::build(QString accountId, quint64 generation)
{
    QPointer self(this);
    // Current means the gate still exists, no later account change or close has bumped the
    // generation, and the window is not closing.
    const auto current = [&] { return self && generation == m_generation && !m_closing; };
    try {
        // Waits for the queued shutdowns, so the previous account's services have stopped before
        // new ones are built.
        co_await m_shutdowns.settled();
        if (!current())
            co_return;
        diag(QStringLiteral("Orvane gate: building the services of account %1").arg(accountId));
        std::unique_ptr<AccountGraph> built = co_await m_serviceFactory(accountId);
        // The factory can take a while; if the account changed meanwhile, the new graph is stopped
        // and deleted at once instead of being installed.
        if (!current()) {
            diag(QStringLiteral("Orvane gate: the services of account %1 are no longer needed; "
                                "shutting them down")
                         .arg(accountId));
            // (Exact types. g++ 12: see README, Conventions.)
            const QPointer<AccountGraph> late(built.release());
            const std::optional<SharedTask<void>> noBuild;
            co_await shutDown(noBuild, late, true);
            co_return;
        }
        // Installed before initialize so the connect screen can show the service's progress while
        // it starts.
        m_graph = std::move(built);
        const QPointer<CodexService> service(m_graph->session());
        m_serviceListener = connect(
                service, &CodexService::changed, this, &AccountGate::codexChanged);
        rebuild();
        // A failure here, like one from the factory, lands in the catch and becomes the start
        // error shown on the connect screen.
        co_await service->initialize();
    } catch (...) {
        diag(QStringLiteral("Orvane gate: the services of account %1 could not start: %2")
                     .arg(accountId, failureDetail(std::current_exception())));
        if (current())
            m_startError = startFailureText();
    }
    // Only the build of the current generation ends the starting state; an outdated one leaves it
    // to the newer build.
    if (!self || generation != m_generation)
        co_return;
    m_starting = false;
    rebuild();
}

void AccountGate::codexChanged()
{
    if (!m_closing)
        rebuild();
}

// ---- the window's close ----------------------------------------------------------------------

QCoro::Task<void> AccountGate::onWindowClose()
{
    // The first call starts the close, and later calls await the same shared task, so the graph is
    // stopped once.
    if (!m_close)
        m_close = SharedTask<void>(doClose());
    const SharedTask<void> close = *m_close;
    co_await close;
}

QCoro::Task<void> AccountGate::doClose()
{
    diag(QStringLiteral("Orvane gate: the window closes; shutting the account's services down"));
    m_closing = true;
    // Makes any running build outdated, so it will not install its graph.
    ++m_generation;
    m_sessionTimer.stop();
    // The graph stays on screen until the window goes; the gate keeps the service.
    retireGraph(false);
    // Waits for every queued shutdown, including the stop of the graph just retired.
    co_await m_shutdowns.settled();
    diag(QStringLiteral("Orvane gate: every shutdown finished"));
}

QCoro::Task<void> AccountGate::shutdownsSettled() const
{
    return m_shutdowns.settled();
}

// ---- the screen ------------------------------------------------------------------------------

void AccountGate::rebuild()
{
    Screen wanted = Screen::Connect;
    // Example: signed in with a service that reports connected gives Desktop; signed in with no
    // service yet, or one not connected, gives Connect.
    if (!m_session->signedIn())
        wanted = Screen::SignIn;
    else if (service() && service()->connected())
        wanted = Screen::Desktop;
    // The desktop page is recreated when the graph behind it changes, even though the kind stays
    // Desktop.
    if (wanted != m_screenKind || (wanted == Screen::Desktop && m_pageGraph != m_graph.get()))
        replaceScreen(wanted);
    // Refreshed on every call, because its progress, error and buttons follow the service's state.
    if (wanted == Screen::Connect)
        updateConnectScreen();
}

void AccountGate::replaceScreen(Screen kind)
{
    if (m_screen) {
        // The old screen may be the sender of what led here.
        m_layout->removeWidget(m_screen);
        m_screen->hide();
        // deleteLater lets a sender that is this screen finish its signal before the screen is
        // destroyed.
        m_screen->deleteLater();
    }
    m_pageGraph = nullptr;
    QWidget *screen = nullptr;
    switch (kind) {
    case Screen::SignIn:
        screen = new OrvaneAuthPage(m_session, this);
        break;
    case Screen::Connect: {
        auto *connectScreen = new ConnectScreen(this);
        connect(connectScreen, &ConnectScreen::mainPressed, this, &AccountGate::connectPressed);
        connect(connectScreen, &ConnectScreen::cancelPressed, this, [this] {
            if (CodexService *service = this->service())
                runDetached(service->cancelLogin(),
                            service,
                            QStringLiteral("Orvane gate: cancel sign-in"));
        });
        connect(connectScreen, &ConnectScreen::signOutPressed, this, &AccountGate::requestSignOut);
        screen = connectScreen;
        break;
    }
    case Screen::Desktop:
        m_pageGraph = m_graph.get();
        screen = m_pageFactory(*m_graph);
        break;
    case Screen::None:
        break;
    }
    // Indexed by int(kind), so the entries must follow the order of Screen's values.
    static const char *const names[] = {"none", "sign-in", "connect", "desktop"};
    diag(QStringLiteral("Orvane gate: screen ") + QLatin1String(names[int(kind)]));
    m_screenKind = kind;
    m_screen = screen;
    if (screen) {
        m_layout->addWidget(screen);
        screen->show();
    }
    Q_EMIT screenChanged(kind);
}

void AccountGate::updateConnectScreen()
{
    ConnectScreen *screen = connectScreen();
    if (!screen)
        return;
    CodexService *service = this->service();
    ConnectScreen::View view;
    view.account = accountLabel(m_session->user());
    view.progress = m_starting || (service && service->busy());
    // A build failure outranks the service's own last error.
    view.error = m_startError ? m_startError : service ? service->lastError() : std::nullopt;
    view.signingIn = service && service->loginId().has_value();
    // Until the runtime is ready the button starts the connection, and after that it signs in;
    // connectPressed picks reconnect or login by the same test.
    view.mainLabel = !service || !service->runtimeReady()
                             ? QStringLiteral("Codex bağlantısını başlat")
                             : QStringLiteral("Codex'e Bağlan");
    view.mainEnabled = !m_starting && !(service && service->busy());
    view.cancelEnabled = service && !service->busy();
    view.signOutEnabled = !m_session->busy();
    screen->setView(view);
}

void AccountGate::connectPressed()
{
    if (m_starting || m_closing || !m_accountId)
        return;
    m_startError.reset();
    CodexService *service = this->service();
    // Without a service, as after a failed build, the button starts a new build.
    if (!service) {
        startBuild();
        rebuild();
        return;
    }
    if (service->busy())
        return;
    if (service->runtimeReady())
        runDetached(service->login(), service, QStringLiteral("Orvane gate: sign-in"));
    else
        runDetached(service->reconnect(), service, QStringLiteral("Orvane gate: reconnect"));
}

// ---- sign-out ----------------------------------------------------------------------------------

void AccountGate::requestSignOut()
{
    if (m_signOutAsked || m_closing)
        return;
    runDetached(confirmSignOut(), this, QStringLiteral("Orvane gate: sign-out"));
}

QCoro::Task<void> AccountGate::confirmSignOut()
{
    QPointer self(this);
    // Set before the dialog opens, so further presses while it is shown are ignored.
    m_signOutAsked = true;
    const bool confirmed = co_await askWithDialog(new SignOutConfirmDialog(window()),
                                                  m_accountScope);
    // The gate may have been destroyed while the dialog was open.
    if (!self)
        co_return;
    m_signOutAsked = false;
    // A close that began while the dialog was open cancels the sign-out.
    if (!confirmed || m_closing)
        co_return;
    co_await m_session->logout();
}

// ---- the session checks ------------------------------------------------------------------------

void AccountGate::applicationStateChanged(Qt::ApplicationState state)
{
    // Only a change into the active state counts, so repeated active notices trigger no extra
    // checks.
    const bool resumed = state == Qt::ApplicationActive
                         && m_applicationState != Qt::ApplicationActive;
    m_applicationState = state;
    if (resumed)
        checkSession();
}

void AccountGate::checkSession()
{
    // Skipped while signed out, while the session is busy, or while the window closes.
    if (!m_session->signedIn() || m_session->busy() || m_closing)
        return;
    runDetached(doCheckSession(), this, QStringLiteral("Orvane gate: session check"));
}

QCoro::Task<void> AccountGate::doCheckSession()
{
    QPointer self(this);
    SessionRepository *session = m_session;
    try {
        co_await session->validateSession();
    } catch (...) {
        // The error is set on the session and the screen refreshed only while the gate still
        // exists.
        if (!self)
            co_return;
        session->setError(failureMessage(std::current_exception(),
                                         OwnMessage::Auth,
                                         QStringLiteral("Orvane oturumu doğrulanamadı."),
                                         QStringLiteral("Orvane gate: session check")));
        rebuild();
    }
}

} // namespace orvane
