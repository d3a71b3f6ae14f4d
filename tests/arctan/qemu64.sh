#!/bin/sh
# qemu64.sh TEST_BINARY [ARGS...]: runs the test binary on QEMU's default
# x86-64 processor (qemu64: the x86-64 baseline, no SSE4.1), expecting the
# engine to find only the baseline lanes there.  Exits 77 (skipped) where
# qemu-x86_64 is not installed.
command -v qemu-x86_64 >/dev/null 2>&1 || { echo "qemu-x86_64 not installed: skipped"; exit 77; }
NOXEL_EXPECT_WIDEST=baseline exec qemu-x86_64 -cpu qemu64 "$@"
