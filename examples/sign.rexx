/* sign.rexx: writes the signature list of an old file.
 *
 *   regina sign.rexx OLD SIGFILE [BLOCKSIZE]
 *   call 'sign.rexx' old, sigfile [, blocksize]     (as a routine)
 *
 * Cuts OLD into blocks of BLOCKSIZE bytes (the last may be shorter), signs
 * each with RX_RSYNC32_MD4 and writes the 132-byte header and one 20-byte
 * entry per block. The list is byte for byte the one that
 * `vortlin signature -b BLOCKSIZE OLD SIGFILE` writes. Without BLOCKSIZE
 * the block size follows the same rule as vortlin: the square root of
 * OLD's size rounded up to a multiple of 64, at least 256, at most
 * 1048576.
 *
 * BLOCKSIZE may be any whole number as REXX writes one (64.0, 6.4E1, +64
 * are 64); it goes into the header in plain digits. The list is written
 * to a temporary file beside SIGFILE and renamed to SIGFILE (with the
 * system's mv, or move on Windows) only when complete; on a failure no
 * list is left behind.
 * The function RX_RSYNC_SIGNATURE gives the same list in one call; this
 * script shows how a list is made.
 *
 * As a command: exit code 0, or 1 with a message on standard error.
 * As a routine: returns the number of blocks, or a text starting "ERROR".
 */
options NOEXT_COMMANDS_AS_FUNCS
parse source . how .
if how = 'COMMAND' then parse arg old sigfile blocksize .
else parse arg old, sigfile, blocksize
numeric digits 20                      /* sizes and counts beyond 9 digits */

if old = '' | sigfile = '' then return fail('usage: sign.rexx OLD SIGFILE [BLOCKSIZE]')
if \loaded() then return fail('cannot load the VORTLIN function package')

size = stream(old, 'c', 'query size')
if size = '' | stream(old, 'c', 'open read') \= 'READY:' then
  return fail('cannot read' old)
if blocksize = '' then blocksize = default_block_size(size)
if \datatype(blocksize, 'W') then return fail('block size must be a whole number:' blocksize)
if blocksize < 1 | blocksize > 9999999 then return fail('block size must be 1 to 9999999:' blocksize)
blocksize = blocksize % 1              /* plain digits: 64.0 and 6.4E1 give 64 */
count = (size + blocksize - 1) % blocksize
if count > 999999999 then return fail(count 'blocks are too many for a list; use a larger block size')

part = sigfile'.part'
if stream(part, 'c', 'open write replace') \= 'READY:' then
  return fail('cannot write' part)

/* The header: the same free text as vortlin's, numbers right-justified. */
header = left('Vortlin signature list: rolling checksum and MD4 of each block', 80),
      || ' ' || right(blocksize, 7) || right(count, 9),
      || left('20-byte entries from byte 133', 32) || '   '
if charout(part, header) \= 0 then return abandon('cannot write' part)

signal on syntax name broken           /* a failed call must not leave the list half-made */

do k = 1 to count
  block = charin(old, , blocksize)
  if block == '' then return abandon(old 'changed while being read')
  if charout(part, x2c(RX_RSYNC32_MD4(block))) \= 0 then return abandon('cannot write' part)
end
call stream old, 'c', 'close'
if left(stream(part, 'c', 'close'), 5) = 'ERROR' then return abandon('cannot write' part)
if \system(move_command(part, sigfile)) then return abandon('cannot rename' part 'to' sigfile)
if how = 'COMMAND' then exit 0
return count

broken:
  return abandon('error' rc 'in line' sigl':' errortext(rc))

/* Removes the unfinished list, then fails. */
abandon:
  parse arg problem
  call stream old, 'c', 'close'
  call stream part, 'c', 'close'
  call system remove_command(part)
  return fail(problem)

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

/* The block size vortlin chooses for a file of `size` bytes. */
default_block_size: procedure
  arg size
  r = isqrt(size)
  if r * r < size then r = r + 1             /* the square root, rounded up */
  b = (r + 63) % 64 * 64
  b = max(256, min(b, 1048576))
  b = max(b, (size + 999999998) % 999999999)  /* at most 999999999 blocks */
  return min(b, 9999999)

isqrt: procedure                             /* floor of the square root */
  arg n
  if n < 2 then return n
  x = n
  y = (x + 1) % 2
  do while y < x
    x = y
    y = (x + n % x) % 2
  end
  return x

fail:
  parse arg message
  if how = 'COMMAND' then do
    call lineout stderr(), 'sign.rexx:' message
    exit 1
  end
  return 'ERROR' message

/* Standard error's stream name: Regina calls it <stderr>, ooRexx STDERR. */
stderr: procedure
  parse version version
  if pos('Regina', version) > 0 then return '<stderr>'
  return 'STDERR'
