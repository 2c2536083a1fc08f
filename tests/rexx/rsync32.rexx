/* RX_RSYNC32 as a script sees it: the text form, the binary series at its
   full length (NUL bytes, blanks, a last byte that is a blank), omitted
   arguments, and error 40 for a wrong argument count. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then call fail 'RxFuncAdd VortlinLoad'
call VortlinLoad

/* One argument: "SSSSSSSS aaaaa bbbbb". */
call check RX_RSYNC32('abc'), '024A0126   294   586', 'abc'
call check RX_RSYNC32(''), '00000000     0     0', 'empty block'
call check RX_RSYNC32('FF'x), '00FF00FF   255   255', 'one byte 255'
call check RX_RSYNC32('01 00 20'x), '00230021    33    35', 'NUL and blank bytes'
call check RX_RSYNC32(copies('FF'x, 300)), 'ADA22AD4 10964 44450', 'sums past 65535'
call check RX_RSYNC32('ab',), '012400C3   195   292', 'omitted trailing argument'

/* Two arguments: 4 + 4m bytes, each value least significant byte first. */
call check c2x(RX_RSYNC32('ab', 'c')), 'C3002401C5002701', 'ab then c'
call check c2x(RX_RSYNC32('abc', '')), '26014A02', 'empty following bytes'
call check c2x(RX_RSYNC32('', 'xyz')), copies('00', 16), 'empty block'
call check c2x(RX_RSYNC32(, 'xy')), copies('00', 12), 'omitted block'
call check c2x(RX_RSYNC32('a', 'bcd')), '61006100620062006300630064006400', 'following longer than block'
call check c2x(RX_RSYNC32('00'x || copies('FF'x, 257), 'FF'x)), 'FFFF7FFFFE007D00', '258-byte block'
call check c2x(RX_RSYNC32('00 61'x, '00 00'x)), '610061006100C20000000000', 'NUL bytes'
/* The last value is 201E050C: its last stored byte is a blank and stays. */
series = RX_RSYNC32(copies('~', 11), ' ')
call check length(series), 8, 'length of a series ending in a blank'
call check c2x(series), '6A057C200C051E20', 'series ending in a blank'

/* Every value of a long series equals the checksum of its window computed afresh. */
text = 'The quick brown fox jumps over the lazy dog, twice: ' ,
       || 'the quick brown fox jumps over the lazy dog.' || '00 FF 20'x
n = 7
series = RX_RSYNC32(left(text, n), substr(text, n + 1))
call check length(series), 4 + 4 * (length(text) - n), 'long series length'
do i = 1 to length(text) - n + 1
   fresh = left(RX_RSYNC32(substr(text, i, n)), 8)
   value = reverse(substr(series, 4 * i - 3, 4))
   if c2x(value) <> fresh then call fail 'window' i': series' c2x(value) 'fresh' fresh
end

call expect_error 40, 'RX_RSYNC32()'
call expect_error 40, "RX_RSYNC32('a', 'b', 'c')"
/* Regina: a series past the longest string it can take (2,147,483,640
   bytes; its strings hold at most 2,147,483,638) is refused with error 40
   before it is made, and the script goes on. ooRexx takes any length that
   memory allows. */
parse version v
if pos('REXX-Regina', v) > 0 then call expect_error 40, "RX_RSYNC32('ab', copies('c', 536870909))"
call VortlinDrop

if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'rsync32: ok'
exit 0

/* Evaluates an expression that must raise a syntax error with number `code`. */
expect_error: procedure expose failures
   parse arg code, expression
   signal on syntax name caught
   interpret 'x =' expression
   call fail expression 'raised no error'
   return
caught:
   if rc <> code then call fail expression 'raised error' rc 'not' code
   return

check: procedure expose failures
   parse arg got, expected, what
   if got \== expected then call fail what': got "'got'" expected "'expected'"'
   return

fail: procedure expose failures
   parse arg message
   say 'FAIL:' message
   failures = failures + 1
   return
