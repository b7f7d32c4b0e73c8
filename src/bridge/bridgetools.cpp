/*
 * Builds the tool list the bridge advertises to the agent and turns one tool call into the single
 * JSON request line sent to the tool server. Every entry of tools::kTools is looked up by name in
 * describe(), which supplies its title, description text, input schema and read-only flag, and
 * toolDefinitions() wraps these into list entries. loopbackRequest() finds the same table entry by
 * name and copies into the request only the argument members its operation uses. It then adds the
 * operation and the token itself. The small property helpers build the JSON Schema fragments that
 * the descriptions share.
 */
#include "bridgetools.h"

#include <core/orvanetools.h>

#include <QJsonDocument>

#include <initializer_list>

namespace orvane::bridge {
namespace {

// Uses the view's explicit size, so the table's names need no terminating null; an empty view
// gives an empty string.
QString text(std::string_view view)
{
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

// The schema fragment for a free-text argument; the description is the only guidance the agent
// gets for filling it in.
QJsonObject stringProperty(const QString &description)
{
    return {{QStringLiteral("type"), QStringLiteral("string")},
            {QStringLiteral("description"), description}};
}

// Limits the value to the listed words, kept in the order given; the literals are plain ASCII and
// are read as Latin-1. Example: {"up", "down"} gives "enum": ["up", "down"].
QJsonObject enumProperty(const QString &description, std::initializer_list<const char *> values)
{
    QJsonArray list;
    for (const char *value : values)
        list.append(QString::fromLatin1(value));
    return {{QStringLiteral("type"), QStringLiteral("string")},
            {QStringLiteral("enum"), list},
            {QStringLiteral("description"), description}};
}

// JSON Schema treats minimum and maximum as inclusive. For example, browser.wait passes 100 and
// 10000, so 100 milliseconds is allowed and 50 is outside the advertised range.
QJsonObject integerProperty(const QString &description, int minimum, int maximum)
{
    return {{QStringLiteral("type"), QStringLiteral("integer")},
            {QStringLiteral("minimum"), minimum},
            {QStringLiteral("maximum"), maximum},
            {QStringLiteral("description"), description}};
}

// Every schema built here sets additionalProperties to false, so any member the schema does not
// list is outside what the agent may send. Example: objectSchema({}, {}) gives only the type, an
// empty properties object and additionalProperties false, which is the shape used by each tool
// that takes no arguments.
QJsonObject objectSchema(const QJsonObject &properties, std::initializer_list<const char *> required)
{
    QJsonObject schema{{QStringLiteral("type"), QStringLiteral("object")},
                       {QStringLiteral("properties"), properties},
                       {QStringLiteral("additionalProperties"), false}};
    // An empty "required" array is never written; the member is left out when no argument is
    // mandatory.
    if (required.size() > 0) {
        QJsonArray names;
        for (const char *name : required)
            names.append(QString::fromLatin1(name));
        schema.insert(QStringLiteral("required"), names);
    }
    return schema;
}

// Shared by every browser tool after browser.open, so the tabID wording is identical across all of
// them.
QJsonObject tabProperty()
{
    return stringProperty(QStringLiteral(
            "The tab to act on: the tabID of the page returned by browser.open or any later browser tool."));
}

// Shared by click, type and select. The reference format given in the text is only told to the
// agent; nothing in this file checks it.
QJsonObject elementProperty()
{
    return stringProperty(QStringLiteral(
            "An elementRef from the latest browser.inspect of this tab (\"e:<generation>:<index>\"). "
            "References become stale after every new inspection and after the user hands control back."));
}

// Everything the bridge says about one tool beyond its table name. title is a literal converted
// with fromUtf8 when the list is built, and readOnly decides whether the list entry gets read-only
// annotations.
struct Description
{
    const char *title;
    QString description;
    QJsonObject inputSchema;
    bool readOnly;
};

// Compares the name against each literal in turn. string_view comparison is by content, so a table
// name must match its literal exactly, dots and underscores included. A name with no branch trips
// the assertion in debug builds and otherwise yields an empty title, an argument-free schema and
// readOnly false.
Description describe(std::string_view name)
{
    // Appended to every browser.* description below, so each one names the same family of error
    // codes the agent may see.
    const QString browserNote = QStringLiteral(
            " Fails with a browser_* error code (for example browser_tab_not_found, "
            "browser_user_control_active, browser_limit_reached) when the call cannot run.");

    // The limits stated in this text (one SELECT, 200 rows, 64 KiB, 4000 characters) are promises
    // made to the agent. Nothing in this file enforces them; the schema only requires sql.
    if (name == "query_orvane_data")
        return {"Query Orvane data",
                QStringLiteral(
                        "Run one read-only SQL SELECT against the encrypted local mirror of the active Orvane "
                        "workspace (SQLite dialect). The statement must start with SELECT; semicolons, comments "
                        "and write or schema keywords (anywhere in the text, string literals included) are "
                        "refused. At most 200 rows and 64 KiB of row data come back; \"truncated\" tells when "
                        "more existed. The result also carries the mirror's freshness, lastSyncAt and "
                        "schemaVersion. On a column mismatch the error lists the real columns of the tables "
                        "the query names."),
                objectSchema({{QStringLiteral("sql"),
                               stringProperty(QStringLiteral(
                                       "A single SELECT statement, at most 4000 characters, without a trailing "
                                       "semicolon."))}},
                             {"sql"}),
                true};
    // This tool and the next three take no arguments and are read-only, so each uses
    // objectSchema({}, {}) and gets the readOnlyHint annotation.
    if (name == "list_orvane_capabilities")
        return {"List Orvane actions",
                QStringLiteral(
                        "List the business actions (capabilities) the active workspace currently allows, each "
                        "with its capabilityID, description, risk level, whether it needs the user's "
                        "confirmation, and the JSON schema its input must satisfy. Run one with "
                        "execute_orvane_action."),
                objectSchema({}, {}),
                true};
    if (name == "list_orvane_memories")
        return {"List Orvane memories",
                QStringLiteral("List the assistant's active memories saved for the workspace (facts, preferences "
                               "and instructions to keep in mind)."),
                objectSchema({}, {}),
                true};
    if (name == "get_orvane_workspace_policy")
        return {"Get Orvane workspace policy",
                QStringLiteral("Read the workspace's policy for the assistant: which features are enabled and the "
                               "rules its work must follow."),
                objectSchema({}, {}),
                true};
    if (name == "list_orvane_social_automations")
        return {"List social reply automations",
                QStringLiteral("List the workspace's social-media reply automations with their scope, status and "
                               "version."),
                objectSchema({}, {}),
                true};
    // input is an open object because its shape depends on the chosen action, so only its type is
    // fixed here. responseClass is optional, being absent from the required list. These three
    // member names are the same ones loopbackRequest carries for the execute operation.
    if (name == "execute_orvane_action")
        return {"Execute an Orvane action",
                QStringLiteral(
                        "Execute one action from list_orvane_capabilities in the active workspace. The input is "
                        "checked against the action's input schema; actions that need confirmation are shown to "
                        "the user, who may refuse. Returns the cloud's response. Never repeat a call that was "
                        "refused or failed without a change the user asked for."),
                objectSchema(
                        {{QStringLiteral("capabilityID"),
                          stringProperty(QStringLiteral("The capabilityID of an available action."))},
                         {QStringLiteral("input"),
                          QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                      {QStringLiteral("description"),
                                       QStringLiteral("The action's input, matching its inputSchema.")}}},
                         {QStringLiteral("responseClass"),
                          enumProperty(QStringLiteral("Only for a reply sent by a system job under a persistent "
                                                      "reply automation: the kind of reply being sent."),
                                       {"greeting", "thanks", "stored_business_info", "appointment_availability",
                                        "appointment_guidance", "appointment_booking", "appointment_rescheduling",
                                        "appointment_cancellation"})}},
                        {"capabilityID", "input"}),
                false};
    // Not read-only. Only siteID is required; url may be omitted.
    if (name == "browser.open")
        return {"Open a connected site",
                QStringLiteral("Open one of the user's connected sites in the embedded browser under the agent's "
                               "control and return the page state (with its tabID). The address must belong to "
                               "the site's allowed origins.")
                        + browserNote,
                objectSchema({{QStringLiteral("siteID"), stringProperty(QStringLiteral("The connected site's ID."))},
                              {QStringLiteral("url"),
                               stringProperty(QStringLiteral("Optional HTTPS address on the site; the site's start "
                                                             "page when omitted."))}},
                             {"siteID"}),
                false};
    // maxChars is required and must lie between 500 and 30000. scope may be omitted; the
    // description names "document" as the default, but the schema itself sets no default value.
    if (name == "browser.inspect")
        return {"Inspect the page",
                QStringLiteral("Read the page's text and its interactive elements, each with an elementRef for "
                               "click, type and select. Only the topmost open dialog is read while one is shown.")
                        + browserNote,
                objectSchema({{QStringLiteral("tabID"), tabProperty()},
                              {QStringLiteral("maxChars"),
                               integerProperty(QStringLiteral("How many characters of page text to return."), 500,
                                               30000)},
                              {QStringLiteral("scope"),
                               enumProperty(QStringLiteral("\"viewport\" for the visible part only; \"document\" "
                                                           "(the default) also lists elements out of view."),
                                            {"viewport", "document"})}},
                             {"tabID", "maxChars"}),
                true};
    // Marked read-only even though it refreshes the page state; the description tells the agent
    // that no image comes back.
    if (name == "browser.screenshot")
        return {"Refer to the live page",
                QStringLiteral("Refresh the page state and return a reference to the live view the user sees; no "
                               "image is captured. Use browser.inspect to read the page.")
                        + browserNote,
                objectSchema({{QStringLiteral("tabID"), tabProperty()}}, {"tabID"}),
                true};
    // Not read-only. Each tool that acts on an element requires both tabID and elementRef.
    if (name == "browser.click")
        return {"Click an element",
                QStringLiteral("Click an element found by the latest browser.inspect.") + browserNote,
                objectSchema({{QStringLiteral("tabID"), tabProperty()}, {QStringLiteral("elementRef"), elementProperty()}},
                             {"tabID", "elementRef"}),
                false};
    // The refusal of sensitive fields is only described to the agent here; this file forwards the
    // text argument like any other.
    if (name == "browser.type")
        return {"Type into a field",
                QStringLiteral("Replace the value of a text field found by the latest browser.inspect. Password, "
                               "one-time-code and card fields are refused (browser_sensitive_input_required): hand "
                               "control to the user with browser.handoff instead.")
                        + browserNote,
                objectSchema({{QStringLiteral("tabID"), tabProperty()},
                              {QStringLiteral("elementRef"), elementProperty()},
                              {QStringLiteral("text"), stringProperty(QStringLiteral("The text to put into the field."))}},
                             {"tabID", "elementRef", "text"}),
                false};
    if (name == "browser.select")
        return {"Choose an option",
                QStringLiteral("Choose an option of a drop-down found by the latest browser.inspect.") + browserNote,
                objectSchema({{QStringLiteral("tabID"), tabProperty()},
                              {QStringLiteral("elementRef"), elementProperty()},
                              {QStringLiteral("optionRef"),
                               stringProperty(QStringLiteral("The option's value or its visible text."))}},
                             {"tabID", "elementRef", "optionRef"}),
                false};
    if (name == "browser.scroll")
        return {"Scroll the page",
                QStringLiteral("Scroll the page's main scrolling area (as found by the latest inspection).")
                        + browserNote,
                objectSchema({{QStringLiteral("tabID"), tabProperty()},
                              {QStringLiteral("direction"),
                               enumProperty(QStringLiteral("Where to scroll."), {"up", "down", "left", "right"})},
                              {QStringLiteral("amount"),
                               enumProperty(QStringLiteral("\"small\" (a few lines), \"page\" (most of a screen) "
                                                           "or \"end\" (all the way)."),
                                            {"small", "page", "end"})}},
                             {"tabID", "direction", "amount"}),
                false};
    // Read-only; milliseconds is required and must lie between 100 and 10000 inclusive.
    if (name == "browser.wait")
        return {"Wait",
                QStringLiteral("Wait for the page to settle, then return its state.") + browserNote,
                objectSchema({{QStringLiteral("tabID"), tabProperty()},
                              {QStringLiteral("milliseconds"),
                               integerProperty(QStringLiteral("How long to wait."), 100, 10000)}},
                             {"tabID", "milliseconds"}),
                true};
    if (name == "browser.current_url")
        return {"Current page",
                QStringLiteral("Return the tab's current address, title and state.") + browserNote,
                objectSchema({{QStringLiteral("tabID"), tabProperty()}}, {"tabID"}),
                true};
    // Neither handoff nor stop is read-only. Only stop's text says it may run while the user has
    // control.
    if (name == "browser.handoff")
        return {"Hand control to the user",
                QStringLiteral("Give the user control of the tab, for sign-ins, passwords, codes or anything the "
                               "user must do personally. Other browser tools are refused until the user hands "
                               "control back; then inspect again.")
                        + browserNote,
                objectSchema({{QStringLiteral("tabID"), tabProperty()}}, {"tabID"}),
                false};
    if (name == "browser.stop")
        return {"Stop browsing",
                QStringLiteral("End the agent's browser run on the tab; allowed even while the user has control.")
                        + browserNote,
                objectSchema({{QStringLiteral("tabID"), tabProperty()}}, {"tabID"}),
                false};
    // Reached only for a table entry with no branch above. Release builds still advertise such a
    // tool, with an empty title and description, rather than dropping it.
    Q_ASSERT_X(false, "describe", "a tool of the shared table has no description");
    return {"", {}, objectSchema({}, {}), false};
}

// A linear search of the shared table that converts each name before comparing. The first entry
// with an equal name wins, and nullptr means the bridge offers no tool of that name.
const tools::ToolInfo *findTool(const QString &name)
{
    for (const auto &tool : tools::kTools) {
        if (name == text(tool.name))
            return &tool;
    }
    return nullptr;
}

} // namespace

// One entry per table row, in table order, so the advertised order follows tools::kTools;
// descriptions are rebuilt on every call.
QJsonArray toolDefinitions()
{
    QJsonArray list;
    for (const auto &tool : tools::kTools) {
        const Description d = describe(tool.name);
        QJsonObject entry{{QStringLiteral("name"), text(tool.name)},
                          {QStringLiteral("title"), QString::fromUtf8(d.title)},
                          {QStringLiteral("description"), d.description},
                          {QStringLiteral("inputSchema"), d.inputSchema}};
        // Only read-only tools get an annotations object, which repeats the title next to
        // readOnlyHint true. Tools that can change something carry no annotations member at all,
        // rather than readOnlyHint false.
        if (d.readOnly) {
            entry.insert(QStringLiteral("annotations"),
                         QJsonObject{{QStringLiteral("title"), QString::fromUtf8(d.title)},
                                     {QStringLiteral("readOnlyHint"), true}});
        }
        list.append(entry);
    }
    return list;
}

// Example: for a tool whose operation is "query", the arguments {"sql": "SELECT 1", "limit": 5}
// produce a request holding only sql, operation and token; limit is dropped. Compact QJsonDocument
// output has no line breaks, so the result stays one line, which LoopbackCall ends with a line
// feed.
std::optional<QByteArray> loopbackRequest(const QString &tool, const QJsonObject &arguments, const QString &token)
{
    const tools::ToolInfo *info = findTool(tool);
    if (!info)
        return std::nullopt;

    const QString operation = text(info->operation);
    QJsonObject request;
    // Only the members the operation reads are carried: the server judges their values, but an
    // argument can never smuggle in another operation's member.
    const auto carry = [&](const QString &member) {
        const auto it = arguments.constFind(member);
        if (it != arguments.constEnd())
            request.insert(member, it.value());
    };
    // Browser tools send their whole argument object nested under "arguments", with the tool name
    // beside it. Because it is nested, a member named token or operation inside it stays apart
    // from the top-level members.
    if (info->browser) {
        request.insert(QStringLiteral("tool"), tool);
        request.insert(QStringLiteral("arguments"), arguments);
    } else if (operation == u"query") {
        carry(QStringLiteral("sql"));
    } else if (operation == u"execute") {
        carry(QStringLiteral("capabilityID"));
        carry(QStringLiteral("input"));
        carry(QStringLiteral("responseClass"));
    }
    // Written after the carried members, and QJsonObject::insert replaces an existing key, so
    // these two always hold the bridge's own values. Operations other than query and execute carry
    // no argument members at all.
    request.insert(QStringLiteral("operation"), operation);
    request.insert(QStringLiteral("token"), token);
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

} // namespace orvane::bridge
