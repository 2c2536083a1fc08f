/* RX_RSYNC_GDIFF as a script uses it: a signature list built with
   RX_RSYNC32_MD4 for an old file, deltas for changed versions, "OK " and
   the desired file's MD4, and every delta applied here (a small GDIFF
   applier in REXX) to rebuild the desired file byte for byte. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then call fail 'RxFuncAdd VortlinLoad'
call VortlinLoad

/* An old file of pseudo-random bytes: 16 bytes per digest. */
old = ''
do i = 1 to 1250
   old = old || x2c(RX_MD4('block' i))
end
call writefile 'old.bin', old
bs = 512
list = makelist(old, bs)

call road 'equal', old, list
call road 'insert', insert('inserted text', old, 3000), list
call road 'insert at front', 'xyz' || old, list
call road 'deletion', delstr(old, 7000, 1234), list
call road 'change', overlay('CHANGED', old, 10001), list
call road 'moved', substr(old, 12001) || left(old, 12000), list
call road 'repeated', left(old, 2048) || left(old, 2048) || substr(old, 1025, 512), list
call road 'tail only', right(old, 300), list
call road 'empty', '', list
call road 'shorter than a block', substr(old, 5, 100), list
call road 'nothing shared', reverse(old), list
call road 'count 0', old, makelist('', bs)

/* Block sizes from 1 byte to a few MiB. */
small = left(old, 600)
sizes = '1 7 64 1000'
do j = 1 to words(sizes)
   b = word(sizes, j)
   call road 'block size' b, insert('++', delstr(small, 100, 3), 300), makelist(small, b)
end
big = copies(left(old, 4096), 1280)            /* 5 MiB */
bigdesired = insert('!', big, 1048576) || 'end'
call writefile 'big.bin', big
call road 'block size 2 MiB', bigdesired, makelist(big, 2097152), 'big.bin'

/* The quick flag: a list entry that agrees on its first 4 digest bytes only. */
blk = left(old, 64)
sig = x2c(RX_RSYNC32_MD4(blk))
fake = left(sig, 12) || bitxor(substr(sig, 13, 1), 'FF'x) || substr(sig, 14)
qlist = left('', 81) || right(64, 7) || right(1, 9) || left('', 35) || fake
call writefile 'blk.bin', blk
call check RX_RSYNC_GDIFF('blk.bin', qlist, 'q.gdiff', 1), 'OK' RX_MD4(blk), 'quick result'
call check c2x(readfile('q.gdiff')), 'D1FFD1FF04F900004000', 'quick copies'
call check RX_RSYNC_GDIFF('blk.bin', qlist, 'q.gdiff', 0), 'OK' RX_MD4(blk), 'full result'
call check c2x(left(readfile('q.gdiff'), 6)), 'D1FFD1FF0440', 'full compares 16 bytes'

/* Two calls in a row give the same delta. */
call writefile 'twice.bin', insert('abc', old, 777)
call check RX_RSYNC_GDIFF('twice.bin', list, 'one.gdiff'), 'OK' RX_MD4(readfile('twice.bin')), 'first call'
call check RX_RSYNC_GDIFF('twice.bin', list, 'two.gdiff'), 'OK' RX_MD4(readfile('twice.bin')), 'second call'
call check readfile('one.gdiff') == readfile('two.gdiff'), 1, 'same delta twice'

/* Result texts a script acts on. */
call check RX_RSYNC_GDIFF('old.bin', list), 'ERROR must specify 3 to 5 arguments', 'two arguments'
call check RX_RSYNC_GDIFF('old.bin', list, 'six.gdiff', 1, 'I', 2), 'ERROR must specify 3 to 5 arguments', 'six arguments'
call check RX_RSYNC_GDIFF('old.bin', list, 'five.gdiff', 1, 2), "ERROR mode is I (a delta for patching in place) or blank, not '2'", 'a mode that is not I'
call check stream('five.gdiff', 'c', 'query exists'), '', 'no file for five arguments'
parse source system .
if left(system, 3) \= 'WIN' then  /* Windows has no /dev/full */
   call check RX_RSYNC_GDIFF('old.bin', list, '/dev/full'), 'ERROR writing to output file.           28', '/dev/full'
call check RX_RSYNC_GDIFF('no such file  ', list, 'x.gdiff'), 'ERROR Could not read desired file:no such file', 'missing file'
call check RX_RSYNC_GDIFF('old.bin', 'not a list', 'x.gdiff'), 'ERROR error reading', 'bad list'
call check RX_RSYNC_GDIFF('old.bin', list, 'old.bin'), 'ERROR output file is the desired file: old.bin', 'output is desired'
call check readfile('old.bin') == old, 1, 'desired file untouched'
call check RX_RSYNC_GDIFF(' ', list, ' '), 'ERROR desired file not specified', 'blank names'

call VortlinDrop
if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'gdiff_road: ok'
exit 0

/* Writes `desired`, makes its delta against `list` and rebuilds it from
   the old file (old.bin unless named). */
road: procedure expose failures old
   parse arg what, desired, list, oldname
   if oldname = '' then oldname = 'old.bin'
   call writefile 'desired.bin', desired
   call check RX_RSYNC_GDIFF('desired.bin', list, 'delta.gdiff'), 'OK' RX_MD4(desired), what 'result'
   delta = readfile('delta.gdiff')
   rebuilt = apply(readfile(oldname), delta)
   if rebuilt \== desired then call fail what': the delta does not rebuild the desired file'
   if pos('two DATA', shape(delta)) > 0 then call fail what': two DATA commands in a row'
   return

/* The signature list of `data` in blocks of `bs` bytes. */
makelist: procedure
   parse arg data, bs
   n = (length(data) + bs - 1) % bs
   list = left('vortlin signature list', 81) || right(bs, 7) || right(n, 9) || left('', 35)
   do k = 1 to n
      start = (k - 1) * bs + 1
      list = list || x2c(RX_RSYNC32_MD4(substr(data, start, min(bs, length(data) - start + 1))))
   end
   return list

/* Applies a GDIFF delta to `old`; returns the result, or '?' if malformed. */
apply: procedure
   parse arg old, delta
   if left(delta, 5) \== 'D1FFD1FF04'x then return '?'
   i = 6
   out = ''
   do forever
      if i > length(delta) then return '?'
      c = c2d(substr(delta, i, 1))
      i = i + 1
      if c = 0 then leave
      if c <= 248 then do
         select
            when c <= 246 then n = c
            when c = 247 then do; n = c2d(substr(delta, i, 2)); i = i + 2; end
            otherwise n = c2d(substr(delta, i, 4)); i = i + 4
         end
         out = out || substr(delta, i, n)
         i = i + n
         iterate
      end
      if c = 255 then do; pw = 8; lw = 4; end
      else do
         if c <= 251 then pw = 2; else pw = 4
         lw = word('1 2 4', (c - 249) // 3 + 1)
      end
      p = c2d(substr(delta, i, pw)); i = i + pw
      n = c2d(substr(delta, i, lw)); i = i + lw
      out = out || substr(old, p + 1, n)
   end
   if i <= length(delta) then return '?'
   return out

/* 'two DATA' when two DATA commands follow each other. */
shape: procedure
   parse arg delta
   i = 6
   last = ''
   do while i <= length(delta)
      c = c2d(substr(delta, i, 1))
      i = i + 1
      if c = 0 then leave
      if c <= 248 then do
         if last = 'D' then return 'two DATA'
         last = 'D'
         select
            when c <= 246 then n = c
            when c = 247 then do; n = c2d(substr(delta, i, 2)); i = i + 2; end
            otherwise n = c2d(substr(delta, i, 4)); i = i + 4
         end
         i = i + n
      end
      else do
         last = 'C'
         if c <= 251 then pw = 2; else pw = 4
         i = i + pw + word('1 2 4', (c - 249) // 3 + 1)
      end
   end
   return 'ok'

writefile: procedure
   parse arg name, data
   call stream name, 'c', 'open write replace'
   if data \== '' then call charout name, data
   call stream name, 'c', 'close'
   return

readfile: procedure
   parse arg name
   call stream name, 'c', 'open read'
   data = charin(name, 1, chars(name))
   call stream name, 'c', 'close'
   return data

check: procedure expose failures
   parse arg got, expected, what
   if got \== expected then call fail what': got "'got'" expected "'expected'"'
   return

fail: procedure expose failures
   parse arg message
   say 'FAIL' message
   failures = failures + 1
   return
