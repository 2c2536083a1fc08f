/* apply.rexx: applies a GDIFF delta to an old file, in plain REXX.
 *
 *   regina apply.rexx OLD DELTA NEW [MD4]
 *   call 'apply.rexx' old, delta, new [, md4]        (as a routine)
 *
 * Reads DELTA with charin, takes COPY ranges from OLD with charin and
 * writes the result with charout into a temporary file beside NEW. Every
 * GDIFF command (0 to 255) is understood; COPY positions count from 0.
 * MD4 is the digest that RX_RSYNC_GDIFF (or `vortlin delta`) returned for
 * the desired file; the result is read back and checked with RX_FILE_MD4,
 * in pieces, so memory stays small at any size. Only a complete, checked result
 * is renamed to NEW (with mv, or move on Windows); on any failure the temporary
 * file is removed and NEW is left as it was.
 *
 * As a command: prints "OK", the bytes copied from OLD and the literal
 * bytes, and exits 0; or exits 1 with a message on standard error.
 * As a routine: returns "OK copied literal", or a text starting "ERROR".
 * A delta or a digest that is wrong gets the message `vortlin patch`
 * prints and RX_GDIFF_PATCH returns after "ERROR ": the delta's name and
 * what is wrong with it, or the two digests and "NEW left unchanged".
 */
options NOEXT_COMMANDS_AS_FUNCS
parse source . how .
if how = 'COMMAND' then parse arg old delta new md4 .
else parse arg old, delta, new, md4
/* NUMERIC DIGITS: c2d of a 4-byte field needs 10 digits and of an 8-byte
   field (command 255's position) 19; with the default 9 a 4-byte value
   such as '3B9ACA00'x comes out as 1.00000000E+9. */
numeric digits 24

if old = '' | delta = '' | new = '' then return fail('usage: apply.rexx OLD DELTA NEW [MD4]')
if md4 \= '' & (length(md4) \= 32 | verify(md4, '0123456789abcdefABCDEF') > 0) then
  return fail("an MD4 digest has 32 hexadecimal digits, not '"md4"'")
if md4 \= '' & \loaded() then return fail('cannot load the VORTLIN function package')

oldsize = stream(old, 'c', 'query size')
if oldsize = '' | stream(old, 'c', 'open read') \= 'READY:' then return fail('cannot read' old)
if stream(delta, 'c', 'query size') = '' | stream(delta, 'c', 'open read') \= 'READY:' then
  return fail('cannot read' delta)
part = new'.part'
if stream(part, 'c', 'open write replace') \= 'READY:' then return fail('cannot write' part)

chunk = 65536                          /* bytes moved per charin/charout */
copied = 0
literal = 0
at = 0                                 /* delta offset of the next byte */

head = take(5, 'header')
if head == '' then return abandon(problem)
if left(head, 4) \== 'D1FFD1FF'x then
  return abandon(delta': not a GDIFF delta: bad magic' spaced(left(head, 4)) '(expected D1 FF D1 FF)')
if right(head, 1) \== '04'x then
  return abandon(delta': unsupported GDIFF version' c2d(right(head, 1)) '(expected 4)')

/* COPY commands 249 to 255: widths of the position and the length. */
poswidth.249 = 2; lenwidth.249 = 1
poswidth.250 = 2; lenwidth.250 = 2
poswidth.251 = 2; lenwidth.251 = 4
poswidth.252 = 4; lenwidth.252 = 1
poswidth.253 = 4; lenwidth.253 = 2
poswidth.254 = 4; lenwidth.254 = 4
poswidth.255 = 8; lenwidth.255 = 4

do forever
  cmdat = at
  byte = charin(delta, , 1)
  if byte == '' then return abandon(delta': truncated delta: no end command (the delta ends at offset' at')')
  at = at + 1
  cmd = c2d(byte)
  select
    when cmd = 0 then leave
    when cmd <= 246 then if \data(cmd) then return abandon(problem)
    when cmd = 247 | cmd = 248 then do
      len = field(word(2 4, cmd - 246), 'DATA length')
      if len = '' | \data(len) then return abandon(problem)
    end
    otherwise
      pos = field(poswidth.cmd, 'COPY position')
      if pos = '' then return abandon(problem)
      len = field(lenwidth.cmd, 'COPY length')
      if len = '' then return abandon(problem)
      if pos + len > oldsize then
        return abandon(delta': COPY at delta offset' cmdat 'reads' len 'bytes at position' pos', past the end of the old file ('oldsize 'bytes)')
      if \copy(pos, len) then return abandon(problem)
  end
end
if chars(delta) > 0 then return abandon(delta': bytes follow the end command at delta offset' cmdat)
call stream delta, 'c', 'close'
call stream old, 'c', 'close'
if left(stream(part, 'c', 'close'), 5) = 'ERROR' then return abandon('cannot write' part)

if md4 \= '' then do
  got = RX_FILE_MD4(part)
  if left(got, 5) == 'ERROR' then return abandon(substr(got, 7))
  want = translate(md4, 'abcdef', 'ABCDEF')
  if got \== want then return abandon("the result's MD4 is" got', not' want';' new 'left unchanged')
end
if \system(move_command(part, new)) then return abandon('cannot rename' part 'to' new)
if how = 'COMMAND' then do
  say 'OK' copied literal
  exit 0
end
return 'OK' copied literal

/* Next n bytes of the delta, or '' (problem set) when it ends early. */
take: procedure expose delta at problem cmd cmdat
  parse arg n, what
  s = charin(delta, , n)
  if length(s) < n then do
    if what = 'header' then
      problem = delta': truncated delta: it ends inside the 5-byte header ('at + length(s) 'bytes)'
    else problem = delta': truncated delta: it ends inside command' cmd 'at offset' cmdat '(missing' what')'
    return ''
  end
  at = at + n
  return s

/* A big-endian field of n bytes; 4- and 8-byte fields are signed. */
field: procedure expose delta at problem cmd cmdat
  parse arg n, what
  s = take(n, what)
  if s == '' then return ''
  if n >= 4 & bitand(left(s, 1), '80'x) \== '00'x then do
    problem = delta': negative' what 'in command' cmd 'at delta offset' cmdat
    return ''
  end
  return c2d(s)

/* Copies n literal bytes from the delta to the result. */
data: procedure expose delta at problem cmd cmdat part chunk literal
  parse arg n
  do while n > 0
    s = take(min(n, chunk), 'DATA bytes')
    if s == '' then return 0
    if charout(part, s) \= 0 then do; problem = 'cannot write' part; return 0; end
    n = n - length(s)
    literal = literal + length(s)
  end
  return 1

/* Copies n bytes from offset pos (from 0) of the old file to the result. */
copy: procedure expose old part chunk copied problem
  parse arg pos, n
  do while n > 0
    s = charin(old, pos + 1, min(n, chunk))
    if s == '' then do; problem = 'cannot read' old; return 0; end
    if charout(part, s) \= 0 then do; problem = 'cannot write' part; return 0; end
    pos = pos + length(s)
    n = n - length(s)
    copied = copied + length(s)
  end
  return 1

/* Removes the temporary file and reports. */
abandon:
  parse arg message
  call stream delta, 'c', 'close'
  call stream old, 'c', 'close'
  call stream part, 'c', 'close'
  call system remove_command(part)
  return fail(message)

spaced: procedure                      /* bytes as hexadecimal pairs: D1 FF */
  parse arg s
  out = ''
  do i = 1 to length(s)
    out = out c2x(substr(s, i, 1))
  end
  return strip(out)

system: procedure                      /* runs a shell command; 1 if it worked */
  parse arg command
  trace off
  address system command
  return rc = 0

/* The shell commands that rename and remove a file: cmd.exe's on Windows,
   a POSIX shell's elsewhere. */
move_command: procedure
  parse arg from, to
  if on_windows() then return 'move /y' dquote(from) dquote(to) '>nul'
  return 'mv -f --' quote(from) quote(to)

remove_command: procedure
  parse arg name
  if on_windows() then return 'del /f /q' dquote(name) '2>nul'
  return 'rm -f --' quote(name)

on_windows: procedure                  /* Regina: WIN64, WIN32; ooRexx: WindowsNT */
  parse upper source os .
  return left(os, 3) = 'WIN'

dquote: procedure                      /* a file name as one cmd.exe word */
  parse arg s
  return '"' || s || '"'

quote: procedure                       /* a file name as one POSIX shell word */
  parse arg s
  return "'" || changestr("'", s, "'\''") || "'"

/* Registers the package. VortlinLoad is called even when a name is
   registered already: an earlier run may have left the registration
   behind without the library (ooRexx keeps it in its rxapi daemon). */
loaded: procedure
  if RxFuncQuery('VortlinLoad') \= 0 then
    if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') \= 0 then return 0
  signal on syntax name not_loaded
  call VortlinLoad
  return 1
not_loaded:
  return 0

fail:
  parse arg message
  if how = 'COMMAND' then do
    call lineout stderr(), 'apply.rexx:' message
    exit 1
  end
  return 'ERROR' message

/* Standard error's stream name: Regina calls it <stderr>, ooRexx STDERR. */
stderr: procedure
  parse version version
  if pos('Regina', version) > 0 then return '<stderr>'
  return 'STDERR'
