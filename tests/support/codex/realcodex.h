#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>

namespace orvane::test::realcodex {

// The real agent CLI that scripts/setup installs (tools/npm, pinned); empty when missing.
QString binary();
// The Python 3 that runs the harness's scripts.
QString python();
// A script of this harness (fake_chatgpt_backend.py, test_mcp_server.py).
QString scriptPath(const QString &name);
// Waits until the session's Secret Service owns its bus name (asking earlier would start a
// second, locked keyring). False outside a D-Bus session or after the timeout.
bool waitForSecretService(std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Points CodexRuntime's discovery at the real CLI (ORVANE_CODEX_BINARY) and keeps loopback
// traffic away from proxies. The runtime's command line stays as it is.
void useForRuntime();
// A file of JSON objects, one a line (request and message logs). Unreadable lines are skipped.
QList<QJsonObject> readJsonLines(const QString &path);

} // namespace orvane::test::realcodex

// Prompts the fake model answers in a scripted way (see fake_chatgpt_backend.py).
namespace orvane::test::fakemodel {

// The streamed text for a prompt without markers.
QString textReplyTo(const QString &prompt);
// A command the agent runs after the client approved it.
QString shell(const QString &command);
// A command run inside the agent's sandbox without asking.
QString sandboxedShell(const QString &command);
// A tool call, e.g. toolCall("browser.open", {{"url", "https://example.test/"}}).
QString toolCall(const QString &tool, const QJsonObject &arguments = {});
// An apply_patch call with the given patch text.
QString patch(const QString &patchText);
// One delta, then a pause of the given length before the rest.
QString stall(double seconds);
// A failed model response with the message.
QString failure(const QString &message);

} // namespace orvane::test::fakemodel
