/* RX_GDIFF_PATCH in place on a file that is already up to date: a delta
   that rebuilds OLD exactly (one COPY of all of it, or COPY commands that
   abut) answers "OK" and OLD's digest and leaves the file untouched (same
   inode, modification time and hard links); a wrong digest is still
   refused; a delta that is not such a cover (a gap, the blocks out of
   order) rewrites the file. Runs under Regina and ooRexx. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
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
digest = RX_MD4(old)
header = 'D1FFD1FF04'x

/* name, delta commands, whether the file must stay untouched, its content after */
cases = 0
call case 'one COPY of all of OLD', 'FE'x || d2c(0, 4) || d2c(3000, 4), 1, old
call case 'three COPY commands that abut', 'FA0000'x || d2c(1000, 2) || 'FA'x || d2c(1000, 2) || d2c(1500, 2) ||,
   'FE'x || d2c(2500, 4) || d2c(500, 4), 1, old
call case 'a COPY of zero bytes among them', 'FA0000'x || d2c(1000, 2) || 'F9'x || d2c(1000, 2) || '00'x ||,
   'FA'x || d2c(1000, 2) || d2c(2000, 2), 1, old
call case 'the blocks out of order', 'FA'x || d2c(1500, 2) || d2c(1500, 2) || 'FA0000'x || d2c(1500, 2), 0,,
   substr(old, 1501) || left(old, 1500)
call case 'OLD but its last byte', 'FA0000'x || d2c(2999, 2), 0, left(old, 2999)
call case 'OLD and one byte more', 'FA0000'x || d2c(3000, 2) || '01'x || 'x', 0, old || 'x'
call case 'OLD as DATA', 'F7'x || d2c(3000, 2) || old, 0, old

do k = 1 to cases
   call put 'file.bin', old
   address system 'rm -f link.bin && ln file.bin link.bin && touch -d "2020-01-02 03:04:05" file.bin'
   before = facts('file.bin')
   call put 'k.gdiff', header || delta.k || '00'x
   r = RX_GDIFF_PATCH('file.bin', 'k.gdiff', 'file.bin', digest_of(after.k))
   call check r, 'OK' RX_MD4(after.k), name.k
   call check get('file.bin'), after.k, name.k': content'
   if untouched.k then call check facts('file.bin'), before, name.k': inode, time and links'
   else if facts('file.bin') == before then call fail name.k': the file was not rewritten'
end

/* Up to date, but the digest asked for is another: refused, the file as it was. */
call put 'file.bin', old
call put 'k.gdiff', header || 'FE'x || d2c(0, 4) || d2c(3000, 4) || '00'x
zeros = copies('0', 32)
call check RX_GDIFF_PATCH('file.bin', 'k.gdiff', 'file.bin', zeros),,
   'ERROR the result''s MD4 is' digest', not' zeros'; file.bin left unchanged', 'wrong digest'
call check get('file.bin'), old, 'file after a wrong digest'
/* A bad delta is refused the same whether or not its first commands cover OLD. */
call put 'k.gdiff', header || 'FA0000'x || d2c(3000, 2) || 'F9'x || d2c(2999, 2) || '02'x || '00'x
call check RX_GDIFF_PATCH('file.bin', 'k.gdiff', 'file.bin', digest),,
   'ERROR k.gdiff: COPY at delta offset 10 reads 2 bytes at position 2999, past the end of the old file (3000 bytes)',,
   'COPY past the end after a cover'

if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
exit 0

case: procedure expose cases name. delta. untouched. after.
   cases = cases + 1
   parse arg name.cases, delta.cases, untouched.cases, after.cases
   return

digest_of: procedure
   parse arg bytes
   return RX_MD4(bytes)

/* Inode, modification time and link count of a file. */
facts: procedure
   parse arg name
   address system 'stat -c "%i %y %h" 'name with output stem out.
   if out.0 < 1 then return ''
   return out.1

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
