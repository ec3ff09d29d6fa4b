#!/usr/bin/env python3
"""Writes the starting corpus of every fuzz target into fuzz/seeds/<target>/
from the tests' own fixtures (the Responses event files, the GGUF fixture
writer) and from the forms the tests feed. Run it again after a fixture
changes; scripts/fuzz files findings into the same folders.
"""
import glob
import hashlib
import json
import os
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
seeds = os.path.join(root, "fuzz", "seeds")


def put(target, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    folder = os.path.join(seeds, target)
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def split_header(lengths):
    # The split header the stream and detector targets read first.
    return bytes([len(lengths)] + [n % 256 for n in lengths])


def sse(payloads):
    return "".join("data: " + p + "\n\n" for p in payloads)


def chat_chunk(delta, finish=None):
    choice = {"index": 0, "delta": delta, "finish_reason": finish}
    return json.dumps({"choices": [choice]})


# Responses events, one per line, straight from the transport fixtures.
responses_files = sorted(glob.glob(os.path.join(root, "tests", "transport", "fixtures", "responses", "*.jsonl")))
for path in responses_files:
    text = open(path, encoding="utf-8").read()
    put("responses_event", text)
    events = [line for line in text.splitlines() if line.strip()]
    body = "".join("event: %s\ndata: %s\n\n" % (json.loads(e).get("type", "x"), e) for e in events)
    put("responses_stream", split_header([]) + body.encode())
    put("responses_stream", split_header([7, 64, 3, 200, 1]) + body.encode())

# Chat-completions streams in the shapes the decoder tests feed.
streams = [
    [chat_chunk({"content": "Hello"}), chat_chunk({"content": " world"}), chat_chunk({}, "stop"), "[DONE]"],
    [chat_chunk({"reasoning_content": "think"}), chat_chunk({"content": "ok"}), chat_chunk({}, "stop"),
     json.dumps({"choices": [], "usage": {"prompt_tokens": 11, "completion_tokens": 5,
                                          "prompt_tokens_details": {"cached_tokens": 3},
                                          "completion_tokens_details": {"reasoning_tokens": 2}}})],
    [chat_chunk({"tool_calls": [{"index": 0, "id": "call_1", "type": "function",
                                 "function": {"name": "read", "arguments": "{\"path\":"}}]}),
     chat_chunk({"tool_calls": [{"index": 0, "function": {"arguments": "\"a.txt\"}"}}]}),
     chat_chunk({}, "tool_calls"), "[DONE]"],
    [chat_chunk({"content": "a"}),
     json.dumps({"choices": [{"delta": {}, "finish_reason": "stop"}],
                 "timings": {"prompt_n": 3e9, "cache_n": 4, "predicted_n": 30, "prompt_ms": 55.5,
                             "predicted_ms": 600.25, "prompt_per_second": 216.2,
                             "predicted_per_second": 49.9}}), "[DONE]"],
    [chat_chunk({"content": "a"}), chat_chunk({}, "stop"),
     json.dumps({"usage": {"prompt_tokens_details": {"cached_tokens": 3e9}}}), "[DONE]"],
    [chat_chunk({"content": "caf\u00e9 \U0001F600"}), json.dumps({"error": {"message": "overloaded"}})],
    [chat_chunk({"content": "<think>x</think>y"}), chat_chunk({"images": [{"image_url": {"url": "data:image/png;base64,AAAA"}}]}),
     chat_chunk({}, "stop"), "[DONE]"],
]
for payloads in streams:
    body = sse(payloads).encode()
    put("chat_stream", split_header([]) + body)
    put("chat_stream", split_header([1, 5, 17, 40, 2, 90]) + body)
put("chat_stream", split_header([3]) + b": comment\r\nevent: message\r\ndata: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\r\n\r\ndata: [DONE]")

# Replies with in-text tool calls, each form and the cuts the detector holds.
replies = [
    "Let me look.\n<tool_call><name>read</name><args>notes.txt</args></tool_call>\nafter",
    "<tool_call><function=grep><parameter=pattern>TODO</parameter><parameter=path>src</parameter></function></tool_call>",
    "Sure <|tool_call>call:ls{path:\"docs\"}<tool_call|> done",
    "<|tool_call>call{\"name\":\"pwd\"}</tool_call>",
    "<think>maybe <tool_call><name>read</name></think> then <tool_call><name>ls</name><args>.</args></tool_call>",
    "prose without a closer <tool_call><name>read</name><args>a.txt</args>",
    "x" * 17 + "<|tool_call>call",
    "y" * 64 + "<|tool_call>call:",
    "</think>hidden <tool_call><name>pwd</name></tool_call>",
    "text <tool_call",
]
for reply in replies:
    put("tool_call_parser", reply)
    put("tool_call_detector", split_header([]) + reply.encode())
    put("tool_call_detector", split_header([17, 1, 3]) + reply.encode())

# Native tool calls: the call array, and a name line with its arguments.
put("native_tool_calls", json.dumps([{"id": "call_1", "type": "function",
                                      "function": {"name": "read", "arguments": "{\"path\":\"a.txt\"}"}}]))
put("native_tool_calls", json.dumps([{"id": "c", "function": {"name": "ls", "arguments": ""}},
                                     {"id": "d", "function": {"name": "grep",
                                                              "arguments": "{\"pattern\":\"x\",\"context\":2}"}}]))
for name, args in [("read_range", {"path": "a.txt", "start": 3, "end": 9}),
                   ("read_range", {"path": "a.txt", "range": {"start": 1, "end": 9.0}}),
                   ("powershell", {"command": "ls", "timeout_seconds": 60}),
                   ("grep", {"pattern": "a b", "path": "src", "context": 50}),
                   ("edit", {"path": "a.txt", "old_text": "x\r\ny", "new_text": "z"}),
                   ("read_head", {"path": "a.txt", "lines": 9223372036854775807})]:
    put("native_tool_calls", name + "\n" + json.dumps(args))

# Model links the link tests paste.
for link in ["https://huggingface.co/owner/repo/blob/main/model-Q4_K_M.gguf",
             "https://huggingface.co/owner/repo/resolve/main/sub%20dir/m.gguf?download=true",
             "https://hf.co/o/r",
             "https://example.test/files/model-00001-of-00003.gguf",
             "http://example.test/m.gguf",
             "  https://127.0.0.1:8443/o/r/blob/main/a%2Fb.gguf  ",
             "%41%4g%%2"]:
    put("model_link", link)

# Tool argument grammars.
for text in ["-C 3 TODO src", "\"two words\" docs", "@context=5\npattern here\nsub/dir", "pattern\n",
             "-C 99 x", "-C -1 x", "'quoted pattern'"]:
    put("grep_arguments", text)
for text in ["notes.txt\n<<<<<<< OLD\nold line\n=======\nnew line\n>>>>>>> NEW\n",
             "a.txt\r\n<<<<<<< OLD\r\nx\r\n=======\r\ny\r\n>>>>>>> NEW",
             "{\"path\":\"a.txt\",\"old_text\":\"x\",\"new_text\":\"y\"}", "only a path"]:
    put("edit_arguments", text)

# Model-written paths.
for text in ["notes/a.txt", "..\\..\\x", "~/Documents", "$HOME/x", "${FUZZ_DIR}/y", "%FUZZ_DIR%\\z",
             "C:\\Users\\x", "\\\\server\\share", "\"Scripts/run.py\"", "Extracted/../../../etc",
             "Documents/./a//b/", "/abs/../../.."]:
    put("resolve_path", text)

# Conversation files in the current format.
conversation = {
    "version": 9, "title": "Fuzz", "created_at": "2025-03-01T09:30:00Z", "updated_at": "2025-03-01T09:31:00Z",
    "models": ["local:m.gguf"], "tool_cwd": "/tmp", "tool_timeout_ms": 120000, "think": "high",
    "pinned": True, "archived": False,
    "messages": [
        {"role": "user", "content": "hi \u00e9", "target": "m"},
        {"role": "assistant", "content": "", "model": "m",
         "tool_calls": [{"id": "call_1", "type": "function",
                         "function": {"name": "read", "arguments": "{\"path\":\"a.txt\"}"}}]},
        {"role": "tool", "tool_call_id": "call_1", "content": "text", "images": []},
        {"role": "assistant", "content": "done"},
    ],
}
put("conversation_file", json.dumps(conversation, indent=2))
conversation["tool_timeout_ms"] = 1e30
conversation["pinned"] = "1"
put("conversation_file", json.dumps(conversation))
put("conversation_file", '{"title":"t","messages":[{"role":"user","content":"\\ud83d\\ude00 \\u0000"}]}')

# GGUF files from the model tests' own writer, the small ones.
with tempfile.TemporaryDirectory() as tmp:
    out = subprocess.run([sys.executable, os.path.join(root, "tests", "models", "gguf_writer.py"), "fixtures", tmp],
                         check=True, capture_output=True, text=True).stdout
    for name, info in sorted(json.loads(out).items()):
        path = info["path"] if isinstance(info, dict) else info
        if os.path.getsize(path) <= 65536:
            put("gguf", open(path, "rb").read())

# The connection and key stores, in the shapes their tests write.
put("stores", """{"endpoints":[
    {"id":"a","auth_scheme":"Bearer","protocol":"XML","secret_key":7,
     "extra_headers":{"X-Null":null,"X-Num":5},
     "models":[{"id":"m1"},{"display_name":"no id"},{"id":""},"text",
               {"id":"f1","image_output":"yes","no_tools":0,"show_in_picker":"FALSE"},
               {"id":"f2","image_output":2,"no_tools":"0","show_in_picker":[1]}]},
    {"display_name":"skipped: no id"},
    {"id":"b","extra_headers":"ignored","models":"ignored","unknown":true}]}""")
put("stores", json.dumps({"version": 1, "endpoints": [
    {"id": "or", "display_name": "OpenRouter", "base_url": "https://openrouter.ai/api",
     "chat_path": "/v1/chat/completions", "auth_scheme": "XApiKey", "secret_provider": "openrouter",
     "secret_key": "api_key", "protocol": "native", "reasoning_dialect": "openrouter",
     "extra_headers": {"HTTP-Referer": "x"}, "models": [{"id": "m", "display_name": "M"}]}]}))
put("stores", '{"version":1,"providers":{"a":{"k":"plain-key","ref":{"$env":"A_REF"},"n":42},"empty":{}}}')
put("stores", '{"version":1,"providers":{"github":{"token":{"$env":"GH_TOKEN"}}}}')

# Replies the markdown golden tests render.
for path in sorted(glob.glob(os.path.join(root, "tests", "widgets", "golden", "*.md"))):
    data = open(path, "rb").read()
    put("markdown", split_header([]) + data)
    put("markdown", split_header([3, 40, 1, 9]) + data)
