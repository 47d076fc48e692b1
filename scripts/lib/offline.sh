# Sourced by the test scripts. offline CMD...: runs CMD inside a network namespace of its own that
# has only a loopback interface, so no test (or test peer) can reach another machine and a name
# that does not exist fails at once, without a query to the machine's resolver. As root, or with
# user namespaces where allowed; elsewhere CMD runs as it is, with a note.
# shellcheck shell=bash
offline() {
  local up='ip link set lo up && exec "$@"'
  if unshare --net true 2>/dev/null; then
    unshare --net sh -c "$up" sh "$@"
  elif unshare --user --map-root-user --net true 2>/dev/null; then
    unshare --user --map-root-user --net sh -c "$up" sh "$@"
  else
    echo "note: no network namespace here; tests that need a name not to resolve are skipped" >&2
    "$@"
  fi
}
