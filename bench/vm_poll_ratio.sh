#!/usr/bin/env bash
# The bytecode machine's instructions per second with the interrupt check of a run
# against the same machine without it, in one run: vm_bench of this tree and of the
# commit before the check, built Release side by side, timed in turns.
#
#   bench/vm_poll_ratio.sh [BASE_COMMIT] [ROUNDS]
#
# BASE_COMMIT (default: the parent of the commit that brought the check) is built in
# a temporary folder; this tree's vm_bench comes from build/release (KI_BUILD_DIR).
# Each round runs both programs once (7 repetitions each); the fastest repetition
# of every benchmark over all rounds counts. The ratio is this tree's instructions
# per second over the base's: 1 is as fast, below 1 slower.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KI_BUILD_DIR:-$here/build/release}"
base="${1:-$(git -C "$here" log -n1 --format=%H --grep='sees the render.s interrupt')^}"
rounds="${2:-5}"
jobs="${KI_BENCH_JOBS:-6}"

cmake --build "$build" --target vm_bench -j "$jobs" >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git -C "$here" archive "$base" | tar -x -C "$work"
mkdir -p "$work/build"
cmake -S "$work" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKI_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" --target vm_bench -j "$jobs" >/dev/null

filter='BM_Bytecode(MulAdd|StraightLine)'
for ((r = 0; r < rounds; ++r)); do
  for side in after before; do
    program="$build/bench/vm_bench"
    [ "$side" = before ] && program="$work/build/bench/vm_bench"
    "$program" --benchmark_filter="$filter" --benchmark_repetitions=7 --benchmark_format=json \
      >"$work/$side.$r.json" 2>/dev/null
  done
done

python3 - "$work" "$rounds" <<'EOF'
import json, sys
work, rounds = sys.argv[1], int(sys.argv[2])
best = {}
for side in ("before", "after"):
    for r in range(rounds):
        for b in json.load(open(f"{work}/{side}.{r}.json"))["benchmarks"]:
            if b.get("run_type") != "iteration":
                continue
            key = (side, b["run_name"])
            best[key] = min(best.get(key, float("inf")), b["per_instruction"])
print(f"{'benchmark':<28}{'before (instr/s)':>18}{'after (instr/s)':>18}{'ratio':>8}")
for name in sorted({n for _, n in best}):
    before, after = 1 / best[("before", name)], 1 / best[("after", name)]
    print(f"{name:<28}{before:>18.4g}{after:>18.4g}{after / before:>8.3f}")
EOF
