#!/usr/bin/env python3
"""A stand-in for the tool bridge in agent tests: an MCP server on stdio (JSON-RPC 2.0, one
message per line) offering the application's seventeen tools under their own names.

Arguments: --port N --token T (accepted like the real bridge's, unused) and --log PATH, where
every message in and out is appended as one JSON line {"direction": "in"|"out", "message": …}.

Tool results: query_orvane_data answers {"rows": 3, "query": …}; browser tools answer
{"ok": true, "tool": <name>, "arguments": …}; the rest answer {"tool": <name>}.
"""

import json
import sys

TOOL_NAMES = [
    "query_orvane_data", "list_orvane_capabilities", "list_orvane_memories",
    "get_orvane_workspace_policy", "list_orvane_social_automations", "execute_orvane_action",
    "browser.open", "browser.inspect", "browser.screenshot", "browser.click", "browser.type",
    "browser.select", "browser.scroll", "browser.wait", "browser.current_url", "browser.handoff",
    "browser.stop",
]


def option(name):
    arguments = sys.argv[1:]
    return arguments[arguments.index(name) + 1] if name in arguments[:-1] else None


LOG_PATH = option("--log")


def log(direction, message):
    if LOG_PATH:
        with open(LOG_PATH, "a", encoding="utf-8") as log_file:
            log_file.write(json.dumps({"direction": direction, "message": message}, ensure_ascii=False) + "\n")


def send(message):
    log("out", message)
    sys.stdout.write(json.dumps(message, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def tool_definition(name):
    schema = {"type": "object", "properties": {}, "additionalProperties": True}
    if name == "query_orvane_data":
        schema = {"type": "object", "properties": {"query": {"type": "string"}}, "required": ["query"]}
    elif name == "browser.open":
        schema = {"type": "object", "properties": {"url": {"type": "string"}}, "required": ["url"]}
    return {"name": name, "title": name, "description": "Test stand-in for " + name, "inputSchema": schema}


def call_tool(name, arguments):
    if name not in TOOL_NAMES:
        return None
    if name == "query_orvane_data":
        structured = {"query": arguments.get("query"), "rows": 3}
    elif name.startswith("browser."):
        structured = {"ok": True, "tool": name, "arguments": arguments}
    else:
        structured = {"tool": name}
    return {"content": [{"type": "text", "text": json.dumps(structured, ensure_ascii=False)}],
            "structuredContent": structured, "isError": False}


def answer(message):
    method, request_id = message.get("method"), message.get("id")
    if method is None or request_id is None:
        return  # a notification, or a reply to nothing we asked
    params = message.get("params") or {}
    if method == "initialize":
        result = {"protocolVersion": params.get("protocolVersion", "2025-06-18"),
                  "capabilities": {"tools": {"listChanged": False}},
                  "serverInfo": {"name": "orvane-test-tools", "version": "0.0.1"}}
    elif method == "tools/list":
        result = {"tools": [tool_definition(name) for name in TOOL_NAMES]}
    elif method == "tools/call":
        result = call_tool(params.get("name"), params.get("arguments") or {})
        if result is None:
            return send({"jsonrpc": "2.0", "id": request_id,
                         "error": {"code": -32602, "message": "unknown tool %s" % params.get("name")}})
    elif method in ("resources/list", "resources/templates/list", "prompts/list"):
        key = {"resources/list": "resources", "resources/templates/list": "resourceTemplates",
               "prompts/list": "prompts"}[method]
        result = {key: []}
    elif method == "ping":
        result = {}
    else:
        return send({"jsonrpc": "2.0", "id": request_id, "error": {"code": -32601, "message": "no " + method}})
    send({"jsonrpc": "2.0", "id": request_id, "result": result})


def main():
    shown = list(sys.argv)
    if "--token" in shown[:-1]:
        shown[shown.index("--token") + 1] = "…"
    log("start", {"argv": shown})
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            message = json.loads(line)
        except ValueError:
            log("unreadable", line)
            continue
        log("in", message)
        for single in message if isinstance(message, list) else [message]:
            if isinstance(single, dict):
                answer(single)


if __name__ == "__main__":
    main()
