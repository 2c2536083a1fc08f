/* sync.rexx: brings an old copy of a file up to date the rsync way, and
 * shows what that saved over sending the whole file.
 *
 *   regina sync.rexx OLD NEW [BLOCKSIZE [WORKDIR]]
 *
 * Plays both sides on one machine. The side that holds OLD signs it
 * (sign.rexx) and sends the signature list; the side that holds NEW makes
 * a GDIFF delta against that list (delta.rexx) and sends it with NEW's
 * MD4; the first side applies it to OLD (apply.rexx) and checks the MD4.
 * The list, the delta and the rebuilt file are written into WORKDIR (by
 * default the current directory) as sync.sig, sync.gdiff and sync.out.
 * BLOCKSIZE defaults (when omitted or -) to the square root of OLD's size,
 * as sign.rexx and vortlin choose it.
 * Exit code 0 when the rebuilt file equals NEW, 1 otherwise.
 */
options NOEXT_COMMANDS_AS_FUNCS
parse arg old new blocksize workdir .
if old = '' | new = '' then do
  say 'usage: regina sync.rexx OLD NEW [BLOCKSIZE [WORKDIR]]'
  exit 1
end
numeric digits 20
if blocksize = '-' then blocksize = ''
if workdir = '' then workdir = '.'
workdir = strip(workdir, 'T', '/') || '/'
sig = workdir'sync.sig'
delta = workdir'sync.gdiff'
out = workdir'sync.out'

/* The other scripts sit beside this one: let CALL find them there. */
parse source . . me
here = left(me, lastpos('/', me))
macros = value('REGINA_MACROS', , 'ENVIRONMENT')
if macros = '' then call value 'REGINA_MACROS', here, 'ENVIRONMENT'
else call value 'REGINA_MACROS', here':'macros, 'ENVIRONMENT'

if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') \= 0 then
  if RxFuncQuery('VortlinLoad') \= 0 then call stop 'cannot load the VORTLIN function package'
call VortlinLoad

oldsize = stream(old, 'c', 'query size')
newsize = stream(new, 'c', 'query size')
if oldsize = '' then call stop 'cannot read' old
if newsize = '' then call stop 'cannot read' new
say 'old file' old':' bytes(oldsize)
say 'new file' new':' bytes(newsize)
say

/* 1. Where OLD lives: sign it. */
call time 'R'
call 'sign.rexx' old, sig, blocksize
if \datatype(result, 'W') then call stop result
blocks = result
sigsize = stream(sig, 'c', 'query size')
parse value charin(sig, 82, 7) with blocksize .
call stream sig, 'c', 'close'
say '1. signed the old file:' blocks 'blocks of' blocksize 'bytes,' sig 'holds' bytes(sigsize) seconds()

/* 2. Where NEW lives: make the delta against the list. */
call time 'R'
call 'delta.rexx' sig, new, delta
if word(result, 1) \== 'OK' then call stop result
digest = word(result, 2)
deltasize = stream(delta, 'c', 'query size')
say '2. made the delta:' delta 'holds' bytes(deltasize)', MD4 of the new file' digest seconds()

/* 3. Where OLD lives: apply the delta, checked against the MD4. */
call time 'R'
call 'apply.rexx' old, delta, out, digest
if word(result, 1) \== 'OK' then call stop result
parse var result . copied literal
say '3. rebuilt the new file as' out':' bytes(copied) 'copied from the old file,',
    bytes(literal) 'taken from the delta, MD4 agrees' seconds()

/* The rebuilt file must equal NEW byte for byte. */
if \same_bytes(out, new) then call stop out 'differs from' new

sent = sigsize + deltasize
say
say 'sending the whole new file:     ' right(bytes(newsize), 24)
say 'sending the list and the delta: ' right(bytes(sent), 24),
    '(list' sigsize', delta' deltasize')'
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

/* Compares two files in 64 KiB pieces. */
same_bytes: procedure
  parse arg a, b
  if stream(a, 'c', 'query size') \= stream(b, 'c', 'query size') then return 0
  call stream a, 'c', 'open read'
  call stream b, 'c', 'open read'
  equal = 1
  do forever
    x = charin(a, , 65536)
    y = charin(b, , 65536)
    if x \== y then do; equal = 0; leave; end
    if x == '' then leave
  end
  call stream a, 'c', 'close'
  call stream b, 'c', 'close'
  return equal

stop:
  parse arg message
  call lineout '<stderr>', 'sync.rexx:' message
  exit 1
