#!/usr/bin/env bash
# A file that replaces another keeps the replaced file's extended
# attributes and POSIX ACL, from the tool (patch, signature, delta) and
# from RX_GDIFF_PATCH and RX_RSYNC_GDIFF; one the process may not set is
# named under -v and fails nothing. The portable build runs the same cases
# on named temporary files.
. "${VORTLIN_SOURCE_DIR:?}/tests/shell/lib/common.sh"
note() { echo "note: $*"; }

: > probe
if ! command -v setfattr > /dev/null || ! command -v setfacl > /dev/null; then
  note "no setfattr or setfacl (Debian's attr and acl): not tried"
  finish attributes
  exit 0
fi
if ! setfattr -n user.probe -v 1 probe 2> /dev/null || ! setfacl -m u:nobody:r probe 2> /dev/null; then
  note "this file system keeps no user attributes or ACLs: not tried"
  finish attributes
  exit 0
fi

gen 300000 00112233445566778899aabbccddeeff > old
{ head -c 100000 old; printf 'an edit'; tail -c 150000 old; } > new
"$vortlin" signature -b 512 old sig
md4=$("$vortlin" delta sig new d)
cat > patch.rexx <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
parse arg fn old delta new md4
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then exit 1
call VortlinLoad
if fn = 'patch' then say RX_GDIFF_PATCH(old, delta, new, md4)
else say RX_RSYNC_GDIFF(old, charin(delta, 1, chars(delta)), new)
REXX

# Marks file $1 with a user attribute and an ACL entry.
mark() { setfattr -n user.label -v "kept $1" "$1" && setfacl -m u:nobody:rw,m::r "$1"; }
# What must survive: the user attributes and the ACL.
marks() { getfattr --absolute-names -d "$1" 2> /dev/null | tail -n +2; getfacl -c -p "$1" 2> /dev/null; }

# the file to replace, made from | the command | the file it must equal
while IFS='|' read -r made cmd want; do
  [ -n "$cmd" ] || continue
  rm -f target
  cp "$made" target
  mark target
  before=$(marks target | sed 's/kept target/kept/')
  rc=0
  eval "$cmd" > out.txt 2> err.txt || rc=$?
  [ $rc -eq 0 ] || fail "$cmd: exit $rc, $(cat err.txt out.txt)"
  cmp -s target "$want" || fail "$cmd: target is not $want"
  grep -q '^ERROR' out.txt && fail "$cmd: $(cat out.txt)"
  [ "$(marks target | sed 's/kept target/kept/')" = "$before" ] ||
    fail "$cmd: attributes before: $before; after: $(marks target)"
  grep -q "not kept" err.txt && fail "$cmd: said that something was not kept: $(cat err.txt)"
done <<EOF
old|"\$vortlin" patch -f target d target --md4 $md4|new
old|"\$vortlin" patch -f old d target|new
new|"\$vortlin" signature -f -b 512 old target|sig
new|"\$vortlin" delta -f sig new target|d
old|regina ./patch.rexx patch target d target $md4|new
new|regina ./patch.rexx gdiff new sig target|d
EOF

# What the process may not set (a security.* attribute, for a program
# without CAP_SYS_ADMIN) is named under -v, and the file is written all
# the same.
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null && setfattr -n security.vortlin -v x probe 2> /dev/null; then
  chmod o+x .  # the scratch folder, for nobody to reach d and shared/
  mkdir -m 0777 shared
  cp old shared/target
  chown nobody shared/target
  setfattr -n security.vortlin -v x shared/target
  setfattr -n user.label -v kept shared/target
  rc=0
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$vortlin" patch -v -f shared/target d shared/target \
    --md4 "$md4" 2> err.txt || rc=$?
  [ $rc -eq 0 ] && cmp -s shared/target new || fail "patch as nobody: exit $rc, $(cat err.txt)"
  grep -qF "vortlin: patch: shared/target: extended attribute security.vortlin: Operation not permitted (not kept)" err.txt ||
    fail "patch -v as nobody did not name the attribute it could not keep: $(cat err.txt)"
  [ "$(getfattr --only-values -n user.label shared/target 2> /dev/null)" = kept ] ||
    fail "patch as nobody lost the user attribute it could keep"
  cp old shared/target
  setfattr -n security.vortlin -v x shared/target
  rc=0
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$vortlin" patch -f shared/target d shared/target \
    --md4 "$md4" 2> err.txt || rc=$?
  [ $rc -eq 0 ] && [ ! -s err.txt ] || fail "patch as nobody without -v: exit $rc, $(cat err.txt)"
else
  note "not root, or no setpriv or security attributes here: the attribute that cannot be kept not tried"
fi

finish attributes
