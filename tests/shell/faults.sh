#!/usr/bin/env bash
# Faults that need another user, a full file system or a device: a desired
# file RX_RSYNC_GDIFF may not read, output places it may not write (run as
# the unprivileged user 65534 through setpriv); the vortlin tool with an
# output folder it may not write, a file system that fills up, a bad delta
# found after much of NEW was written, and a device as output. After each,
# no output and no temporary file is left, inputs are untouched, and the
# next call works. Cases that cannot run here say so and are skipped.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"
chmod 755 "$work"

note() { echo "note: $*"; }

# The folder holds only the named entries (no NEW, no temporary file).
only() {  # folder names...
  local dir=$1 have want; shift
  have=$(ls -A "$dir" | sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | sed '/^$/d' | sort | tr '\n' ' ')
  [ "$have" = "$want" ] || fail "$dir holds: $have; expected: $want"
}

head -c 300000 /dev/urandom > new.bin
head -c 100000 new.bin > old.bin
"$vortlin" signature -b 512 old.bin sig
"$vortlin" delta sig new.bin good.gdiff > /dev/null
chmod 644 new.bin old.bin sig good.gdiff  # readable by user 65534 whatever the umask

# ---- as an unprivileged user -------------------------------------------------
nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
can_run_as_nobody() {
  [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null || return 1
  nobody test -r "${LD_LIBRARY_PATH%%:*}/libVORTLIN.so" -a -x "$vortlin" -a -r "$work/new.bin" 2> /dev/null &&
    nobody sh -c 'command -v regina' > /dev/null 2>&1
}

if can_run_as_nobody; then
  mkdir open locked rdonly nob
  printf 'plain desired bytes' > open/plain.bin
  printf 'secret' > open/secret.bin
  chmod 000 open/secret.bin
  printf 'inside' > locked/inside.bin
  chmod 000 locked
  chmod 555 rdonly
  chmod 755 open
  printf 'not yours' > open/roots.gdiff
  chown 65534:65534 nob
  chmod 644 open/plain.bin open/roots.gdiff

  # One fault per run of regina, then a call that must work in the same run.
  cat > open/case.rexx <<'EOF'
options NOEXT_COMMANDS_AS_FUNCS
parse arg desired output good
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then exit 1
call VortlinLoad
list = left('', 81) || right(64, 7) || right(0, 9) || left('', 35)
say RX_RSYNC_GDIFF(desired, list, output)
say RX_RSYNC_GDIFF(good, list, 'nob/after.gdiff')
exit 0
EOF
  chmod 644 open/case.rexx
  plain_md4=$("$vortlin" md4 open/plain.bin | cut -c1-32)
  while IFS='|' read -r desired output expected; do
    rm -f nob/after.gdiff
    got=$(nobody regina "$work/open/case.rexx" "$desired" "$output" open/plain.bin 2>&1) ||
      fail "regina as nobody on $desired, $output: $got"
    [ "$(sed -n 1p <<< "$got")" = "$expected" ] ||
      fail "as nobody, $desired -> $output: got '$(sed -n 1p <<< "$got")', expected '$expected'"
    [ "$(sed -n 2p <<< "$got")" = "OK $plain_md4" ] || fail "as nobody, the call after $desired -> $output: $got"
  done <<EOF
open/secret.bin|nob/o.gdiff|ERROR Could not read desired file:open/secret.bin
locked/inside.bin|nob/o.gdiff|ERROR Could not read desired file:locked/inside.bin
open/plain.bin|rdonly/o.gdiff|ERROR could not open output file: rdonly/o.gdiff
open/plain.bin|open/roots.gdiff|ERROR could not open output file: open/roots.gdiff
open/plain.bin|/proc/version|ERROR could not open output file: /proc/version
EOF
  only nob after.gdiff
  only rdonly
  [ "$(cat open/secret.bin)" = secret ] || fail "the unreadable desired file was changed"
  [ "$(cat open/roots.gdiff)" = "not yours" ] || fail "a file the user may not write was changed"

  # The tool into a folder it may not write: exit 3, nothing left there.
  for cmd in "signature old.bin rdonly/x" "delta sig new.bin rdonly/x" "patch old.bin good.gdiff rdonly/x"; do
    # shellcheck disable=SC2086
    expect 3 "rdonly/x: Permission denied" -- nobody "$vortlin" $cmd
  done
  only rdonly
else
  note "cannot run as user 65534 here (needs root, setpriv and a library that user can read): unreadable files and read-only folders not tried"
fi

# ---- vortlin patch: a bad command after 2 MiB of good output -----------------
# The result is written as the delta is read; the temporary file holding
# 2 MiB must go, and an existing NEW stays as it was.
{
  printf '\xd1\xff\xd1\xff\x04\xf8\x00\x20\x00\x00'
  head -c 2097152 /dev/urandom
  printf '\xfe\x00\x00\x00\x00\x00\x10\x00\x00\x00'
} > late-bad.gdiff
mkdir patched
expect 4 "past the end of the old file" -- "$vortlin" patch old.bin late-bad.gdiff patched/new.bin
only patched
printf 'precious' > patched/new.bin
expect 4 "past the end of the old file" -- "$vortlin" patch -f old.bin late-bad.gdiff patched/new.bin
[ "$(cat patched/new.bin)" = precious ] || fail "a failed patch changed the existing NEW"
only patched new.bin
"$vortlin" patch -f old.bin good.gdiff patched/new.bin || fail "patch after a failed one"
cmp -s patched/new.bin new.bin || fail "patch after a failed one: wrong result"

# ---- a file system that fills up -----------------------------------------------
if unshare -m true 2> /dev/null; then
  mkdir small
  # shellcheck disable=SC2016
  unshare -m bash -c '
    mount -t tmpfs -o size=64k none small || exit 77
    rc=0; "$1" patch old.bin good.gdiff small/new.bin 2> err.txt || rc=$?
    [ $rc -eq 3 ] && grep -q "No space left on device" err.txt || { echo "patch to a full file system: rc $rc $(cat err.txt)"; exit 1; }
    rc=0; "$1" delta sig new.bin small/d.gdiff > /dev/null 2> err.txt || rc=$?
    [ $rc -eq 3 ] && grep -q "No space left on device" err.txt || { echo "delta to a full file system: rc $rc $(cat err.txt)"; exit 1; }
    [ -z "$(ls -A small)" ] || { echo "left on the full file system: $(ls -A small)"; exit 1; }
  ' _ "$vortlin" > fs.txt 2>&1 || { rc=$?; [ $rc -eq 77 ] && note "no tmpfs mount here: full file system not tried" || fail "$(cat fs.txt)"; }
else
  note "no private mount namespace here: full file system not tried"
fi

# ---- a device as output ----------------------------------------------------------
# A private copy of /dev/full (character device 1,7) in the work folder, so
# that nothing outside it can be harmed. Writing to a device must write to
# it (and fail, for this one), never put a regular file in its place.
if mknod full c 1 7 2> /dev/null; then
  for cmd in "signature old.bin full" "delta sig new.bin full" "patch old.bin good.gdiff full"; do
    rc=0
    # shellcheck disable=SC2086
    "$vortlin" $cmd > /dev/null 2> err.txt || rc=$?
    if [ -c full ] && [ $rc -eq 3 ] && grep -q "^vortlin: full: .*No space left on device" err.txt; then
      :
    else
      fail "vortlin $cmd to a full device: rc $rc, $(stat -c %F full), $(cat err.txt)"
    fi
  done
  only . err.txt full good.gdiff late-bad.gdiff new.bin old.bin out.txt patched sig \
    $([ -d open ] && echo "locked nob open rdonly") $([ -d small ] && echo small) $([ -e fs.txt ] && echo fs.txt)
else
  note "cannot make a device node here: a device as output not tried"
fi

# ---- a symbolic link as output ---------------------------------------------------
# The file the link names is replaced; the link stays a link.
mkdir linked
: > linked/target
ln -s target linked/link
"$vortlin" patch -f old.bin good.gdiff linked/link 2> err.txt || fail "patch through a link: $(cat err.txt)"
[ -L linked/link ] || fail "patch replaced the symbolic link itself"
cmp -s linked/target new.bin || fail "patch through a link did not write the file it names"
rm -rf linked

finish faults
