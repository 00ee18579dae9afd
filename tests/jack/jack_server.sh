#!/bin/sh
# jack_server.sh start|stop PIDFILE [LOGFILE [NAME]]: the JACK server of the
# tests, named NAME (kelvane-test), on the dummy driver (no hardware, no real-time rights).
# start waits until jack_lsp answers; stop ends that server by its process id.
set -u
action=$1
pidfile=$2
log=${3:-/dev/null}
name=${4:-kelvane-test}
export JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER=$name

case $action in
start)
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
        kill "$(cat "$pidfile")" 2>/dev/null
        sleep 0.5
    fi
    jackd -n "$name" --no-realtime -d dummy -r 48000 -p 256 >"$log" 2>&1 &
    pid=$!
    echo "$pid" >"$pidfile"
    i=0
    while [ $i -lt 100 ]; do
        if jack_lsp >/dev/null 2>&1; then
            exit 0
        fi
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "jackd ended at start:" >&2
            cat "$log" >&2
            exit 1
        fi
        sleep 0.1
        i=$((i + 1))
    done
    echo "jackd did not answer within 10 s" >&2
    kill "$pid" 2>/dev/null
    exit 1
    ;;
stop)
    [ -f "$pidfile" ] || exit 0
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null
    i=0
    # Gone, or a zombie that has ended and waits to be reaped by its new parent.
    while kill -0 "$pid" 2>/dev/null && [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ] && [ $i -lt 50 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    if kill -0 "$pid" 2>/dev/null && [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ]; then
        kill -9 "$pid" 2>/dev/null
    fi
    rm -f "$pidfile"
    exit 0
    ;;
*)
    echo "usage: $0 start|stop PIDFILE [LOGFILE [NAME]]" >&2
    exit 2
    ;;
esac
