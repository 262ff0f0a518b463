# Shared by the scripts that drive the demo build of the program on a virtual display
# (scripts/demo-update-test, scripts/tray-test). Source it after defining:
#   root      the project folder
#   work      a scratch folder that the caller removes
#   fail      a function that reports its arguments and exits non-zero
# It starts the demo release server, the build, Xvfb and the program, and waits on them.
# Processes it starts are recorded in server_pid, xvfb_pid and app_pid for the caller's
# clean-up.

title="Veltrano Extension Updater"
build="$root/build-demo"
binary="$build/src/shell/veltrano-extension-updater"
release_path=/repos/demo/extension/releases/latest
deadline_seconds=60
state="$work/state"
server_pid=""
xvfb_pid=""
app_pid=""
bus_pid=""
desktop_pid=""
# Arguments for the program that start_app starts.
app_args=()

# Must not fail: under `set -e` a failing step would end the caller's trap early.
stop() {
  [[ -n "$1" ]] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Publishes VERSION and starts the demo server; sets port and endpoint.
start_demo_server() {
  "$root/scripts/demo-server" publish "$state" "$1" >/dev/null
  python3 "$root/scripts/demo-server" serve "$state" --port-file "$work/port" >"$work/server.log" 2>&1 &
  server_pid=$!
  local start=$SECONDS
  until [[ -s "$work/port" ]]; do
    kill -0 "$server_pid" 2>/dev/null || fail "the demo server did not start"
    ((SECONDS - start < 10)) || fail "the demo server gave no port within 10 s"
    sleep 0.1
  done
  port=$(cat "$work/port")
  endpoint="http://127.0.0.1:$port$release_path"
}

# Builds the program into build-demo against $endpoint (the port is built in).
build_demo_program() {
  # With the demo's publisher key, as scripts/demo builds it: demo-server signs with it.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DRELEASE_ENDPOINT=$endpoint" \
    "-DPUBLISHER_KEYS=$(sed -n 2p "$root/scripts/demo-key/demo.pub")" \
    >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "cmake could not configure $build"; }
  cmake --build "$build" --parallel "$(nproc)" --target veltrano-extension-updater "$@" \
    >>"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log" >&2; fail "the build failed"; }
  [[ -x "$binary" ]] || fail "no program at $binary after the build"
}

# Starts Xvfb on a free display; sets display.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local start=$SECONDS
  until [[ -s "$work/display" ]] && grep -q '^[0-9]\+$' "$work/display"; do
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
    ((SECONDS - start < 30)) || fail "Xvfb gave no display number within 30 s"
    sleep 0.1
  done
  display=":$(cat "$work/display")"
}

# Starts the program with a fresh home whose config.json (in the program's own format)
# already names the extension folder, in LANGUAGE. Further arguments are NAME=VALUE pairs
# for its environment.
start_app() {
  local language=$1
  shift
  home="$work/home-$language"
  ext_dir="$home/VeltranoExtension"
  config_dir="$home/.config/Quorvel/VeltranoExtensionUpdater"
  config_file="$config_dir/config.json"
  backups_dir="$home/.local/share/Quorvel/VeltranoExtensionUpdater/backups"
  mkdir -p "$config_dir" "$ext_dir"
  printf '{\n  "language": "%s",\n  "extension_dir": "%s",\n  "installed_version": null,\n  "inventory": {\n    "target_dir": null,\n    "version": null,\n    "files": {}\n  }\n}' \
    "$language" "$ext_dir" >"$config_file"
  : >"$work/app.log"
  (
    cd "$home"
    exec env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u WAYLAND_DISPLAY \
      -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
      no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 \
      HOME="$home" DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1 "$@" "$binary" "${app_args[@]}"
  ) >"$work/app.log" 2>&1 &
  app_pid=$!
}

alive() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended unexpectedly"
}

# Takes a picture of the window into $work/window.png.
snapshot() {
  DISPLAY="$display" import -window "$window_id" "png:$work/window.png" 2>/dev/null
}

# Waits until the window is shown and drawn; sets window_id.
wait_for_window() {
  local start=$SECONDS info
  while :; do
    alive
    info=$(DISPLAY="$display" xwininfo -name "$title" 2>/dev/null) || info=""
    if grep -q 'Map State: IsViewable' <<<"$info"; then
      window_id=$(awk '/Window id:/ { print $4; exit }' <<<"$info")
      if snapshot && (($(identify -format '%k' "$work/window.png" 2>/dev/null || echo 0) > 16)); then
        grep -q 'Width: 1000$' <<<"$info" && grep -q 'Height: 680$' <<<"$info" ||
          fail "the window is not 1000x680"
        return
      fi
    fi
    ((SECONDS - start < deadline_seconds)) || fail "no drawn window titled \"$title\" within ${deadline_seconds} s"
    sleep 0.2
  done
}

# Waits until the window exists but is not shown.
wait_for_hidden() {
  local start=$SECONDS
  until DISPLAY="$display" xwininfo -id "$window_id" 2>/dev/null | grep -q 'Map State: IsUnMapped'; do
    alive
    ((SECONDS - start < deadline_seconds)) || fail "the window was not hidden within ${deadline_seconds} s"
    sleep 0.1
  done
}

release_queries() {
  grep -c "\"GET $release_path HTTP/1.1\" 200" "$work/server.log" || true
}

# Waits until the server has answered N release queries.
wait_for_query() {
  local count=$1 start=$SECONDS
  until (($(release_queries) >= count)); do
    alive
    ((SECONDS - start < deadline_seconds)) || fail "the program did not ask for the latest release (query $count) within ${deadline_seconds} s"
    sleep 0.2
  done
}

# Waits for query N, then until the window's picture holds still (the answer is on screen
# and nothing is in progress).
wait_for_check() {
  wait_for_query "$1"
  wait_for_still
}

wait_for_still() {
  local start=$SECONDS still=0 difference
  snapshot || true
  cp "$work/window.png" "$work/previous.png"
  while ((still < 3)); do
    alive
    sleep 0.3
    snapshot || continue
    difference=$(compare -metric AE "$work/previous.png" "$work/window.png" null: 2>&1 || true)
    if [[ "$difference" == "0" ]]; then still=$((still + 1)); else still=0; fi
    cp "$work/window.png" "$work/previous.png"
    ((SECONDS - start < deadline_seconds)) || fail "the window kept changing for ${deadline_seconds} s"
  done
}

click() {
  alive
  DISPLAY="$display" xdotool mousemove --window "$window_id" "$1" "$2"
  sleep 0.2
  DISPLAY="$display" xdotool mousedown 1
  sleep 0.1
  DISPLAY="$display" xdotool mouseup 1
  sleep 0.2
  # Away from the button, so that its hover colour does not linger in the screenshots.
  DISPLAY="$display" xdotool mousemove --window "$window_id" 990 670
}

installed_version() {
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("installed_version"))' "$config_file" 2>/dev/null || true
}

# Starts a private session bus; sets bus_address.
start_session_bus() {
  rm -f "$work/bus-address"
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus-address" 2>/dev/null &
  bus_pid=$!
  local start=$SECONDS
  until [[ -s "$work/bus-address" ]]; do
    kill -0 "$bus_pid" 2>/dev/null || fail "dbus-daemon did not start"
    ((SECONDS - start < 10)) || fail "dbus-daemon gave no address within 10 s"
    sleep 0.1
  done
  bus_address=$(head -n 1 "$work/bus-address")
}

# Starts tests/support's fake desktop (PROGRAM) on the bus, reading commands from a pipe.
start_fake_desktop() {
  rm -f "$work/desktop-in" "$work/desktop-out"
  mkfifo "$work/desktop-in" "$work/desktop-out"
  DBUS_SESSION_BUS_ADDRESS="$bus_address" DISPLAY="$display" \
    "$1" <"$work/desktop-in" >"$work/desktop-out" 2>"$work/desktop.log" &
  desktop_pid=$!
  exec {desktop_in}>"$work/desktop-in"
  exec {desktop_out}<"$work/desktop-out"
  IFS= read -r -t 10 answer <&"$desktop_out" && [[ "$answer" == ready ]] || fail "the fake desktop did not start"
}

# Sends one command to the fake desktop and leaves its answer in $answer.
desktop() {
  echo "$*" >&"$desktop_in"
  IFS= read -r -t "$deadline_seconds" answer <&"$desktop_out" || fail "the desktop did not answer \"$*\""
  [[ "$answer" != error* ]] || fail "the desktop answered \"$*\" with: $answer"
}

# Stops the fake desktop and the bus.
stop_desktop() {
  if [[ -n "$desktop_pid" ]]; then
    # (No 2>/dev/null here: on exec it would silence the whole script from then on.)
    exec {desktop_in}>&- {desktop_out}<&-
    stop "$desktop_pid"
    desktop_pid=""
  fi
  stop "$bus_pid"
  bus_pid=""
}

# Waits until the program has ended; sets status to its exit status.
wait_for_exit() {
  local start=$SECONDS
  while kill -0 "$app_pid" 2>/dev/null; do
    ((SECONDS - start < deadline_seconds)) || fail "the program did not end within ${deadline_seconds} s"
    sleep 0.1
  done
  wait "$app_pid" && status=0 || status=$?
  app_pid=""
}
