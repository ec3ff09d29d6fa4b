"""Runs the joined helper scripts as real programs under Debian's python3.

The tests name the folder of the joined scripts in CV_HELPER_SCRIPTS_DIR;
fixtures are written once per test program by make_document_fixtures.py.
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
STANDINS = os.path.join(HERE, "module_standins")


class Run:
    def __init__(self, code, stdout, stderr):
        self.code = code
        self.stdout = stdout
        self.stderr = stderr
        try:
            self.json = json.loads(stdout)
        except ValueError:
            self.json = None

    def __repr__(self):
        return "exit %d\n%s\n%s" % (self.code, self.stdout[:3000], self.stderr[-2000:])


class HelperTestCase(unittest.TestCase):
    """Fixtures of the kinds in FIXTURES under self.fx; a fresh folder per test in self.work."""

    FIXTURES = ()
    _fixture_dir = None

    @classmethod
    def setUpClass(cls):
        cls.scripts = os.environ.get("CV_HELPER_SCRIPTS_DIR", "")
        if not os.path.isfile(os.path.join(cls.scripts, "python_health.py")):
            raise RuntimeError("CV_HELPER_SCRIPTS_DIR names no folder of joined helper scripts")
        cls._fixture_dir = tempfile.mkdtemp(prefix="cv-doc-fixtures-")
        subprocess.run([PYTHON, os.path.join(HERE, "make_document_fixtures.py"), cls._fixture_dir] + list(cls.FIXTURES),
                       check=True)
        cls.fx = cls._fixture_dir

    @classmethod
    def tearDownClass(cls):
        if cls._fixture_dir:
            shutil.rmtree(cls._fixture_dir, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="cv-doc-work-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def fixture(self, name):
        return os.path.join(self.fx, name)

    def run_helper(self, helper, *args, standins=(), cwd=None):
        """standins: folder names under module_standins put first on PYTHONPATH."""
        env = dict(os.environ)
        env.pop("PYTHONPATH", None)
        env.pop("PYTHONHOME", None)
        if standins:
            env["PYTHONPATH"] = os.pathsep.join(os.path.join(STANDINS, s) for s in standins)
        proc = subprocess.run([PYTHON, "-X", "utf8", "-B", "-u", os.path.join(self.scripts, helper + ".py")] + list(args),
                              cwd=cwd or self.work, env=env, capture_output=True, text=True)
        return Run(proc.returncode, proc.stdout, proc.stderr)

    def assertExit(self, run, code):
        self.assertEqual(run.code, code, repr(run))
        self.assertIsNotNone(run.json, repr(run))
        self.assertEqual(run.json["ok"], code == 0, repr(run))

    def read_text(self, path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    def listing(self, folder):
        """Every path below folder, relative to it."""
        found = []
        for root, dirs, files in os.walk(folder):
            for name in dirs + files:
                found.append(os.path.relpath(os.path.join(root, name), folder))
        return sorted(found)


def main():
    unittest.main(module="__main__", verbosity=2)
