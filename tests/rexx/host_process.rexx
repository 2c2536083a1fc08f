/* The library in the interpreter's process: after a call, libVORTLIN.so
   is mapped, and under ooRexx no Regina library is: the package brings no
   interpreter of its own, so it loads where Regina is not installed. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then
   if RxFuncQuery('VortlinLoad') <> 0 then do
      say 'FAIL: cannot register VortlinLoad'
      exit 1
   end
call VortlinLoad
if RX_MD4('abc') \== 'a448017aaf21d8525fc10ae87aa6729d' then call fail 'RX_MD4'

parse version version
regina = pos('Regina', version) > 0
vortlin = 0
interpreters = ''
/* The shell's parent is this interpreter (its /proc files have no size
   for the stream functions to read by). */
address system 'cat /proc/$PPID/maps' with output stem maps.
if rc <> 0 | maps.0 = 0 then call fail 'cannot read the process map'
do i = 1 to maps.0
   if pos('/libVORTLIN.so', maps.i) > 0 then vortlin = 1
   if pos('/libregina', maps.i) > 0 & wordpos('regina', interpreters) = 0 then interpreters = interpreters 'regina'
end
if \vortlin then call fail 'libVORTLIN.so is not mapped'
if \regina & interpreters \= '' then call fail 'ooRexx process holds' interpreters

if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'host_process: ok'
exit 0

fail: procedure expose failures
   parse arg message
   say 'FAIL:' message
   failures = failures + 1
   return
