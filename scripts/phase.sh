# Sourced by .ci/run and scripts/run-tests.sh: `phase NAME COMMAND...` runs COMMAND and, when
# OVRIX_PHASE_LOG names a file, appends "NAME<TAB>wall seconds<TAB>exit status" to it for
# scripts/time-report.py. The command's exit status is returned.
phase() {
  local name=$1 start status=0
  shift
  start=$(date +%s.%N)
  "$@" || status=$?
  if [ -n "${OVRIX_PHASE_LOG:-}" ]; then
    printf '%s\t%s\t%s\n' "$name" "$(awk -v start="$start" -v end="$(date +%s.%N)" 'BEGIN { printf "%.1f", end - start }')" "$status" >> "$OVRIX_PHASE_LOG"
  fi
  return $status
}
