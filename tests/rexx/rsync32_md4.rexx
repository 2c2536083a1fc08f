/* RX_RSYNC32_MD4 as a script sees it: the 40-character block signature,
   its agreement with RX_RSYNC32 and RX_MD4, a signature list assembled
   from it, and error 40 for a wrong argument count. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then call fail 'RxFuncAdd VortlinLoad'
call VortlinLoad

call check RX_RSYNC32_MD4(''), '00000000' || '31D6CFE0D16AE931B73C59D7E0C089C0', 'empty string'
call check RX_RSYNC32_MD4('abc'), '024A0126' || 'A448017AAF21D8525FC10AE87AA6729D', 'abc'
call check left(RX_RSYNC32_MD4('01'x), 8), '00010001', 'one byte 01'

/* The two halves agree with the other functions for any bytes. */
blocks = 'abc' || '00'x || ' ' || copies('FF'x, 70) || ' ' xrange('00'x, 'FF'x)
do i = 1 to 5
   block = substr(blocks, 1 + (i - 1) * 50, 61)
   sig = RX_RSYNC32_MD4(block)
   call check length(sig), 40, 'length' i
   call check left(sig, 8), left(RX_RSYNC32(block), 8), 'checksum' i
   call check substr(sig, 9), translate(RX_MD4(block)), 'digest' i
end

/* A signature list: 132-byte header, one 20-byte entry per block. */
old = copies('The old file. ', 20)
bs = 64
count = (length(old) + bs - 1) % bs
list = left('vortlin signature list', 81) || right(bs, 7) || right(count, 9) || copies(' ', 35)
do k = 1 to count
   list = list || x2c(RX_RSYNC32_MD4(substr(old, (k - 1) * bs + 1, min(bs, length(old) - (k - 1) * bs))))
end
call check length(list), 132 + 20 * count, 'list length'
call check c2x(substr(list, 133, 4)), left(RX_RSYNC32(left(old, bs)), 8), 'entry 1 checksum'
last = substr(old, (count - 1) * bs + 1)
call check c2x(right(list, 20)), RX_RSYNC32_MD4(last), 'short last entry'
call check x2c(translate(RX_RSYNC32_MD4('abc'), 'abcdef', 'ABCDEF')), x2c(RX_RSYNC32_MD4('abc')), 'lower-case conversion'

call expect_error 40, 'RX_RSYNC32_MD4()'
call expect_error 40, "RX_RSYNC32_MD4('a', 'b')"
call VortlinDrop

if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'rsync32_md4: ok'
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
