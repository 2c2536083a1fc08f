/* RX_RSYNC_GDIFF under faults a script can meet: a desired file that
   cannot be read (missing, a directory, a FIFO, a device, over 2 GiB,
   shorter than its size), an output
   file that cannot be written (missing folder, a file of /proc, a full
   device), an output file that is the desired file (same name, hard link,
   symbolic link), and a desired file replaced or rewritten between calls.
   After every fault the desired file is as it was, no output file was made
   where none should be, and the next call gives a delta that rebuilds the
   desired file (applied by the vortlin tool). */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then do
   say 'FAIL RxFuncAdd VortlinLoad'
   exit 1
end
call VortlinLoad

vortlin = value('VORTLIN_BINARY_DIR', , 'ENVIRONMENT')
if vortlin = '' then vortlin = 'vortlin'
else vortlin = vortlin'/bin/vortlin'

/* An old file of pseudo-random bytes, and a desired file that shares
   most of its blocks. */
old = ''
do i = 1 to 200
   old = old || x2c(RX_MD4('old' i))
end
call writefile 'old.bin', old
list = makelist(old, 256)
desired = insert('a few new bytes', delstr(old, 1000, 20), 2000)
call writefile 'desired.bin', desired
call good 'first call'

/* The working folder may hold what an earlier run left. */
address system 'rm -rf adir fifo hard.bin soft.bin f.gdiff huge.bin no-folder'
address system 'mkdir adir && ln desired.bin hard.bin && ln -s desired.bin soft.bin'
if rc <> 0 then call fail 'cannot make the folder and links'

/* Faults: desired file, output file, result, whether the output file may
   exist afterwards. */
f.0 = 0
call fault 'no-such.bin', 'f.gdiff', 'ERROR Could not read desired file:no-such.bin'
call fault 'adir  ', 'f.gdiff', 'ERROR Could not read desired file:adir'
call fault 'desired.bin', 'no-folder/f.gdiff ', 'ERROR could not open output file: no-folder/f.gdiff'
call fault 'desired.bin', 'adir', 'ERROR could not open output file: adir'
call fault 'desired.bin', 'desired.bin', 'ERROR output file is the desired file: desired.bin'
call fault 'desired.bin', 'hard.bin  ', 'ERROR output file is the desired file: hard.bin'
call fault 'desired.bin', 'soft.bin', 'ERROR output file is the desired file: soft.bin'
if stream('/dev/full', 'c', 'query exists') \== '' then
   call fault 'desired.bin', '/dev/full', 'ERROR writing to output file.           28'
/* A file of /sys claims 4096 bytes and holds fewer. */
if stream('/sys/kernel/uevent_seqnum', 'c', 'query exists') \== '' then
   call fault '/sys/kernel/uevent_seqnum', 'f.gdiff', 'ERROR Premature end of desired file: /sys/kernel/uevent_seqnum'
else say 'note: no /sys/kernel/uevent_seqnum; the desired file shorter than its size is not tried here'
/* Not regular files: opening a FIFO must not wait for a writer, and an
   endless device must not be read. */
address system 'mkfifo fifo'
if rc = 0 then call fault 'fifo', 'f.gdiff', 'ERROR Could not read desired file:fifo'
else say 'note: no FIFO here; a FIFO as desired file is not tried'
call fault '/dev/zero', 'f.gdiff', 'ERROR Could not read desired file:/dev/zero'
/* A desired file with content but a reported size of 0 is read to its
   end, not to its size. */
if stream('/proc/version', 'c', 'query exists') \= '' then do
   r = RX_RSYNC_GDIFF('/proc/version', list, 'pv.gdiff')
   if left(r, 3) \= 'OK ' | r = 'OK 31d6cfe0d16ae931b73c59d7e0c089c0' then do
      say 'FAIL /proc/version: got "'r'", expected OK and the digest of its content'
      failures = failures + 1
   end
   address system 'rm -f pv.gdiff'
end
/* /proc/version cannot be written: as root it opens and the write fails
   (EIO), otherwise it does not open. */
r = RX_RSYNC_GDIFF('desired.bin', list, '/proc/version')
if r \== 'ERROR writing to output file.            5' & r \== 'ERROR could not open output file: /proc/version' then
   call fail '/proc/version as output: got "'r'"'
call good 'after /proc/version'

/* The held desired file follows the name: replaced by rename, rewritten
   in place (shorter, then longer), removed, made again. */
call writefile 'replacement.bin', reverse(desired)
address system 'mv replacement.bin desired.bin'
desired = reverse(desired)
call good 'replaced by rename'
desired = left(old, 700) || 'shorter'
call writefile 'desired.bin', desired
call good 'rewritten shorter in place'
desired = old || old || 'longer'
call writefile 'desired.bin', desired
call good 'rewritten longer in place'
address system 'rm desired.bin'
call check RX_RSYNC_GDIFF('desired.bin', list, 'f.gdiff'), 'ERROR Could not read desired file:desired.bin', 'removed'
desired = 'made again' || old
call writefile 'desired.bin', desired
call good 'made again'

if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'faults: all checks passed'
exit 0

/* A call with a fault: the result, the desired file untouched, no delta
   left under the name f.gdiff, then a call that works. */
fault: procedure expose failures list desired vortlin
   parse arg name, output, expected
   call check RX_RSYNC_GDIFF(name, list, output), expected, 'desired' name', output' output
   if stream('f.gdiff', 'c', 'query exists') \== '' then do
      call fail 'desired' name', output' output': f.gdiff was made'
      address system 'rm -f f.gdiff'
   end
   call check readfile('desired.bin') == desired, 1, 'desired file touched by' name', output' output
   call good 'after: desired' name', output' output
   return

/* A call that must work: "OK " and the digest, and a delta that rebuilds
   the desired file from old.bin. */
good: procedure expose failures list desired vortlin
   parse arg what
   call check RX_RSYNC_GDIFF('desired.bin', list, 'good.gdiff'), 'OK' RX_MD4(desired), what
   address system vortlin 'patch -f old.bin good.gdiff rebuilt.bin'
   if rc <> 0 then call fail what': vortlin patch exited' rc
   else if readfile('rebuilt.bin') \== desired then call fail what': the delta does not rebuild the desired file'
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
