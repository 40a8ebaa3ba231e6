# A wine prefix for running the Windows programs, shared by the wine tests
# (scripts/lib/windows_test.sh) and the bench. Sourced; needs deps.sh.
#
# Wine's serial ports are mapped through HKLM\Software\Wine\Ports. Without
# that mapping wine's mount manager links COM ports to the machine's own
# /dev/ttyS* devices, which neither a test nor the bench may ever open.

WINE_PACKAGES=(wine wine64)
WINE_FAILURE=""

# wine_environment PREFIX: the settings every wine run of ours uses.
wine_environment() {
    export WINEPREFIX="$1"
    export WINEDEBUG=-all
    # No mono or gecko: the prompts to download them would hang a headless run.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEARCH=win64
    # Wine wants a home folder; a bare CI environment may not name one.
    export HOME="${HOME:-$1}"
    unset DISPLAY
}

# Any dosdevices link to a real tty of this machine is removed; the COM
# ports must be ours.
wine_remove_host_port_links() {
    local link target
    for link in "$WINEPREFIX"/dosdevices/com*; do
        [ -L "$link" ] || continue
        target=$(readlink "$link")
        case "$target" in
            /dev/*) rm -f "$link" ;;
        esac
    done
}

# wine_prefix_create PREFIX LOG COM1_TARGET: a fresh prefix whose COM1 is
# COM1_TARGET ("" for none) and COM2 to COM8 lead nowhere, with one wine
# server kept running for it (stop it with wineserver -k) and the wine
# settings exported. Returns 1 with the reason in WINE_FAILURE when wine
# cannot do it here.
wine_prefix_create() {
    local prefix="$1" log="$2" com1="$3" n
    if ! ensure_packages "${WINE_PACKAGES[@]}"; then
        WINE_FAILURE="wine could not be installed"
        return 1
    fi
    command -v wine >/dev/null || { WINE_FAILURE="no wine program after installing wine"; return 1; }
    wine_environment "$prefix"
    # A server still running for an earlier prefix of this name would
    # outlive its removal, and keep its programs running.
    if [ -d "$prefix" ]; then wineserver -k 2>/dev/null || true; fi
    rm -rf "$prefix"
    if ! wineboot -i >"$log" 2>&1; then
        tail -n 20 "$log" >&2 || true
        WINE_FAILURE="wineboot could not create a prefix"
        return 1
    fi
    wineserver -w
    wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$com1" /f >/dev/null 2>&1 \
        || { WINE_FAILURE="wine reg cannot write the port mapping"; return 1; }
    for n in 2 3 4 5 6 7 8; do
        wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "" /f >/dev/null 2>&1
    done
    # The mount manager reads the mapping when wine starts: restart it, then
    # keep one server running so the links stay as checked.
    wineserver -k || true
    wineserver -w
    # Its registry notes would clutter the output.
    wineserver -p >>"$log" 2>&1
    wine cmd /c exit >/dev/null 2>&1 || { WINE_FAILURE="wine cannot start programs"; return 1; }
    wine_remove_host_port_links
}
