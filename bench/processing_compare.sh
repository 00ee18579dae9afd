#!/usr/bin/env bash
# bench/processing_compare.sh BUILD_DIR [MINUTES]: the whole-sample processing
# of a MINUTES-long stereo take (default 60) beside programs no one here
# wrote, in one run on one machine:
#   display data   vs  cat of the same data file to /dev/null (the limit)
#   WAVE export    vs  sox converting the same frames WAVE to WAVE
#   WAVE import    vs  sox converting the same WAVE file
# then the same as whole processes of kelvane-tool (start-up included):
#   display          vs  cat of the data file (aim: within 2 x)
#   wave import      vs  cp of the WAVE file, and cp followed by sync of the
#                        copy (the import puts its data on the disk before the
#                        sample takes its place; aim: within 1.3 x)
# and the most memory each of our operations held (the whole process's
# peak resident size, start-up's RAM area included; the display arrays are
# one 16-bit value per 32 frames and channel, 1/32 of the data).
set -euo pipefail
build=${1:?usage: processing_compare.sh BUILD_DIR [MINUTES]}
minutes=${2:-60}
bench="$build/bench/processing_bench"
[ -x "$bench" ] || { echo "no $bench (build with -DKELVANE_BENCH=ON)" >&2; exit 2; }
command -v sox >/dev/null || { echo "sox is needed" >&2; exit 2; }
dir=$(mktemp -d /tmp/kelvane-compare-XXXXXX)
trap 'rm -rf "$dir"' EXIT
export KELVANE_BENCH_DIR=$dir

seconds() { # the wall time of a command, in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
ours() { # NAME: the benchmark's mean time (s) and the process's peak memory (MB)
  local out
  out=$( { /usr/bin/time -f 'maxrss %M' "$bench" --benchmark_filter="^$1/$minutes/" \
           --benchmark_format=json 2>&1 1>&3 | grep maxrss; } 3>"$dir/$1.json")
  python3 - "$dir/$1.json" "$out" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
times = [b["real_time"] for b in doc["benchmarks"] if b.get("run_type") == "iteration"]
unit = doc["benchmarks"][0]["time_unit"]
scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1}[unit]
peak = doc["benchmarks"][0].get("peakMB", 0)
rss = int(sys.argv[2].split()[1]) / 1024
print(f"{sum(times) / len(times) * scale:.3f} {rss:.1f} {peak:.1f}")
PY
}

echo "making the $minutes-minute sample ..."
"$bench" --benchmark_filter="^BM_ReadOnce/$minutes/" >/dev/null 2>&1
tds="$dir/stereo-$minutes.tds"
wav="$dir/stereo-$minutes.wav"
mb=$(( $(stat -c %s "$tds") / 1000000 ))
cat "$tds" "$wav" >/dev/null # both in the page cache, for every side alike

read -r display displayRss displayPeak < <(ours BM_DisplayData)
read -r export exportRss exportPeak < <(ours BM_WaveExport)
read -r import importRss importPeak < <(ours BM_WaveImport)
read -r readOnce readRss _ < <(ours BM_ReadOnce)
catTime=$(seconds sh -c "cat '$tds' > /dev/null")
soxTime=$(seconds sox "$wav" "$dir/sox-out.wav")
rm -f "$dir/sox-out.wav"

printf '\n%s minutes of 48 kHz stereo: %s MB of sample data\n\n' "$minutes" "$mb"
printf '%-26s %9s   %-32s %9s %8s\n' operation seconds peer seconds ratio
row() { printf '%-26s %9.3f   %-32s %9.3f %8.2f\n' "$1" "$2" "$3" "$4" "$(echo "$2 / $4" | bc -l)"; }
row "display data" "$display" "cat to /dev/null" "$catTime"
row "display data" "$display" "read once in 16 KB blocks" "$readOnce"
row "WAVE export" "$export" "sox WAVE to WAVE" "$soxTime"
row "WAVE import" "$import" "sox WAVE to WAVE" "$soxTime"
printf '\nmemory held (peak resident MB of the whole process; growth during the operation)\n'
printf '%-26s %9.1f %9.1f\n' "read once" "$readRss" 0
printf '%-26s %9.1f %9.1f   (display arrays: %s MB)\n' "display data" "$displayRss" "$displayPeak" "$(( mb / 32 ))"
printf '%-26s %9.1f %9.1f\n' "WAVE export" "$exportRss" "$exportPeak"
printf '%-26s %9.1f %9.1f\n' "WAVE import" "$importRss" "$importPeak"

tool="$build/tool/kelvane-tool"
[ -x "$tool" ] || exit 0
mkdir -p "$dir/home"
cut="$dir/stereo-$minutes.cut"
best3() { # the shortest of three runs of: PREPARE-COMMAND then the timed command
  local prepare=$1 shortest="" t
  shift
  for _ in 1 2 3; do
    sh -c "$prepare"
    t=$(seconds "$@")
    if [ -z "$shortest" ] || [ "$(echo "$t < $shortest" | bc -l)" = 1 ]; then shortest=$t; fi
  done
  echo "$shortest"
}
toolDisplay=$(best3 "rm -f '$dir/stereo-$minutes.dss'" "$tool" --home="$dir/home" --quiet display "$cut")
toolCat=$(best3 true sh -c "cat '$tds' > /dev/null")
toolImport=$(best3 "rm -f '$dir/imp.cut' '$dir/imp.tds'" "$tool" --home="$dir/home" --quiet wave import "$wav" "$dir/imp.cut")
[ -f "$dir/imp.tds" ] || { echo "wave import wrote no data" >&2; exit 1; }
rm -f "$dir/imp.cut" "$dir/imp.tds"
cpTime=$(best3 "rm -f '$dir/copy.wav'" cp "$wav" "$dir/copy.wav")
cpSync=$(best3 "rm -f '$dir/copy.wav'" sh -c "cp '$wav' '$dir/copy.wav' && sync '$dir/copy.wav'")
rm -f "$dir/copy.wav"
printf '\nwhole processes (best of three; nproc %s)\n' "$(nproc)"
printf '%-26s %9s   %-32s %9s %8s\n' operation seconds peer seconds ratio
row "kelvane-tool display" "$toolDisplay" "cat to /dev/null" "$toolCat"
row "kelvane-tool wave import" "$toolImport" "cp" "$cpTime"
row "kelvane-tool wave import" "$toolImport" "cp, then sync of the copy" "$cpSync"
