#!/usr/bin/env bash
# Makes the file trees the read, ls and grep tests and benchmarks work on.
#   make_inspection_fixtures.sh DIR tree      the grep tree (see below)
#   make_inspection_fixtures.sh DIR special   a writerless FIFO, links to the store
#   make_inspection_fixtures.sh DIR bigtree N a tree of N text files for benchmarks
# DIR/store/secrets.json stands for the application's key store in every
# form; tests name it in the tool context.
set -euo pipefail
dir=$1
kind=$2
mkdir -p "$dir/store"
printf 'foo SECRET-KEY-123\n' > "$dir/store/secrets.json"

case "$kind" in
tree)
  t="$dir/tree"
  mkdir -p "$t/sub/deeper" "$t/.git" "$t/node_modules/pkg" "$t/Build" "$t/src"
  printf 'one\ntwo\nfoo\n' > "$t/a.txt"
  printf 'xfoo\n' > "$t/sub/b.txt"
  printf 'alpha\r\nfoo in crlf\r\nbeta\r\nfoo again\r\n' > "$t/src/crlf.txt"
  printf 'no newline at end foo' > "$t/sub/deeper/tail.txt"
  printf 'dot file foo\n' > "$t/.env"
  printf 'foo in git\n' > "$t/.git/config"
  printf 'foo in modules\n' > "$t/node_modules/pkg/index.js"
  printf 'foo in build\n' > "$t/Build/out.txt"
  # A line longer than 200 bytes, its cut inside a three-byte character.
  { printf 'foo '; for _ in $(seq 1 100); do printf '\xe2\x82\xac'; done; printf '\n'; } > "$t/src/long.txt"
  # NUL first: binary.
  { printf '\0'; printf 'foo in binary\n'; } > "$t/bin.dat"
  # 11 MiB: over the per-file limit (sparse, then a text head).
  printf 'foo in big\n' > "$t/big.txt"
  truncate -s 11M "$t/big.txt"
  # Exactly 10 MiB of text: searched.
  { printf 'foo at exactly ten\n'; (yes 'abcdefghijklmno' || true) | head -c $((10485760 - 19)); } > "$t/exact10.txt"
  mkfifo "$t/pipe"
  ln -s . "$t/loop"            # a link to its own folder
  ln -s selfloop "$t/selfloop" # a link to itself
  ln -s ../store/secrets.json "$t/keys.json"
  ;;
special)
  s="$dir/special"
  mkdir -p "$s/ws"
  mkfifo "$s/ws/pipe"
  ln -s ../../store/secrets.json "$s/ws/keys-link.json"
  ln "$dir/store/secrets.json" "$s/ws/keys-hard.json"
  ;;
bigtree)
  n=${3:-2000}
  b="$dir/bigtree"
  mkdir -p "$b/node_modules/x" "$b/.git"
  python3 - "$b" "$n" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
random.seed(7)
words = ["alpha", "beta", "gamma", "delta", "return", "value", "config", "index", "buffer", "stream"]
for i in range(n):
    sub = os.path.join(root, "d%02d" % (i % 40), "e%02d" % (i % 7))
    os.makedirs(sub, exist_ok=True)
    lines = []
    for j in range(400):
        line = " ".join(random.choice(words) for _ in range(8))
        if (i * 400 + j) % 4999 == 0:
            line += " rareword"
        lines.append(line)
    with open(os.path.join(sub, "f%05d.txt" % i), "w") as f:
        f.write("\n".join(lines) + "\n")
for name in ("node_modules/x/m.js", ".git/pack.txt"):
    with open(os.path.join(root, name), "w") as f:
        f.write("return rareword\n" * 1000)
PY
  ;;
*)
  echo "unknown fixture kind: $kind" >&2
  exit 2
  ;;
esac
