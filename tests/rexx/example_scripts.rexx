/* The example scripts under the interpreter that runs this one (Regina or
   ooRexx): sync.rexx rebuilds a file with the three calls, and skips a
   copy already in step by its RX_FILE_MD4; sign.rexx,
   delta.rexx and apply.rexx give the same list, delta and file as the
   functions; their errors reach standard error; and a registration that
   an earlier run left behind without the library (ooRexx keeps them in
   its daemon) makes them fail cleanly, leaving no list. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
source = value('VORTLIN_SOURCE_DIR', , 'ENVIRONMENT')
if source = '' then source = '.'
examples = source'/examples/'
interpreter = value('VORTLIN_REXX', , 'ENVIRONMENT')
if interpreter = '' then interpreter = 'regina'
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then
   if RxFuncQuery('VortlinLoad') <> 0 then do
      say 'FAIL: cannot register VortlinLoad'
      exit 1
   end
call VortlinLoad

old = ''
do i = 0 to 2999
   old = old || d2c((i * 13 + i % 7) // 256)
end
new = 'head' || left(old, 1500) || copies('x', 40) || substr(old, 1601)
call put 'old.bin', old
call put 'new.bin', new

/* sync.rexx: the whole road, and its report. */
call run 'sync.rexx old.bin new.bin 64.0 .'
if rc <> 0 then call fail 'sync.rexx exited' rc':' err.1
call check get('sync.out'), new, 'file rebuilt by sync.rexx'
found = 0
do i = 1 to out.0
   if left(out.i, 6) == 'saved:' then found = 1
end
if \found then call fail 'sync.rexx printed no saving'
/* A copy already in step: its MD4 is the new file's, so nothing is signed,
   sent or written (the work folder need not even exist). */
call put 'same.bin', new
call run 'sync.rexx same.bin new.bin 64 no-such-folder'
if rc <> 0 then call fail 'sync.rexx on files in step exited' rc':' err.1
found = 0
do i = 1 to out.0
   if pos('already in step (MD4' RX_FILE_MD4('new.bin')')', out.i) > 0 then found = 1
end
if \found then call fail 'sync.rexx did not say the files are in step:' out.4

/* The plain-REXX scripts against the functions. */
call run 'sign.rexx -f old.bin s.sig 6.4E1'
if rc <> 0 then call fail 'sign.rexx exited' rc':' err.1
call check get('s.sig'), RX_RSYNC_SIGNATURE('old.bin', 64), 'list from sign.rexx'
call run 'delta.rexx s.sig new.bin d.gdiff'
if rc <> 0 then call fail 'delta.rexx exited' rc':' err.1
call check out.1, word(RX_RSYNC_GDIFF('new.bin', RX_RSYNC_SIGNATURE('old.bin', 64), 'f.gdiff'), 2), 'delta.rexx MD4'
call check get('d.gdiff'), get('f.gdiff'), 'delta from delta.rexx'
call run 'apply.rexx -f old.bin d.gdiff a.bin'
if rc <> 0 then call fail 'apply.rexx exited' rc':' err.1
call check get('a.bin'), new, 'file from apply.rexx'

/* Errors go to standard error, under either interpreter's name for it. */
call run 'sign.rexx missing.bin m.sig'
call check rc, 1, 'sign.rexx exit code for a missing file'
call check err.0 err.1, '1 sign.rexx: missing.bin: No such file or directory', 'sign.rexx message on standard error'

/* sync.rexx as a routine: the arguments as a routine takes them, the
   report printed, "OK" and the bytes sent returned. */
address system 'rm -f sync.out'
interpret "call '"examples"sync.rexx' 'old.bin', 'new.bin', 64"
if word(result, 1) \== 'OK' | \datatype(word(result, 2), 'W') then call fail 'sync.rexx as a routine returned' result
call check get('sync.out'), new, 'file rebuilt by sync.rexx as a routine'
interpret "call '"examples"sync.rexx' 'missing.bin', 'new.bin'"
call check result, 'ERROR cannot read missing.bin', 'sync.rexx as a routine, OLD missing'
call VortlinDrop

/* ooRexx: a registration left behind by an earlier run, naming a library
   that is not there, is seen by every later script. Those must fail
   cleanly. A fresh process makes one (its own earlier calls would keep
   the good one alive) and runs sign.rexx; it then drops it again.
   Regina keeps no registration across processes. */
parse version version
if pos('Regina', version) = 0 then do
   address system 'rm -f stale.sig stale.sig.part'   /* from an earlier run of this test */
   call put 'stale.rex', ,
      "call RxFuncDrop 'VortlinLoad'" || '0a'x ||,
      "call RxFuncAdd 'VortlinLoad', 'NOSUCHLIBRARY', 'VortlinLoad'" || '0a'x ||,
      "address system '"interpreter examples"sign.rexx old.bin stale.sig 64' with error stem err." || '0a'x ||,
      "say rc err.1" || '0a'x ||,
      "call RxFuncDrop 'VortlinLoad'" || '0a'x
   address system interpreter 'stale.rex' with output stem out.
   call check out.1, '1 sign.rexx: cannot load the VORTLIN function package', 'sign.rexx with a stale registration'
   if stream('stale.sig', 'c', 'query exists') \= '' then call fail 'a list was left behind'
   if stream('stale.sig.part', 'c', 'query exists') \= '' then call fail 'a partial list was left behind'
end

if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'example_scripts: ok'
exit 0

/* Runs an example under this interpreter: rc, out. and err. */
run:
   parse arg script args
   out. = ''; out.0 = 0
   err. = ''; err.0 = 0
   address system interpreter examples || script args with output stem out. error stem err.
   return

put: procedure
   parse arg name, bytes
   call stream name, 'c', 'open write replace'
   call charout name, bytes
   call stream name, 'c', 'close'
   return

get: procedure
   parse arg name
   size = stream(name, 'c', 'query size')
   if size = '' | size = 0 then return ''
   bytes = charin(name, 1, size)
   call stream name, 'c', 'close'
   return bytes

check: procedure expose failures
   parse arg got, expected, what
   if got \== expected then do
      if length(got) > 200 then got = 'a text of' length(got) 'bytes'
      if length(expected) > 200 then expected = 'a text of' length(expected) 'bytes'
      call fail what': got "'got'" expected "'expected'"'
   end
   return

fail: procedure expose failures
   parse arg message
   say 'FAIL:' message
   failures = failures + 1
   return
