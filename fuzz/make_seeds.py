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


def c_strings(path, pattern=r'\{\s*"((?:[^"\\]|\\.)*)"'):
    """The first C string literal of each table row of a test file, its
    escapes read as C reads them (one literal; adjacent ones are not joined)."""
    import re
    out = []
    for m in re.finditer(pattern, open(path, encoding="utf-8").read()):
        out.append(bytes(m.group(1), "utf-8").decode("unicode_escape").encode("latin-1", "replace"))
    return out


def raw_strings(path):
    """The raw literals R"(...)" of a test file."""
    import re
    return [m.group(1).encode("utf-8") for m in re.finditer(r'R"\((.*?)\)"', open(path, encoding="utf-8").read(), re.S)]


web_tests = os.path.join(root, "tests", "tools", "web")

# Web addresses: the address tables of the URL and guard tests, written
# forms of loopback, and the inputs of the two host and path faults.
for name in ("web_url_test.cpp", "web_address_guard_test.cpp", "web_address_ipaddress_test.cpp"):
    for text in c_strings(os.path.join(web_tests, name)):
        if text.lower().startswith((b"http", b" http")):
            put("web_url", text)
for text in ["http://0x7f.1/", "http://017700000001/", "http://2130706433/", "http://127.1:8080/x",
             "http://[::ffff:127.0.0.1]/", "http://[::127.0.0.1]/", "http://[64:ff9b::7f00:1]/",
             "http://[2002:7f00:1::]/", "http://[::ffff:0:7f00:1]/", "http://t/ #", "http://t/?a #b",
             "hTTp://\xef\xb8\x8e", "http://\xef\xb8\x8e.example.com/", "http://\xc2\xad/", "https://\xe2\x80\x8b./"]:
    put("web_url", text.encode("latin-1") if not text.isascii() and all(ord(c) < 256 for c in text) else text)

# HTML pages: the golden pages of the conversion tests, and the script and
# link faults, whole and as the parts of a page around a hidden element.
for path in sorted(glob.glob(os.path.join(web_tests, "golden", "*.html"))):
    data = open(path, "rb").read()
    put("html_to_text", split_header([]) + data)
    put("html_to_text", split_header([40, 12, 30, 9]) + data)
for page in ['<p>Hi<script>var s = "</scriptx>"; steal()</script>',
             '<p>Hi<style>p{}</style-x>x{}</style>',
             '<p>Hi<script src="a.js"/>var k = 1;</script>',
             "<p>Hi<script src='a.js\"/>x</script>",
             '<p><a href="?a=&amp;lt;">x</a></p>',
             '<pre>a\r\r\nb</pre><textarea/>t</textarea><iframe src=x/>f</iframe><noscript/>n</noscript>']:
    put("html_to_text", split_header([]) + page.encode())
    put("html_to_text", bytes([4, 3, 9, 20, 40]) + b"<p>x" + b'src="a.js"/' + b'a = "</scriptx>";' + b"after")

# Charset decoding: the first byte picks a label (index in the target's
# table), 0xFF takes the header from the first line.
for label, body in [(10, b"Viet Nam"), (10, b"a\x81b"), (10, b"Vie\xd2t Nam"), (0, b"caf\xc3\xa9 \xff"),
                    (4, b"caf\xe9"), (22, b"\x82\xa0 ascii"), (24, b"\xc4\xe3\xba\xc3"), (36, b"A\x00B\x00"),
                    (38, b"\x00A\x00B"), (35, b"<meta charset=\"koi8-r\">\xc1")]:
    put("web_charset", bytes([label]) + body)
put("web_charset", b"\xfftext/html; charset = \"Windows-1251\"\n\xc0\xc1 ascii")
put("web_charset", b"\xfftext/plain\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">\xe9")
put("web_charset", b"\xff\n\xff\xfeA\x00B\x00")

# PowerShell commands: the classifier's test tables, and the deep and the
# many-names commands.
core_tests = os.path.join(root, "tests", "tools", "core")
for name in ("command_policy_test.cpp", "command_policy_pwsh_test.cpp"):
    for text in c_strings(os.path.join(core_tests, name)):
        put("powershell_policy", text)
put("powershell_policy", "Select-Object @{N='a';E={" + "(" * 200 + "1" + ")" * 200 + "}}")
put("powershell_policy", "Get-Process | Select-Object Name, @{N='MB';E={[math]::Round($_.WS / 1MB, 2)}}")
put("powershell_policy", 'echo "' + " ".join("$v_%d" % i for i in range(300)) + '"; $v_7 = 1')

# Python session frames, whole, cut and out of step.
for stream in [b'CVPY1 11\n{"ok":true}', b'CVPY1 11\n{"ok":tr', b"CVPY1 0\n", b"CVPY1 \n", b"CVPY1 12x\n",
               b"CVPY1 33554433\n", b"CVPY1 0000000000000000000000005\nhello", b"CVPY2 1\nx", b"x" * 70,
               b'CVPY1 2\n{}CVPY1 2\n{}', b"CVPY1 5"]:
    put("py_frames", split_header([]) + stream)
    put("py_frames", split_header([3, 1, 7]) + stream)

# Skill archives: every archive of the archive tests' generator (raw, first
# byte odd), and a few built from entries (first byte even: split lengths,
# then name, data, name, data...).
with tempfile.TemporaryDirectory() as tmp:
    subprocess.run([sys.executable, os.path.join(root, "tests", "projects", "make_skill_zips.py"), tmp],
                   check=True, capture_output=True)
    for path in sorted(glob.glob(os.path.join(tmp, "*.zip"))):
        data = open(path, "rb").read()
        if len(data) <= 131072:
            put("skill_archive", b"\x01" + data)
for entries in [[("SKILL.md", "hello")], [("SKILL.md", "---\nname: Report\n---\nbody")],
                [("report/SKILL.md", "---\nname: report\n---\n"), ("report/scripts/run.py", "print(1)")],
                [("a/", ""), ("a/SKILL.md", "x"), ("b/SKILL.md", "y")], [("../evil", "x")]]:
    lengths, body = [], b""
    for name, data in entries:
        lengths += [len(name.encode()), len(data.encode()) or 1]
        body += name.encode() + (data.encode() or b"\n")
    put("skill_archive", b"\x00" + split_header(lengths) + body)

# Update manifests: the update check's test bodies, each with three
# versions after it for the order.
update_test = os.path.join(root, "tests", "settings", "update_checker_test.cpp")
for body in raw_strings(update_test) + [b"\xef\xbb\xbf", b"  <html>", b'{"version":"2147483648"}',
                                        b"2147483648\n1\n", b"\n2222222222\n1.2.3", b"1.2.3-rc1\n1.2.3\n1.2",
                                        b"v1.10\n1.9+b-1\n1.9"]:
    put("update_manifest", body)

# Conversation files as the scan tests write them, several to a folder.
conversation_head = ('{\n  "version": 9,\n  "title": "%s",\n  "created_at": "2025-03-01T09:30:00Z",\n'
                     '  "updated_at": "%s",\n  "project_id": "p1",\n  "project_name": "P",\n  "pinned": true,\n'
                     '  "messages": [\n    {\n      "role": "user",\n      "content": "[Session context: x] hi"\n'
                     '    }\n  ]\n}\n')
files = [conversation_head % ("Fuzz", "2025-03-01T09:31:00Z"), conversation_head % ("Old", "1012-03-01T09:31:00"),
         conversation_head % ("[Session context: y]", "1970-01-01T00:00:00Z"),
         conversation_head % ("Zoned", "2025-03-01 09:31:00.5+02:00"), '{"title":"one line","messages":[]}']
data = b"".join(f.encode() for f in files)
put("conversation_scan", split_header([len(f.encode()) for f in files]) + data)
put("conversation_scan", split_header([]) + files[1].encode())

# The header index: a first byte of 1 seals the rest (magic before, checksum
# after), so these are the stamp, the count and the records alone.
import struct


def index_text(text):
    data = text.encode("utf-8")
    return struct.pack("<I", len(data)) + data


def index_record(name, title, project_id="", project_name="", flags=0, updated=0, file_time=0, file_size=0):
    return (index_text(name) + index_text(title) + index_text(project_id) + index_text(project_name) +
            struct.pack("<BqQQ", flags, updated, file_time, file_size))


records = [index_record("a.json", "Fuzz", "p1", "P", 5, 1740821460000, 1740821460000, 412),
           index_record("b.json", "Old", flags=2, file_time=1000, file_size=9),
           index_record("c.json", "T\u00e9 \U0001f600", flags=1, updated=-5, file_size=1 << 40)]
put("conversation_index", b"\x01" + struct.pack("<QQqQ", 2049, 77, 1740821460123456789, len(records)) +
    b"".join(records))
put("conversation_index", b"\x01" + struct.pack("<QQqQ", 0, 0, 0, 0))
put("conversation_index", b"\x00CVHIDX\n\x01" + b"\x00" * 40)

# PROJECT.md and project.json: two bytes of run (64-byte blocks, kind), then
# the file.
for run, kind, text in [(0, 0, b"# X\n"), (0, 6, b"# X"), (125, 2, b"tail \xc3\xa9\xc3\xa9"), (125, 4, b"\xf0\x9f"),
                        (126, 0, b"   \n"), (125, 1, b"x" * 100), (0, 0, b'{"id":"p","name":"N","root_path":""}'),
                        (0, 0, b'{"name":7,"created_at":null}'), (0, 0, b"[1]")]:
    put("project_md", bytes([run, kind]) + text)
