# The folder the guest images are read from, for the run command, the test
# command and the tests' scripts: QEL_GUESTS when it is set, otherwise
# shared/guests in the folder that holds the project. Sourced, not run.
source "$(dirname "${BASH_SOURCE[0]}")/paths.sh"

qel_guests_dir() {
  if [ -n "${QEL_GUESTS:-}" ]; then
    qel_absolute "$QEL_GUESTS"
  else
    echo "$(dirname "$(qel_project_dir)")/shared/guests"
  fi
}

# The benchmark guests, which the benchmarks and a few tests run:
# QEL_BENCH_GUESTS, otherwise shared/bench beside the project.
qel_bench_guests_dir() {
  if [ -n "${QEL_BENCH_GUESTS:-}" ]; then
    qel_absolute "$QEL_BENCH_GUESTS"
  else
    echo "$(dirname "$(qel_project_dir)")/shared/bench"
  fi
}

# The images the tests read from each folder; a test that needs one and
# lacks it skips.
qel_guest_images=(freedos-360K.img freedos-722K.img freedos-1.44M.img)
qel_bench_guest_images=(bench-all.img bench-copy.img bench-paged.img bench-real.img)
