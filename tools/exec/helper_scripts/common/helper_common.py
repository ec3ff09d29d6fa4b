# -*- coding: utf-8 -*-
# Steps every built-in helper shares. The build joins this file in front of
# each helper's own body, so the script written to disk stands alone and
# imports nothing of ours. The body defines its main() and ends by calling it.

import importlib
import json
import os
import re
import sys

# Set by a helper whose library can crash while the interpreter tears down.
EXIT_WITHOUT_TEARDOWN = False


def emit(obj, code):
    """Prints the one JSON object of the run and exits with `code`."""
    sys.stdout.write(json.dumps(obj, indent=2, ensure_ascii=False))
    sys.stdout.write("\n")
    sys.stdout.flush()
    if EXIT_WITHOUT_TEARDOWN:
        sys.stderr.flush()
        os._exit(code)
    sys.exit(code)


def fail(helper, code, error, **extra):
    obj = {"ok": False, "helper": helper, "error": error}
    obj.update(extra)
    emit(obj, code)


def succeed(helper, **result):
    obj = {"ok": True, "helper": helper}
    obj.update(result)
    emit(obj, 0)


def expect_args(helper, count, message):
    """The positional arguments, when there are exactly `count` of them."""
    args = sys.argv[1:]
    if len(args) != count:
        fail(helper, 2, message)
    return args


def check_input_file(helper, raw_path, extensions, cap_bytes, extension_error, cap_error):
    """The input checks in their order: extension (4), a file (5), size (7).
    Gives the absolute path (relative ones are taken against the current
    folder) and the file's size in bytes."""
    path = os.path.abspath(raw_path) if raw_path else os.path.abspath(".")
    allowed = tuple(e.lower() for e in extensions)
    if os.path.splitext(path)[1].lower() not in allowed:
        fail(helper, 4, extension_error, path=path)
    # A FIFO or device is no file to read: it could block the helper.
    if not os.path.isfile(path):
        fail(helper, 5, "File not found", path=path)
    try:
        size = os.path.getsize(path)
    except OSError:
        fail(helper, 5, "File not found", path=path)
    if size > cap_bytes:
        fail(helper, 7, cap_error, path=path, file_size_bytes=size)
    return path, size


def shorten_middle(text, limit):
    """`text` at most `limit` characters: its start, "..." and its end, the
    end long enough for the last path component where that fits."""
    if len(text) <= limit:
        return text
    keep = limit - 3
    last = len(text) - max(text.rfind("/"), text.rfind("\\")) - 1
    tail = min(max(keep // 2, last), keep - min(10, keep // 2))
    return text[:keep - tail] + "..." + text[len(text) - tail:]


def shown_path(path, limit=80):
    """A path as a report's table shows it: relative to the working folder
    (the conversation's) when it lies inside, else whole; shortened in the
    middle, so the file name stays."""
    try:
        base = os.path.realpath(os.getcwd())
        full = os.path.realpath(path)
        if full == base or full.startswith(base.rstrip("/") + "/"):
            path = os.path.relpath(full, base)
    except (OSError, ValueError):
        pass
    return shorten_middle(path, limit)


def install_hint(pip_name, debian_package):
    """How to get a missing package for the interpreter that runs us."""
    if sys.prefix == "/usr" and sys.base_prefix == "/usr":
        return "sudo apt install " + debian_package
    return (sys.executable + " -m pip install --user " + pip_name + " (or install Debian's " + debian_package
            + " and set PythonInterpreterPath to /usr/bin/python3)")


def import_optional(helper, module_names, pip_name, debian_package, error_prefix):
    """Imports the first of `module_names` that loads; after a first round
    of failures the user's own site folder is added and the round tried once
    more. When nothing loads the run ends with exit code 8."""
    if isinstance(module_names, str):
        module_names = [module_names]
    failures = []

    def attempt():
        for name in module_names:
            try:
                return importlib.import_module(name)
            except Exception as exc:  # a broken install fails in many ways
                failures.append(name + ": " + str(exc))
        return None

    module = attempt()
    if module is not None:
        return module
    try:
        import site
        user_site = site.getusersitepackages()
        if user_site and user_site not in sys.path:
            site.addsitedir(user_site)
        importlib.invalidate_caches()
    except Exception as exc:
        failures.append("user-site enable failed: " + str(exc))
    module = attempt()
    if module is not None:
        return module
    fail(helper, 8, error_prefix + install_hint(pip_name, debian_package), details=failures[-6:])


def read_text_file(path):
    """The file's text and the name of the decoding that read it."""
    with open(path, "rb") as handle:
        data = handle.read()
    for encoding in ("utf-8-sig", "utf-8", "cp1252"):
        try:
            return data.decode(encoding), encoding
        except UnicodeDecodeError:
            pass
    return data.decode("utf-8", errors="replace"), "utf-8-replace"


def read_json_argument(helper, text):
    """The JSON text itself, or the whole content of the file named after an
    "@", read as UTF-8."""
    if not text.startswith("@"):
        return text
    path = text[1:]
    try:
        with open(path, "r", encoding="utf-8") as handle:
            return handle.read()
    except (OSError, UnicodeDecodeError) as exc:
        reason = getattr(exc, "strerror", None) or str(exc)
        fail(helper, 3, "Could not read the argument file " + path + ": " + reason + ".")


def prepare_output_dir(path):
    """The output folder as an absolute path, made with its parents."""
    folder = os.path.abspath(path)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    return folder


def sanitize_stem(stem, fallback):
    cleaned = re.sub(r"[^A-Za-z0-9._-]+", "_", stem).strip("._-")
    return cleaned if cleaned else fallback


def unique_output_path(out_dir, stem, fallback, ending):
    """A free name in `out_dir` for the stem with `ending` (such as
    "_report.md"): numbered from _2 to _999 when taken, else "_latest",
    which is overwritten. Gives (absolute path, file name)."""
    folder = os.path.abspath(out_dir)
    base = sanitize_stem(stem, fallback)
    extension = os.path.splitext(ending)[1]
    middle = ending[:len(ending) - len(extension)]
    name = base + middle + extension
    if os.path.lexists(os.path.join(folder, name)):
        for number in range(2, 1000):
            candidate = base + middle + "_" + str(number) + extension
            if not os.path.lexists(os.path.join(folder, candidate)):
                name = candidate
                break
        else:
            name = base + middle + "_latest" + extension
    return os.path.join(folder, name), name

