#!/usr/bin/env bash
# The thread stress run under ThreadSanitizer: builds the module, the
# software device and tests/threads' stress program from scratch with
# -fsanitize=thread (in build-tsan/), then runs 16 threads of mixed calls on
# two software tokens while another thread finalizes and re-initializes the
# library. Fails on a ThreadSanitizer report (a data race or a lock-order
# inversion), on an answer a call may not give in its state, on a result
# that differs from a serial run's, on device handles left open, and on a
# run that has not ended within its bound (a deadlock).
#
# The module's end-to-end suite is not run here: building it with
# ThreadSanitizer alone takes longer on two cores than this whole step may.
#   tools/threads.sh [--operations-per-thread N] [--rounds N]
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

operations=400
rounds=5
while [ $# -gt 0 ]; do
  case "$1" in
    --operations-per-thread) operations=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "usage: tools/threads.sh [--operations-per-thread N] [--rounds N]" >&2; exit 2 ;;
  esac
done

build=build-tsan
jobs=$(nproc)
started=$SECONDS
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_TSAN=ON -DQZ_BUILD_TESTS=ON \
  -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target thread_stress >/dev/null
echo "threads: built with ThreadSanitizer in $((SECONDS - started)) s"

# The first report ends the run with status 66. Without address space
# randomisation, as some kernels' wide randomisation leaves ThreadSanitizer
# no room for its shadow memory.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 history_size=4"
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
started=$SECONDS
status=0
# The program's own bound is 300 s; this one is for a program that cannot
# even report.
timeout --signal=KILL 420 "${norandom[@]}" "$build/bin/thread_stress" --threads 16 \
  --operations-per-thread "$operations" --rounds "$rounds" --deadline-seconds 300 || status=$?
echo "threads: the run took $((SECONDS - started)) s"
case "$status" in
  0) ;;
  66) echo "threads: ThreadSanitizer reported a problem (above)" >&2 ;;
  3) echo "threads: the run did not end within its bound: a deadlock" >&2 ;;
  137) echo "threads: the run was killed after 420 s" >&2 ;;
  *) echo "threads: the run failed (status $status)" >&2 ;;
esac
exit "$status"
