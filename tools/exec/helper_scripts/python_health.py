# python_health: which interpreter runs the helpers. It takes no arguments,
# reads and writes nothing, and escapes non-ASCII text in its JSON. It lists
# the optional packages the other helpers use, with their versions.

import platform as _platform

# The optional packages the helpers use: module, distribution names its
# version may be filed under, Debian package, pip name.
OPTIONAL_PACKAGES = (
    ("openpyxl", ("openpyxl",), "python3-openpyxl", "openpyxl"),
    ("pypdf", ("pypdf",), "python3-pypdf", "pypdf"),
    ("fitz", ("PyMuPDF", "pymupdf"), "python3-fitz", "PyMuPDF"),
    ("docx", ("python-docx", "python_docx"), "python3-docx", "python-docx"),
)


def _debian_interpreter():
    return sys.prefix == "/usr" and sys.base_prefix == "/usr"


def package_state(module, distributions, debian_package, pip_name):
    """The version of an optional package, or how to install it. Found and
    versioned without importing it: a large library would slow every check."""
    import importlib.util
    try:
        found = importlib.util.find_spec(module) is not None
    except Exception:
        found = False
    if not found:
        if _debian_interpreter():
            return "missing: install " + debian_package
        return "missing: install with " + sys.executable + " -m pip install " + pip_name
    try:
        from importlib import metadata
        for name in distributions:
            try:
                return metadata.version(name)
            except Exception:
                continue
    except Exception:
        pass
    try:
        version = getattr(importlib.import_module(module), "__version__", "")
        return str(version) if version else "installed (version unknown)"
    except Exception as exc:
        return "broken: " + str(exc)


def main():
    report = {
        "ok": True,
        "helper": "python_health",
        "python_version": sys.version.split()[0] if sys.version else "",
        "python_executable": sys.executable,
        "cwd": os.getcwd(),
        "platform": _platform.platform(),
        "packages": {row[0]: package_state(*row) for row in OPTIONAL_PACKAGES},
    }
    sys.stdout.write(json.dumps(report, indent=2, ensure_ascii=True))
    sys.stdout.write("\n")
    sys.stdout.flush()
    sys.exit(0)


main()
