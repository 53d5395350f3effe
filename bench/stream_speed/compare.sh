#!/usr/bin/env bash
# Whole processes side by side, in alternating pairs, cpu time (user +
# system): `qn --read` of a 100 MB document against `xmllint --noout`, and
# qnconv against iconv on about 200 MB of mixed Japanese and ASCII text in
# Shift-JIS, EUC-JP and UTF-8, both ways through UTF-8. Each line gives the
# ratio peer time / our time per pair, its median and range; at least 1
# means as fast as the peer. The outputs of qnconv and iconv are compared
# byte for byte.
#
#   bench/stream_speed/compare.sh [BUILD] [PAIRS]   (default build, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
pairs=${2:-5}
qn=$build/tools/qn/qn
qnconv=$build/tools/qnconv
for tool in "$qn" "$qnconv"; do [[ -x $tool ]] || { echo "compare: no $tool (build first)" >&2; exit 1; }; done
for peer in xmllint iconv; do command -v $peer >/dev/null || { echo "compare: $peer is missing" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import random, sys
work = sys.argv[1]
# The document of the reader's scale test.
with open(f"{work}/doc.qn", "w") as f:
    f.write("<doc>\n")
    i = 0
    while f.tell() < 100 * 1024 * 1024:
        f.write(f'<rec id="{i}" kind="k{i % 13}"><name>record {i}</name><x>{i * 0.5}</x></rec>\n')
        i += 1
    f.write("</doc>\n")
# Kana, kanji of JIS X 0208 and ASCII words, in UTF-8.
random.seed(7)
kana = [chr(c) for c in range(0x3041, 0x3094)] + [chr(c) for c in range(0x30A1, 0x30F7)]
kanji = list("日本語文字変換試験東京大阪名古屋京都神戸地図情報道路河川山海空港駅線")
words = ["map", "road", "river", "data", '<tile id="12">', "0.5", "layer"]
lines = []
for _ in range(4000):
    parts = []
    for _ in range(12):
        r = random.random()
        if r < 0.4: parts.append("".join(random.choice(kana) for _ in range(random.randint(2, 8))))
        elif r < 0.6: parts.append("".join(random.choice(kanji) for _ in range(random.randint(1, 4))))
        else: parts.append(random.choice(words))
    lines.append(" ".join(parts) + "\n")
block = "".join(lines).encode("utf-8")
with open(f"{work}/text.UTF-8", "wb") as f:
    n = 0
    while n < 200 * 1024 * 1024:
        f.write(block)
        n += len(block)
PY
iconv -f UTF-8 -t SHIFT_JIS "$work/text.UTF-8" >"$work/text.SHIFT_JIS"
iconv -f UTF-8 -t EUC-JP "$work/text.UTF-8" >"$work/text.EUC-JP"

# The cpu seconds of one command, its output into $work/out.
cpu() {
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >"$work/out" 2>/dev/null
  awk '{ print $1 + $2 }' "$work/time"
}

# pair NAME OUR-COMMAND -- PEER-COMMAND: alternating pairs, the peer first
# in odd pairs and second in even ones.
pair() {
  local name=$1; shift
  local ours=() peer=()
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  peer=("$@")
  local ratios=()
  for ((k = 0; k < pairs; k++)); do
    local a b
    if ((k % 2 == 0)); then
      b=$(cpu "${peer[@]}"); a=$(cpu "${ours[@]}")
    else
      a=$(cpu "${ours[@]}"); b=$(cpu "${peer[@]}")
    fi
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", (a > 0 ? b / a : 0) }')")
    echo "  $name pair $((k + 1)): ours ${a}s peer ${b}s" >&2
  done
  printf '%s\n' "${ratios[@]}" | sort -n | awk -v name="$name" '
    { r[NR] = $1 }
    END { printf "%-28s median %.3f range %.3f .. %.3f (%d pairs)\n", name, r[int((NR + 1) / 2)], r[1], r[NR], NR }'
}

pair "qn --read / xmllint" "$qn" --read "$work/doc.qn" -- xmllint --noout "$work/doc.qn"
for d in "SHIFT_JIS UTF-8" "UTF-8 SHIFT_JIS" "EUC-JP UTF-8" "UTF-8 EUC-JP" "UTF-8 UTF-8"; do
  set -- $d
  "$qnconv" -f "$1" -t "$2" "$work/text.$1" >"$work/ours"
  iconv -f "$1" -t "$2" "$work/text.$1" >"$work/theirs"
  cmp -s "$work/ours" "$work/theirs" || echo "compare: qnconv and iconv differ from $1 to $2" >&2
  pair "qnconv / iconv $1 -> $2" "$qnconv" -f "$1" -t "$2" "$work/text.$1" -- iconv -f "$1" -t "$2" "$work/text.$1"
done
