#!/usr/bin/env bash
# Makes the Wine prefix that runs the Windows build ($WINEPREFIX, default
# ~/.wine): no Mono or Gecko prompts; "Courier New" drawn with the
# metric-compatible Liberation Mono, since Wine ships no Courier New; and
# windows left unmanaged, since a virtual X server has no window manager to
# wait for (each close would otherwise take seconds).
set -euo pipefail
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [[ ! -f ${WINEPREFIX:-$HOME/.wine}/system.reg ]]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
  /v 'Courier New' /t REG_SZ /d 'Liberation Mono' /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
wineserver -w
