/* RX_FILE_MD4 as a script uses it: the digest of a file in the form RX_MD4
   gives for its bytes and `vortlin md4` prints for it, for files that are
   empty, small and larger than the buffer they are read through; a FIFO
   read once its writer comes; each failure an ERROR text;
   and the one test that serves the results of every function that works
   on files: a result that begins with "ERROR" failed, any other succeeded.
   Runs under Regina and ooRexx. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then
   if RxFuncQuery('VortlinLoad') <> 0 then do
      say 'FAIL: cannot register VortlinLoad'
      exit 1
   end
call VortlinLoad

big = ''
do i = 0 to 999
   big = big || d2c(i // 256) || copies(d2c((i * 7) // 256), 299)
end
call put 'empty.bin', ''
call put 'small.bin', 'abc'
call put 'big.bin', big                  /* 300,000 bytes */
files = 'empty.bin small.bin big.bin'
contents.1 = ''; contents.2 = 'abc'; contents.3 = big
do i = 1 to words(files)
   f = word(files, i)
   sum = RX_FILE_MD4(f)
   call check sum, RX_MD4(contents.i), f 'against RX_MD4'
   address system 'vortlin md4' f with output stem tool.
   call check sum'  'f, tool.1, f 'against vortlin md4'
end
call check RX_FILE_MD4('  small.bin  '), RX_MD4('abc'), 'blanks around the name'

/* A FIFO: read once a program writes to it (started here before the
   call, which waits for it; the wait itself is tried in fifo_partners.sh
   and rexx_output.sh). POSIX: Windows has no FIFOs. */
parse source system .
if left(system, 3) \= 'WIN' then do
   address system 'rm -f fifo; mkfifo fifo; timeout 120 cat small.bin > fifo &'
   call check RX_FILE_MD4('fifo'), RX_MD4('abc'), 'a FIFO with a writer'
end

/* Failures. */
call check RX_FILE_MD4('missing.bin'), 'ERROR missing.bin: No such file or directory', 'a missing file'
call check RX_FILE_MD4('.'), 'ERROR .: is a directory', 'a folder'
call check RX_FILE_MD4(' '), 'ERROR file not specified', 'a blank name'
call check RX_FILE_MD4(), 'ERROR must specify 1 argument', 'no argument'
call check RX_FILE_MD4('small.bin', 'x'), 'ERROR must specify 1 argument', 'two arguments'
call check RX_FILE_MD4('small.bin' || '00'x || 'x'), 'ERROR small.bin' || '00'x || 'x: No such file or directory', 'a NUL in the name'

/* One test for every result: success never begins with "ERROR". */
list = RX_RSYNC_SIGNATURE('big.bin')
made = RX_RSYNC_GDIFF('small.bin', list, 'd.gdiff')
calls.1 = list;                                           good.1 = 1
calls.2 = RX_RSYNC_SIGNATURE('missing.bin');              good.2 = 0
calls.3 = made;                                           good.3 = 1
calls.4 = RX_RSYNC_GDIFF('missing.bin', list, 'e.gdiff'); good.4 = 0
calls.5 = RX_GDIFF_PATCH('big.bin', 'd.gdiff', 'p.bin', word(made, 2));  good.5 = 1
calls.6 = RX_GDIFF_PATCH('big.bin', 'missing.gdiff', 'q.bin');          good.6 = 0
calls.7 = RX_FILE_MD4('p.bin');                           good.7 = 1
calls.8 = RX_FILE_MD4('missing.bin');                     good.8 = 0
do i = 1 to 8
   call check left(calls.i, 5) \== 'ERROR', good.i, 'the one test, call' i':' left(calls.i, 40)
end
call check calls.7, word(made, 2), 'the patched file''s digest'

call VortlinDrop
if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'file_md4: ok'
exit 0

put: procedure
   parse arg name, bytes
   call stream name, 'c', 'open write replace'
   call charout name, bytes
   call stream name, 'c', 'close'
   return

check: procedure expose failures
   parse arg got, expected, what
   if got \== expected then do
      if length(got) > 200 then got = 'a text of' length(got) 'bytes'
      if length(expected) > 200 then expected = 'a text of' length(expected) 'bytes'
      say 'FAIL:' what': got "'got'" expected "'expected'"'
      failures = failures + 1
   end
   return
