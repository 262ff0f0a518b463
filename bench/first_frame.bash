# Sourced by startup_bench and wine_bench: waiting for a launched program's first frame.

# Reads the program's standard error from the FIFO `$1` into the log `$2`, a line at a time,
# blocked until the next line comes, up to its "moment first-frame" line, which it leaves in
# `first_frame_line`; a `cat` then drains the rest into the log until the program ends.
# Polling the log instead (a `grep` and a `sleep` every few milliseconds) would take a good
# part of a processor from the program while it starts. Returns 1 when the program ends, or
# `$3` seconds pass without a line, before its first frame.
read_until_first_frame() {
  local pipe="$1" log="$2" seconds="$3" fd line
  first_frame_line=""
  exec {fd}<"$pipe"
  : >"$log"
  # The program ending closes the pipe, which ends the loop too.
  while IFS= read -r -t "$seconds" -u "$fd" line; do
    printf '%s\n' "$line" >>"$log"
    if [[ "$line" == "moment first-frame "* ]]; then
      first_frame_line=$line
      break
    fi
  done
  if [[ -n "$first_frame_line" ]]; then
    cat <&"$fd" >>"$log" &
  fi
  exec {fd}<&-
  [[ -n "$first_frame_line" ]]
}
