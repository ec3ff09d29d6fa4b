
# cv_kernel.py — Corvantis persistent Python session kernel (v2).
# Written and managed by Corvantis; do not edit or run by hand.
#
# Runs each request's code in one namespace that lives as long as this
# process and answers with one length-prefixed JSON frame:
#   "CVPY1 " <payload length in decimal> "\n" <payload>
# The requests come on the descriptor that was standard input, the replies go
# to the one that was standard output; what the code prints lands in out.log
# and err.log of the session folder, and the descriptor that was standard
# error is kept for the one fatal line.

import io
import json
import os
import sys
import time

# ast, textwrap and traceback are imported by the first exec, so that the
# start-up handshake does not wait for them.

KERNEL_VERSION = 2
CAP = 4194304
FIELD_BUDGET = (
    ("stdout", 8 * 1024 * 1024),
    ("stderr", 8 * 1024 * 1024),
    ("traceback", 2 * 1024 * 1024),
    ("exc_message", 1024 * 1024),
)
TRUNC_NOTE = "\n[... truncated to fit the response size limit]"

MAGIC = b"CVPY1 "
HEADER_MAX = 64
PAYLOAD_MAX = 67108864
SYSTEM_EXIT_NOTE = (
    "SystemExit was raised by the code; the session is still running and its "
    "variables are preserved.\n"
)

_crash_fd = 2


def _fatal(message):
    try:
        os.write(_crash_fd, ("cv_kernel fatal: %s\n" % (message,)).encode("utf-8", "replace"))
    except BaseException:
        pass
    os._exit(3)


class _InputEnded(Exception):
    pass


# Model-written relative paths may use "\" as the separator.
def _workspace_path(path):
    path = os.fspath(path)
    if isinstance(path, str) and not os.path.isabs(path):
        path = path.replace("\\", "/")
    elif isinstance(path, bytes) and not os.path.isabs(path):
        path = path.replace(b"\\", b"/")
    return path


def load(path, encoding="utf-8", errors="replace", binary=False):
    "load(path) -> str. Read a file; relative paths resolve\nagainst the conversation workspace. binary=True returns bytes."
    path = _workspace_path(path)
    if binary:
        with open(path, "rb") as handle:
            return handle.read()
    with open(path, "r", encoding=encoding, errors=errors) as handle:
        return handle.read()


def ws(pattern="*"):
    "ws() -> sorted list of workspace paths matching a glob.\nUse ws('**/*') for a recursive walk, ws('Vars/*') for spools."
    import glob

    return sorted(glob.glob(_workspace_path(pattern), recursive=True))


def _clip(value, limit):
    text = value if isinstance(value, str) else str(value)
    if len(text) > limit:
        return text[:limit] + "..."
    return text


def peek(obj, n=10):
    "peek(obj) -> None. Print a compact preview (size/shape plus\na small sample) instead of flooding output with a full repr."
    try:
        if isinstance(obj, (str, bytes, bytearray)):
            newline = "\n" if isinstance(obj, str) else b"\n"
            print("%s: %d chars, %d lines" % (type(obj).__name__, len(obj), obj.count(newline) + 1))
            print(_clip(obj[:600], 600))
            if len(obj) > 600:
                print("... [tail] ...")
                print(_clip(obj[-240:], 240))
        elif hasattr(obj, "shape") and hasattr(obj, "head"):
            print("%s shape=%s" % (type(obj).__name__, obj.shape))
            print(obj.head(n))
        elif isinstance(obj, dict):
            print("dict: %d keys" % len(obj))
            for index, (key, value) in enumerate(obj.items()):
                if index >= n:
                    break
                print("  %s: %s" % (_clip(key, 60), _clip(repr(value), 120)))
            if len(obj) > n:
                print("... (%d more)" % (len(obj) - n))
        elif isinstance(obj, (list, tuple, set, frozenset)):
            print("%s: %d items" % (type(obj).__name__, len(obj)))
            for index, item in enumerate(obj):
                if index >= n:
                    break
                print("  [%d] %s" % (index, _clip(repr(item), 120)))
            if len(obj) > n:
                print("... (%d more)" % (len(obj) - n))
        else:
            print(_clip(repr(obj), 600))
    except Exception as error:
        print("peek failed: %r" % (error,))


def _flush_streams():
    for stream in (sys.stdout, sys.stderr, sys.__stdout__, sys.__stderr__):
        try:
            stream.flush()
        except BaseException:
            pass


# The text (at most CAP bytes), whether more was there, and the file's size,
# so a cut output can say how much more came.
def _read_capture(path):
    try:
        with open(path, "rb") as handle:
            data = handle.read(CAP + 1)
            size = os.fstat(handle.fileno()).st_size
    except OSError:
        return "", False, 0
    truncated = len(data) > CAP
    if truncated:
        data = data[:CAP]
    return data.decode("utf-8", "replace"), truncated, max(size, len(data))


def _text_of(error):
    try:
        return str(error)
    except BaseException:
        return "<unprintable %s>" % type(error).__name__


def run_exec(request_id, code, namespace, out_path, err_path):
    import ast
    import textwrap
    import traceback

    _flush_streams()
    # Both files are append-only, so later writes land at the new end.
    for fd in (1, 2):
        try:
            os.ftruncate(fd, 0)
        except OSError:
            pass
    ok = True
    exc_type = ""
    exc_message = ""
    trace = ""
    started = time.perf_counter()
    parsed = False
    try:
        tree = ast.parse(textwrap.dedent(code), filename="<py>", mode="exec")
        parsed = True
        last = None
        if tree.body and isinstance(tree.body[-1], ast.Expr):
            last = tree.body.pop()
        if tree.body:
            exec(compile(tree, "<py>", "exec"), namespace, namespace)
        if last is not None:
            value = eval(compile(ast.Expression(last.value), "<py>", "eval"), namespace, namespace)
            if value is not None:
                namespace["_"] = value
                print(repr(value))
    except SystemExit as error:
        ok = False
        exc_type = "SystemExit"
        exc_message = "" if error.code is None else _text_of(error.code)
        trace = SYSTEM_EXIT_NOTE
    except BaseException as error:
        ok = False
        exc_type = type(error).__name__
        exc_message = _text_of(error)
        try:
            # The first entry is this frame; a code that did not parse has
            # only the parser's frames.
            tb = error.__traceback__.tb_next if parsed and error.__traceback__ else None
            trace = "".join(traceback.format_exception(type(error), error, tb))
        except BaseException:
            trace = "%s: %s\n" % (exc_type, exc_message)
    duration_ms = int((time.perf_counter() - started) * 1000)
    _flush_streams()
    stdout_text, stdout_truncated, stdout_bytes = _read_capture(out_path)
    stderr_text, stderr_truncated, stderr_bytes = _read_capture(err_path)
    return {
        "id": request_id,
        "ok": ok,
        "stdout": stdout_text,
        "stderr": stderr_text,
        "exc_type": exc_type,
        "exc_message": exc_message,
        "traceback": trace,
        "duration_ms": duration_ms,
        "stdout_truncated": stdout_truncated,
        "stderr_truncated": stderr_truncated,
        "stdout_bytes": stdout_bytes,
        "stderr_bytes": stderr_bytes,
    }


def _encoded_length(text):
    return len(json.dumps(text))


def _fit(text, budget):
    if _encoded_length(text) <= budget:
        return text, False
    budget -= _encoded_length(TRUNC_NOTE)
    n = len(text)
    while n > 0:
        encoded = _encoded_length(text[:n])
        if encoded <= budget:
            break
        n = min(n - 1, int(n * budget / encoded * 0.98))
    return text[: max(n, 0)] + TRUNC_NOTE, True


def _write_all(out, data):
    view = memoryview(data)
    while view:
        written = out.write(view)
        if written is None:
            written = 0
        view = view[written:]


def write_reply(out, reply):
    for key, budget in FIELD_BUDGET:
        value = reply.get(key)
        if isinstance(value, str) and value:
            fitted, cut = _fit(value, budget)
            if cut:
                reply[key] = fitted
                if key in ("stdout", "stderr"):
                    reply[key + "_truncated"] = True
    payload = json.dumps(reply, ensure_ascii=True).encode("ascii")
    _write_all(out, MAGIC + str(len(payload)).encode("ascii") + b"\n")
    _write_all(out, payload)
    out.flush()


def read_request(reader):
    line = reader.readline(HEADER_MAX)
    if not line:
        raise _InputEnded()
    if not line.startswith(MAGIC) or not line.endswith(b"\n"):
        raise ValueError("bad frame header: %r" % (line[:32],))
    length = int(line[len(MAGIC) : -1])
    if length < 0 or length > PAYLOAD_MAX:
        raise ValueError("bad frame length: %d" % length)
    chunks = []
    left = length
    while left > 0:
        chunk = reader.read(left)
        if not chunk:
            raise _InputEnded()
        chunks.append(chunk)
        left -= len(chunk)
    request = json.loads(b"".join(chunks).decode("utf-8"))
    if not isinstance(request, dict):
        raise ValueError("frame payload is not a JSON object")
    return request


def answer(request, namespace, out_path, err_path):
    request_id = request.get("id", 0)
    op = request.get("op", "")
    if op == "ping":
        return {
            "id": request_id,
            "ok": True,
            "op": "ping",
            "python": sys.version.split()[0],
            "pid": os.getpid(),
            "kernel": KERNEL_VERSION,
            "cwd": os.getcwd(),
        }
    if op == "exec":
        return run_exec(request_id, request.get("code", ""), namespace, out_path, err_path)
    return {
        "id": request_id,
        "ok": False,
        "exc_type": "ProtocolError",
        "exc_message": "unknown op: %r" % (op,),
        "stdout": "",
        "stderr": "",
        "traceback": "",
        "duration_ms": 0,
        "stdout_truncated": False,
        "stderr_truncated": False,
    }


def main():
    global _crash_fd
    if len(sys.argv) < 2:
        os._exit(2)
    folder = sys.argv[1]
    try:
        protocol_in = os.dup(0)
        protocol_out = os.dup(1)
        _crash_fd = os.dup(2)
    except OSError as error:
        _fatal("init failed: %r" % (error,))
    out_path = os.path.join(folder, "out.log")
    err_path = os.path.join(folder, "err.log")
    try:
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.close(null)
        flags = os.O_CREAT | os.O_WRONLY | os.O_APPEND | os.O_TRUNC | getattr(os, "O_NOFOLLOW", 0)
        for target, path in ((1, out_path), (2, err_path)):
            fd = os.open(path, flags, 0o600)
            os.dup2(fd, target)
            os.close(fd)
        sys.stdout = io.TextIOWrapper(
            io.FileIO(1, "w", closefd=False), encoding="utf-8", errors="replace", line_buffering=True
        )
        sys.stderr = io.TextIOWrapper(
            io.FileIO(2, "w", closefd=False), encoding="utf-8", errors="replace", line_buffering=True
        )
        reader = io.BufferedReader(io.FileIO(protocol_in, "r", closefd=True))
        writer = io.FileIO(protocol_out, "w", closefd=True)
    except BaseException as error:
        _fatal("init failed: %r" % (error,))
    namespace = {
        "__name__": "__main__",
        "__builtins__": sys.modules["builtins"],
        "load": load,
        "ws": ws,
        "peek": peek,
    }
    while True:
        try:
            request = read_request(reader)
        except _InputEnded:
            os._exit(0)
        except OSError:
            os._exit(0)
        except ValueError as error:
            _fatal(_text_of(error))
        except BaseException as error:
            _fatal("%r" % (error,))
        try:
            reply = answer(request, namespace, out_path, err_path)
        except BaseException as error:
            _fatal("%r" % (error,))
        try:
            write_reply(writer, reply)
        except OSError:
            os._exit(0)
        except BaseException as error:
            _fatal("%r" % (error,))


main()
