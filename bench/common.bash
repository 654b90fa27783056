# Shared by the bench/*.sh scripts (sourced, not run by scripts/bench).
# run_bench VAR CMD...: runs a benchmark program, keeps its standard output
# in VAR; a program that fails stops the script with its standard error shown,
# so no figure is ever printed from a run that died.
run_bench() {
    local __var=$1 __err __out __rc=0
    shift
    __err=$(mktemp)
    __out=$("$@" 2>"$__err") || __rc=$?
    if ((__rc)); then
        echo "bench: $(basename "$1") failed (status $__rc):" >&2
        cat "$__err" >&2
        rm -f "$__err"
        exit 1
    fi
    rm -f "$__err"
    printf -v "$__var" '%s' "$__out"
}
