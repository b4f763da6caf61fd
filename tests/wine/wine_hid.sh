#!/bin/sh
# Windows programs through wine's own HID stack, for the wine suite (tests/wine/wine_hid.cpp)
# and the benchmark (scripts/benchmark.sh --wine):
#
#   wine_hid.sh make PREFIX
#       makes a wine prefix in the empty or missing folder PREFIX in which wine's HID bus driver
#       (winebus) reads hidraw nodes: its udev bus starts only with its SDL bus off. Services
#       that no run here uses are not started (the event log, with the service host and RPC
#       server it brings, and the network drivers): each start of the prefix then takes about
#       half the time. Its server is ended, the registry saved.
#
#   hidraw-testbed [--time-limit S] /bin/sh wine_hid.sh run PREFIX WAIT_PROBE PROGRAM [ARGUMENT...]
#       inside the testbed (so that the prefix's server and its drivers read the testbed's nodes):
#       starts PREFIX's wine server, waits with WAIT_PROBE (hid_list_probe.exe of the Windows
#       build's wine-test folder) until Windows' enumeration lists as many bridges as the testbed
#       has nodes (wine's HID bus announces them only after the server has started), runs PROGRAM
#       under wine, then ends the server and every wine process in it (before the testbed
#       removes the nodes), and ends with PROGRAM's exit status.
#
# wine and wineserver are PAVO7_WINE and PAVO7_WINESERVER, else those on the PATH.
set -u
wine=${PAVO7_WINE:-wine}
server=${PAVO7_WINESERVER:-wineserver}
action=${1:-}
export WINEPREFIX=${2:?usage: wine_hid.sh make PREFIX | run PREFIX WAIT_PROBE PROGRAM [ARGUMENT...]}
shift 2
# No messages but the programs' own; no dialogs (there is no display to show them on), no offer
# to install .NET or a browser engine, and no menu entries made for the prefix. C.UTF-8: wine
# reads Unix file names and the command line in the locale's character set, and every Debian
# has this one.
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

case $action in
make)
  mkdir -p "$WINEPREFIX" || exit 1
  registry=$WINEPREFIX.reg
  cat >"$registry" <<'EOF' || exit 1
REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\winebus]
"Enable SDL"=dword:00000000

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\Eventlog]
"Start"=dword:00000004

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\NDIS]
"Start"=dword:00000004

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\nsiproxy]
"Start"=dword:00000004
EOF
  "$wine" wineboot -i && "$wine" regedit /S "Z:$registry"
  status=$?
  rm -f "$registry"
  "$server" -k
  "$server" -w
  exit $status
  ;;
run)
  probe=${1:?no wait probe}
  shift
  "$server" -p || exit 125
  nodes=$(ls /sys/class/hidraw 2>/dev/null | wc -l)
  "$wine" "$probe" --wait-for "$nodes"
  "$wine" "$@"
  status=$?
  "$server" -k
  exit $status
  ;;
*)
  echo "usage: wine_hid.sh make PREFIX | run PREFIX WAIT_PROBE PROGRAM [ARGUMENT...]" >&2
  exit 2
  ;;
esac
