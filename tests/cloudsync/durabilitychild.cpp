// Sends a numbered series of user messages and finished turns (two assistant texts and a usage
// record each) of one conversation through the cloud sync, with the connection state in the
// keychain of the test session. Started again and again by tst_clouddurability, which kills it
// (SIGKILL) at random moments: each start first replays what the last one left in the outbox,
// then goes on after the last message it wrote.
//
// Arguments: devcloud's address, the keychain account id, the workspace, the number of
// messages, the agent thread id. Prints "ready <last written>", "answered" when the cloud's
// answer to a write arrived (before the outbox is updated) and "answered first text" when that
// answer was to a turn's first assistant text, "sent <n>" after each message, then "done", or
// "failed <reason>".
#include "cloudsynctesthost.h"

#include <cloud/orvaneapi.h>
#include <cloud/secureauthvault.h>
#include <cloud/sessionrepository.h>
#include <cloudsync/cloudconversationsync.h>
#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/securestore.h>
#include <ports/turnusagerecorder.h>

#include <fakes/memorysecurestore.h>
#include <testsupport.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <cstdio>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Where the child notes the last message it handed to the sync. It lives in the connection
// state itself, so it is stored by the same keychain write that makes that message's outbox
// entry durable: after a kill, either both are stored or neither is.
const QString kProgressKey = u"durability:progress"_s;

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

int written(CloudSyncTestHost &host)
{
    return host.connectionState().conversations.value(kProgressKey)[u"written"_s].toInt();
}

// The usage record of each turn, as the usage limits build it.
class TurnUsage final : public TurnUsageRecorder
{
public:
    QJsonObject usageRecord(const CloudTurn &turn, const QJsonObject &) override
    {
        return QJsonObject{{u"connectionID"_s, turn.connectionID},
                           {u"conversationID"_s, turn.conversationID},
                           {u"providerTurnID"_s, turn.turnId.value_or(QString())},
                           {u"usageScope"_s, u"turn"_s}};
    }
};

// Answers to assistant texts still to come for the turn queued last.
int g_turnAnswers = -1;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr,
                     "usage: cloudsyncdurabilitychild <devcloud url> <account id> <workspace> "
                     "<messages> <thread id>\n");
        return 2;
    }
    const qint64 workspace = args.at(3).toLongLong();
    const int messages = args.at(4).toInt();
    const QString threadId = args.at(5);

    QNetworkAccessManager network;
    OrvaneApi api(&network, args.at(1));
    MemorySecureStore authStore;
    SecureAuthVault vault(&authStore);
    SessionRepository session(&api, &vault);
    KeychainSecureStore keychain;
    CloudSyncTestHost host(&keychain, args.at(2));
    host.active = workspace;
    host.account = QJsonObject{{u"email"_s, u"dayanik@test.local"_s}, {u"planType"_s, u"pro"_s}};
    host.model = u"gpt-5"_s;
    // A slow keychain widens the moments between a send's answer and the outbox update.
    host.storeDelay = std::chrono::milliseconds(
            qEnvironmentVariableIntValue("ORVANE_DURABILITY_STORE_DELAY_MS"));
    TurnUsage usage;
    CloudConversationSync sync(&host, &session, nullptr, &usage);
    // The cloud client logs each answer as it arrives; the parent kills right after some.
    setDiagnosticSink([](const QString &line) {
        if (!line.startsWith(u"Orvane cloud POST done: endpoint=/api/desktop/ai-agent/"_s))
            return;
        const bool append = line.contains(u"/messages/append "_s);
        if (append && g_turnAnswers == 0) {
            ++g_turnAnswers;
            say(u"answered first text"_s);
        } else if (append || line.contains(u"/conversations/create "_s)) {
            say(u"answered"_s);
        }
    });

    try {
        await(session.login(u"plain@test.local"_s, u"plain-password"_s));
        if (!session.signedIn()) {
            say(u"failed sign-in"_s);
            return 1;
        }
        await(host.loadConnectionState());
        await(sync.syncConnection(std::nullopt));
        if (sync.connectionError()) {
            say(u"failed connection "_s + *sync.connectionError());
            return 1;
        }
        await(sync.replayOutbox());
        if (!host.connectionState().outbox.isEmpty()) {
            say(u"failed outbox not drained"_s);
            return 1;
        }
        say(u"ready %1"_s.arg(written(host)));

        const CloudConversationRecord record = await(
                sync.ensureConversation(threadId, u"Dayanıklılık"_s, workspace));
        for (int n = written(host) + 1; n <= messages; ++n) {
            host.connectionState().conversations.insert(kProgressKey,
                                                        QJsonObject{{u"written"_s, n}});
            if (n % 2 == 1) {
                CloudMessage message;
                message.accessId = workspace;
                message.conversationID = record.conversationID;
                message.role = u"user"_s;
                message.content = u"mesaj %1"_s.arg(n);
                message.status = u"completed"_s;
                await(sync.appendMessage(message));
            } else {
                CloudTurn turn;
                turn.threadId = threadId;
                turn.accessId = workspace;
                turn.connectionID = record.connectionID;
                turn.conversationID = record.conversationID;
                turn.model = host.model;
                turn.turnId = u"turn-%1"_s.arg(n);
                turn.setText(u"item-%1"_s.arg(n), u"yanıt %1"_s.arg(n));
                turn.setText(u"item-%1-b"_s.arg(n), u"yanıt %1, devamı"_s.arg(n));
                g_turnAnswers = 0;
                sync.queueTurnCompletion(turn, QJsonObject(), u"completed"_s);
                await(sync.completionsSettled());
                g_turnAnswers = -1;
                if (host.lastError()) {
                    say(u"failed "_s + *host.lastError());
                    return 1;
                }
            }
            say(u"sent %1"_s.arg(n));
        }
    } catch (...) {
        say(u"failed "_s + failureDetail(std::current_exception()));
        return 1;
    }
    say(u"done"_s);
    return 0;
}
