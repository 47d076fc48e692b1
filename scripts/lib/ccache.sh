# Sourced by the build scripts: compiles through ccache where it is installed, so that sources built
# before (by another clone, or by the previous CI run on this machine) take their objects from the
# cache instead of the compiler. The cache is ccache's own folder (~/.cache/ccache by default);
# QUAYMARK_CCACHE=0 builds without it. Sets ccache_cmake_args for `cmake` configure lines.
# shellcheck shell=bash
ccache_cmake_args=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
if [ "${QUAYMARK_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null; then
  ccache_cmake_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths inside the clone are hashed relative to it, so that clones in other folders share objects.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd -P)}
  export CCACHE_NOHASHDIR=1
  # What ccache asks of builds with precompiled headers (the tests use them).
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
fi
