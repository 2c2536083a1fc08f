/* examples/apply.rexx gives the messages `vortlin patch` prints and
   RX_GDIFF_PATCH returns, word for word: for each kind of malformed delta
   (the delta's name, then what is wrong) and for a result whose MD4 is not
   the one asked for ("...; NEW left unchanged"); and as RX_GDIFF_PATCH for
   a malformed digest. Runs under Regina and
   ooRexx; apply.rexx runs under the same interpreter. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
source = value('VORTLIN_SOURCE_DIR', , 'ENVIRONMENT')
if source = '' then source = '.'
apply = source'/examples/apply.rexx'
interpreter = value('VORTLIN_REXX', , 'ENVIRONMENT')
if interpreter = '' then interpreter = 'regina'
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then
   if RxFuncQuery('VortlinLoad') <> 0 then do
      say 'FAIL: cannot register VortlinLoad'
      exit 1
   end
call VortlinLoad

old = ''
do i = 0 to 299
   old = old || d2c(i // 256)
end
call put 'old.bin', old
hdr = 'D1FFD1FF04'x
/* name, delta, digest to check */
n = 0
n = n + 1; name.n = 'header cut after 3 bytes'; delta.n = 'D1FFD1'x;            md4.n = ''
n = n + 1; name.n = 'empty delta';              delta.n = '';                   md4.n = ''
n = n + 1; name.n = 'bad magic';                delta.n = 'D1FFD1FE0400'x;      md4.n = ''
n = n + 1; name.n = 'version 3';                delta.n = 'D1FFD1FF0300'x;      md4.n = ''
n = n + 1; name.n = 'no end command';           delta.n = hdr || '02'x || 'AB';  md4.n = ''
n = n + 1; name.n = 'cut in DATA';              delta.n = hdr || '05'x || 'AB';  md4.n = ''
n = n + 1; name.n = 'cut in COPY';              delta.n = hdr || 'FA000100'x;    md4.n = ''
n = n + 1; name.n = 'COPY past the end';        delta.n = hdr || 'F9012B0200'x;  md4.n = ''
n = n + 1; name.n = 'trailing bytes';           delta.n = hdr || '01'x || 'A' || '0000'x; md4.n = ''
n = n + 1; name.n = 'negative DATA length';     delta.n = hdr || 'F8FFFFFFFF00'x; md4.n = ''
n = n + 1; name.n = 'MD4 mismatch';             delta.n = hdr || '03'x || 'abc' || '00'x; md4.n = copies('A', 32)
/* The tool refuses a malformed --md4 as a usage error (exit 2, with a hint
   on --help); apply.rexx answers it as RX_GDIFF_PATCH does. */
n = n + 1; name.n = 'malformed MD4';            delta.n = hdr || '03'x || 'abc' || '00'x; md4.n = 'abc'
usage_error = n

do i = 1 to n
   call put 'bad.gdiff', delta.i
   address system 'rm -f new.bin'
   if md4.i = '' then check = ''
   else check = '--md4' md4.i
   tool = last_line('vortlin patch old.bin bad.gdiff new.bin' check)
   script = last_line(interpreter apply 'old.bin bad.gdiff new.bin' md4.i)
   if md4.i = '' then function = RX_GDIFF_PATCH('old.bin', 'bad.gdiff', 'new.bin')
   else function = RX_GDIFF_PATCH('old.bin', 'bad.gdiff', 'new.bin', md4.i)
   if i \= usage_error then call expect tool, 'vortlin: ', name.i '(vortlin patch)'
   call expect script, 'apply.rexx: ', name.i '(apply.rexx)'
   call expect function, 'ERROR ', name.i '(RX_GDIFF_PATCH)'
   if i \= usage_error & substr(script, 13) \== substr(tool, 10) then
      call fail name.i': apply.rexx says "'script'", vortlin patch "'tool'"'
   if substr(script, 13) \== substr(function, 7) then
      call fail name.i': apply.rexx says "'script'", RX_GDIFF_PATCH "'function'"'
   if stream('new.bin', 'c', 'query exists') \= '' then call fail name.i': new.bin written'
end

call VortlinDrop
if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'apply_messages: ok'
exit 0

/* The last line a command writes to standard error. */
last_line: procedure
   parse arg command
   trace off                              /* the commands fail on purpose */
   err. = ''; err.0 = 0
   address system command with error stem err.
   i = err.0
   return err.i

expect: procedure expose failures
   parse arg text, prefix, what
   if left(text, length(prefix)) \== prefix then call fail what': "'text'" does not begin with "'prefix'"'
   return

put: procedure
   parse arg name, bytes
   address system 'rm -f' name
   call stream name, 'c', 'open write replace'
   call charout name, bytes
   call stream name, 'c', 'close'
   return

fail: procedure expose failures
   parse arg message
   say 'FAIL:' message
   failures = failures + 1
   return
