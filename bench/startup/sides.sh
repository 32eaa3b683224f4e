# What bench/startup/run and bench/startup/timeline share, sourced by both: the two sides, the
# line each writes once the app page has finished loading, and building them.

# sides_build ROOT BUILD NAME: configures BUILD as tools/build does if it is not yet, checks that
# the program logs on standard error (its load-finished record is what the clock stops on) and
# builds both sides; NAME starts its error message.
sides_build() {
  local root=$1 build=$2 name=$3
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKESTOL_LOG_STDERR=ON >/dev/null
  fi
  if ! grep -q '^KESTOL_LOG_STDERR:BOOL=ON$' "$build/CMakeCache.txt"; then
    echo "$name: $build is configured without KESTOL_LOG_STDERR=ON" >&2
    exit 1
  fi
  cmake --build "$build" --target kestol kestol-startup-minimal >/dev/null
}

# sides_set BUILD: the sides' executables and load-finished lines.
sides_set() {
  program="$1/src/kestol"
  minimal="$1/bench/startup/kestol-startup-minimal"
  PROGRAM_FINISHED="INFO kestol_desktop_lib: 페이지 Finished: kestol://localhost/index.html"
  MINIMAL_FINISHED="load finished: kestol://localhost/index.html"
}

# The median of the numbers on standard input, one per line; "-" when there are none.
median() {
  sort -n | awk '{ v[NR] = $1 }
    END { if (NR == 0) print "-"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
