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
 * As a command: exit code 0, or 1 with a message on standard error.
 * As a routine: returns the number of blocks, or a text starting "ERROR".
 */
options NOEXT_COMMANDS_AS_FUNCS
parse source . how .
if how = 'COMMAND' then parse arg old sigfile blocksize .
else parse arg old, sigfile, blocksize
numeric digits 20

if old = '' | sigfile = '' then return fail('usage: sign.rexx OLD SIGFILE [BLOCKSIZE]')
if \loaded() then return fail('cannot load the VORTLIN function package')

size = stream(old, 'c', 'query size')
if size = '' | stream(old, 'c', 'open read') \= 'READY:' then
  return fail('cannot read' old)
if blocksize = '' then blocksize = default_block_size(size)
if \datatype(blocksize, 'W') then return fail('block size must be a whole number:' blocksize)
if blocksize < 1 | blocksize > 9999999 then return fail('block size must be 1 to 9999999:' blocksize)
count = (size + blocksize - 1) % blocksize
if count > 999999999 then return fail(count 'blocks are too many for a list; use a larger block size')

if stream(sigfile, 'c', 'open write replace') \= 'READY:' then
  return fail('cannot write' sigfile)

/* The header: the same free text as vortlin's, numbers right-justified. */
header = left('Vortlin signature list: rolling checksum and MD4 of each block', 80),
      || ' ' || right(blocksize, 7) || right(count, 9),
      || left('20-byte entries from byte 133', 32) || '   '
if charout(sigfile, header) \= 0 then return fail('cannot write' sigfile)

do k = 1 to count
  block = charin(old, , blocksize)
  if block == '' then return fail(old 'changed while being read')
  if charout(sigfile, x2c(RX_RSYNC32_MD4(block))) \= 0 then return fail('cannot write' sigfile)
end
call stream old, 'c', 'close'
if left(stream(sigfile, 'c', 'close'), 5) = 'ERROR' then return fail('cannot write' sigfile)
if how = 'COMMAND' then exit 0
return count

/* Registers the package unless the caller already has. */
loaded: procedure
  if RxFuncQuery('VortlinLoad') = 0 then return 1
  if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') \= 0 then return 0
  call VortlinLoad
  return 1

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
    call lineout '<stderr>', 'sign.rexx:' message
    exit 1
  end
  return 'ERROR' message
