/*
 * Runs fake_chatgpt_backend.py under Python as a child process and reads its two ports from the
 * first line it prints. The script gets the account's plan and id, and a log file in this object's
 * temporary directory. requests and modelRequests read that log back line by line. stop ends the
 * process, and the destructor calls it.
 */
#include "fakechatgptbackend.h"

#include "realcodex.h"

#include <QElapsedTimer>
#include <QProcess>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace orvane::test {

FakeChatGptBackend::FakeChatGptBackend()
    : FakeChatGptBackend(Account{})
{}

FakeChatGptBackend::FakeChatGptBackend(Account account)
    : m_account(std::move(account))
{}

FakeChatGptBackend::~FakeChatGptBackend()
{
    stop();
}

void FakeChatGptBackend::start(std::chrono::milliseconds timeout)
{
    // A running backend is left as it is, with its ports unchanged.
    if (isRunning())
        return;
    const QString python = realcodex::python();
    if (python.isEmpty())
        throw std::runtime_error("python3 is needed for the fake ChatGPT backend");
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(python, {realcodex::scriptPath(u"fake_chatgpt_backend.py"_s), u"--log"_s, logPath(),
                              u"--plan"_s, m_account.plan, u"--account-id"_s, m_account.accountId});
    QElapsedTimer clock;
    clock.start();
    QByteArray banner;
    // Reads standard output until a full line has arrived, limiting each wait to the time left of
    // timeout.
    while (!banner.contains('\n') && clock.elapsed() < timeout.count()) {
        if (!m_process->waitForReadyRead(int(timeout.count() - clock.elapsed())))
            break;
        banner += m_process->readAllStandardOutput();
    }
    const QList<QByteArray> words = banner.trimmed().split(' ');
    // The first line must be LISTENING followed by the backend and model ports, e.g. LISTENING
    // 41000 41001 gives backendPort 41000 and modelPort 41001; anything else, including no output,
    // stops the process and throws.
    if (words.size() != 3 || words.first() != "LISTENING") {
        stop();
        throw std::runtime_error("the fake ChatGPT backend did not start: " + banner.toStdString());
    }
    m_backendPort = quint16(words.at(1).toUShort());
    m_modelPort = quint16(words.at(2).toUShort());
}

void FakeChatGptBackend::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // terminate comes first so the script can exit by itself; kill follows only when it has
        // not finished within 3 s.
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
}

bool FakeChatGptBackend::isRunning() const
{
    // False before start, after stop and once the process has exited.
    return m_process && m_process->state() == QProcess::Running;
}

QString FakeChatGptBackend::chatgptBaseUrl() const
{
    return u"http://127.0.0.1:%1/backend-api/"_s.arg(m_backendPort);
}

QString FakeChatGptBackend::openaiBaseUrl() const
{
    return u"http://127.0.0.1:%1/backend-api/codex"_s.arg(m_modelPort);
}

QString FakeChatGptBackend::logPath() const
{
    return m_directory.filePath(u"requests.jsonl"_s);
}

QList<QJsonObject> FakeChatGptBackend::requests() const
{
    return realcodex::readJsonLines(logPath());
}

QList<QJsonObject> FakeChatGptBackend::modelRequests() const
{
    QList<QJsonObject> calls;
    for (const QJsonObject &entry : requests()) {
        // Matching on the model port keeps calls to a similar path on the backend port out of the
        // list.
        if (entry.value(u"port"_s).toInt() == m_modelPort && entry.value(u"method"_s).toString() == u"POST"
            && entry.value(u"path"_s).toString().endsWith(u"/responses"))
            calls.append(entry);
    }
    return calls;
}

} // namespace orvane::test
