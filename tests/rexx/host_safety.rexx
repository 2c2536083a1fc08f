/* The host interpreter survives what the file functions meet: a pipe or
   FIFO whose reader goes away (the call returns its ERROR text and the
   script goes on, no SIGPIPE death), FIFO inputs (OLD refused at once,
   the others waited on for a writer), names with a NUL byte, /dev/null as OLD
   and as a file to sign, a file that reports size 0 (/proc/version), a list
   too long for a REXX string, and standard output written in place between
   the script's own lines. Cases that could kill or hang the interpreter run
   in a second one (the interpreter this script runs under), with timeout. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then do
   say 'FAIL RxFuncAdd VortlinLoad'
   exit 1
end
call VortlinLoad

rexx = value('VORTLIN_REXX', , 'ENVIRONMENT')
if rexx = '' then do
   parse version v
   if pos('REXX-Regina', v) > 0 then rexx = 'regina'
   else rexx = 'rexx'
end

address system 'rm -rf hs && mkdir hs'
call directory 'hs'
/* OLD, NEW with an unmatched tail of 2 MB (more than a pipe holds), the
   list, a delta, and a delta that makes NEW from nothing. */
old = ''
do i = 1 to 2000
   old = old || x2c(RX_MD4('old' i))
end
new = left(old, 20000) || 'an edit' || substr(old, 20001) || copies(x2c(RX_MD4('tail')), 131072)
call writefile 'old', old
call writefile 'new', new
call writefile 'empty', ''
list = RX_RSYNC_SIGNATURE('old', 512)
call check word(RX_RSYNC_GDIFF('new', list, 'd'), 1), 'OK', 'the delta'
call check word(RX_RSYNC_GDIFF('new', RX_RSYNC_SIGNATURE('empty'), 'from-nothing'), 1), 'OK', 'the delta from nothing'

/* ---- a reader that goes away: the ERROR text, and the script goes on ---- */
call writefile 'child.rexx', ,
   'options NOEXT_COMMANDS_AS_FUNCS' || '0a'x ||,
   'parse arg fn out' || '0a'x ||,
   "if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then exit 1" || '0a'x ||,
   'call VortlinLoad' || '0a'x ||,
   "if fn = 'gdiff' then r = RX_RSYNC_GDIFF('new', charin('sig', 1, chars('sig')), out)" || '0a'x ||,
   "else r = RX_GDIFF_PATCH('old', 'd', out)" || '0a'x ||,
   "call lineout 'result.txt', r" || '0a'x ||,
   "call lineout 'result.txt', 'went on'" || '0a'x ||,
   "call lineout 'result.txt'" || '0a'x ||,
   'exit 0'
call writefile 'sig', list
/* function | output | how the reader goes away | the result */
c.1 = 'gdiff|/dev/stdout|pipe|ERROR writing to output file.           32'
c.2 = 'patch|/dev/stdout|pipe|ERROR /dev/stdout: cannot write the result: Broken pipe'
c.3 = 'gdiff|pf|fifo|ERROR writing to output file.           32'
c.4 = 'patch|pf|fifo|ERROR pf: cannot write the result: Broken pipe'
c.0 = 4
address system 'mkfifo pf'
do i = 1 to c.0
   parse var c.i fn '|' out '|' how '|' expected
   address system 'rm -f result.txt'
   if how = 'pipe' then
      address system 'timeout 300' rexx './child.rexx' fn out '| head -c 10 > /dev/null'
   else
      /* The reader takes 100 bytes and goes; the writer starts once the
         reader waits in its open of the FIFO (or has it open). */
      address system 'head -c 100 pf > /dev/null & pid=$!;',
         'for i in $(seq 2400); do grep -q wait_for_partner /proc/$pid/wchan 2>/dev/null && break;',
         'ls -l /proc/$pid/fd 2>/dev/null | grep -q pf && break; sleep 0.05; done;',
         'timeout 300' rexx './child.rexx' fn out '; wait'
   got = readfile('result.txt')
   call check got, expected || '0a'x || 'went on' || '0a'x, fn 'to a' how 'whose reader goes away'
end

/* ---- FIFO inputs: OLD refused at once, the others wait for their writer ---- */
call writefile 'inputs.rexx', ,
   'options NOEXT_COMMANDS_AS_FUNCS' || '0a'x ||,
   "if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then exit 1" || '0a'x ||,
   'call VortlinLoad' || '0a'x ||,
   "call lineout 'inputs.txt', RX_GDIFF_PATCH('pf', 'd', 'out1')" || '0a'x ||,
   "address system 'timeout 120 cat d > pf &'" || '0a'x ||,
   "call lineout 'inputs.txt', RX_GDIFF_PATCH('old', 'pf', 'out2')" || '0a'x ||,
   "address system 'timeout 120 cat old > pf &'" || '0a'x ||,
   "call lineout 'inputs.txt', c2x(RX_MD4(RX_RSYNC_SIGNATURE('pf', 512)))" || '0a'x ||,
   "call lineout 'inputs.txt'" || '0a'x ||,
   'exit 0'
address system 'rm -f inputs.txt; timeout 120' rexx './inputs.rexx'
call check readfile('inputs.txt'),,
   'ERROR pf: not a regular file (OLD is read at random positions; a pipe, FIFO or device other than /dev/null cannot be)' || '0a'x ||,
   'OK' RX_MD4(new) || '0a'x ||,
   c2x(RX_MD4(list)) || '0a'x, 'FIFO inputs'
call check stream('out1', 'c', 'query exists'), '', 'a refused FIFO input left an output'
call check readfile('out2') == new, 1, 'the patch of a delta read from a FIFO'

/* ---- names with a NUL byte name no file ---- */
nul = 'old' || '00'x || '.no.such.file'
call check RX_GDIFF_PATCH(nul, 'd', 'out3'), 'ERROR' nul': No such file or directory', 'OLD name with a NUL byte'
call check RX_GDIFF_PATCH('old', 'd' || '00'x || 'x', 'out3'), 'ERROR d' || '00'x || 'x: No such file or directory', 'delta name with a NUL byte'
call check RX_GDIFF_PATCH('old', 'd', 'out3' || '00'x || 'x'), 'ERROR out3' || '00'x || 'x: No such file or directory', 'NEW name with a NUL byte'
call check RX_RSYNC_SIGNATURE(nul), 'ERROR' nul': No such file or directory', 'signature of a name with a NUL byte'
call check stream('out3', 'c', 'query exists'), '', 'a name with a NUL byte made a file'

/* ---- /dev/null: an empty OLD, and signed as an empty file ---- */
call check RX_GDIFF_PATCH('/dev/null', 'from-nothing', 'made'), 'OK' RX_MD4(new), '/dev/null as OLD'
call check readfile('made') == new, 1, '/dev/null as OLD: the file made'
call check RX_RSYNC_SIGNATURE('/dev/null') == RX_RSYNC_SIGNATURE('empty'), 1, 'the list of /dev/null'
call check RX_GDIFF_PATCH('/dev/zero', 'd', 'made2'), 'ERROR /dev/zero: not a regular file (OLD is read at random positions; a pipe, FIFO or device other than /dev/null cannot be)', '/dev/zero as OLD'

/* ---- a file that reports size 0 is signed to its end ---- */
if stream('/proc/version', 'c', 'query exists') \= '' then do
   address system 'cat /proc/version > version.copy'
   call check RX_RSYNC_SIGNATURE('/proc/version') == RX_RSYNC_SIGNATURE('version.copy'), 1, 'the list of /proc/version'
end

/* ---- a list longer than a REXX string may be: ERROR naming a block size ---- */
address system 'truncate -s 108000000 sparse1 && truncate -s 5368709120 sparse5'
call check RX_RSYNC_SIGNATURE('sparse1', 1),,
   'ERROR the list of 108000000 blocks of 1 bytes would pass 2147483647 bytes; use a block size of 2', '108 MB in blocks of 1'
call check RX_RSYNC_SIGNATURE('sparse5', 20),,
   'ERROR the list of 268435456 blocks of 20 bytes would pass 2147483647 bytes; use a block size of 51', '5 GiB in blocks of 20'
address system 'rm -f sparse1 sparse5'

/* ---- standard output written in place between the script's own lines ---- */
call writefile 'say.rexx', ,
   'options NOEXT_COMMANDS_AS_FUNCS' || '0a'x ||,
   "if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then exit 1" || '0a'x ||,
   'call VortlinLoad' || '0a'x ||,
   "say 'before'" || '0a'x ||,
   "r = RX_GDIFF_PATCH('old', 'd', '/dev/stdout')" || '0a'x ||,
   "say 'after' word(r, 1)" || '0a'x ||,
   "r = RX_RSYNC_GDIFF('new', charin('sig', 1, chars('sig')), '/dev/stdout')" || '0a'x ||,
   "say 'again' word(r, 1)" || '0a'x ||,
   'exit 0'
address system 'timeout 300' rexx './say.rexx > said.txt'
call check readfile('said.txt') == 'before' || '0a'x || new || 'after OK' || '0a'x || readfile('d') || 'again OK' || '0a'x, 1,,
   'NEW and the delta to /dev/stdout between the script''s lines'
/* ... never one of the inputs: standard output redirected to OLD. */
address system 'cp old old.keep; timeout 300' rexx './say.rexx 1<>old > /dev/null 2>&1; cmp -s old old.keep'
call check rc, 0, 'standard output that is OLD was written'

call directory '..'
address system 'rm -rf hs'
if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'host_safety: all checks passed'
exit 0

writefile: procedure
   parse arg name, data
   call stream name, 'c', 'open write replace'
   if data \== '' then call charout name, data
   call stream name, 'c', 'close'
   return

readfile: procedure
   parse arg name
   if stream(name, 'c', 'query exists') = '' then return ''
   call stream name, 'c', 'open read'
   data = charin(name, 1, chars(name))
   call stream name, 'c', 'close'
   return data

check: procedure expose failures
   parse arg got, expected, what
   if got \== expected then do
      say 'FAIL' what': got "'strip(left(got, 200))'" expected "'strip(left(expected, 200))'"'
      failures = failures + 1
   end
   return
