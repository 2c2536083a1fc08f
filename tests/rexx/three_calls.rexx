/* The whole road in three calls, RX_RSYNC_SIGNATURE, RX_RSYNC_GDIFF and
   RX_GDIFF_PATCH, as a script uses them: lists byte-identical to those of
   `vortlin signature`, block sizes in the forms REXX arithmetic gives,
   the patched file and its MD4, the error texts and argument counts, and
   VortlinVersion against `vortlin --version`. Runs under Regina and ooRexx. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then
   if RxFuncQuery('VortlinLoad') <> 0 then do
      say 'FAIL: cannot register VortlinLoad'
      exit 1
   end
call VortlinLoad

/* OLD: 5000 bytes; NEW: OLD with a change in the middle and more at the end. */
old = ''
do i = 0 to 4999
   old = old || d2c((i * 7 + i % 256) // 256)
end
new = left(old, 2000) || 'a change' || substr(old, 2101) || copies('tail', 50)
call put 'old.bin', old
call put 'new.bin', new

/* Signature lists: the same bytes as the tool's, for each form of a block size. */
address system 'vortlin signature -f old.bin tool.sig'
call check RX_RSYNC_SIGNATURE('old.bin'), get('tool.sig'), 'default block size'
address system 'vortlin signature -f -b 64 old.bin tool64.sig'
tool64 = get('tool64.sig')
sizes = '64 64.0 6.4E1 +64 640E-1'
do i = 1 to words(sizes)
   call check RX_RSYNC_SIGNATURE('old.bin', word(sizes, i)), tool64, 'block size' word(sizes, i)
end
call check RX_RSYNC_SIGNATURE('old.bin', 32 * 2.0), tool64, 'block size 32 * 2.0'
call check length(tool64), 132 + 20 * 79, 'list length'

/* The road: sign OLD, make the delta against the list, patch OLD into a copy of NEW. */
list = RX_RSYNC_SIGNATURE('old.bin', 64)
made = RX_RSYNC_GDIFF('new.bin', list, 'road.gdiff')
call check word(made, 1), 'OK', 'RX_RSYNC_GDIFF:' made
digest = word(made, 2)
call check RX_GDIFF_PATCH('old.bin', 'road.gdiff', 'rebuilt.bin'), 'OK' digest, 'patch'
call check get('rebuilt.bin'), new, 'rebuilt file'
call check RX_GDIFF_PATCH('old.bin', 'road.gdiff', 'checked.bin', translate(digest)), 'OK' digest, 'patch with a check'
call check RX_MD4(get('checked.bin')), digest, 'checked file'

/* Failures: an ERROR text naming what is wrong; the result file is not changed. */
call put 'kept.bin', 'precious'
zeros = copies('0', 32)
call check RX_GDIFF_PATCH('old.bin', 'road.gdiff', 'kept.bin', zeros),,
   'ERROR the result''s MD4 is' digest', not' zeros'; kept.bin left unchanged', 'MD4 mismatch'
call check get('kept.bin'), 'precious', 'file after an MD4 mismatch'
call put 'bad.gdiff', 'D1FFD1FF04F9138802'x || '00'x
call check RX_GDIFF_PATCH('old.bin', 'bad.gdiff', 'kept.bin'),,
   'ERROR bad.gdiff: COPY at delta offset 5 reads 2 bytes at position 5000, past the end of the old file (5000 bytes)',,
   'COPY past the end'
call check get('kept.bin'), 'precious', 'file after a bad delta'
call RX_GDIFF_PATCH 'old.bin', 'bad.gdiff', 'fresh.bin'
if stream('fresh.bin', 'c', 'query exists') \= '' then call fail 'a failed patch left fresh.bin'
call check RX_GDIFF_PATCH('none.bin', 'road.gdiff', 'x.bin'), 'ERROR none.bin: No such file or directory', 'missing OLD'
call check RX_GDIFF_PATCH('old.bin', 'road.gdiff', 'old.bin'),,
   'ERROR old.bin: patching the old file in place needs the MD4 digest of the result, so that a delta is never applied twice',,
   'NEW is OLD, no digest'
call check get('old.bin'), old, 'OLD after patching onto itself was refused'
call check RX_GDIFF_PATCH('old.bin', 'road.gdiff', 'road.gdiff', digest),,
   'ERROR road.gdiff: is also an input of this command; give another output name', 'NEW is the delta'
call put 'inplace.bin', old
call check RX_GDIFF_PATCH('inplace.bin', 'road.gdiff', 'inplace.bin', digest), 'OK' digest, 'in place with the digest'
call check get('inplace.bin'), new, 'file patched in place'
call check RX_GDIFF_PATCH('old.bin', 'road.gdiff', 'x.bin', 'abc'),,
   'ERROR an MD4 digest has 32 hexadecimal digits, not ''abc''', 'malformed MD4'
call check RX_GDIFF_PATCH('old.bin', 'road.gdiff'), 'ERROR must specify 3 to 6 arguments', 'patch with 2 arguments'
call check RX_GDIFF_PATCH(' ', 'road.gdiff', 'x.bin'), 'ERROR old file not specified', 'blank OLD'
call check RX_RSYNC_SIGNATURE(), 'ERROR must specify 1 to 4 arguments', 'signature with no argument'
call check RX_RSYNC_SIGNATURE('old.bin', 64, 'x.sig', 1, 1), 'ERROR must specify 1 to 4 arguments', 'signature with 5 arguments'
call check RX_RSYNC_SIGNATURE('none.bin'), 'ERROR none.bin: No such file or directory', 'signature of a missing file'
bads = '0 64.5 -64 1E7 x'
do i = 1 to words(bads)
   call check RX_RSYNC_SIGNATURE('old.bin', word(bads, i)),,
      'ERROR bad block size: '''word(bads, i)''' (a whole number from 1 to 9999999)', 'block size' word(bads, i)
end

/* VortlinVersion: the tool's version; given an argument, error 40. */
address system 'vortlin --version' with output stem version.
call check 'vortlin' VortlinVersion(), version.1, 'VortlinVersion'
signal on syntax name version_error
x = VortlinVersion('x')
call fail 'VortlinVersion(''x'') raised no error'
signal version_done
version_error:
   if rc <> 40 then call fail 'VortlinVersion(''x'') raised error' rc
version_done:
signal off syntax

call VortlinDrop
if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'three_calls: ok'
exit 0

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
