/* sign.rexx: writes the signature list of an old file, or checks one.
 *
 *   regina ./sign.rexx [-f] OLD SIGFILE [BLOCKSIZE]
 *   regina ./sign.rexx -c OLD SIGFILE
 *   /opt/oorexx/bin/rexx ./sign.rexx ...             (ooRexx: its rexx by full path)
 *   call 'sign.rexx' old, sigfile [, blocksize [, force]]   (as a routine)
 *
 * Writes OLD's signature list to SIGFILE with RX_RSYNC_SIGNATURE, which
 * writes it as `vortlin signature` does, by the same routine: the same
 * bytes, the same default block size (the square root of OLD's size
 * rounded up to a multiple of 64, at least 256), a temporary file beside
 * SIGFILE that takes the name only when the list is complete, and the
 * same refusals in the same words: SIGFILE that is OLD (also through a
 * link), and an existing SIGFILE unless -f (as a routine: force 1) is
 * given. The script itself creates, renames and removes no file.
 *
 * -c checks SIGFILE against OLD instead, in plain REXX, as an example of
 * the list's layout: it reads the block size and the count from the
 * 132-byte header, signs each block of OLD with RX_RSYNC32_MD4 and
 * compares it with the 20-byte entry (x2c of the 40 hexadecimal digits).
 * It writes nothing. It holds one block at a time; Regina's charin reads
 * no further than 2 GiB into a file.
 *
 * BLOCKSIZE may be any whole number as REXX writes one (64.0, 6.4E1, +64
 * are 64). Run as a command, names cannot hold blanks (REXX splits the
 * command line into words); called as a routine, any names.
 *
 * As a command: exit code 0 (-c: "OK" and the count), or 1 with a message
 * on standard error. As a routine: returns the number of blocks, or a text
 * starting "ERROR".
 */
options NOEXT_COMMANDS_AS_FUNCS
parse source . how .
force = 0
check = 0
if how = 'COMMAND' then do
  parse arg args
  do while left(word(args, 1), 1) = '-'
    parse var args option args
    select
      when option = '-f' | option = '--force' then force = 1
      when option = '-c' | option = '--check' then check = 1
      otherwise return fail('unknown option' option'; usage:' usage())
    end
  end
  parse var args old sigfile blocksize extra
  if extra \= '' then return fail('usage:' usage())
end
else do
  parse arg old, sigfile, blocksize, force
  if force = '' then force = 0
end
numeric digits 20                      /* sizes and counts beyond 9 digits */

if old = '' | sigfile = '' then return fail('usage:' usage())
if \loaded() then return fail('cannot load the VORTLIN function package')
if check then return check_list()

answer = RX_RSYNC_SIGNATURE(old, blocksize, sigfile, force)
if left(answer, 5) == 'ERROR' then return fail(substr(answer, 7))
parse var answer 'OK' count .
if how = 'COMMAND' then exit 0
return count

usage: procedure
  return 'regina ./sign.rexx [-f] OLD SIGFILE [BLOCKSIZE], or regina ./sign.rexx -c OLD SIGFILE'

/* -c: SIGFILE read against OLD, block by block. */
check_list:
  if blocksize \= '' then return fail('usage:' usage())
  if stream(sigfile, 'c', 'open read') \= 'READY:' then return fail('cannot read' sigfile)
  header = charin(sigfile, , 132)
  if length(header) < 132 | left(header, 23) \== 'Vortlin signature list:' then
    return closed(sigfile 'is not a signature list')
  blocksize = strip(substr(header, 82, 7))
  count = strip(substr(header, 89, 9))
  if \datatype(blocksize, 'W') | \datatype(count, 'W') then return closed(sigfile 'is not a signature list')
  if stream(old, 'c', 'open read') \= 'READY:' then return closed('cannot read' old)
  do k = 1 to count
    block = charin(old, , blocksize)
    entry = charin(sigfile, , 20)
    if length(entry) < 20 then return closed(sigfile 'ends before its entry' k)
    if block == '' then return closed(old 'ends before block' k 'of' count)
    if entry \== x2c(RX_RSYNC32_MD4(block)) then return closed('block' k 'of' old 'differs from its entry in' sigfile)
  end
  if chars(old) > 0 then return closed(old 'is longer than the' count 'blocks of' sigfile)
  if chars(sigfile) > 0 then return closed(sigfile 'has more than' count 'entries')
  call closed
  if how = 'COMMAND' then do
    say 'OK' count
    exit 0
  end
  return count

/* Closes both streams (a file a script holds open cannot be replaced on
   Windows), then fails with the message, if any. */
closed:
  call stream old, 'c', 'close'
  call stream sigfile, 'c', 'close'
  if arg() = 0 then return ''
  return fail(arg(1))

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
    call lineout stderr(), 'sign.rexx:' message
    exit 1
  end
  return 'ERROR' message

/* Standard error's stream name: Regina calls it <stderr>, ooRexx STDERR. */
stderr: procedure
  parse version version
  if pos('Regina', version) > 0 then return '<stderr>'
  return 'STDERR'
