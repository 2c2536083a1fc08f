/* apply.rexx: applies a GDIFF delta to an old file, or lists a delta.
 *
 *   regina ./apply.rexx [-f] OLD DELTA NEW [MD4]
 *   regina ./apply.rexx -l DELTA
 *   /opt/oorexx/bin/rexx ./apply.rexx ...            (ooRexx: its rexx by full path)
 *   call 'apply.rexx' old, delta, new [, md4 [, force]]     (as a routine)
 *
 * Applies DELTA to OLD with RX_GDIFF_PATCH, which writes NEW as `vortlin
 * patch` does, by the same routine: every command form, each COPY range
 * checked against OLD's size, the delta read as a stream (memory stays
 * small at any size, OLD may be larger than 2 GiB), and NEW written to a
 * temporary file beside it that takes the name only when the whole delta
 * applied and, with MD4 (the digest RX_RSYNC_GDIFF or `vortlin delta`
 * gave), only when the result's MD4 agrees. It refuses what `vortlin
 * patch` refuses: NEW that is DELTA, NEW that is OLD without MD4 (run
 * twice, a delta would otherwise be applied to its own result), and an
 * existing NEW unless -f (as a routine: force 1) is given. The script
 * itself creates, renames and removes no file.
 *
 * -l lists DELTA's commands in plain REXX, as an example of the GDIFF
 * layout (magic D1 FF D1 FF, version 4; 1 to 246: that many literal bytes;
 * 247 and 248: a 2- or 4-byte DATA length; 249 to 255: COPY with a 2-, 4-
 * or 8-byte position and a 1-, 2- or 4-byte length; 0: the end). It writes
 * nothing.
 *
 * As a command: prints "OK" and the new file's MD4 (-l: one line a command,
 * then "OK"), and exits 0; or exits 1 with a message on standard error.
 * As a routine: returns "OK" and the digest, or a text starting "ERROR".
 * The message of a failure is the one RX_GDIFF_PATCH returns after "ERROR "
 * (for a malformed delta or a wrong digest, word for word what `vortlin
 * patch` prints).
 */
options NOEXT_COMMANDS_AS_FUNCS
parse source . how .
force = 0
list = 0
if how = 'COMMAND' then do
  parse arg args
  do while left(word(args, 1), 1) = '-'
    parse var args option args
    select
      when option = '-f' | option = '--force' then force = 1
      when option = '-l' | option = '--list' then list = 1
      otherwise return fail('unknown option' option'; usage:' usage())
    end
  end
  if list then parse var args delta extra
  else parse var args old delta new md4 extra
  if extra \= '' then return fail('usage:' usage())
end
else do
  parse arg old, delta, new, md4, force
  if force = '' then force = 0
end
/* NUMERIC DIGITS: c2d of a 4-byte field needs 10 digits and of an 8-byte
   field (command 255's position) 19. */
numeric digits 24

if list then do
  if delta = '' then return fail('usage:' usage())
  return list_delta()
end
if old = '' | delta = '' | new = '' then return fail('usage:' usage())
if \loaded() then return fail('cannot load the VORTLIN function package')
answer = RX_GDIFF_PATCH(old, delta, new, md4, force)
if left(answer, 5) == 'ERROR' then return fail(substr(answer, 7))
if how = 'COMMAND' then do
  say answer
  exit 0
end
return answer

usage: procedure
  return 'regina ./apply.rexx [-f] OLD DELTA NEW [MD4], or regina ./apply.rexx -l DELTA'

/* -l: the commands of the delta, one line each. */
list_delta:
  if stream(delta, 'c', 'open read') \= 'READY:' then return fail('cannot read' delta)
  at = 0                               /* delta offset of the next byte */
  head = take(5)
  if head == '' then return listed('truncated delta: it ends inside the 5-byte header')
  if left(head, 4) \== 'D1FFD1FF'x then return listed('not a GDIFF delta: bad magic')
  if right(head, 1) \== '04'x then return listed('unsupported GDIFF version' c2d(right(head, 1)))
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
    byte = take(1)
    if byte == '' then return listed('truncated delta: no end command')
    cmd = c2d(byte)
    select
      when cmd = 0 then leave
      when cmd <= 246 then len = cmd
      when cmd <= 248 then len = field(word(2 4, cmd - 246))
      otherwise
        pos = field(poswidth.cmd)
        len = field(lenwidth.cmd)
        if pos = '' | len = '' then return listed('truncated delta: inside command' cmd 'at offset' cmdat)
        say right(cmdat, 12) 'COPY' len 'bytes from position' pos '('cmd')'
        iterate
    end
    if len = '' then return listed('truncated delta: inside command' cmd 'at offset' cmdat)
    /* The literal bytes are passed over a piece at a time. */
    do rest = len by -65536 while rest > 0
      if take(min(rest, 65536)) == '' then return listed('truncated delta: inside DATA at offset' cmdat)
    end
    say right(cmdat, 12) 'DATA' len 'bytes ('cmd')'
  end
  say right(cmdat, 12) 'END'
  if chars(delta) > 0 then return listed('bytes follow the end command')
  call listed
  if how = 'COMMAND' then do
    say 'OK'
    exit 0
  end
  return 'OK'

/* Next n bytes of the delta, or '' when it ends early. */
take: procedure expose delta at
  parse arg n
  s = charin(delta, , n)
  if length(s) < n then return ''
  at = at + n
  return s

/* A big-endian field of n bytes, or '' when the delta ends first. */
field: procedure expose delta at
  parse arg n
  s = take(n)
  if s == '' then return ''
  return c2d(s)

/* Closes the delta (a file a script holds open cannot be replaced on
   Windows), then fails with the message, if any. */
listed:
  call stream delta, 'c', 'close'
  if arg() = 0 then return ''
  return fail(delta':' arg(1))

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

/* As a command, the message goes to standard error, with -f named as the
   command names it where the package names its force argument. */
fail:
  parse arg message
  if how = 'COMMAND' then do
    hint = '; use force 1 to replace it'
    if right(message, length(hint)) == hint then
      message = left(message, length(message) - length(hint))'; use -f (--force) to replace it'
    call lineout stderr(), 'apply.rexx:' message
    exit 1
  end
  return 'ERROR' message

/* Standard error's stream name: Regina calls it <stderr>, ooRexx STDERR. */
stderr: procedure
  parse version version
  if pos('Regina', version) > 0 then return '<stderr>'
  return 'STDERR'
