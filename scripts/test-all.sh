#!/usr/bin/env bash
# Installs what is missing, builds everything (native, sanitized, Windows) and
# runs every test, in stages. Every stage runs, whatever the ones before it
# did, but one that needs what an earlier stage failed to build: that one is
# NOT RUN, and says which. Ends with a table of the stages (PASS, FAIL or NOT
# RUN, and each one's wall time), kept in build/test-all.txt as well; exits
# non-zero when any stage did not pass. Warnings are errors in every build.
#
#   scripts/test-all.sh                 every stage
#   scripts/test-all.sh NAME...         those stages alone, in the run's order,
#                                       with the table (a stage they need that
#                                       is not named counts as done)
#   scripts/test-all.sh --stage NAME    one stage alone, as the run does it
#
# Each stage runs as a process of its own (this script with --stage), its
# scripts through bash so that a lost execute bit cannot skip them. Should
# this script end early, killed or stopped, the running stage gets SIGTERM
# (its parent-death signal) and stops what it started.
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$0")/.."
source scripts/lib/jobs.sh

# The stages in order: NAME|TITLE|the stages it needs.
stages=(
    "install|Installing missing packages|"
    "format|Formatting|"
    "native-build|Native build|"
    "native-tests|Native tests (all but wine-e2e)|native-build"
    "kernel|Kernel sound drivers under QEMU|native-build"
    "deb|Debian package|native-build"
    "fresh-root|The demo and the Debian package on a fresh minimal Debian root|native-build deb"
    "sanitize-build|AddressSanitizer and UndefinedBehaviorSanitizer build|"
    "sanitize-tests|AddressSanitizer and UndefinedBehaviorSanitizer tests|sanitize-build"
    "windows-build|Windows builds and packages|"
    "windows-tests|Windows tests under Wine|windows-build"
    "wine-e2e|End-to-end tests against the 64-bit exe under Wine|native-build windows-build"
    "fuzz|Fuzzing|"
)

# A stage of one command execs it: the command then is the stage's process,
# with its parent-death signal, so that it hears of this script's end itself
# (a shell would not pass the signal on to the command it waits for).
run_stage() { # NAME
    local jobs
    jobs=$(build_jobs)
    case $1 in
    install) exec bash scripts/install-deps.sh ;;
    format) git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror ;;
    native-build)
        cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAINWRIGHT_TESTS=ON \
            -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
        cmake --build build -j"$jobs"
        ;;
    # Without the wine-e2e group: it needs the Windows exe, built below.
    native-tests) exec ctest --test-dir build --output-on-failure -j"$jobs" -LE wine-e2e ;;
    kernel) exec bash tests/kernel/kernel-test.sh build ;;
    deb)
        bash scripts/package-deb.sh build
        bash tests/package/deb-test.sh build
        ;;
    # A root built anew from the archive, as a newcomer's machine: the demo's
    # install and build, then the package above installed with apt-get.
    fresh-root) exec bash tests/fresh-root/fresh-root-test.sh build ;;
    sanitize-build)
        cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DGAINWRIGHT_SANITIZE=ON \
            -DGAINWRIGHT_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
        cmake --build build-sanitize -j"$jobs"
        ;;
    sanitize-tests)
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            exec ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -LE wine-e2e
        ;;
    windows-build) exec bash scripts/ci-windows.sh build ;;
    windows-tests) exec bash scripts/ci-windows.sh test ;;
    wine-e2e) exec ctest --test-dir build --output-on-failure -j"$jobs" -L wine-e2e ;;
    fuzz) exec bash scripts/fuzz.sh ;;
    *)
        echo "test-all: no stage \"$1\"" >&2
        return 2
        ;;
    esac
}

if [[ ${1:-} == --stage ]]; then
    run_stage "${2:?--stage needs a name}"
    exit
fi

declare -A result named
for name in "$@"; do
    if ! printf '%s\n' "${stages[@]}" | grep -q "^$name|"; then
        echo "test-all: no stage \"$name\"; the stages: $(printf '%s\n' "${stages[@]}" | cut -d'|' -f1 | paste -sd' ')" >&2
        exit 2
    fi
    named[$name]=1
done
summary=build/test-all.txt
mkdir -p build
lines=()
failed=0
interrupted=

# The table so far, into the summary file.
table() {
    {
        printf '%-15s %-8s %8s  %s\n' STAGE RESULT SECONDS WHAT
        printf '%s\n' "${lines[@]}"
        printf '%-15s %-8s %8s  %s\n' total "" "$SECONDS" "started $started_all"
    } >"$summary"
}

trap 'interrupted=1' INT
started_all=$(date -u '+%F %T UTC')
for entry in "${stages[@]}"; do
    IFS='|' read -r name title needs <<<"$entry"
    if (($# > 0)) && [[ -z ${named[$name]:-} ]]; then continue; fi
    missing=()
    for need in $needs; do
        if (($# > 0)) && [[ -z ${named[$need]:-} ]]; then continue; fi
        [[ ${result[$need]:-} == PASS ]] || missing+=("$need")
    done
    printf '\n==== %s (%s)\n' "$title" "$name"
    if [[ -n $interrupted ]]; then
        outcome="NOT RUN"
        note="the run was interrupted"
        seconds=0
    elif ((${#missing[@]} > 0)); then
        outcome="NOT RUN"
        note="needs ${missing[*]}, which did not pass"
        seconds=0
    else
        begin=$SECONDS
        status=0
        setpriv --pdeathsig TERM bash "$self" --stage "$name" || status=$?
        seconds=$((SECONDS - begin))
        note=$title
        if ((status == 0)) && [[ -z $interrupted ]]; then
            outcome=PASS
        else
            outcome=FAIL
            [[ -z $interrupted ]] || note="$title (interrupted)"
        fi
    fi
    if [[ $outcome == "NOT RUN" ]]; then echo "NOT RUN: $note"; fi
    [[ $outcome == PASS ]] || failed=1
    result[$name]=$outcome
    lines+=("$(printf '%-15s %-8s %8s  %s' "$name" "$outcome" "$seconds" "$note")")
    # Kept after each stage: a run cut short still shows the slow one.
    table
done

printf '\n==== Summary (also in %s)\n' "$summary"
cat "$summary"
if [[ -n $interrupted ]]; then
    echo "test-all: interrupted"
    exit 130
fi
if ((failed)); then
    echo "test-all: not every stage passed"
    exit 1
fi
if (($# > 0)); then echo "test-all: the stages named passed"; else echo "test-all: all builds and tests passed"; fi
