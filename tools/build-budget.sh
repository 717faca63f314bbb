# Sourced by tools/build.sh and tools/build-slot.sh: the build's memory
# budget. A unity batch of the sanitised build takes about 2 GB while it
# compiles, so
#   pimo_jobs   one job per 2 GB of available memory, at most the number of
#               cores, at least one (PIMO_JOBS overrides)
#   pimo_slots  the machine's build slots: one per 2 GB of its memory but
#               4 GB, which stay for the rest (tests running beside the
#               builds, the desktop); at most the number of cores, at least
#               one (PIMO_BUILD_SLOTS overrides). With a slot per 2 GB of all
#               of it, eleven slots held on a 24 GB machine left 2.7 GB.
# PIMO_MEMINFO names another file in the format of /proc/meminfo (tests).
pimo_meminfo_kb() {  # FIELD
  awk -v field="$1:" '$1 == field { print $2 }' "${PIMO_MEMINFO:-/proc/meminfo}"
}
pimo_per_2gb() {  # KB
  local n=$(( $1 / (2 * 1024 * 1024) )) cores
  cores=$(nproc)
  (( n > cores )) && n=$cores
  (( n < 1 )) && n=1
  echo "$n"
}
pimo_jobs() { echo "${PIMO_JOBS:-$(pimo_per_2gb "$(pimo_meminfo_kb MemAvailable)")}"; }
pimo_slots() {
  local kb
  kb=$(( $(pimo_meminfo_kb MemTotal) - 4 * 1024 * 1024 ))
  (( kb > 0 )) || kb=0
  echo "${PIMO_BUILD_SLOTS:-$(pimo_per_2gb "$kb")}"
}
