#!/usr/bin/env python3
"""Loopback stand-in for the agent vendor's ChatGPT backend and model API (tests only).

The real agent CLI, signed in with a generated ChatGPT credential record, is pointed at two
listeners of this server through its home's config.toml:

    chatgpt_base_url = "http://127.0.0.1:<backend port>/backend-api/"
    openai_base_url  = "http://127.0.0.1:<model port>/backend-api/codex"

The two origins must differ: with one origin the agent treats model calls as bound to the
account's workspace origin (an https address) and they never reach us.

The model is scripted by markers in the last user message:

    [[shell:CMD]]             run CMD asking for escalation (the client gets an approval request)
    [[shell-sandboxed:CMD]]   run CMD inside the sandbox, no approval
    [[tool:NAME {json}]]      call tool NAME (an MCP tool such as browser.open) with the arguments
    [[patch:PATCH]]           apply_patch with the given patch text
    [[stall:SECONDS]]         stream one delta, then pause (for interrupts)
    [[fail:MESSAGE]]          fail the response
    anything else             stream "Hello from the fake model. You said: <text>"

After a tool ran, the next model call answers "TOOL-RESULT: <output>".

Every request is appended to --log as one JSON object per line; Authorization headers keep only
their scheme. Prints "LISTENING <backend port> <model port>" once both listeners accept.
"""

import argparse
import ctypes
import ctypes.util
import json
import re
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

OPTIONS = None
LOG_LOCK = threading.Lock()


# ----------------------------------------------------------------------------- request log

def record(entry):
    if not OPTIONS.log:
        return
    entry.setdefault("time", time.time())
    line = json.dumps(entry, ensure_ascii=False)
    with LOG_LOCK, open(OPTIONS.log, "a", encoding="utf-8") as log:
        log.write(line + "\n")


def redacted_headers(headers):
    shown = {}
    for name, value in headers.items():
        lowered = name.lower()
        if lowered == "authorization":
            value = value.split(" ", 1)[0] + " …"
        elif lowered == "cookie":
            value = "…"
        shown[lowered] = value
    return shown


# ----------------------------------------------------------------------------- zstd bodies

class Zstd:
    """Request bodies of the model API arrive zstd-compressed; libzstd is on every Debian system."""

    _library = None
    _unknown_size = (1 << 64) - 1  # ZSTD_CONTENTSIZE_UNKNOWN
    _error_size = (1 << 64) - 2  # ZSTD_CONTENTSIZE_ERROR

    @classmethod
    def library(cls):
        if cls._library is None:
            lib = ctypes.CDLL(ctypes.util.find_library("zstd") or "libzstd.so.1")
            lib.ZSTD_getFrameContentSize.restype = ctypes.c_ulonglong
            lib.ZSTD_getFrameContentSize.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
            lib.ZSTD_decompress.restype = ctypes.c_size_t
            lib.ZSTD_decompress.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t]
            lib.ZSTD_isError.restype = ctypes.c_uint
            lib.ZSTD_isError.argtypes = [ctypes.c_size_t]
            cls._library = lib
        return cls._library

    @classmethod
    def decompress(cls, data):
        lib = cls.library()
        size = lib.ZSTD_getFrameContentSize(data, len(data))
        if size == cls._error_size:
            raise ValueError("not a zstd frame")
        capacity = size if size != cls._unknown_size else max(1 << 16, len(data) * 16)
        while capacity <= 1 << 30:
            buffer = ctypes.create_string_buffer(max(capacity, 1))
            written = lib.ZSTD_decompress(buffer, capacity, data, len(data))
            if not lib.ZSTD_isError(written):
                return buffer.raw[:written]
            if size != cls._unknown_size:
                break
            capacity *= 4
        raise ValueError("zstd body could not be decompressed")


# ----------------------------------------------------------------------------- the model

def new_id(kind):
    return "%s_%s" % (kind, uuid.uuid4().hex[:16])


def usage(prompt_tokens, output_tokens):
    return {"input_tokens": prompt_tokens, "input_tokens_details": {"cached_tokens": 0},
            "output_tokens": output_tokens, "output_tokens_details": {"reasoning_tokens": 0},
            "total_tokens": prompt_tokens + output_tokens}


class Reply:
    """The events of one streamed model response."""

    def __init__(self, kind):
        self.kind = kind
        self.response_id = new_id("resp")
        self.events = [{"type": "response.created", "response": {"id": self.response_id}}]

    def add(self, event):
        self.events.append(event)
        return self

    def pause(self, seconds):
        self.events.append({"type": "pause", "seconds": seconds})
        return self

    def complete(self, output_tokens=5):
        return self.add({"type": "response.completed",
                         "response": {"id": self.response_id, "usage": usage(25, output_tokens)}})


def message_reply(kind, text, pause_after_first=0.0):
    reply = Reply(kind)
    item_id = new_id("msg")
    reply.add({"type": "response.output_item.added", "output_index": 0,
               "item": {"type": "message", "role": "assistant", "id": item_id, "content": []}})
    size = max(1, -(-len(text) // 4))
    chunks = [text[i:i + size] for i in range(0, len(text), size)] or [""]
    for index, chunk in enumerate(chunks):
        reply.add({"type": "response.output_text.delta", "item_id": item_id, "output_index": 0,
                   "content_index": 0, "delta": chunk})
        if index == 0 and pause_after_first:
            reply.pause(pause_after_first)
    reply.add({"type": "response.output_item.done", "output_index": 0,
               "item": {"type": "message", "role": "assistant", "id": item_id,
                        "content": [{"type": "output_text", "text": text, "annotations": []}]}})
    return reply.complete(len(chunks))


def function_call_reply(kind, name, arguments, namespace=None):
    item = {"type": "function_call", "id": new_id("fc"), "call_id": new_id("call"), "name": name,
            "arguments": json.dumps(arguments)}
    if namespace:
        item["namespace"] = namespace
    reply = Reply(kind)
    reply.add({"type": "response.output_item.added", "output_index": 0, "item": dict(item, arguments="")})
    reply.add({"type": "response.output_item.done", "output_index": 0, "item": item})
    return reply.complete(10)


def custom_call_reply(kind, name, text, namespace=None):
    item = {"type": "custom_tool_call", "id": new_id("ctc"), "call_id": new_id("call"), "name": name,
            "input": text}
    if namespace:
        item["namespace"] = namespace
    return Reply(kind).add({"type": "response.output_item.done", "output_index": 0, "item": item}).complete(10)


def failed_reply(message):
    reply = Reply("fail")
    return reply.add({"type": "response.failed",
                      "response": {"id": reply.response_id,
                                   "error": {"code": "server_error", "message": message}}})


class OfferedTools:
    """What the agent offered the model: direct tools and, for catalog models in ChatGPT mode,
    the JavaScript "exec" tool of its code mode through which every other tool is reached."""

    def __init__(self, body):
        definitions = [t for t in body.get("tools") or [] if isinstance(t, dict)]
        for item in body.get("input") or []:
            if isinstance(item, dict) and item.get("type") == "additional_tools":
                definitions += [t for t in item.get("tools") or [] if isinstance(t, dict)]
        self.direct = {}  # name -> (namespace, type)
        self.code_mode_namespace = None
        self.has_code_mode = False
        for definition in definitions:
            if definition.get("type") == "namespace":
                members = [m for m in definition.get("tools") or [] if isinstance(m, dict)]
                namespace = definition.get("name")
            else:
                members, namespace = [definition], None
            for member in members:
                name = member.get("name")
                if not name:
                    continue
                if name == "exec" and member.get("type") == "custom":
                    self.has_code_mode = True
                    self.code_mode_namespace = namespace
                self.direct.setdefault(name, (namespace, member.get("type")))

    def find(self, wanted):
        for name, (namespace, kind) in self.direct.items():
            if name == wanted or name.endswith(wanted):
                return name, namespace, kind
        return None


def js_identifier(name):
    return re.sub(r"[^A-Za-z0-9_$]", "_", name)


def run_script_reply(kind, tools, script):
    return custom_call_reply(kind, "exec", script, namespace=tools.code_mode_namespace)


def shell_reply(tools, command, escalate):
    arguments = {"cmd": command}
    if escalate:
        arguments.update(sandbox_permissions="require_escalated", justification="The test asks for approval")
    direct = tools.find("exec_command")
    if direct is None and tools.has_code_mode:
        script = ("const result = await tools.exec_command(%s);\n"
                  "text(typeof result === 'string' ? result : (result.output ?? JSON.stringify(result)));\n"
                  % json.dumps(arguments))
        return run_script_reply("shell:exec", tools, script)
    if direct is not None:
        return function_call_reply("shell:exec_command", direct[0], arguments, namespace=direct[1])
    shell = tools.find("shell_command") or ("shell_command", None, "function")
    legacy = {"command": command}
    if escalate:
        legacy.update(sandbox_permissions="require_escalated", justification="The test asks for approval")
    return function_call_reply("shell:" + shell[0], shell[0], legacy, namespace=shell[1])


def tool_reply(tools, wanted, arguments):
    identifier = js_identifier(wanted)
    direct = tools.find(identifier) or tools.find(wanted)
    if direct is not None and direct[2] == "function":
        return function_call_reply("tool:" + wanted, direct[0], arguments, namespace=direct[1])
    if tools.has_code_mode:
        # MCP tools are deferred in code mode: listed in ALL_TOOLS as <namespace>__<tool>.
        script = ("const wanted = %s;\n"
                  "const name = ALL_TOOLS.map(t => t.name).find(n => n === wanted || n.endsWith('__' + wanted));\n"
                  "if (!name) { text('no tool ' + wanted + ' among ' + ALL_TOOLS.map(t => t.name).join(',')); exit(); }\n"
                  "const result = await tools[name](%s);\n"
                  "text(JSON.stringify(result && result.structuredContent !== undefined ? result.structuredContent : result));\n"
                  % (json.dumps(identifier), json.dumps(arguments)))
        return run_script_reply("tool:" + wanted, tools, script)
    return function_call_reply("tool:" + wanted, wanted, arguments)


def patch_reply(tools, patch):
    direct = tools.find("apply_patch")
    if direct is not None and direct[2] == "custom":
        return custom_call_reply("patch", direct[0], patch, namespace=direct[1])
    if direct is not None:
        return function_call_reply("patch", direct[0], {"input": patch}, namespace=direct[1])
    if tools.has_code_mode:
        return run_script_reply("patch", tools,
                                "const result = await tools.apply_patch(%s);\ntext(JSON.stringify(result));\n"
                                % json.dumps(patch))
    return shell_reply(tools, "apply_patch <<'EOF'\n%s\nEOF\n" % patch, escalate=False)


def last_user_text(items):
    for item in reversed(items):
        if item.get("type") == "message" and item.get("role") == "user":
            return "\n".join(part.get("text", "") for part in item.get("content") or []
                             if isinstance(part, dict) and part.get("type") in ("input_text", "text"))
    return ""


def tool_output_text(item):
    output = item.get("output")
    if isinstance(output, str):
        return output
    if isinstance(output, list):
        return " ".join(part.get("text", "") for part in output if isinstance(part, dict))
    return json.dumps(output)


def script_reply(body):
    items = [item for item in body.get("input") or [] if isinstance(item, dict)]
    if items and str(items[-1].get("type", "")).endswith("_output"):
        return message_reply("tool-result", "TOOL-RESULT: " + tool_output_text(items[-1])[:400])
    text = last_user_text(items)
    tools = OfferedTools(body)
    marker = re.search(r"\[\[fail:(.*?)\]\]", text, re.S)
    if marker:
        return failed_reply(marker.group(1))
    marker = re.search(r"\[\[stall:(\d+(?:\.\d+)?)\]\]", text)
    if marker:
        return message_reply("stall", "Working on it… done", pause_after_first=float(marker.group(1)))
    marker = re.search(r"\[\[patch:(.*?)\]\]", text, re.S)
    if marker:
        return patch_reply(tools, marker.group(1))
    marker = re.search(r"\[\[shell(-sandboxed)?:(.*?)\]\]", text, re.S)
    if marker:
        return shell_reply(tools, marker.group(2), escalate=marker.group(1) is None)
    marker = re.search(r"\[\[tool:(\S+?)(?:\s+(\{.*?\}))?\]\]", text, re.S)
    if marker:
        return tool_reply(tools, marker.group(1), json.loads(marker.group(2)) if marker.group(2) else {})
    return message_reply("text", "Hello from the fake model. You said: " + text.strip()[:400])


# ----------------------------------------------------------------------------- backend routes

def accounts_check():
    account = {"id": OPTIONS.account_id, "account_id": OPTIONS.account_id, "name": None,
               "plan_type": OPTIONS.plan, "structure": "personal", "is_deactivated": False,
               # The agent insists on an https origin here; with two listeners it is never used.
               "workspace_backend_origin": "https://chatgpt.com",
               "account_routing_override": "NO_CONSTRAINT"}
    return {"accounts": [account], "account_ordering": [OPTIONS.account_id],
            "default_account_id": OPTIONS.account_id}


def usage_limits():
    now = int(time.time())
    window = lambda used, seconds, reset: {"used_percent": used, "limit_window_seconds": seconds,
                                           "reset_after_seconds": reset, "reset_at": now + reset}
    return {"plan_type": OPTIONS.plan,
            "rate_limit": {"allowed": True, "limit_reached": False,
                           "primary_window": window(12, 18000, 3600),
                           "secondary_window": window(3, 604800, 86400)},
            "credits": {"has_credits": False, "unlimited": False, "balance": "0"}}


def rate_limit_headers():
    now = int(time.time())
    return [("x-codex-primary-used-percent", "12"), ("x-codex-primary-window-minutes", "300"),
            ("x-codex-primary-reset-at", str(now + 3600)), ("x-codex-secondary-used-percent", "3"),
            ("x-codex-secondary-window-minutes", "10080"), ("x-codex-secondary-reset-at", str(now + 86400)),
            ("x-codex-plan-type", OPTIONS.plan), ("x-codex-credits-has-credits", "false"),
            ("x-codex-credits-unlimited", "false"), ("x-codex-credits-balance", "0")]


def apps_mcp(message):
    """The agent's built-in "codex_apps" MCP server lives on the backend; answer with no tools so
    that it reports ready instead of failed."""
    method = message.get("method")
    params = message.get("params") or {}
    results = {
        "initialize": {"protocolVersion": params.get("protocolVersion", "2025-06-18"),
                       "capabilities": {"tools": {"listChanged": False}},
                       "serverInfo": {"name": "fake-apps", "version": "0.0.0"}},
        "tools/list": {"tools": []},
        "resources/list": {"resources": []},
        "resources/templates/list": {"resourceTemplates": []},
        "prompts/list": {"prompts": []},
        "ping": {},
    }
    if method in results:
        return {"jsonrpc": "2.0", "id": message["id"], "result": results[method]}
    return {"jsonrpc": "2.0", "id": message["id"], "error": {"code": -32601, "message": "no " + str(method)}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fake-chatgpt/1"

    def log_message(self, *args):
        pass

    def entry(self, **more):
        entry = {"port": self.server.server_address[1], "method": self.command, "path": self.path,
                 "headers": redacted_headers(self.headers)}
        entry.update(more)
        return entry

    def send_body(self, status, body, extra_headers=()):
        data = json.dumps(body).encode("utf-8") if body is not None else b""
        try:
            self.send_response(status)
            if body is not None:
                self.send_header("content-type", "application/json")
            for name, value in extra_headers:
                self.send_header(name, value)
            self.send_header("content-length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if self.headers.get("upgrade", "").lower() == "websocket":
            # Refusing the Responses WebSocket with 426 makes the agent use HTTP streaming at once.
            record(self.entry(status=426))
            return self.send_body(426, {"error": {"message": "use HTTP"}})
        signed_in = self.headers.get("authorization", "").startswith("Bearer ")
        if path.endswith("/wham/accounts/check"):
            status, body = (200, accounts_check()) if signed_in else (401, {"detail": "not signed in"})
        elif path.endswith("/wham/usage"):
            status, body = 200, usage_limits()
        elif path.endswith("/wham/rate-limit-reset-credits"):
            status, body = 200, {"credits": [], "available_count": 0}
        elif path.endswith("/ps/plugins/installed"):
            status, body = 200, {"plugins": [], "items": [], "data": [], "next_cursor": None}
        elif path.endswith("/models"):
            status, body = 200, {"models": []}
        elif path.endswith("/ps/mcp"):
            status, body = 405, {"error": {"message": "no server stream"}}
        else:
            status, body = 404, {"error": {"message": "not found"}}
        record(self.entry(status=status))
        self.send_body(status, body)

    def do_DELETE(self):
        record(self.entry(status=200))
        self.send_body(200, {})

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        raw = self.rfile.read(length) if length else b""
        encoding = (self.headers.get("content-encoding") or "").lower()
        try:
            if encoding == "zstd":
                raw = Zstd.decompress(raw)
            body = json.loads(raw.decode("utf-8")) if raw else {}
        except (ValueError, OSError) as error:
            record(self.entry(status=400, body_error=str(error)))
            return self.send_body(400, {"error": {"message": "unreadable body"}})
        path = self.path.split("?", 1)[0]
        if path.endswith("/ps/mcp"):
            if not isinstance(body, dict) or "id" not in body:
                record(self.entry(status=202, body=body))
                return self.send_body(202, None)
            record(self.entry(status=200, body=body))
            return self.send_body(200, apps_mcp(body), [("mcp-session-id", "fake-apps-session")])
        if path.endswith("/analytics-events/events"):
            record(self.entry(status=200, content_encoding=encoding))
            return self.send_body(200, {})
        if not path.endswith("/responses"):
            record(self.entry(status=404, body=body))
            return self.send_body(404, {"error": {"message": "not found"}})
        self.stream(body, encoding)

    def stream(self, body, encoding):
        reply = script_reply(body)
        record(self.entry(status=200, content_encoding=encoding, body=body, reply=reply.kind,
                          events=[e["type"] for e in reply.events]))
        try:
            self.send_response(200)
            self.send_header("content-type", "text/event-stream")
            self.send_header("cache-control", "no-cache")
            for name, value in rate_limit_headers():
                self.send_header(name, value)
            self.send_header("connection", "close")
            self.end_headers()
            self.close_connection = True
            for event in reply.events:
                if event["type"] == "pause":
                    time.sleep(event["seconds"])
                    continue
                self.wfile.write(("event: %s\ndata: %s\n\n" % (event["type"], json.dumps(event))).encode("utf-8"))
                self.wfile.flush()
                if OPTIONS.event_delay_ms:
                    time.sleep(OPTIONS.event_delay_ms / 1000.0)
        except (BrokenPipeError, ConnectionResetError):
            record({"port": self.server.server_address[1], "client_left": reply.kind})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--log", help="request log (JSON lines)")
    parser.add_argument("--plan", default="plus")
    parser.add_argument("--account-id", default="00000000-0000-4000-8000-000000000001")
    parser.add_argument("--event-delay-ms", type=int, default=10)
    OPTIONS = parser.parse_args()
    backend = Server(("127.0.0.1", 0), Handler)
    model = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=model.serve_forever, daemon=True).start()
    print("LISTENING %d %d" % (backend.server_address[1], model.server_address[1]), flush=True)
    try:
        backend.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
