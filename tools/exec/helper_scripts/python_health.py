# python_health: which interpreter runs the helpers. It takes no arguments,
# reads and writes nothing, and escapes non-ASCII text in its JSON.

import platform as _platform


def main():
    report = {
        "ok": True,
        "helper": "python_health",
        "python_version": sys.version.split()[0] if sys.version else "",
        "python_executable": sys.executable,
        "cwd": os.getcwd(),
        "platform": _platform.platform(),
    }
    sys.stdout.write(json.dumps(report, indent=2, ensure_ascii=True))
    sys.stdout.write("\n")
    sys.stdout.flush()
    sys.exit(0)


main()
