/* RX_ADLER32 as a script sees it: RFC 1950 values, continuation from a
   prior value, every form of prior value, and error 40 for a wrong
   argument count or a prior value that is not hexadecimal. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then call fail 'RxFuncAdd VortlinLoad'
call VortlinLoad

call check RX_ADLER32(''), '00000001', 'empty data'
call check RX_ADLER32(, '1'), '00000001', 'omitted data'
call check RX_ADLER32('abc'), '024D0127', 'abc'
call check RX_ADLER32('abcdef'), '081E0256', 'abcdef'
call check RX_ADLER32('def', '024D0127'), '081E0256', 'def after abc'
call check RX_ADLER32('a' || '00'x || ' '), '01460082', 'NUL byte and trailing blank'
call check RX_ADLER32('Wikipedia'), '11E60398', 'Wikipedia'
call check RX_ADLER32(copies('FF'x, 6000)), 'A49759EA', '6000 bytes of 255'

/* Pieces joined: the checksum of a long text built from its pieces. */
text = copies(xrange('00'x, 'FF'x), 23)
sum = RX_ADLER32(left(text, 2501))
sum = RX_ADLER32(substr(text, 2502, 1000), sum)
sum = RX_ADLER32(substr(text, 3502), sum)
call check sum, RX_ADLER32(text), 'pieces joined'

/* Prior values: data ; prior ; result */
call check RX_ADLER32('', ''), '00000000', 'empty prior'
call check RX_ADLER32('abc', '1'), '024D0127', 'prior 1 is a fresh start'
call check RX_ADLER32('', '081e0256'), '081E0256', 'lower-case prior'
call check RX_ADLER32('', ' 5'), '00000005', 'blank before the digit'
call check RX_ADLER32('', '5'), '00000005', 'the digit alone'
call check RX_ADLER32('', '1 2'), '00000102', 'blank between digits'
call check RX_ADLER32('', '12  '), '00000012', 'trailing blanks'
call check RX_ADLER32('', '123456789'), '12345678', 'nine characters'
call check RX_ADLER32('', '12345678zz'), '12345678', 'characters past 8 unexamined'
call check RX_ADLER32('', 'FFFFFFFF'), '000E000E', 'halves above the modulus'
call check RX_ADLER32('', 'FFF1FFF0'), '0000FFF0', 'b of exactly the modulus'

call expect_error 40, "RX_ADLER32('', '0x1234')"
call expect_error 40, "RX_ADLER32('', 'G')"
call expect_error 40, "RX_ADLER32('', '1' || '00'x)"
call expect_error 40, 'RX_ADLER32()'
call expect_error 40, "RX_ADLER32('a', '1', '2')"
call VortlinDrop

if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'adler32: ok'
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
