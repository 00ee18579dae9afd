#!/usr/bin/env bash
# bench/open_compare.sh [BUILD_DIR] [PLACEMENTS] [BIG] [SMALL]: opening an
# arrangement whose samples' data lie in a large folder, in one run:
#  1. `kelvane-tool arg show` of PLACEMENTS placements (default 2000), each of
#     its own cutter file, whose data files lie in a folder of BIG files
#     (default 8000), against the same placements whose data lie in a folder
#     of SMALL files (default 10; the cutter files share the data files).
#     Aim: within 1.5 times the small folder's time.
#  2. `arg show` of 4 x PLACEMENTS against PLACEMENTS placements (of the same
#     cutter files, in the big folder). Aim: 4 times the time (linear).
# The cutter files name their data in upper case, as files from elsewhere
# would, half of them; the others by the name the program writes.
# Best of three runs, files in the page cache.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
placements=${2:-2000}
big=${3:-8000}
small=${4:-10}
tool=$build/tool/kelvane-tool
[ -x "$tool" ] || { echo "open_compare.sh: $tool is not built" >&2; exit 2; }
base=${KELVANE_BENCH_DIR:-/tmp}
work=$(mktemp -d "$base/kelvane-open-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
best() {
  local shortest="" start end t
  for _ in 1 2 3; do
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$shortest" ] || [ "$(echo "$t < $shortest" | bc -l)" = 1 ]; then shortest=$t; fi
  done
  echo "$shortest"
}

# make NAME FOLDERFILES COUNT: COUNT cutter files in $work/NAME/cut whose data
# lie in $work/NAME/data, a folder of FOLDERFILES files; NAME.arg places each
# once, NAME4.arg four times.
make() {
  python3 - "$work/$1" "$2" "$3" <<'EOF'
import os, sys
root, files, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(root + "/cut"); os.makedirs(root + "/data")
datas = min(files, count)
for d in range(datas):
    name = "take%d" % d
    with open("%s/data/%s.tds" % (root, name) if d % 2 else "%s/data/%s.TDS" % (root, name.upper()), "wb") as f:
        f.write(b"\0" * 65536)
for k in range(files - datas):
    open("%s/data/other%d.wav" % (root, k), "wb").close()
for c in range(count):
    d = c % datas
    base = "%s/data/take%d" % (root, d)
    with open("%s/cut/c%d.cut" % (root, c), "w") as f:
        f.write('.data\n file = "%s"\n length = 65536\n stereo = 1\n rate = 48000\n name = "c%d"\n.end\n' % (base, c))
for name, times in (("", 1), ("4", 4)):
    with open("%s%s.arg" % (root, name), "w") as f:
        f.write('.globals\n\t mtname = "open"\n\t mtfreq = 48000\n.samples\n')
        n = 0
        for t in range(times):
            for c in range(count):
                n += 1
                f.write('\t.sample %d\n\t\tcutterfile ="%s/cut/c%d.cut"\n\t\tstartloc =%d\n\t\ttracknr =%d\n'
                        '\t\tvol =8192\n\t\tpan =16383\n' % (n, root, c, (n * 70000) % 100000000, 2 + n % 8))
        f.write('.end')
EOF
}
make big "$big" "$placements"
make small "$small" "$placements"
mkdir -p "$work/home"
show() { "$tool" --home="$work/home" --quiet arg show "$1"; }
cat "$work"/big/cut/* "$work"/small/cut/* >/dev/null
show "$work/big.arg" >"$work/shown.json"
python3 - "$work/shown.json" "$placements" <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1]))
assert len(doc["samples"]) == int(sys.argv[2]), "not every placement was read"
EOF
t_small=$(best show "$work/small.arg")
t_big=$(best show "$work/big.arg")
t_big4=$(best show "$work/big4.arg")
echo "1. arg show of $placements placements (nproc $(nproc))"
printf "   %-44s %8.3f s\n" "data in a folder of $small files" "$t_small"
printf "   %-44s %8.3f s\n" "data in a folder of $big files" "$t_big"
printf "   the big folder takes %.2f times the small one (aim: at most 1.5)\n" "$(echo "$t_big / $t_small" | bc -l)"
echo "2. arg show of $((4 * placements)) placements"
printf "   %-44s %8.3f s\n" "$((4 * placements)) placements" "$t_big4"
printf "   %d placements take %.2f times %d (aim: 4, linear)\n" $((4 * placements)) \
  "$(echo "$t_big4 / $t_big" | bc -l)" "$placements"
