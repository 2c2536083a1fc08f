/* sync.rexx: brings an old copy of a file up to date the rsync way, in
 * three calls, and shows what that saved over sending the whole file.
 *
 *   rexx sync.rexx OLD NEW [BLOCKSIZE [WORKDIR]]     (Regina or ooRexx)
 *
 * Plays both sides on one machine. The side that holds OLD signs it with
 * RX_RSYNC_SIGNATURE and sends the signature list; the side that holds NEW
 * makes a GDIFF delta against that list with RX_RSYNC_GDIFF and sends it
 * with NEW's MD4; the first side applies it to OLD with RX_GDIFF_PATCH,
 * which gives the rebuilt file its name only once its MD4 agrees.
 * The list, the delta and the rebuilt file are written into WORKDIR (by
 * default the current directory) as sync.sig, sync.gdiff and sync.out.
 * BLOCKSIZE defaults (when omitted or -) to the square root of OLD's size,
 * as vortlin chooses it. sign.rexx, delta.rexx and apply.rexx do the same
 * work in plain REXX, as examples of the list and delta formats.
 * Exit code 0 when the rebuilt file equals NEW, 1 otherwise.
 */
options NOEXT_COMMANDS_AS_FUNCS
parse arg old new blocksize workdir .
if old = '' | new = '' then do
  say 'usage: rexx sync.rexx OLD NEW [BLOCKSIZE [WORKDIR]]'
  exit 1
end
numeric digits 20                      /* file sizes beyond 9 digits */
if blocksize = '-' then blocksize = ''
if workdir = '' then workdir = '.'
workdir = strip(workdir, 'T', '/') || '/'
sig = workdir'sync.sig'
delta = workdir'sync.gdiff'
out = workdir'sync.out'

if \loaded() then call stop 'cannot load the VORTLIN function package'

oldsize = stream(old, 'c', 'query size')
newsize = stream(new, 'c', 'query size')
if oldsize = '' then call stop 'cannot read' old
if newsize = '' then call stop 'cannot read' new
say 'old file' old':' bytes(oldsize)
say 'new file' new':' bytes(newsize)
say

/* 1. Where OLD lives: sign it, and send the list (here: write it to a file). */
call time 'R'
if blocksize = '' then list = RX_RSYNC_SIGNATURE(old)
else list = RX_RSYNC_SIGNATURE(old, blocksize)
if left(list, 5) == 'ERROR' then call stop list
call put sig, list
parse var list 82 blocksize 89 blocks 98 .
say '1. signed the old file:' blocks+0 'blocks of' blocksize+0 'bytes,' sig 'holds' bytes(length(list)) seconds()

/* 2. Where NEW lives: make the delta against the list. */
call time 'R'
made = RX_RSYNC_GDIFF(new, list, delta)
if word(made, 1) \== 'OK' then call stop made
digest = word(made, 2)
deltasize = stream(delta, 'c', 'query size')
say '2. made the delta:' delta 'holds' bytes(deltasize)', MD4 of the new file' digest seconds()

/* 3. Where OLD lives: apply the delta, checked against the MD4. */
call time 'R'
patched = RX_GDIFF_PATCH(old, delta, out, digest)
if word(patched, 1) \== 'OK' then call stop patched
say '3. rebuilt the new file as' out', MD4 agrees' seconds()

sent = length(list) + deltasize
say
say 'sending the whole new file:     ' right(bytes(newsize), 24)
say 'sending the list and the delta: ' right(bytes(sent), 24),
    '(list' length(list)', delta' deltasize')'
if newsize > 0 then pct = format(100 * (newsize - sent) / newsize, , 1)
else pct = '0.0'
say 'saved:                          ' right(bytes(newsize - sent), 24) '('pct'% of the new file)'
exit 0

bytes: procedure
  arg n
  if n = 1 then return '1 byte'
  return n 'bytes'

seconds: procedure
  return '('format(time('E'), , 2)'s)'

/* Writes `bytes` as the whole of file `name`. */
put: procedure
  parse arg name, bytes
  if stream(name, 'c', 'open write replace') \= 'READY:' then call stop 'cannot write' name
  if charout(name, bytes) \= 0 then call stop 'cannot write' name
  call stream name, 'c', 'close'
  return

/* Registers the package. VortlinLoad is called even when a name is
   registered already: an earlier run may have left the registration
   behind without the library (ooRexx keeps it in its rxapi daemon). */
loaded: procedure
  if RxFuncQuery('VortlinLoad') \= 0 then
    if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') \= 0 then return 0
  signal on syntax name not_loaded
  call VortlinLoad
  return 1
not_loaded:
  return 0

stop:
  parse arg message
  call lineout stderr(), 'sync.rexx:' message
  exit 1

/* Standard error's stream name: Regina calls it <stderr>, ooRexx STDERR. */
stderr: procedure
  parse version version
  if pos('Regina', version) > 0 then return '<stderr>'
  return 'STDERR'
