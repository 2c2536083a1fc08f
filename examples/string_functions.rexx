/* string_functions.rexx: shows Vortlin's string functions on a file.

   Usage: regina ./string_functions.rexx FILE [BLOCKSIZE]
          /opt/oorexx/bin/rexx ./string_functions.rexx FILE [BLOCKSIZE]
                                        (ooRexx: its rexx by full path)

   Prints the file's MD4 digest and Adler-32 checksum (the checksum also
   built piece by piece), the rolling checksum of its first block and how
   it rolls on, and the block signatures from which a signature list is
   made. libVORTLIN.so must be on the library path. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg file blocksize .
if file = '' then do
   say 'usage: regina ./string_functions.rexx FILE [BLOCKSIZE]'
   exit 2
end
if blocksize = '' then blocksize = 1024
if \datatype(blocksize, 'W') | blocksize < 1 then do
   say 'block size must be a positive whole number:' blocksize
   exit 2
end

if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then do
   say 'cannot register VortlinLoad'
   exit 1
end
signal on syntax name load_failed
call VortlinLoad
signal off syntax

if stream(file, 'c', 'query exists') = '' then do
   say 'no such file:' file
   exit 1
end
size = chars(file)
data = charin(file, 1, size)
call stream file, 'c', 'close'

say 'file       ' file '('length(data) 'bytes)'
say 'RX_MD4     ' RX_MD4(data)
say 'RX_ADLER32 ' RX_ADLER32(data)

/* The same Adler-32 continued over pieces of one block each. */
sum = RX_ADLER32('')
do p = 1 to length(data) by blocksize
   sum = RX_ADLER32(piece(data, p, blocksize), sum)
end
say '  by pieces' sum

/* The rolling checksum of the first block, then the window rolled on by
   four bytes: one 4-byte value per position, low byte first. */
first = left(data, min(blocksize, length(data)))
say 'RX_RSYNC32 ' RX_RSYNC32(first) '(s, a, b of the first' length(first) 'bytes)'
series = RX_RSYNC32(first, piece(data, length(first) + 1, 4))
do i = 1 to length(series) % 4
   say '  window' right(i, 2) c2x(reverse(substr(series, 4 * i - 3, 4)))
end

/* Block signatures: rolling checksum and upper-case MD4 of each block. */
blocks = (length(data) + blocksize - 1) % blocksize
say 'RX_RSYNC32_MD4, block size' blocksize', blocks' blocks
do k = 1 to min(blocks, 5)
   say '  block' right(k, 3) RX_RSYNC32_MD4(piece(data, (k - 1) * blocksize + 1, blocksize))
end
if blocks > 5 then say '  ...'

call VortlinDrop
exit 0

/* Up to `len` bytes of `text` from position `start`: unlike substr(),
   never padded with blanks past the end. */
piece: procedure
   parse arg text, start, len
   if start > length(text) then return ''
   return substr(text, start, min(len, length(text) - start + 1))

load_failed:
   say 'cannot load VORTLIN (is libVORTLIN.so on LD_LIBRARY_PATH?)'
   exit 1
