# Sourced by the other scripts: build cache and parallelism shared by every build.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tovrin-ccache}"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Worktrees of one checkout share hits (debug info then names the directory that compiled first).
export CCACHE_NOHASHDIR=1
# g++ with Qt headers and sanitizers takes about 1 GiB a job; keep within memory.
if [[ -z "${TOVRIN_JOBS:-}" ]]; then
  cores=$(nproc)
  mem_gib=$(( $(awk '/MemAvailable/ {print $2}' /proc/meminfo) / 1048576 ))
  TOVRIN_JOBS=$(( cores < mem_gib ? cores : mem_gib ))
  (( TOVRIN_JOBS < 1 )) && TOVRIN_JOBS=1
fi
export TOVRIN_JOBS
