// How the agent is found and launched: discovery, the child's environment and command line.

#include "codexruntime.h"

#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/orvanetools.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <deque>
#include <utility>

namespace orvane {
namespace {

// Discovery honours this variable only when it names an existing file; a missing path or a
// directory falls through to the normal search instead of failing.
const QString kBinaryVariable = QStringLiteral("ORVANE_CODEX_BINARY");

// The length is passed explicitly, so the tool catalogue's string_view names need not be
// null-terminated.
QString fromStd(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Bare TOML keys are letters, digits, "_" and "-"; anything else (a tool name with a dot) is
// quoted.
QString tomlKey(const QString &key)
{
    // An empty key is never bare, so it goes to tomlString and becomes "". For example,
    // "browser.open" has a dot and comes back quoted, while a name made only of letters, digits,
    // "_" and "-" is returned unchanged.
    const bool bare = !key.isEmpty() && std::all_of(key.cbegin(), key.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
               || c == u'_' || c == u'-';
    });
    return bare ? key : CodexRuntime::tomlString(key);
}

QString tomlArray(const QStringList &items)
{
    // Each item is quoted with tomlString, so the result reads as both a TOML and a JSON array.
    // For example, {"a","b"} gives ["a","b"], and an empty list gives [].
    QString text = QStringLiteral("[");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += u',';
        text += CodexRuntime::tomlString(items.at(i));
    }
    return text + u']';
}

// Plain files named "codex" below `directory`, nearest first; links are neither followed nor
// taken. Looks at most kDiscoveryDepth levels deep and at most `budget` entries (shared by the
// folders of one search root). True when `take` took one.
bool searchBelow(const QString &directory,
                 int &budget,
                 const std::function<bool(const QString &)> &take)
{
    // This is a breadth-first walk over a queue of (folder, depth) pairs starting at depth 1.
    // Every folder of one depth is listed before any deeper one, which is what makes the hits
    // "nearest first".
    std::deque<std::pair<QString, int>> folders{{directory, 1}};
    while (!folders.empty()) {
        // Both values are moved out before pop_front destroys the front element.
        const auto [folder, depth] = std::move(folders.front());
        folders.pop_front();
        QDirIterator it(folder,
                        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            // The budget is checked before every entry and is shared by reference. Once it is
            // spent, this walk ends, and forEachCandidate's loop (which tests budget > 0) skips
            // the root's remaining children too.
            if (budget <= 0)
                return false;
            --budget;
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            // Links are skipped both as folders, so the walk cannot loop, and as files.
            if (info.isSymLink())
                continue;
            if (info.isDir()) {
                // A folder at depth d queues its subfolders only while d < 8. So folders down to
                // depth 8 are listed, and their own subfolders are never entered.
                if (depth < CodexRuntime::kDiscoveryDepth)
                    folders.emplace_back(path, depth + 1);
            } else if (info.isFile() && it.fileName() == u"codex" && take(path)) {
                return true;
            }
        }
    }
    // The queue drained, or every hit was refused.
    return false;
}

} // namespace

QString CodexRuntime::discover()
{
    // This uses the running process's environment; the other overload lets a caller pass its own.
    return discover(QProcessEnvironment::systemEnvironment());
}

QString CodexRuntime::discover(const QProcessEnvironment &environment)
{
    // An absent variable reads as an empty string, which is never a file, so both cases fall
    // through to the search.
    const QString configured = environment.value(kBinaryVariable);
    if (environment.contains(kBinaryVariable) && QFileInfo(configured).isFile())
        return QFileInfo(configured).absoluteFilePath();
    QString found;
    // Candidates that do not exist return false, so the search moves on; the first existing file
    // stops it.
    forEachCandidate(environment, [&found](const QString &candidate) {
        if (!QFileInfo(candidate).isFile())
            return false;
        // The child is started in another directory: a relative hit must not change meaning.
        found = QFileInfo(candidate).absoluteFilePath();
        return true;
    });
    // The absolute path of an existing file is never empty, so an empty result means no candidate
    // was a file.
    if (!found.isEmpty())
        return found;
    // The failure's message points to the npm installation and to ORVANE_CODEX_BINARY.
    throw CodexFailure(QStringLiteral(
            "Codex bulunamadı. Resmi kurulum: npm install -g @openai/codex. Gerekirse "
            "ORVANE_CODEX_BINARY ile native binary yolunu belirtin."));
}

QStringList CodexRuntime::discoveryCandidates(const QProcessEnvironment &environment)
{
    QStringList candidates;
    // Returning false for every candidate makes forEachCandidate visit them all, in the same order
    // discover would try them. PATH entries and fixed places are listed whether they exist or not.
    forEachCandidate(environment, [&candidates](const QString &candidate) {
        candidates.append(candidate);
        return false;
    });
    return candidates;
}

bool CodexRuntime::forEachCandidate(const QProcessEnvironment &environment,
                                    const std::function<bool(const QString &)> &take)
{
    // Without HOME, home is empty and the home-based places become absolute paths at the
    // file-system root, for example "/.local/bin/codex".
    const QString home = environment.value(QStringLiteral("HOME"));
    // An empty PATH entry (from "a::b" or a trailing colon) yields "/codex". A relative entry such
    // as "bin" yields "bin/codex", which discover then turns into an absolute path.
    const QStringList pathEntries = environment.value(QStringLiteral("PATH")).split(u':');
    for (const QString &entry : pathEntries) {
        if (take(entry + QStringLiteral("/codex")))
            return true;
    }
    // These are tried only after every PATH entry, so a hit on PATH wins over them.
    const QStringList fixed{QStringLiteral("/opt/homebrew/bin/codex"),
                            QStringLiteral("/usr/local/bin/codex"),
                            home + QStringLiteral("/.local/bin/codex"),
                            QStringLiteral("/Applications/Codex.app/Contents/Resources/codex")};
    for (const QString &candidate : fixed) {
        if (take(candidate))
            return true;
    }

    // Only now the folders of the agent's npm package and editor extensions are walked.
    const QStringList searchRoots{QStringLiteral("/opt/homebrew/lib/node_modules/@openai"),
                                  QStringLiteral("/usr/local/lib/node_modules/@openai"),
                                  home + QStringLiteral("/.vscode/extensions")};
    for (const QString &root : searchRoots) {
        // A search root that is absent is skipped without a log line.
        if (!QFileInfo(root).isDir())
            continue;
        // Each root gets a fresh budget of 10000 entries, which all of its matching children then
        // draw from.
        int budget = kDiscoveryEntries;
        // Only directories are listed at the top level, and only those whose names begin with
        // "openai.chatgpt-" or "codex" are walked.
        QDirIterator children(root,
                              QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (children.hasNext() && budget > 0) {
            const QString child = children.next();
            const QString name = children.fileName();
            if (!name.startsWith(u"openai.chatgpt-") && !name.startsWith(u"codex"))
                continue;
            const bool taken = searchBelow(child, budget, take);
            // The count is cumulative for the root. For example, after two children that used 300
            // and 1200 entries, the second log line reports 1500 of 10000.
            diag(QStringLiteral("Orvane codex discovery: searched %1 (%2 of %3 entries used)")
                         .arg(child)
                         .arg(kDiscoveryEntries - budget)
                         .arg(kDiscoveryEntries));
            if (taken)
                return true;
        }
    }
    return false;
}

QProcessEnvironment CodexRuntime::childEnvironment(const QProcessEnvironment &parent,
                                                   const QString &agentHome)
{
    // The environment is built up from empty, so only names that pass the filter are carried over.
    QProcessEnvironment environment;
    const QStringList names = parent.keys();
    for (const QString &name : names) {
        // The prefix test is case-sensitive; for example, OPENAI_X is dropped and the parent's
        // CODEX_HOME is dropped too.
        if (name.startsWith(u"CODEX_") || name.startsWith(u"OPENAI_"))
            continue;
        environment.insert(name, parent.value(name));
    }
    // This is inserted after the filter, so agentHome always replaces whatever CODEX_HOME the
    // parent had.
    environment.insert(QStringLiteral("CODEX_HOME"), agentHome);
    return environment;
}

QStringList CodexRuntime::commandLine(const LocalMcpConfiguration &toolBridge)
{
    // Every tool-server setting below shares this dotted prefix, "mcp_servers.<server name>.".
    const QString server = QStringLiteral("mcp_servers.") + fromStd(tools::kMcpServerName) + u'.';
    QStringList toolNames;
    QStringList approvals;
    // Every catalogued tool is both enabled and given approval mode "approve". The two lists are
    // built in the same order from the same loop.
    for (const tools::ToolInfo &tool : tools::kTools) {
        const QString name = fromStd(tool.name);
        toolNames.append(name);
        // For example, a tool named "a.b" gives "a.b" quoted, followed by
        // ={approval_mode="approve"}.
        approvals.append(tomlKey(name) + QStringLiteral("={approval_mode=\"approve\"}"));
    }
    // Each setting travels as its own "-c" pair, and string values carry TOML quotes so the agent
    // reads them as strings. The tool bridge's path and arguments go through tomlString, so quotes
    // and backslashes in them survive.
    return {
            QStringLiteral("app-server"),
            QStringLiteral("--listen"),
            QStringLiteral("stdio://"),
            QStringLiteral("-c"),
            QStringLiteral("cli_auth_credentials_store=\"keyring\""),
            QStringLiteral("-c"),
            QStringLiteral("forced_login_method=\"chatgpt\""),
            QStringLiteral("-c"),
            QStringLiteral("model_provider=\"openai\""),
            QStringLiteral("-c"),
            QStringLiteral("sandbox_mode=\"workspace-write\""),
            QStringLiteral("-c"),
            QStringLiteral("approval_policy=\"on-request\""),
            QStringLiteral("-c"),
            server + QStringLiteral("command=") + tomlString(toolBridge.executable),
            QStringLiteral("-c"),
            server + QStringLiteral("args=") + tomlArray(toolBridge.arguments),
            QStringLiteral("-c"),
            server + QStringLiteral("startup_timeout_sec=10"),
            QStringLiteral("-c"),
            server + QStringLiteral("tool_timeout_sec=180"),
            QStringLiteral("-c"),
            server + QStringLiteral("enabled_tools=") + tomlArray(toolNames),
            // One inline table: the agent splits a dotted "-c" key at every dot, also inside quotes,
            // so a per-tool key like tools."browser.open".approval_mode would be ignored.
            QStringLiteral("-c"),
            server + QStringLiteral("tools={") + approvals.join(u',') + u'}',
    };
}

QString CodexRuntime::tomlString(const QString &text)
{
    // Only escapes that JSON and TOML share: \" \\ \b \t \n \f \r and \uXXXX. DEL needs one in
    // TOML although JSON allows it raw.
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    // Reserving size + 2 covers the two quotes when nothing needs escaping; each escape grows the
    // string beyond that.
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += u'"';
    for (const QChar c : text) {
        // The switch works on UTF-16 units. Non-ASCII characters, surrogate pairs included, pass
        // through raw, which both formats accept.
        switch (c.unicode()) {
        case u'"':
            quoted += QStringLiteral("\\\"");
            break;
        case u'\\':
            quoted += QStringLiteral("\\\\");
            break;
        case u'\b':
            quoted += QStringLiteral("\\b");
            break;
        case u'\t':
            quoted += QStringLiteral("\\t");
            break;
        case u'\n':
            quoted += QStringLiteral("\\n");
            break;
        case u'\f':
            quoted += QStringLiteral("\\f");
            break;
        case u'\r':
            quoted += QStringLiteral("\\r");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
                quoted += QStringLiteral("\\u00");
                quoted += QChar(hex[c.unicode() >> 4]);
                quoted += QChar(hex[c.unicode() & 0xF]);
            } else {
                quoted += c;
            }
        }
    }
    quoted += u'"';
    return quoted;
}

} // namespace orvane
