/* sync.rexx: brings an old copy of a file up to date the rsync way, in
 * three calls, and shows what that saved over sending the whole file.
 *
 *   regina ./sync.rexx OLD NEW [BLOCKSIZE [WORKDIR]]
 *   /opt/oorexx/bin/rexx ./sync.rexx ...            (ooRexx: its rexx by full path)
 *   call 'sync.rexx' old, new [, blocksize [, workdir]]     (as a routine)
 *
 * Plays both sides on one machine. The side that holds NEW sends NEW's MD4
 * (RX_FILE_MD4, 32 characters); when OLD's MD4 is the same, the two are
 * already in step and nothing more is done. Otherwise the side that holds
 * OLD signs it with RX_RSYNC_SIGNATURE and sends the signature list (here:
 * RX_RSYNC_SIGNATURE writes it to a file, which is read back); the
 * side that holds NEW makes a GDIFF delta against that list with
 * RX_RSYNC_GDIFF and sends it; the first side applies it to OLD with
 * RX_GDIFF_PATCH, which gives the rebuilt file its name only once its MD4
 * agrees with the one sent first.
 * Every call is checked the same way: a result that begins with "ERROR"
 * is a failure, anything else a success.
 * The list, the delta and the rebuilt file are written into WORKDIR (by
 * default the current directory) as sync.sig, sync.gdiff and sync.out,
 * which are the script's own: each run replaces them (each takes its name
 * only when complete).
 * BLOCKSIZE defaults (when omitted or -) to the square root of OLD's size,
 * as vortlin chooses it. sign.rexx, delta.rexx and apply.rexx do the same
 * work one step at a time.
 * As a command: exit code 0 when OLD was already in step or the rebuilt
 * file equals NEW, or 1 with a message on standard error. As a routine:
 * returns "OK" and the bytes sent (the MD4 alone when OLD was in step), or
 * a text starting "ERROR"; the report is printed either way.
 */
options NOEXT_COMMANDS_AS_FUNCS
parse source . how .
if how = 'COMMAND' then parse arg old new blocksize workdir .
else parse arg old, new, blocksize, workdir
if old = '' | new = '' then return stop('usage: regina ./sync.rexx OLD NEW [BLOCKSIZE [WORKDIR]]')
numeric digits 20                      /* file sizes beyond 9 digits */
if blocksize = '-' then blocksize = ''
if workdir = '' then workdir = '.'
workdir = strip(workdir, 'T', '/') || '/'
sig = workdir'sync.sig'
delta = workdir'sync.gdiff'
out = workdir'sync.out'

if \loaded() then return stop('cannot load the VORTLIN function package')

oldsize = stream(old, 'c', 'query size')
newsize = stream(new, 'c', 'query size')
if oldsize = '' then return stop('cannot read' old)
if newsize = '' then return stop('cannot read' new)
say 'old file' old':' bytes(oldsize)
say 'new file' new':' bytes(newsize)
say

/* 0. Where NEW lives: send its MD4. Where OLD lives: compare it with OLD's;
   the same digest means the files are already in step. */
call time 'R'
digest = RX_FILE_MD4(new)
if failed(digest) then return stop(digest)
oldsum = RX_FILE_MD4(old)
if failed(oldsum) then return stop(oldsum)
if oldsum == digest then do
  say '0. the old file is already in step (MD4' digest'): nothing more to send' seconds()
  say
  say 'sending the whole new file:     ' right(bytes(newsize), 24)
  say 'sending the MD4:                ' right(bytes(length(digest)), 24)
  return done(length(digest))
end
say '0. sent the MD4 of the new file,' digest', and it differs from the old file''s' seconds()

/* 1. Where OLD lives: sign it into a file, and send the list (here: read
   the file back). */
call time 'R'
signed = RX_RSYNC_SIGNATURE(old, blocksize, sig, 1)
if failed(signed) then return stop(signed)
parse var signed 'OK' blocks blocksize .
list = get(sig)
if list == '' then return stop('cannot read' sig)
say '1. signed the old file:' blocks 'blocks of' blocksize 'bytes,' sig 'holds' bytes(length(list)) seconds()

/* 2. Where NEW lives: make the delta against the list. */
call time 'R'
made = RX_RSYNC_GDIFF(new, list, delta)
if failed(made) then return stop(made)
/* RX_RSYNC_GDIFF gives NEW's MD4 too ("OK digest"); NEW changed when it
   is not the one sent first. */
if word(made, 2) \== digest then return stop(new 'changed while it was being synced')
deltasize = stream(delta, 'c', 'query size')
say '2. made the delta:' delta 'holds' bytes(deltasize) seconds()

/* 3. Where OLD lives: apply the delta, checked against the MD4. */
call time 'R'
patched = RX_GDIFF_PATCH(old, delta, out, digest)
if failed(patched) then return stop(patched)
say '3. rebuilt the new file as' out', MD4 agrees' seconds()

sent = length(digest) + length(list) + deltasize
say
say 'sending the whole new file:     ' right(bytes(newsize), 24)
say 'sending the MD4, list and delta:' right(bytes(sent), 24),
    '(MD4' length(digest)', list' length(list)', delta' deltasize')'
if newsize > 0 then pct = format(100 * (newsize - sent) / newsize, , 1)
else pct = '0.0'
say 'saved:                          ' right(bytes(newsize - sent), 24) '('pct'% of the new file)'
return done(sent)

/* Success: exit code 0 as a command, "OK" and the bytes sent as a routine. */
done:
  if how = 'COMMAND' then exit 0
  return 'OK' arg(1)

/* The one test for every function of the package that works on files: a
   result that begins with "ERROR" failed. */
failed: procedure
  return left(arg(1), 5) == 'ERROR'

bytes: procedure
  arg n
  if n = 1 then return '1 byte'
  return n 'bytes'

seconds: procedure
  return '('format(time('E'), , 2)'s)'

/* The whole of file `name`, or '' when it cannot be read. The stream is
   closed again (a file a script holds open cannot be replaced on Windows). */
get: procedure
  parse arg name
  size = stream(name, 'c', 'query size')
  if size = '' | stream(name, 'c', 'open read') \= 'READY:' then return ''
  bytes = charin(name, 1, size)
  call stream name, 'c', 'close'
  if length(bytes) \= size then return ''
  return bytes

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

/* Failure: the message on standard error and exit code 1 as a command,
   a text starting "ERROR" as a routine. */
stop:
  parse arg message
  if left(message, 6) == 'ERROR ' then message = substr(message, 7)
  if how = 'COMMAND' then do
    call lineout stderr(), 'sync.rexx:' message
    exit 1
  end
  return 'ERROR' message

/* Standard error's stream name: Regina calls it <stderr>, ooRexx STDERR. */
stderr: procedure
  parse version version
  if pos('Regina', version) > 0 then return '<stderr>'
  return 'STDERR'
