# shellcheck shell=bash
# Sourced by the scripts that build or run tests in parallel: one job count
# for all of them. The machines are small and shared, so it is bounded; set
# GAINWRIGHT_JOBS to choose another.
#
#   build_jobs    prints GAINWRIGHT_JOBS, else the processors, at most 2

build_jobs() {
    if [[ -n ${GAINWRIGHT_JOBS:-} ]]; then
        if [[ ! $GAINWRIGHT_JOBS =~ ^[1-9][0-9]*$ ]]; then
            echo "GAINWRIGHT_JOBS must be a positive number, not \"$GAINWRIGHT_JOBS\"" >&2
            return 1
        fi
        echo "$GAINWRIGHT_JOBS"
        return
    fi
    local processors
    processors=$(nproc 2>/dev/null || echo 1)
    echo $((processors < 2 ? processors : 2))
}
