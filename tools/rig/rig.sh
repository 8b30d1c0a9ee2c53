#!/usr/bin/env bash
# Test rig for CTest fixtures: rig.sh start|stop xvfb|pulse|keyring|nginx <rig-dir>
# Every service lives under <rig-dir> so that parallel builds never share one; the environment
# the tests see (DISPLAY, PULSE_SERVER, DBUS_SESSION_BUS_ADDRESS …) is fixed in QuilloTesting.cmake.
set -uo pipefail
action=$1 what=$2 dir=$3
display=${QUILLO_RIG_DISPLAY:-:87}
run="$dir/run"
mkdir -p -m 700 "$run"
export XDG_RUNTIME_DIR="$run"
fail() { echo "rig: $what: $*" >&2; exit 1; }
pidfile() { echo "$dir/$1.pid"; }
killpid() { local f; f=$(pidfile "$1"); [[ -f $f ]] && kill "$(cat "$f")" 2>/dev/null; rm -f "$f"; }
wait_for() { local i; for i in $(seq 1 100); do eval "$1" && return 0; sleep 0.1; done; return 1; }

case "$action:$what" in
start:xvfb)
  command -v Xvfb >/dev/null || fail "Xvfb is not installed (apt-get install xvfb)"
  killpid trayer; killpid xvfb
  n=${display#:}; rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
  echo $! >"$(pidfile xvfb)"
  wait_for "DISPLAY=$display xdpyinfo >/dev/null 2>&1 || [[ -S /tmp/.X11-unix/X$n ]]" || fail "Xvfb did not start on $display: $(cat "$dir/xvfb.log")"
  sleep 0.3
  # A notification area, so that the tray icon has somewhere to live.
  command -v trayer >/dev/null || fail "trayer is not installed (apt-get install trayer)"
  DISPLAY=$display trayer --edge top --align right --widthtype pixel --width 120 --height 24 >"$dir/trayer.log" 2>&1 &
  echo $! >"$(pidfile trayer)"
  sleep 0.5
  kill -0 "$(cat "$(pidfile trayer)")" 2>/dev/null || fail "trayer did not start: $(cat "$dir/trayer.log")"
  echo "rig: Xvfb on $display with trayer" ;;
stop:xvfb)
  killpid trayer; killpid xvfb; echo "rig: Xvfb stopped" ;;
start:pulse)
  command -v pulseaudio >/dev/null || fail "pulseaudio is not installed"
  export PULSE_SERVER="unix:$run/pulse/native"
  pulseaudio --kill >/dev/null 2>&1; killpid pacat
  rm -f "$run/quillo_mic.fifo"
  pulseaudio --daemonize=yes --system=false --exit-idle-time=-1 -n \
    --load="module-native-protocol-unix auth-anonymous=1" \
    --load="module-null-sink sink_name=quillo_out" \
    --load="module-null-sink sink_name=quillo_micfeed" \
    --load="module-virtual-source source_name=quillo_vmic master=quillo_micfeed.monitor" \
    --load="module-pipe-source source_name=quillo_mic file=$run/quillo_mic.fifo format=s16le rate=16000 channels=1" \
    >"$dir/pulse.log" 2>&1 || fail "pulseaudio did not start: $(cat "$dir/pulse.log")"
  wait_for "pactl info >/dev/null 2>&1" || fail "pulseaudio does not answer on $PULSE_SERVER"
  pactl set-default-sink quillo_out && pactl set-default-source quillo_mic || fail "cannot set default devices"
  pacat --playback -d quillo_micfeed --latency-msec=20 --rate=16000 --channels=1 --format=s16le /dev/zero >/dev/null 2>&1 &
  echo $! >"$(pidfile pacat)"
  echo "rig: PulseAudio on $PULSE_SERVER (sink quillo_out, sources quillo_mic and quillo_vmic)" ;;
stop:pulse)
  export PULSE_SERVER="unix:$run/pulse/native"
  killpid pacat; pulseaudio --kill >/dev/null 2>&1; echo "rig: PulseAudio stopped" ;;
start:keyring)
  command -v dbus-daemon >/dev/null || fail "dbus is not installed"
  command -v gnome-keyring-daemon >/dev/null || fail "gnome-keyring is not installed"
  killpid keyring; killpid dbus
  rm -rf "$dir/home"; mkdir -p "$dir/home"
  sock="$dir/dbus.sock"; rm -f "$sock"
  dbus-daemon --session --address="unix:path=$sock" --nofork --nopidfile >"$dir/dbus.log" 2>&1 &
  echo $! >"$(pidfile dbus)"
  wait_for "[[ -S $sock ]]" || fail "dbus-daemon did not start: $(cat "$dir/dbus.log")"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$sock" HOME="$dir/home"
  printf %s quillo-test | gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/keyring.log" 2>&1 &
  echo $! >"$(pidfile keyring)"
  wait_for "dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'" \
    || fail "gnome-keyring did not take org.freedesktop.secrets: $(cat "$dir/keyring.log")"
  echo "rig: D-Bus session at $sock with gnome-keyring" ;;
stop:keyring)
  killpid keyring; killpid dbus; echo "rig: D-Bus and gnome-keyring stopped" ;;
*)
  echo "usage: rig.sh start|stop xvfb|pulse|keyring <rig-dir>" >&2; exit 2 ;;
esac
