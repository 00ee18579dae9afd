#!/usr/bin/env bash
# bench/compare.sh [BUILD_DIR] [TRACKS] [MINUTES]: the mixing engine beside
# sox (Debian's sox, the peer) on the same material, in one run.
#
#  1. render: kelvane-tool render of TRACKS stereo tracks of MINUTES minutes
#     each (default 8 x 10) on RENDER_CORES cores (default 4, through taskset)
#     and on one, against `sox -m` mixing the same material as WAVE files, and
#     against reading the material once from the page cache and writing a
#     file of the mix's size (the limit a render can approach). Aims: within
#     2 times reading and writing, at least 20 times sox's speed.
#  2. renderPlacedSample on one sample (bench/mixing_bench: plain, smoothed
#     cuts, crossfades, envelopes) against sox applying a volume to one file.
#     Aim: over 10,000 times real time for a plain segment.
#  3. real-time play: `kelvane-tool play --player=realtime` of the tracks'
#     first PLAY_SECONDS seconds (default 30) on the null card's real-time
#     clock, its CPU time over the time played, against `sox -m` mixing the
#     same seconds to nowhere. The process's start-up and reading (the same
#     play of one second) is counted apart. Aim: under 0.5 % of one core, ahead
#     of sox. Beside it the mixing alone on the lock-step clock
#     (bench/playback_bench).
#
# The material is made in $KELVANE_BENCH_DIR (default: a folder in /tmp) and
# removed afterwards; the free space it needs is checked first. Best of three
# runs, with the files in the page cache.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tracks=${2:-8}
minutes=${3:-10}
tool=$build/tool/kelvane-tool
for program in "$tool" "$build/bench/mixing_bench" "$build/bench/playback_bench"; do
  [ -x "$program" ] || { echo "compare.sh: $program is not built" >&2; exit 2; }
done
command -v sox >/dev/null || { echo "compare.sh: sox is not installed (apt-get install sox)" >&2; exit 2; }

rate=48000
seconds=$((minutes * 60))
frames=$((seconds * rate))
base=${KELVANE_BENCH_DIR:-/tmp}
# Each track as .tds and as .wav, the two mixes, and some room.
need=$(( (tracks * 2 + 2) * frames * 4 + 64 * 1048576 ))
avail=$(df -P -B1 "$base" | awk 'NR == 2 { print $4 }')
if [ "$avail" -lt "$need" ]; then
  echo "compare.sh: needs $((need / 1048576)) MB free in $base, has $((avail / 1048576)) MB;" \
       "give fewer TRACKS or MINUTES, or set KELVANE_BENCH_DIR" >&2
  exit 1
fi
work=$(mktemp -d "$base/kelvane-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
# best TIMES COMMAND...: the shortest wall time of TIMES runs, in seconds.
best() {
  local times=$1 shortest="" start end t
  shift
  for _ in $(seq "$times"); do
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$shortest" ] || [ "$(echo "$t < $shortest" | bc -l)" = 1 ]; then shortest=$t; fi
  done
  echo "$shortest"
}
# cpu COMMAND...: user + system seconds of one run (to the microsecond).
cpu() {
  python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.6f" % (u.ru_utime + u.ru_stime))' "$@"
}

echo "material: $tracks stereo tracks of $minutes minutes at $rate Hz in $work"
arg="$work/mix.arg"
printf '.globals\n\t mtname = "compare"\n\t mtfreq = %d\n.samples\n' "$rate" >"$arg"
for k in $(seq 1 "$tracks"); do
  wav="$work/t$k.wav"
  sox -n -r "$rate" -c 2 -b 16 "$wav" synth "$seconds" sine $((100 * k)) sine $((150 * k)) vol 0.1
  sox "$wav" -t raw -e signed -b 16 -c 1 "$work/l.raw" remix 1
  sox "$wav" -t raw -e signed -b 16 -c 1 "$work/r.raw" remix 2
  # The program's stereo layout: runs of 8192 frames, left then right.
  python3 - "$work/l.raw" "$work/r.raw" "$work/t$k.tds" <<'EOF'
import sys
run = 16384
with open(sys.argv[1], 'rb') as left, open(sys.argv[2], 'rb') as right, open(sys.argv[3], 'wb') as out:
    while True:
        l = left.read(run)
        if not l:
            break
        r = right.read(run)
        out.write(l.ljust(run, b'\0'))
        out.write(r.ljust(run, b'\0'))
EOF
  rm -f "$work/l.raw" "$work/r.raw"
  printf '.data\n file = "%s"\n length = %d\n stereo = 1\n rate = %d\n name = "t%d"\n.end\n' \
    "$work/t$k" $((frames * 4)) "$rate" "$k" >"$work/t$k.cut"
  printf '\t.sample %d\n\t\tcutterfile ="%s"\n\t\tstartloc =0\n\t\ttracknr =%d\n\t\tvol =6000\n\t\tpan =%d\n' \
    "$k" "$work/t$k.cut" $((2 + (k - 1) % 8)) $((4000 * k % 32768)) >>"$arg"
done
printf '.end' >>"$arg"
mkdir -p "$work/home"

# Everything in the page cache first.
cat "$work"/*.tds "$work"/*.wav >/dev/null
cores=${RENDER_CORES:-4}
[ "$cores" -le "$(nproc)" ] || cores=$(nproc)
out_bytes=$((frames * 4 + 44))
read_s=$(best 3 sh -c "cat '$work'/*.tds >/dev/null")
read_write_s=$(best 3 sh -c "cat '$work'/*.tds >/dev/null; head -c $out_bytes /dev/zero >'$work/written.raw'")
rm -f "$work/written.raw"
ours=$(best 3 taskset -c "0-$((cores - 1))" "$tool" --home="$work/home" --quiet render "$arg" "$work/ours.wav")
one=$(best 3 taskset -c 0 "$tool" --home="$work/home" --quiet render "$arg" "$work/one.wav")
cmp -s "$work/ours.wav" "$work/one.wav" || { echo "compare.sh: the renders on $cores cores and on one differ" >&2; exit 1; }
theirs=$(best 3 sox -m "$work"/t*.wav "$work/sox.wav")
mixed=$((tracks * frames))
rt() { echo "scale=1; $mixed / $1 / $rate" | bc -l; }
echo
echo "1. render of $tracks x $minutes min ($mixed frames of material; nproc $(nproc))"
printf "   %-44s %8.3f s  %10.0f x real time\n" "reading the .tds from the page cache" "$read_s" "$(rt "$read_s")"
printf "   %-44s %8.3f s  %10.0f x real time\n" "reading them and writing the mix's size" "$read_write_s" "$(rt "$read_write_s")"
printf "   %-44s %8.3f s  %10.0f x real time\n" "kelvane-tool render on $cores cores" "$ours" "$(rt "$ours")"
printf "   %-44s %8.3f s  %10.0f x real time\n" "kelvane-tool render on one core" "$one" "$(rt "$one")"
printf "   %-44s %8.3f s  %10.0f x real time\n" "sox -m" "$theirs" "$(rt "$theirs")"
printf "   render on %d cores: %.2f times reading and writing (aim: 2), %.1f times as fast as sox (aim: 20);\n" \
  "$cores" "$(echo "$ours / $read_write_s" | bc -l)" "$(echo "$theirs / $ours" | bc -l)"
echo "   the two renders are the same to the byte"

echo
echo "2. renderPlacedSample, frames per second of one core"
"$build/bench/mixing_bench" --benchmark_filter='BM_Render(Plain/60|Smoothed|Crossfaded|Envelope)' 2>/dev/null |
  grep '^BM_' | sed 's/^/   /'
one=$(best 3 sox "$work/t1.wav" -n vol 0.7 remix 1v0.9 2v0.5)
printf "   %-34s %8.3f s  %10.0f x real time\n" "sox, volume and pan on one file" "$one" \
  "$(echo "scale=1; $frames / $one / $rate" | bc -l)"

echo
play_s=${PLAY_SECONDS:-30}
[ "$play_s" -lt "$seconds" ] || play_s=$seconds
echo "3. real-time play of $tracks stereo tracks at $rate Hz, $play_s s on the null card's real-time clock"
# arrangement SECONDS: the tracks' first SECONDS seconds, as cutter files of that length.
arrangement() {
  local out="$work/play$1.arg"
  printf '.globals\n\t mtname = "play"\n\t mtfreq = %d\n.samples\n' "$rate" >"$out"
  for k in $(seq 1 "$tracks"); do
    printf '.data\n file = "%s"\n length = %d\n stereo = 1\n rate = %d\n name = "t%d"\n.end\n' \
      "$work/t$k" $(($1 * rate * 4)) "$rate" "$k" >"$work/p$1-$k.cut"
    printf '\t.sample %d\n\t\tcutterfile ="%s"\n\t\tstartloc =0\n\t\ttracknr =%d\n\t\tvol =6000\n\t\tpan =%d\n' \
      "$k" "$work/p$1-$k.cut" $((2 + (k - 1) % 8)) $((4000 * k % 32768)) >>"$out"
  done
  printf '.end' >>"$out"
}
arrangement "$play_s"
arrangement 1
whole=$(cpu "$tool" --home="$work/home" --quiet --card=null play "$work/play$play_s.arg" --player=realtime)
fixed=$(cpu "$tool" --home="$work/home" --quiet --card=null play "$work/play1.arg" --player=realtime)
sox_cpu=$(cpu sox -m "$work"/t*.wav -n trim 0 "$play_s")
share() { echo "100 * $1 / $2" | bc -l; }
printf "   %-44s %8.2f %% of one core\n" "kelvane-tool play, the whole process" "$(share "$whole" "$play_s")"
printf "   %-44s %8.2f %% of one core\n" "the same without start-up (minus a 1 s play)" \
  "$(share "$(echo "$whole - $fixed" | bc -l)" $((play_s - 1)))"
printf "   %-44s %8.2f %% of one core\n" "sox -m to nowhere" "$(share "$sox_cpu" "$play_s")"
echo "   the mixing alone, on the lock-step clock:"
"$build/bench/playback_bench" --benchmark_filter="BM_RealtimeMixerShare/30/8" 2>/dev/null | grep '^BM_' | sed 's/^/   /'
echo "   (nproc $(nproc); the real-time play uses two threads: the player and the card's clock)"
