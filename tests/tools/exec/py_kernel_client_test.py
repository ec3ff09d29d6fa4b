"""Drives the session kernel as a client of its own: a subprocess, frames
built and read byte by byte here, nothing shared with the application's
reader. Run as: python3 py_kernel_client_test.py <path of cv_kernel.py>."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

KERNEL = None
MAGIC = b"CVPY1 "
TRUNC_NOTE = "\n[... truncated to fit the response size limit]"


class Kernel:
    def __init__(self, cwd):
        self.folder = tempfile.mkdtemp(prefix="cvkernel-")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", "-X", "utf8", "-B", "-u", KERNEL, self.folder],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            cwd=cwd,
        )

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, request):
        payload = json.dumps(request).encode("utf-8")
        self.send_raw(MAGIC + str(len(payload)).encode("ascii") + b"\n" + payload)

    def read_reply(self):
        header = b""
        while not header.endswith(b"\n"):
            byte = self.proc.stdout.read(1)
            if not byte:
                raise EOFError("the kernel closed its output")
            header += byte
        assert header.startswith(MAGIC), header
        length = int(header[len(MAGIC) : -1])
        payload = b""
        while len(payload) < length:
            chunk = self.proc.stdout.read(length - len(payload))
            if not chunk:
                raise EOFError("the payload ended early")
            payload += chunk
        payload.decode("ascii")  # every non-ASCII character arrives escaped
        return payload, json.loads(payload)

    def ask(self, request):
        self.send(request)
        return self.read_reply()[1]

    def run(self, code, request_id=1):
        return self.ask({"id": request_id, "op": "exec", "code": code})

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass
        shutil.rmtree(self.folder, ignore_errors=True)


class KernelTest(unittest.TestCase):
    def setUp(self):
        self.workspace = tempfile.mkdtemp(prefix="cvworkspace-")
        self.kernel = Kernel(self.workspace)

    def tearDown(self):
        self.kernel.close()
        shutil.rmtree(self.workspace, ignore_errors=True)

    def test_ping_answers_with_its_keys_in_order(self):
        reply = self.kernel.ask({"id": 0, "op": "ping"})
        self.assertEqual(list(reply), ["id", "ok", "op", "python", "pid", "kernel", "cwd"])
        self.assertEqual(reply["id"], 0)
        self.assertIs(reply["ok"], True)
        self.assertEqual(reply["python"], sys.version.split()[0])
        self.assertEqual(reply["pid"], self.kernel.proc.pid)
        self.assertEqual(reply["kernel"], 2)
        self.assertEqual(os.path.realpath(reply["cwd"]), os.path.realpath(self.workspace))
        self.assertEqual(self.kernel.ask({"op": "ping"})["id"], 0)

    def test_one_namespace_lives_across_calls(self):
        first = self.kernel.run("x = 41", 1)
        self.assertEqual(
            list(first),
            ["id", "ok", "stdout", "stderr", "exc_type", "exc_message", "traceback", "duration_ms",
             "stdout_truncated", "stderr_truncated", "stdout_bytes", "stderr_bytes"],
        )
        self.assertTrue(first["ok"])
        second = self.kernel.run("x + 1", 2)
        self.assertEqual((second["id"], second["stdout"]), (2, "42\n"))
        self.assertEqual(self.kernel.run("print(_ * 2)")["stdout"], "84\n")
        # A last expression that is None prints nothing; indentation is removed.
        self.assertEqual(self.kernel.run("    y = x\n    None")["stdout"], "")
        self.assertEqual(self.kernel.run("    if y:\n        print('in')\n    y")["stdout"], "in\n41\n")
        err = self.kernel.run("import sys\nprint('warn', file=sys.stderr)\nprint('out')")
        self.assertEqual((err["stdout"], err["stderr"]), ("out\n", "warn\n"))
        # Each call starts with empty captures.
        self.assertEqual(self.kernel.run("pass")["stderr"], "")

    def test_system_exit_and_errors_leave_the_session_alive(self):
        self.kernel.run("x = 41")
        cases = [
            ("raise SystemExit(3)", "SystemExit", "3"),
            ("import sys; sys.exit()", "SystemExit", ""),
            ("exit(5)", "SystemExit", "5"),
            ("1 / 0", "ZeroDivisionError", "division by zero"),
            ("def broken(:", "SyntaxError", None),
            ("raise KeyboardInterrupt", "KeyboardInterrupt", ""),
        ]
        for code, exc_type, message in cases:
            reply = self.kernel.run(code)
            self.assertFalse(reply["ok"], code)
            self.assertEqual(reply["exc_type"], exc_type, code)
            if message is not None:
                self.assertEqual(reply["exc_message"], message, code)
            if exc_type == "SystemExit":
                self.assertEqual(
                    reply["traceback"],
                    "SystemExit was raised by the code; the session is still running and its "
                    "variables are preserved.\n",
                )
            else:
                self.assertNotIn("cv_kernel", reply["traceback"], code)
                self.assertTrue(reply["traceback"].endswith(exc_type + (": " + message if message else "") + "\n")
                                or exc_type == "SyntaxError", reply["traceback"])
        self.assertEqual(self.kernel.run("x")["stdout"], "41\n")
        self.assertIsNone(self.kernel.proc.poll())

    def test_unknown_op_is_answered(self):
        reply = self.kernel.ask({"id": 9, "op": "zap"})
        self.assertEqual(
            reply,
            {"id": 9, "ok": False, "exc_type": "ProtocolError", "exc_message": "unknown op: 'zap'",
             "stdout": "", "stderr": "", "traceback": "", "duration_ms": 0,
             "stdout_truncated": False, "stderr_truncated": False},
        )
        self.assertEqual(self.kernel.ask({"id": 1})["exc_message"], "unknown op: ''")

    def test_a_bad_header_is_fatal_and_closed_input_is_an_orderly_end(self):
        self.kernel.send_raw(b"CVPY1 12x\n")
        self.assertEqual(self.kernel.proc.wait(timeout=60), 3)
        self.assertTrue(self.kernel.proc.stderr.read().startswith(b"cv_kernel fatal: "))

        for raw in (b"CVPX 2\n{}", b"CVPY1 2\n[]", b"CVPY1 2\n\xff\xfe", b"CVPY1 67108865\n"):
            other = Kernel(self.workspace)
            try:
                other.send_raw(raw)
                self.assertEqual(other.proc.wait(timeout=60), 3, raw)
            finally:
                other.close()

        other = Kernel(self.workspace)
        try:
            other.ask({"id": 0, "op": "ping"})
            other.proc.stdin.close()
            self.assertEqual(other.proc.wait(timeout=60), 0)
            self.assertEqual(other.proc.stderr.read(), b"")
        finally:
            other.close()

    def test_a_payload_cut_short_ends_the_kernel_with_zero(self):
        self.kernel.send_raw(b"CVPY1 50\n{\"id\": 1")
        self.kernel.proc.stdin.close()
        self.assertEqual(self.kernel.proc.wait(timeout=60), 0)

    def test_captures_are_capped_and_fields_fit_their_budgets(self):
        reply = self.kernel.run("print('a' * (5 * 1024 * 1024))")
        self.assertEqual(len(reply["stdout"]), 4194304)
        self.assertTrue(reply["stdout_truncated"])
        self.assertFalse(reply["stderr_truncated"])
        # How much the cell wrote, so the cut output can say how much more came.
        self.assertEqual((reply["stdout_bytes"], reply["stderr_bytes"]), (5 * 1024 * 1024 + 1, 0))

        # Control characters take six bytes each escaped: past the 8 MiB budget.
        self.kernel.send({"id": 2, "op": "exec", "code": "import sys\nsys.stderr.write('\\x01' * 4000000)"})
        payload, reply = self.kernel.read_reply()
        self.assertTrue(reply["stderr"].endswith(TRUNC_NOTE))
        self.assertTrue(reply["stderr_truncated"])
        self.assertLessEqual(len(json.dumps(reply["stderr"])), 8 * 1024 * 1024)
        self.assertGreater(len(json.dumps(reply["stderr"])), 8 * 1024 * 1024 * 0.95)
        self.assertLess(len(payload), 32 * 1024 * 1024)

        reply = self.kernel.run("raise ValueError('\\x02' * 1000000)")
        self.assertTrue(reply["exc_message"].endswith(TRUNC_NOTE))
        self.assertLessEqual(len(json.dumps(reply["exc_message"])), 1024 * 1024)
        self.assertTrue(reply["traceback"].endswith(TRUNC_NOTE))
        self.assertLessEqual(len(json.dumps(reply["traceback"])), 2 * 1024 * 1024)

        reply = self.kernel.run("print('\\u00e9\\u20ac')")
        self.assertEqual(reply["stdout"], "\u00e9\u20ac\n")

    def test_helpers_read_the_workspace_with_either_separator(self):
        os.makedirs(os.path.join(self.workspace, "Vars", "deep"))
        with open(os.path.join(self.workspace, "Vars", "read_0001.txt"), "wb") as handle:
            handle.write(b"caf\xc3\xa9 \xff")
        open(os.path.join(self.workspace, "Vars", "deep", "b.txt"), "w").close()
        out = self.kernel.run(
            "print(repr(load('Vars\\\\read_0001.txt')))\n"
            "print(load('Vars/read_0001.txt', binary=True))\n"
            "print(ws('Vars\\\\*'))\n"
            "print(ws('**/*.txt'))\n"
            "print(ws())\n"
            "print(load.__doc__)\nprint(ws.__doc__)\nprint(peek.__doc__)"
        )["stdout"]
        self.assertEqual(
            out.split("\n"),
            [
                "'café \ufffd'",
                "b'caf\\xc3\\xa9 \\xff'",
                "['Vars/deep', 'Vars/read_0001.txt']",
                "['Vars/deep/b.txt', 'Vars/read_0001.txt']",
                "['Vars']",
                "load(path) -> str. Read a file; relative paths resolve",
                "against the conversation workspace. binary=True returns bytes.",
                "ws() -> sorted list of workspace paths matching a glob.",
                "Use ws('**/*') for a recursive walk, ws('Vars/*') for spools.",
                "peek(obj) -> None. Print a compact preview (size/shape plus",
                "a small sample) instead of flooding output with a full repr.",
                "",
            ],
        )

    def test_peek_previews(self):
        cases = [
            ("peek('ab\\ncd')", "str: 5 chars, 2 lines\nab\ncd\n"),
            ("peek('x' * 700)", "str: 700 chars, 1 lines\n" + "x" * 600 + "\n... [tail] ...\n" + "x" * 240 + "\n"),
            ("peek({i: 'v' * 200 for i in range(12)}, 2)",
             "dict: 12 keys\n  0: '" + "v" * 119 + "...\n  1: '" + "v" * 119 + "...\n... (10 more)\n"),
            ("peek((1, 2, 3), 2)", "tuple: 3 items\n  [0] 1\n  [1] 2\n... (1 more)\n"),
            ("class T:\n    shape = (2, 3)\n    def head(self, n):\n        return 'head %d' % n\npeek(T())",
             "T shape=(2, 3)\nhead 10\n"),
            ("peek(12345)", "12345\n"),
            ("class B:\n    def __len__(self):\n        raise RuntimeError('no')\n"
             "    def __iter__(self):\n        return iter(())\nclass L(list, B):\n    __len__ = B.__len__\npeek(L())",
             "peek failed: RuntimeError('no')\n"),
            ("r = peek([1])\nprint(r)", "list: 1 items\n  [0] 1\nNone\n"),
        ]
        for code, expected in cases:
            self.assertEqual(self.kernel.run(code)["stdout"], expected, code)

    def test_without_the_folder_argument_it_exits_with_two(self):
        proc = subprocess.run(["/usr/bin/python3", "-B", KERNEL], stdin=subprocess.DEVNULL, capture_output=True)
        self.assertEqual(proc.returncode, 2)


if __name__ == "__main__":
    KERNEL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
