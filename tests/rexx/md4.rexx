/* RX_MD4 as a script sees it: RFC 1320's test suite, block boundaries,
   binary bytes, extra arguments, and error 40 for no argument. */
options NOEXT_COMMANDS_AS_FUNCS
failures = 0
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') <> 0 then call fail 'RxFuncAdd VortlinLoad'
call VortlinLoad

/* message ; digest */
cases = ,
   ';31d6cfe0d16ae931b73c59d7e0c089c0' ,
   'a;bde52cb31de33e46245e05fbdbd6fb24' ,
   'abc;a448017aaf21d8525fc10ae87aa6729d' ,
   'message digest;d9130a8164549fe818874806e1c7014b' ,
   'abcdefghijklmnopqrstuvwxyz;d79e1c308aa5bbcdeea8ed63df412da9' ,
   'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789;043f8582f241db351ce627e153e7f0e4' ,
   copies('1234567890', 8)';e33b4ddc9c38f2199c3e7b164fcc0536' ,
   copies('a', 55)';c889c81dd86c4d2e025778944ea02881' ,
   copies('a', 56)';d5f9a9e9257077a5f08b0b92f348b0ad' ,
   copies('a', 64)';52f5076fabd22680234a3fa9f9dc5732' ,
   'abc ;b75055e2ac71c94deb18b96cf23311c5' ,
   'a'x2c('00')'b;a52ae77eebdaf052b969448174a2626c'
do while cases <> ''
   parse var cases message ';' digest cases
   cases = strip(cases, 'L')
   got = RX_MD4(message)
   if got <> digest | length(got) <> 32 then call fail 'RX_MD4('''message''') =' got 'expected' digest
end
/* The case list is blank-separated, so these messages are built apart. */
all = xrange('00'x, 'FF'x)
call check RX_MD4(all), '298a05bc506e1ecd5a47fd41f874f1d2', 'all 256 byte values'
call check RX_MD4('message digest'), 'd9130a8164549fe818874806e1c7014b', 'message digest'
call expect_error 40, 'RX_MD4()'
call check RX_MD4(, 'x'), '31d6cfe0d16ae931b73c59d7e0c089c0', 'omitted first argument'
call check RX_MD4('abc', 'ignored', 'too'), 'a448017aaf21d8525fc10ae87aa6729d', 'extra arguments'
if RX_MD4('abc') == RX_MD4('abc ') then call fail 'a trailing blank changed nothing'
call VortlinDrop

if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'md4: ok'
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
   if got \== expected then call fail what': got' got 'expected' expected
   return

fail: procedure expose failures
   parse arg message
   say 'FAIL:' message
   failures = failures + 1
   return
